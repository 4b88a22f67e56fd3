#include "admission/commands/table.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "admission/commands/commands.h"
#include "admission/guard.h"
#include "admission/list/player_id.h"
#include "admission/log.h"
#include "admission/names.h"
#include "host/chat.h"
#include "host/framework.h"
#include "host/game.h"

namespace wardlane {
namespace {

// More than any command of ours needs; what lies beyond is not read.
constexpr std::size_t kMaxCommandChars = 256;
constexpr std::string_view kBlanks = " \t";

// The command as typed. One longer than any command of ours is not cut (a cut could turn an
// argument that is no player id into one that is): its name alone stands, and a command that needs
// an argument answers with its usage.
std::string CommandText(const FString* command) {
  if (command == nullptr) return {};
  std::string text = host::NarrowFString(*command, kMaxCommandChars + 1);
  if (text.size() > kMaxCommandChars) {
    const auto start = text.find_first_not_of(kBlanks);
    text = start == std::string::npos
               ? ""
               : text.substr(start, text.find_first_of(kBlanks, start) - start);
  }
  return text;
}

// The reply, or the failure's text.
struct Outcome {
  Reply lines;
  std::optional<std::string> failure;
};

Outcome Run(const Command& command, const FString* typed, APlayerController* player, bool rcon) {
  try {
    const std::string line = CommandText(typed);
    return {command.reply(CurrentState(), Invocation{line, player, rcon, command.name}),
            std::nullopt};
  } catch (...) {
    return {{}, CurrentFailureText()};
  }
}

void LogFailure(const Command& command, const std::string& text) {
  if (command.failure_reply == nullptr) {
    ReportFailure(command.name, text);
    return;
  }
  RunGuarded(command.name, [&] { LogVerbatim(spdlog::level::err, text); });
}

// What a caller is told of a fault: the reason is in the log.
constexpr char kInternalError[] = "Wardlane: internal error; see the server log";

// Chat lines to the player who typed the command, then the failure in the log.
void AnswerConsole(const Command& command, APlayerController* player, FString* typed) {
  Outcome outcome = Run(command, typed, player, /*rcon=*/false);
  if (outcome.failure) {
    outcome.lines = {
        {command.failure_reply != nullptr ? command.failure_reply : kInternalError, kFailureColor}};
  }
  RunGuarded(command.name, [&] {
    // The console hands over the player's controller; the chat function takes it as the game's own.
    auto* shooter = reinterpret_cast<AShooterPlayerController*>(player);
    for (const ReplyLine& line : outcome.lines) host::SendChat(shooter, line.color, line.text);
  });
  if (outcome.failure) LogFailure(command, *outcome.failure);
}

// The failure in the log, then one reply to the request.
void AnswerRcon(const Command& command, RCONClientConnection* connection, RCONPacket* packet) {
  const Outcome outcome =
      Run(command, packet != nullptr ? &packet->Body : nullptr, nullptr, /*rcon=*/true);
  if (outcome.failure) LogFailure(command, *outcome.failure);
  if (packet == nullptr) return;
  std::string text;
  try {
    if (outcome.failure) {
      text = command.failure_reply != nullptr ? *outcome.failure : kInternalError;
    } else {
      for (const ReplyLine& line : outcome.lines) {
        if (!text.empty()) text += '\n';
        text += line.text;
      }
    }
  } catch (...) {  // out of memory: a reply all the same
    LogFailure(command, CurrentFailureText());
    text = kInternalError;
  }
  RunGuarded(command.name, [&] { host::SendRconReply(connection, *packet, text); });
}

}  // namespace

std::span<const Command> Commands() noexcept { return kCommandTable; }

std::string CallerText(const Invocation& invocation) {
  if (invocation.rcon) return "RCON";
  if (invocation.player == nullptr) return "console";
  // The console hands over the player's controller; the game's id function takes it as its own.
  const std::uint64_t id =
      host::GetUniqueNetIdAsUINT64(reinterpret_cast<AShooterPlayerController*>(invocation.player));
  return "console, player " + std::to_string(id);
}

void CommandRegistrations::RegisterAll(std::span<const Command> commands) {
  commands_ = commands;
  for (const Command& command : commands) {
    const Command* entry = &command;
    host::RegisterConsoleCommand(
        command.name, [entry](APlayerController* player, FString* typed, bool /*flag*/) {
          RunGuarded(entry->name, [&] { AnswerConsole(*entry, player, typed); });
        });
    ++made_;
    host::RegisterRconCommand(
        command.name, [entry](RCONClientConnection* connection, RCONPacket* packet, UWorld*) {
          RunGuarded(entry->name, [&] { AnswerRcon(*entry, connection, packet); });
        });
    ++made_;
  }
}

void CommandRegistrations::UnregisterAll() noexcept {
  for (; made_ > 0; --made_) {
    const Command& command = commands_[(made_ - 1) / 2];
    const bool rcon = (made_ - 1) % 2 == 1;
    RunGuarded(command.name, [&] {
      if (rcon) {
        host::UnregisterRconCommand(command.name);
      } else {
        host::UnregisterConsoleCommand(command.name);
      }
    });
  }
}

std::optional<NamedPlayer> PlayerIdArgument(const Invocation& invocation) noexcept {
  const std::optional<std::uint64_t> id = ParseTypedId(ArgumentOf(invocation.command_line));
  if (!id) return std::nullopt;
  NamedPlayer player;
  player.id = *id;
  const std::string_view text = DecimalId(*id, player.digits);
  player.start = static_cast<std::size_t>(text.data() - player.digits.data());
  player.length = text.size();
  return player;
}

Reply Usage(const Invocation& invocation, std::string_view arguments) {
  std::string_view name = invocation.name;
  if (name.empty()) {
    const auto start = invocation.command_line.find_first_not_of(kBlanks);
    if (start != std::string_view::npos) {
      name = invocation.command_line.substr(start);
      name = name.substr(0, name.find_first_of(kBlanks));
    }
  }
  return {{"usage: " + std::string(name) + " " + std::string(arguments), kFailureColor}};
}

Reply PlayerIdUsage(const Invocation& invocation) { return Usage(invocation, "<player id>"); }

std::optional<Reply> JsonAnswer(const Invocation& invocation,
                                const std::function<std::string()>& json) {
  const std::string_view argument = ArgumentOf(invocation.command_line);
  if (argument.empty()) return std::nullopt;
  constexpr std::string_view kJson = "json";
  const bool asked_json =
      std::equal(argument.begin(), argument.end(), kJson.begin(), kJson.end(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (!asked_json) return Usage(invocation, "[json]");
  return Reply{{json(), kListingColor}};
}

std::string_view ArgumentOf(std::string_view command_line) noexcept {
  const auto name = command_line.find_first_not_of(kBlanks);
  if (name == std::string_view::npos) return {};
  const auto name_end = command_line.find_first_of(kBlanks, name);
  if (name_end == std::string_view::npos) return {};
  const auto argument = command_line.find_first_not_of(kBlanks, name_end);
  if (argument == std::string_view::npos) return {};
  const auto end = command_line.find_last_not_of(" \t\r\n");
  return command_line.substr(argument, end + 1 - argument);
}

}  // namespace wardlane
