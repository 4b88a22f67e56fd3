#pragma once

namespace wardlane {

// Start-up, run once from the library's load notification: the log channel, config.json, the two
// game hooks, then "Wardlane.ReloadConfig" on the console and on RCON. Throws when config.json can't
// be used; nothing is hooked or registered then.
void Load();

}  // namespace wardlane
