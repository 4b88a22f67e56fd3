// config.json bytes through ReadConfig and the "Interval" look-up: success, or a standard exception
// with a text and the previous configuration still in force.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "admission/config.h"
#include "admission/state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  host::seams.read_file = &fuzzing::ReadInput;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input().assign(reinterpret_cast<const char*>(data), size);
  wardlane::PluginConfig() = nlohmann::json{{"Interval", 42}, {"Other", "kept"}};
  const nlohmann::json before = wardlane::PluginConfig();
  try {
    wardlane::ReadConfig();
    (void)wardlane::IntervalSeconds(wardlane::PluginConfig());  // a read config is a usable one
  } catch (const std::exception& failure) {
    fuzzing::Check(failure.what() != nullptr && failure.what()[0] != '\0',
                   "a failure without text");
    fuzzing::Check(wardlane::PluginConfig() == before, "a failed read changed the configuration");
  }
  return 0;
}
