// List file bytes through ReloadAllowList: membership must be the straightforward model's, for
// every line of the file and for ids taken from the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "admission/list/player_id.h"
#include "admission/list_reload.h"
#include "admission/state.h"
#include "fuzz/fuzz_support.h"
#include "testing/list_model.h"

namespace {

wardlane::AdmissionState& State() {
  static const fuzzing::InputFiles files;
  static wardlane::AdmissionState state(files);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  State();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string& input = fuzzing::Input();
  input.assign(reinterpret_cast<const char*>(data), size);
  wardlane::AdmissionState& state = State();
  wardlane::ReloadAllowList(state);

  const auto model = testing_support::ModelEntries(input);
  fuzzing::Check(state.list.entries().size() == model.size(), "entry count differs from the model");
  for (const auto& entry : model) {
    fuzzing::Check(state.list.entries().Contains(entry), "a line of the file is not an entry");
  }
  // Ids made of the input's bytes, eight at a time and shortened, hit and miss the entries.
  for (std::size_t at = 0; at + 8 <= size; at += 3) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data + at, sizeof raw);
    for (const std::uint64_t id : {raw, raw >> 40, raw & 0xFFFF, raw % 1000}) {
      std::array<char, 20> buffer;
      const std::string key(wardlane::DecimalId(id, buffer));
      fuzzing::Check(state.list.entries().Contains(key) == (model.count(key) == 1),
                     "an id's membership differs from the model");
    }
  }
  return 0;
}
