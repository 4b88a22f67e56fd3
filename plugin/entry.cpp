// The library's entry: the load notification runs start-up, and the one exported function,
// Plugin_Unload, is the framework's call before it frees the library.

#include "admission/guard.h"
#include "host/compiler.h"
#include "host/framework.h"
#include "plugin/load.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Start-up; on failure the host is told why. No exception may leave a library's load notification.
bool Start() noexcept {
  try {
    wardlane::Load();
    return true;
  } catch (...) {
    host::ReportStartFailure(wardlane::CurrentFailureText().c_str());
  }
  return false;
}

#if !defined(_WIN32)
// The constructor stands for process attach; the host sees a failure through the framework and
// unloads the library.
WARDLANE_RUN_AT_LOAD(OnLibraryLoad) { Start(); }
#endif

}  // namespace

// Called by the framework before it frees the library (plugins.unload, or an update it applies).
extern "C" WARDLANE_DLL_EXPORT void Plugin_Unload() noexcept { wardlane::Unload(); }

#if defined(_WIN32)
// Process attach runs start-up, and a failure fails the load, so the host's LoadLibrary reports it.
// Thread attach, thread detach and process detach change nothing: the framework has called
// Plugin_Unload before it frees the library.
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return Start() ? TRUE : FALSE;
}
#endif
