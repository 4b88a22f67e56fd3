#pragma once
// Loading libraries the way the host's platform does it.

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace standin {

// Null on failure; LibraryError() then says why. `global`: its exports are found by name from
// other libraries (on Windows every loaded library's are).
inline void* OpenLibrary(const std::string& path, bool global) {
#if defined(_WIN32)
  (void)global;
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  return dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
#endif
}

inline void* LibrarySymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

inline void CloseLibrary(void* library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

// Whether `address` lies in the code or data of `library`, which is loaded.
inline bool AddressInLibrary(void* library, const void* address) {
  if (address == nullptr) return false;
#if defined(_WIN32)
  HMODULE module = nullptr;
  return GetModuleHandleExA(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
             static_cast<LPCSTR>(address), &module) != 0 &&
         module == static_cast<HMODULE>(library);
#else
  link_map* library_map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &library_map) != 0) return false;
  Dl_info info{};
  link_map* map = nullptr;
  return dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
         map == library_map;
#endif
}

inline std::string LibraryError() {
#if defined(_WIN32)
  const DWORD code = GetLastError();
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
#else
  const char* error = dlerror();
  return error != nullptr ? error : "cannot load library";
#endif
}

}  // namespace standin
