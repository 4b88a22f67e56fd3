#pragma once
// Wardlane's commands, each registered on the console and on RCON. A command is a name and a
// function that builds its reply from the command as typed; the code here registers every entry,
// delivers the reply (chat lines to the player who typed it, or one RCON reply) and turns a
// failure into the error reply and log line, so that the console and RCON replies of a command
// cannot drift apart.
//
// To add a command: write its reply function in a file of its own under admission/commands/ (the
// build takes every file there) and give it its entry, its name and that function declared beside
// it, in the table of admission/commands/commands.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "admission/commands/reply.h"
#include "admission/state.h"

namespace wardlane {

// A command as given: its text, and who gave it.
struct Invocation {
  // The whole command as typed or sent, the command's name first.
  std::string_view command_line;
  // The player whose console it was typed on (null for none); none over RCON.
  APlayerController* player = nullptr;
  bool rcon = false;
  // The command's name as its table entry gives it; empty when the reply function is called
  // directly (the name as typed then stands in).
  std::string_view name;
};

// "console, player ID", "console" (no player) or "RCON": who gave the command, for the log.
std::string CallerText(const Invocation& invocation);

struct Command {
  const char* name;
  // The reply to the invocation. Text from files and operators is never used as a format.
  Reply (*reply)(AdmissionState& state, const Invocation& invocation);
  // Set for a command whose failure is an answer (the reason is the reply): the failure's text is
  // logged as it stands, the console caller gets this text in red, an RCON caller the failure's
  // own text. Null: a failure is a fault, logged with the command's name, and the caller is told
  // "Wardlane: internal error; see the server log" (in red on the console).
  const char* failure_reply = nullptr;
};

// Every command, in the order they are registered.
std::span<const Command> Commands() noexcept;

// The commands' registrations with the host, so that they can be taken out again.
class CommandRegistrations {
 public:
  // Registers every command (of `commands`, which must outlive the registrations) on the console,
  // then on RCON, each handled on the current state. Throws what the host throws, having kept
  // count of what went in.
  void RegisterAll(std::span<const Command> commands = Commands());
  // Takes out every registration made, the newest first. Never throws.
  void UnregisterAll() noexcept;

 private:
  std::span<const Command> commands_;
  std::size_t made_ = 0;  // command i on the console is registration 2i, on RCON 2i + 1
};

// The command's argument: what follows its name and the blanks after it, without trailing blanks.
std::string_view ArgumentOf(std::string_view command_line) noexcept;

// A player id a command names, and its canonical text (what a list line must read).
struct NamedPlayer {
  std::uint64_t id = 0;
  std::array<char, 20> digits{};
  std::size_t start = 0;  // where in `digits` the text lies
  std::size_t length = 0;
  std::string_view text() const noexcept { return {digits.data() + start, length}; }
};

// The player id the command names (as an operator types it: admission/list/player_id.h), or
// nothing.
std::optional<NamedPlayer> PlayerIdArgument(const Invocation& invocation) noexcept;
// "usage: COMMAND ARGUMENTS", in red, the command named as registered.
Reply Usage(const Invocation& invocation, std::string_view arguments);
// "usage: COMMAND <player id>".
Reply PlayerIdUsage(const Invocation& invocation);

// For a command that can answer machines: asked "json" (in any case), its one line of JSON, made
// by `json()`; asked anything else, its usage "usage: COMMAND [json]"; asked nothing, nothing: the
// command answers people in lines of its own.
std::optional<Reply> JsonAnswer(const Invocation& invocation,
                                const std::function<std::string()>& json);

}  // namespace wardlane
