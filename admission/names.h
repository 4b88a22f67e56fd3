#pragma once
// The names Wardlane is known by: its files, its permission, its commands, its log channel.

namespace wardlane {

// In the server's folder.
inline constexpr char kListFile[] = "PlayersWardlaneList.txt";
// Below the server's folder.
inline constexpr char kConfigPath[] = "/ArkApi/Plugins/Wardlane/config.json";

// Asked of the group first, then of the joining player.
inline constexpr char kGuestGroup[] = "Guest";
inline constexpr char kAllowPermission[] = "Wardlane.Allow";

inline constexpr char kLogChannel[] = "Vudedoduz";

inline constexpr char kReloadConfigCommand[] = "Wardlane.ReloadConfig";
inline constexpr char kCheckCommand[] = "Wardlane.Check";
inline constexpr char kReloadListCommand[] = "Wardlane.ReloadList";
inline constexpr char kRefusedCommand[] = "Wardlane.Refused";
inline constexpr char kAddCommand[] = "Wardlane.Add";
inline constexpr char kRemoveCommand[] = "Wardlane.Remove";
inline constexpr char kStatusCommand[] = "Wardlane.Status";

}  // namespace wardlane
