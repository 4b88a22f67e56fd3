# Writes a C++ file that holds text files (UTF-8) as byte arrays, for panel/assets.h:
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<url path>=<content type>=<file>;... -P embed.cmake
cmake_minimum_required(VERSION 3.25)
set(arrays "")
set(entries "")
set(n 0)
foreach(input IN LISTS INPUTS)
  string(REPLACE "=" ";" parts "${input}")
  list(GET parts 0 url)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kFile${n}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${url}\", \"${type}; charset=utf-8\", {kFile${n}, sizeof kFile${n}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by cmake/embed.cmake from panel/web/: not to be edited.
#include \"panel/assets.h\"

namespace panel {
namespace {

${arrays}
constexpr Asset kAssets[] = {
${entries}};

}  // namespace

std::span<const Asset> Assets() { return kAssets; }

const Asset* FindAsset(std::string_view path) {
  for (const Asset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace panel
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
