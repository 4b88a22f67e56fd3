/*
 * Gives each test its own folder under the system temporary directory and deletes the folder and
 * everything in it when the object goes out of scope. Tests write, replace and remove files below
 * it by relative path, such as the list and config paths declared at the end.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      // A random eight-digit hex name is tried up to 100 times; create_directory returns false for
      // a name already taken, so another is drawn.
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
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `bytes` exactly as given to a file below the folder, creating its parent folders.
  void Write(const std::string& relative, std::string_view bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Truncation means a second Write replaces the old contents instead of appending.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Removes a file or a whole subfolder; this overload throws on failure, unlike the destructor.
  void Remove(const std::string& relative) const { std::filesystem::remove_all(path_ / relative); }

 private:
  std::filesystem::path path_;
};

inline constexpr char kListFile[] = "PlayersWardlaneList.txt";
inline constexpr char kConfigFile[] = "ArkApi/Plugins/Wardlane/config.json";

}  // namespace testing_support
