/*
 * Shared path helpers behind the platform file code: naming and recognising the temporary files of
 * a replacement, splitting paths, placing a file where its links lead, comparing path text, and
 * sweeping leftover temporaries. TemporaryFileName and IsTemporaryFileName agree on one pattern,
 * which RemoveLeftoverTemporaries depends on to delete nothing else.
 */
#include "host/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace host {
namespace {

#if defined(_WIN32)
constexpr std::string_view kTemporaryPrefix = "";
#else
constexpr std::string_view kTemporaryPrefix = ".";  // hidden, as editors hide theirs
#endif
constexpr std::string_view kTemporarySuffix = ".tmp";

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// kNone and kOther have no words of their own and share the generic text.
const char* OpenFailureText(OpenFailure failure) noexcept {
  switch (failure) {
    case OpenFailure::kNotFound:
      return "not found";
    case OpenFailure::kPermissionDenied:
      return "permission denied";
    case OpenFailure::kFolder:
      return "is a folder";
    case OpenFailure::kNotRegular:
      return "not a regular file";
    case OpenFailure::kBrokenLink:
      return "broken link";
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      break;
  }
  return "cannot be opened";
}

PathParts SplitPath(const std::string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  // A bare name leaves `beside` empty, so folder() gives ".".
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// For example, name "list.txt", process 42, number 7 gives ".list.txt.42.7.tmp" (no leading dot on
// Windows).
std::string TemporaryFileName(std::string_view name, std::uint64_t process, std::uint64_t number) {
  std::string temporary(kTemporaryPrefix);
  temporary += name;
  temporary += "." + std::to_string(process) + "." + std::to_string(number);
  temporary += kTemporarySuffix;
  return temporary;
}

// Tracing ".list.txt.42.7.tmp" against "list.txt": prefix, name and suffix come off to leave
// ".42.7", then "42.7" splits at its dot into two digit runs. "1.2.3" fails, since "2.3" holds a
// dot; empty runs fail in AllDigits.
bool IsTemporaryFileName(std::string_view candidate, std::string_view name) {
  if (!candidate.starts_with(kTemporaryPrefix)) return false;
  candidate.remove_prefix(kTemporaryPrefix.size());
  if (!candidate.starts_with(name) || !candidate.ends_with(kTemporarySuffix)) return false;
  candidate.remove_prefix(name.size());
  candidate.remove_suffix(kTemporarySuffix.size());
  // ".PROCESS.NUMBER"
  if (!candidate.starts_with('.')) return false;
  candidate.remove_prefix(1);
  const auto dot = candidate.find('.');
  return dot != std::string_view::npos && AllDigits(candidate.substr(0, dot)) &&
         AllDigits(candidate.substr(dot + 1));
}

FilePlace LocateFile(const std::string& path) {
  FilePlace place;
  if (locate_steps::FinalPath(path, place.target)) {
    locate_steps::Describe(place);
    return place;
  }
  // Not there (yet): where it would be, in its folder as found.
  const PathParts parts = SplitPath(path);
  // With not even the folder found, the path stays as given and `names` stays 0.
  if (!locate_steps::FinalPath(parts.folder(), place.target)) {
    place.target = path;
    return place;
  }
  // A separator is added only when missing, so a folder path already ending in one gets no doubled
  // separator.
  if (!place.target.ends_with(kPathSeparator)) place.target += kPathSeparator;
  place.target += parts.name;
  return place;
}

bool SamePathText(std::string_view a, std::string_view b) noexcept {
#if defined(_WIN32)
  // Only ASCII letters are folded, and either slash matches; paths of different lengths never
  // match.
  const auto fold = [](char c) {
    if (c == '/') return '\\';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&fold](char x, char y) { return fold(x) == fold(y); });
#else
  return a == b;
#endif
}

std::size_t RemoveLeftoverTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  const PathParts parts = SplitPath(path);
  std::size_t removed = 0;
  std::error_code error;
  // Iteration ends at the first error, a missing folder included, and the count so far is
  // returned.
  for (fs::directory_iterator entry(parts.folder(), error), end; !error && entry != end;
       entry.increment(error)) {
    if (!IsTemporaryFileName(entry->path().filename().string(), parts.name)) continue;
    std::error_code kind_error;
    // Links are skipped even when they lead to a regular file.
    if (!entry->is_regular_file(kind_error) || entry->is_symlink(kind_error)) continue;
    std::error_code remove_error;
    // A removal that fails is not counted.
    removed += fs::remove(entry->path(), remove_error) ? 1 : 0;
  }
  return removed;
}

}  // namespace host
