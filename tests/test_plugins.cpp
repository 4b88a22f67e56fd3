// Small plug-ins for the tests of the host's plug-in loading, one library each, chosen by
// TEST_PLUGIN at build time:
//   admit_all   admits every join, and takes its hook out again in Plugin_Unload: an update that
//               answers differently from Wardlane;
//   leaky       leaves its hook and a console command behind when it is unloaded;
//   formatter   leaves a log formatter of its own in the host's sinks when it is unloaded.

#include <memory>
#include <string>

#include <spdlog/formatter.h>

#include "host/api/framework.h"
#include "host/api/names.h"
#include "host/compiler.h"
#include "host/game.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#define ADMIT_ALL 1
#define LEAKY 2
#define FORMATTER 3

[[maybe_unused]] JoinCheckFn game_join_check = nullptr;

[[maybe_unused]] bool AdmitAll(AShooterGameMode*, AShooterPlayerController*) { return true; }

// Writes lines in a form of its own; its code goes with the library.
class [[maybe_unused]] OwnFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) override {
    dest.append(message.payload.begin(), message.payload.end());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<OwnFormatter>();
  }
};

void Start() {
#if TEST_PLUGIN == ADMIT_ALL || TEST_PLUGIN == LEAKY
  ArkApi::GetHooks().InstallHook(host::names::kJoinCheck, reinterpret_cast<void*>(&AdmitAll),
                                 reinterpret_cast<void**>(&game_join_check));
#endif
#if TEST_PLUGIN == LEAKY
  const FString name = host::FStringFromNarrow("Leaky.Command");
  ArkApi::GetCommands().RegisterConsoleCommand(name, [](APlayerController*, FString*, bool) {});
#endif
#if TEST_PLUGIN == FORMATTER
  for (const auto& sink : GetLogSinks()) sink->set_formatter(std::make_unique<OwnFormatter>());
#endif
}

}  // namespace

extern "C" WARDLANE_DLL_EXPORT void Plugin_Unload() noexcept {
#if TEST_PLUGIN == ADMIT_ALL
  ArkApi::GetHooks().RemoveHook(host::names::kJoinCheck, reinterpret_cast<void*>(&AdmitAll));
#endif
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Start();
  return TRUE;
}
#else
WARDLANE_RUN_AT_LOAD(OnLibraryLoad) { Start(); }
#endif
