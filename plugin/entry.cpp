// The library's entry: the load notification runs start-up. The library exports no functions.

#include <exception>

#include "host/framework.h"
#include "plugin/load.h"

namespace {

// No exception may leave a shared library's constructor: the host learns of a failed start-up
// through the framework instead, and unloads the library.
__attribute__((constructor)) void OnLibraryLoad() {
  try {
    wardlane::Load();
  } catch (const std::exception& failure) {
    ArkApi::ReportPluginStartFailure(failure.what());
  } catch (...) {
    ArkApi::ReportPluginStartFailure("unknown failure");
  }
}

}  // namespace
