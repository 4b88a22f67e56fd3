#pragma once
// The names under which the plug-in finds things in the host process: the game's functions (by
// "Class.Function") and the libraries of the framework and the Permissions plug-in. Shared with the
// stand-ins, which register and export under the same names.

namespace host::names {

// Hooked.
inline constexpr char kJoinCheck[] = "AShooterGameMode.IsPlayerControllerAllowedToWardlane";
inline constexpr char kInitWorld[] = "UWorld.InitWorld";

// Called by name at every call.
inline constexpr char kMalloc[] = "FMemory.Malloc";
inline constexpr char kRealloc[] = "FMemory.Realloc";
inline constexpr char kFree[] = "FMemory.Free";
inline constexpr char kGetUniqueNetId[] = "AShooterPlayerController.GetUniqueNetIdAsUINT64";
inline constexpr char kChatDirectMessage[] =
    "AShooterPlayerController.ClientServerChatDirectMessage";
inline constexpr char kRconSendMessage[] = "RCONClientConnection.SendMessageW";

// A plug-in of the framework's like any other: "Permissions" is its name to plugins.load.
inline constexpr char kPermissionsLibrary[] =
#if defined(_WIN32)
    "Permissions.dll";
#else
    "Permissions.so";
#endif

inline constexpr char kFrameworkLibrary[] =
#if defined(_WIN32)
    "ArkApi.dll";
#else
    "libArkApi.so";
#endif

// Optional, and so never imported: a host that exports a function of this name, of type
// void(const char* text), hears from inside the library's load notification that the plug-in
// failed to start, and why; it then reports it and unloads the library. The framework of a real
// server has no such function: there a failed start-up fails the load itself (Windows), and the
// framework reports that.
inline constexpr char kReportPluginStartFailure[] = "ArkApiReportPluginStartFailure";

}  // namespace host::names
