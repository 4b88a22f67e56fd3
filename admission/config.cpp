#include "admission/config.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "admission/list/list_text.h"
#include "admission/names.h"
#include "host/framework.h"

namespace wardlane {
namespace {

// A settings file has no use for deep nesting, and the parser builds every level it sees: ten
// megabytes of "[" would cost about a gigabyte before failing. Only the first value is looked at,
// as only the first value is parsed.
constexpr std::size_t kMaxNesting = 1000;

void CheckNesting(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{')) return;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        throw std::runtime_error("config.json nests deeper than " + std::to_string(kMaxNesting) +
                                 " levels");
      }
    } else if (c == ']' || c == '}') {
      if (depth <= 1) return;  // the first value ends here
      --depth;
    }
  }
}

std::int32_t TruncateToInt32(double value) {
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  const double whole = std::trunc(value);
  if (!(whole >= kMin)) return std::numeric_limits<std::int32_t>::min();
  if (whole > kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(whole);
}

}  // namespace

std::int32_t IntervalSeconds(const nlohmann::json& config) {
  if (config.is_object()) {
    const auto member = config.find("Interval");
    if (member != config.end() && member->is_number_float()) {
      return TruncateToInt32(member->get<double>());
    }
  }
  // The library's own conversion: type errors for non-objects and non-numbers, low 32 bits of
  // integers, booleans as 0 and 1.
  return config.value("Interval", kDefaultIntervalSeconds);
}

std::string ConfigFilePath() { return host::ServerDir() + kConfigPath; }

Config ReadConfig(const host::System& system, const std::string& path) {
  host::FileBytes bytes;
  switch (system.ReadFile(path, bytes, {})) {
    case host::ReadStatus::kRead:
      break;
    case host::ReadStatus::kCannotOpen:
      throw std::runtime_error("Can't open config.json");
    case host::ReadStatus::kReadError:
      throw std::runtime_error("Can't read config.json");
    case host::ReadStatus::kChanged:
    case host::ReadStatus::kBeingWritten:  // not asked for
      throw std::runtime_error("config.json changed while it was read");
  }

  const std::string text = AsText(bytes.view());
  CheckNesting(text);
  nlohmann::json document;
  std::istringstream stream(text);
  stream >> document;  // the first JSON value; whatever follows it is not looked at
  Config config{IntervalSeconds(document), document.is_object() && document.contains("Interval")};
  if (document.is_object()) {
    if (const auto list_file = document.find(kListFileSetting); list_file != document.end()) {
      if (!list_file->is_string() || list_file->get_ref<const std::string&>().empty() ||
          list_file->get_ref<const std::string&>().find('\0') != std::string::npos) {
        throw std::runtime_error(std::string("\"") + kListFileSetting +
                                 "\" must be a non-empty string");
      }
      config.list_file = list_file->get<std::string>();
    }
  }
  return config;
}

std::string ListFilePath(const std::string& server_dir, const std::string& list_file) {
  if (list_file.empty()) return server_dir + "/" + kListFile;
  bool absolute = list_file.starts_with('/');
#if defined(_WIN32)
  const bool drive = list_file.size() >= 3 &&
                     std::isalpha(static_cast<unsigned char>(list_file[0])) &&
                     list_file[1] == ':' && (list_file[2] == '\\' || list_file[2] == '/');
  absolute = absolute || list_file.starts_with('\\') || drive;
#endif
  return absolute ? list_file : server_dir + "/" + list_file;
}

}  // namespace wardlane
