#include <windows.h>

#include "host/exports.h"

namespace host {

void* FindExportedFunction(const char* library, const char* symbol) noexcept {
  // Only a library that is already loaded: the plug-in never loads Permissions itself.
  HMODULE module = GetModuleHandleA(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, symbol));
}

}  // namespace host
