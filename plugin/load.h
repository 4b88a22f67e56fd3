#pragma once

namespace wardlane {

// Start-up, run once from the library's load notification: config.json, the log channel, the two
// game hooks, then every command on the console and on RCON. Throws when config.json can't be
// used; nothing of the host's is touched then.
void Load();

}  // namespace wardlane
