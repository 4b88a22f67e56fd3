#pragma once
// The page's files (panel/web/), built into the program: the panel serves them itself and loads
// nothing from anywhere else.

#include <span>
#include <string_view>

namespace panel {

struct Asset {
  std::string_view path;  // "/panel.js"
  std::string_view content_type;
  std::string_view bytes;
};

std::span<const Asset> Assets();

// The asset served at `path`, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace panel
