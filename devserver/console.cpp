#include "devserver/console.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace devserver {
namespace {

// Rejected input; Execute prints its message after "error: ".
struct BadLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Operator text quoted in an error: at most 200 bytes, and bytes that a terminal would act on, or
// that are no ASCII, as \xNN.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMaxShown = 200;
  std::string shown;
  for (const char c : text.substr(0, kMaxShown)) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL (0x7F) and every byte from 0x80 up are escaped, so an ESC typed into a
    // word shows as \x1B instead of acting on the operator's terminal; each byte of a UTF-8
    // sequence is escaped on its own.
    if (byte < 0x20 || byte > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (text.size() > kMaxShown) shown += "...";
  return shown;
}

// A player id in decimal, or "-" for no player controller.
std::optional<std::uint64_t> PlayerArgument(const std::string& word) {
  // Checked before parsing, because from_chars on an unsigned type rejects a leading minus and "-"
  // would otherwise be an error.
  if (word == "-") return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
  // Rejects overflow past 2^64-1, trailing characters as in "12abc", and a leading "+", which
  // from_chars does not accept.
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) {
    throw BadLine("not a player id (decimal, or - for none): " + Shown(word));
  }
  return id;
}

std::string Component(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

void Expect(const std::vector<std::string>& words, std::size_t count, const char* usage) {
  // The count must match exactly, so extra words are an error: "quit now" does not quit.
  if (words.size() != count) throw BadLine(std::string("usage: ") + usage);
}

}  // namespace

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // A CR counts as a blank here, so for the line "join  5\r" the words are join and 5, with no \r
  // left on the last one.
  while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t\r", at);
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string RestAfter(const std::string& line, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Only blanks and tabs separate words here; a trailing CR is removed from the rest afterwards
    // instead.
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  // Inner spacing is kept: for "console 5 say  hi" and a count of 2 the rest is "say  hi".
  std::string rest = at == std::string::npos ? std::string() : line.substr(at);
  while (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

std::string Console::Help() const {
  std::string help =
      "commands:\n"
      "  join ID | join -                     a join attempt (- for no player controller)\n"
      "  grant|revoke group NAME PERM         a group permission in Permissions\n"
      "  grant|revoke player ID PERM          a player permission in Permissions\n"
      "  console ID|- TEXT                    TEXT typed on the game console by that player\n"
      "  rcon TEXT                            TEXT sent as an RCON command\n"
      "  initworld                            the game's world start-up\n"
      "  sink add PATH                        the host appends a log file sink\n"
      "  plugins.unload NAME                  the framework unloads a plug-in (Wardlane)\n"
      "  plugins.load NAME                    and loads it again from its file\n"
      "  stats                                the game's counters\n"
      "  sleep SECONDS                        wait before the next line\n"
      "  help | quit\n"
      "registered now, after console ID|-:";
  // Names are read from the framework at each call, so plug-ins loaded or unloaded since start-up
  // are reflected.
  for (const auto& name : server_.framework().ConsoleCommandNames()) help += "\n  " + name;
  help += "\nregistered now, after rcon:";
  for (const auto& name : server_.framework().RconCommandNames()) help += "\n  " + name;
  return help;
}

std::string PluginOutcome(const std::string& command, bool ok, const std::string& error) {
  const auto words = Words(command);
  std::string text;
  // The command is rebuilt word by word through Shown, so runs of blanks collapse to one and
  // operator bytes are escaped; the error text is appended as given.
  for (const auto& word : words) text += (text.empty() ? "" : " ") + Shown(word);
  return text + (ok ? ": ok" : ": failed: " + error);
}

bool Console::Execute(const std::string& line) {
  const auto words = Words(line);
  // Blank lines and comment lines succeed and print nothing.
  if (words.empty() || words[0].starts_with('#')) return true;
  try {
    if (words[0] == "quit" || words[0] == "exit") {
      Expect(words, 1, "quit");
      return false;
    }
    Run(words, line);
  } catch (const std::exception& failure) {
    emit_(std::string("error: ") + failure.what());
  }
  return true;
}

void Console::Run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& command = words[0];
  if (command == "help") return emit_(Help());

  if (command == "join") {
    Expect(words, 2, "join ID | join -");
    const auto player = PlayerArgument(words[1]);
    return emit_("join " + words[1] + ": " + (server_.Join(player) ? "admitted" : "refused"));
  }

  if (command == "grant" || command == "revoke") {
    // Exactly four words, so a group or permission name cannot contain blanks.
    Expect(words, 4, "grant|revoke group NAME PERM, grant|revoke player ID PERM");
    // Checked first, so without the Permissions plug-in every grant or revoke fails before its
    // subcommand is looked at.
    if (!server_.PermissionsLoaded()) throw BadLine("the Permissions plug-in is not loaded");
    const bool granted = command == "grant";
    if (words[1] == "group") {
      server_.SetGroupPermission(words[2], words[3], granted);
    } else if (words[1] == "player") {
      const auto player = PlayerArgument(words[2]);
      if (!player) throw BadLine("a player grant needs an id");
      server_.SetPlayerPermission(*player, words[3], granted);
    } else {
      throw BadLine("grant or revoke takes group or player, not " + Shown(words[1]));
    }
    return emit_("ok");
  }

  if (command == "console") {
    if (words.size() < 3) throw BadLine("usage: console ID|- TEXT");
    const auto player = PlayerArgument(words[1]);
    auto& game = server_.game();
    // Installed only for this call: chat the game sends while the command runs is printed as a
    // chat line with its colour's four components, e.g. [1 0.5 0 1].
    game.on_chat = [this](const standin::game::ChatLine& chat) {
      emit_("chat " + std::to_string(chat.player) + " [" + Component(chat.color.r) + " " +
            Component(chat.color.g) + " " + Component(chat.color.b) + " " +
            Component(chat.color.a) + "] " + chat.text);
    };
    const auto result = server_.Console(player, RestAfter(line, 2));
    game.on_chat = nullptr;
    if (!result.handled) return emit_("unknown command");
    // A reply to the console goes to the player who typed the command: without one it is lost.
    if (!player && result.chat.empty()) emit_("(no player: the reply goes nowhere)");
    return;
  }

  if (command == "rcon") {
    if (words.size() < 2) throw BadLine("usage: rcon TEXT");
    const auto result = server_.Rcon(RestAfter(line, 1));
    if (!result.handled) return emit_("unknown command");
    for (const auto& reply : result.replies) {
      emit_("rcon id=" + std::to_string(reply.request_id) + " type=" + std::to_string(reply.type) +
            ": " + reply.text);
    }
    return;
  }

  if (command == "initworld") {
    Expect(words, 1, "initworld");
    return emit_(std::string("initworld: ") + (server_.InitWorld() ? "true" : "false"));
  }

  if (command == "sink") {
    if (words.size() < 3 || words[1] != "add") throw BadLine("usage: sink add PATH");
    server_.framework().Sinks().push_back(
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(RestAfter(line, 2)));
    return emit_("ok");
  }

  // The framework's own commands, also reachable as "console ID plugins.unload NAME".
  if (command == "plugins.unload") {
    Expect(words, 2, "plugins.unload NAME");
    const auto result = server_.framework().UnloadPlugin(words[1]);
    // The whole line is passed so the echo repeats the command as typed, e.g. "plugins.unload
    // Wardlane: ok".
    return emit_(PluginOutcome(line, result.unloaded, result.error));
  }
  if (command == "plugins.load") {
    Expect(words, 2, "plugins.load NAME");
    const auto result = server_.framework().LoadPluginByName(words[1]);
    return emit_(PluginOutcome(line, result.started, result.error));
  }

  if (command == "stats") {
    Expect(words, 1, "stats");
    const auto& game = server_.game();
    return emit_("stats game-join-check=" + std::to_string(game.game_join_checks) +
                 " init-world=" + std::to_string(game.init_worlds) +
                 " lookups=" + std::to_string(server_.framework().TotalLookups()) +
                 " mallocs=" + std::to_string(game.allocator.mallocs) +
                 " frees=" + std::to_string(game.allocator.frees) +
                 " live-blocks=" + std::to_string(game.allocator.live.size()));
  }

  // Each recognised command returns above, so only an unmatched first word reaches this.
  throw BadLine("unknown command '" + Shown(command) + "' (try help)");
}

}  // namespace devserver
