// A plug-in built against a framework whose GetAddress takes the name as a string view: the host's
// framework exports no such function, so loading this library must fail.

#include <string_view>

void* GetAddress(std::string_view function_name);

namespace {
struct LookUpAtLoad {
  LookUpAtLoad() { (void)GetAddress("FMemory.Malloc"); }
} look_up_at_load;
}  // namespace
