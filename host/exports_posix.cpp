#include <dlfcn.h>

#include "host/exports.h"

namespace host {

void* FindExportedFunction(const char* library, const char* symbol) noexcept {
  // Only a library that is loaded already, by its name: the plug-in never loads one itself. The
  // reference the look-up takes is given back at once, as Windows' GetModuleHandle takes none:
  // the library goes when its owner unloads it.
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* found = dlsym(handle, symbol);
  dlclose(handle);
  return found;
}

}  // namespace host
