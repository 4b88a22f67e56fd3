#pragma once
// The names Wardlane is known by: its files, its permission, its commands, its log channel.

namespace wardlane {

// In the server's folder.
inline constexpr char kListFile[] = "PlayersWardlaneList.txt";
// Below the server's folder.
inline constexpr char kConfigPath[] = "/ArkApi/Plugins/Wardlane/config.json";
// config.json's setting that puts the list elsewhere; named in replies that suggest it.
inline constexpr char kListFileSetting[] = "ListFile";

// Asked of the group first, then of the joining player.
inline constexpr char kGuestGroup[] = "Guest";
inline constexpr char kAllowPermission[] = "Wardlane.Allow";

inline constexpr char kLogChannel[] = "Vudedoduz";

// The commands' names are in their table (admission/commands/commands.h); this one is named in
// other replies too.
inline constexpr char kReloadListCommand[] = "Wardlane.ReloadList";

}  // namespace wardlane
