/*
 * Turns the settings JSON into Settings and rejects the whole file at the first fault by throwing
 * a SettingsError; most messages start with the setting's path, such as servers[2].port.
 * ReadSettings fetches the text through SettingsSources.file. ParseSettings checks the top-level
 * keys and poll_seconds, then hands each entry of servers, in order, to Server. Server in turn
 * calls Password, which fetches the secret through the same sources. The sources are passed down
 * rather than read from the system directly, so a test can supply its own environment and files,
 * while SystemSources gives the real ones.
 */
#include "panel/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace panel {
namespace {

using Json = nlohmann::json;

// Bounds the servers list: ParseSettings rejects an empty list or one longer than this.
constexpr std::size_t kMaxServers = 64;
// SystemSources reads at most 1,048,576 bytes of any file; bytes past that are not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Every validation failure goes through here, giving messages of the form "servers[0].host:
// missing"; it never returns.
[[noreturn]] void Bad(const std::string& setting, const std::string& what) {
  throw SettingsError(setting + ": " + what);
}

// `where` is the prefix of the enclosing object, e.g. "servers[3].", so the message names the full
// setting; the key must exist and hold a string of at least one character, and any other JSON type
// counts as wrong.
std::string NonEmptyString(const Json& object, const std::string& key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end()) Bad(where + key, "missing");
  if (!found->is_string() || found->get_ref<const std::string&>().empty()) {
    Bad(where + key, "must be a non-empty string");
  }
  return found->get<std::string>();
}

// The folder of `path`, with its separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
  // Either separator counts, so "conf/a.json" gives "conf/"; keeping the separator lets a bare
  // file name be appended directly.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Absolute means a leading slash or backslash, or a drive form like "C:\x" or "C:/x"; "C:x" and an
// empty path count as relative.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

// With no CR or LF the whole text is returned; "secret\r\nmore" gives "secret".
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// Exactly one of password_env and password_file must be given; a relative password_file is joined
// to the folder of `path`, so "pw.txt" with "/etc/panel/s.json" reads "/etc/panel/pw.txt".
std::string Password(const Json& server, const std::string& where, const std::string& path,
                     const SettingsSources& sources) {
  // A literal password key is refused with its own message, which is why Server lists "password"
  // among the known keys.
  if (server.contains("password")) {
    Bad(where + "password",
        "a password is never kept in the settings file: name an environment variable "
        "(\"password_env\") or a file (\"password_file\") that holds it");
  }
  const bool from_env = server.contains("password_env");
  const bool from_file = server.contains("password_file");
  // Equal flags mean neither or both were given; both cases get this one message.
  if (from_env == from_file) {
    Bad(where + "password_env", "give either \"password_env\" or \"password_file\", one of them");
  }
  if (from_env) {
    const std::string name = NonEmptyString(server, "password_env", where);
    const std::optional<std::string> value = sources.environment(name);
    // Unset and empty variables are told apart only in the message; both reject the file.
    if (!value) Bad(where + "password_env", "the environment variable " + name + " is not set");
    if (value->empty())
      Bad(where + "password_env", "the environment variable " + name + " is empty");
    return *value;
  }
  std::string file = NonEmptyString(server, "password_file", where);
  if (!IsAbsolute(file)) file = FolderOf(path) + file;
  const std::optional<std::string> text = sources.file(file);
  if (!text) Bad(where + "password_file", "cannot read " + file);
  // Only the first line counts, so a trailing newline in the password file is not part of the
  // password.
  std::string password = FirstLine(*text);
  if (password.empty()) Bad(where + "password_file", file + " has no password on its first line");
  return password;
}

