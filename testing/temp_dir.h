#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "wardlane-%08x", static_cast<unsigned>(random()));
      path_ = std::filesystem::temp_directory_path() / name;
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("no fresh temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `bytes` exactly as given to a file below the folder, creating its parent folders.
  void Write(const std::string& relative, std::string_view bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Remove(const std::string& relative) const { std::filesystem::remove_all(path_ / relative); }

 private:
  std::filesystem::path path_;
};

// Replaces `target` by rename, as editors and scripts do: the new text is written under another
// name, in two halves with a flush between (a half-written file exists for a while), then renamed
// over the target. Windows refuses to replace a file while a reader has it open: this tries again.
inline void ReplaceByRename(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path temporary = target.string() + ".writing";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size() / 2));
    out.flush();
    out.write(text.data() + text.size() / 2,
              static_cast<std::streamsize>(text.size() - text.size() / 2));
  }
  std::error_code refused;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::rename(temporary, target, refused);
    if (!refused) return;
    std::this_thread::yield();
  }
}

// A file's bytes as they are on disk; empty when there is no such file.
inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline constexpr char kListFile[] = "PlayersWardlaneList.txt";
inline constexpr char kConfigFile[] = "ArkApi/Plugins/Wardlane/config.json";

}  // namespace testing_support
