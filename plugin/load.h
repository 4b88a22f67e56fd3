#pragma once

namespace wardlane {

// Start-up, run once from the library's load notification: config.json, the log channel, the two
// game hooks, then every command on the console and on RCON. Throws when config.json can't be used
// (nothing of the host's is touched then), or what the host throws; a start-up that fails after it
// has installed something takes it out again first.
void Load();

// The unload step, run by the host before it frees the library: takes out both hooks and every
// command registration that start-up made, logs "Unloaded", and leaves nothing of the library's in
// the host's objects. Safe in every state: before or after a start-up, failed or not, and again.
void Unload() noexcept;

}  // namespace wardlane