// `index` only labels messages; checks run in a fixed order (unknown keys, name, host, port,
// password), so the first failing one is what gets reported.
ServerSettings Server(const Json& server, std::size_t index, const std::string& path,
                      const SettingsSources& sources) {
  const std::string where = fmt::format("servers[{}].", index);
  if (!server.is_object()) Bad(fmt::format("servers[{}]", index), "must be an object");
  for (const auto& [key, value] : server.items()) {
    static const std::set<std::string> known = {"name",     "host",         "port",
                                                "password", "password_env", "password_file"};
    if (!known.contains(key)) Bad(where + key, "unknown setting");
  }
  ServerSettings settings;
  settings.name = NonEmptyString(server, "name", where);
  // The limit is on bytes of the string, not characters.
  if (settings.name.size() > 64) Bad(where + "name", "must be at most 64 characters");
  settings.host = NonEmptyString(server, "host", where);
  const auto port = server.find("port");
  if (port == server.end()) Bad(where + "port", "missing");
  // Only integer JSON numbers pass, so 27020.0 is rejected; the range is checked on int64 before
  // the narrowing cast below, which therefore cannot wrap.
  if (!port->is_number_integer() || port->get<std::int64_t>() < 1 ||
      port->get<std::int64_t>() > 65535) {
    Bad(where + "port", "must be a whole number from 1 to 65535");
  }
  settings.port = static_cast<std::uint16_t>(port->get<std::int64_t>());
  settings.password = Password(server, where, path, sources);
  return settings;
}

}  // namespace

// The real sources: the process environment through getenv, and files read in binary up to
// kMaxFileBytes.
SettingsSources SystemSources() {
  return {
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [](const std::string& file) -> std::optional<std::string> {
        // Only a regular file: a FIFO or a device could keep the panel waiting for ever.
        std::error_code error;
        // Errors from the status check land in `error`, so a missing path yields nullopt instead
        // of a filesystem exception.
        if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        // The buffer is sized to the limit first and shrunk to what read delivered; an early end
        // of file sets only eof and fail, which are not treated as errors, unlike bad.
        std::string text(kMaxFileBytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) return std::nullopt;
        text.resize(static_cast<std::size_t>(in.gcount()));
        return text;
      },
  };
}

// `path` is used only to resolve relative password files; poll_seconds is optional, and Settings
// keeps its default when it is absent.
Settings ParseSettings(const std::string& text, const std::string& path,
                       const SettingsSources& sources) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& error) {
    throw SettingsError(std::string("not JSON: ") + error.what());
  }
  if (!document.is_object()) throw SettingsError("the settings must be a JSON object");
  for (const auto& [key, value] : document.items()) {
    if (key != "servers" && key != "poll_seconds") Bad(key, "unknown setting");
  }
  Settings settings;
  if (const auto poll = document.find("poll_seconds"); poll != document.end()) {
    // Fractions are allowed and truncated to whole milliseconds: 2.5 gives 2500 ms, 1.0004 gives
    // 1000 ms.
    if (!poll->is_number() || poll->get<double>() < 1 || poll->get<double>() > 3600) {
      Bad("poll_seconds", "must be a number of seconds from 1 to 3600");
    }
    settings.poll =
        std::chrono::milliseconds(static_cast<std::int64_t>(poll->get<double>() * 1000));
  }
  const auto servers = document.find("servers");
  if (servers == document.end()) Bad("servers", "missing");
  if (!servers->is_array() || servers->empty() || servers->size() > kMaxServers) {
    Bad("servers", fmt::format("must be a list of 1 to {} servers", kMaxServers));
  }
  // Names must be distinct, compared exactly including case; the duplicate is reported at the
  // later index.
  std::set<std::string> names;
  for (std::size_t i = 0; i < servers->size(); ++i) {
    settings.servers.push_back(Server((*servers)[i], i, path, sources));
    if (!names.insert(settings.servers.back().name).second) {
      Bad(fmt::format("servers[{}].name", i),
          "\"" + settings.servers.back().name + "\" is the name of another server too");
    }
  }
  return settings;
}

// Any SettingsError from parsing is rethrown with the settings path in front, e.g. "s.json:
// servers[0].port: missing".
Settings ReadSettings(const std::string& path, const SettingsSources& sources) {
  const std::optional<std::string> text = sources.file(path);
  if (!text) throw SettingsError("cannot read the settings file " + path);
  try {
    return ParseSettings(*text, path, sources);
  } catch (const SettingsError& error) {
    throw SettingsError(path + ": " + error.what());
  }
}

}  // namespace panel
