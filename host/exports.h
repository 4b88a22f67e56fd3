#pragma once
// Finding a function that another library of the process exports.

namespace host {

// The address of `symbol` if the library named `library` (a file name, or a path) is loaded now and
// exports it, else null. Takes no reference to the library: the address is good until the host
// next unloads a plug-in, so callers use it at once and never keep it.
void* FindExportedFunction(const char* library, const char* symbol) noexcept;

}  // namespace host
