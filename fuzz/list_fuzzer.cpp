// List file bytes through ReloadAllowList: membership must be the straightforward model's, for
// every line of the file and for ids taken from the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "admission/allow_list.h"
#include "admission/join_check.h"
#include "admission/state.h"
#include "fuzz/fuzz_support.h"
#include "tests/list_model.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  host::seams.read_file = &fuzzing::ReadInput;
  wardlane::PluginConfig() = nlohmann::json{{"Interval", 60}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string& input = fuzzing::Input();
  input.assign(reinterpret_cast<const char*>(data), size);
  wardlane::ReloadAllowList();

  const auto model = testing_support::ModelEntries(input);
  fuzzing::Check(wardlane::AllowList.size() == model.size(), "entry count differs from the model");
  for (const auto& entry : model) {
    fuzzing::Check(wardlane::AllowList.Contains(entry), "a line of the file is not an entry");
  }
  // Ids made of the input's bytes, eight at a time and shortened, hit and miss the entries.
  for (std::size_t at = 0; at + 8 <= size; at += 3) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data + at, sizeof raw);
    for (const std::uint64_t id : {raw, raw >> 40, raw & 0xFFFF, raw % 1000}) {
      std::array<char, 20> buffer;
      const std::string key(wardlane::KeyText(id, buffer));
      fuzzing::Check(wardlane::AllowList.Contains(key) == (model.count(key) == 1),
                     "an id's membership differs from the model");
    }
  }
  return 0;
}
