// config.json bytes through ReadConfig: success, or a standard exception with a text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "admission/config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  return 0;
}

// Each run puts its bytes where the static InputFiles reads them, so ReadConfig sees them as
// config.json whatever path it asks for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzing::InputFiles files;
  fuzzing::Input().assign(reinterpret_cast<const char*>(data), size);
  try {
    (void)wardlane::ReadConfig(files, "config.json");
  } catch (const std::exception& failure) {
    // Any standard exception must carry a text that is not empty.
    fuzzing::Check(failure.what() != nullptr && failure.what()[0] != '\0',
                   "a failure without text");
  }
  return 0;
}
