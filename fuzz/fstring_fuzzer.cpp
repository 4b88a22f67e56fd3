// 8-bit text through host::FStringFromNarrow and release: count, capacity, terminator and the "?"
// mapping hold, and no game-allocator block is left live.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/game.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Bytes after the first zero are never seen by FStringFromNarrow, so only this prefix is
  // checked.
  const std::size_t length = std::strlen(text.c_str());  // up to the first zero byte
  auto& allocator = fuzzing::Server().game().allocator;
  // The allocation count is taken now, so each case can check how many blocks its conversion took.
  const auto mallocs = allocator.mallocs;
  {
    FString string = host::FStringFromNarrow(text.c_str());
    if (length == 0) {
      fuzzing::Check(string.data == nullptr && string.count == 0 && string.capacity == 0,
                     "empty text is not the empty string");
      // Empty text must take no block at all.
      fuzzing::Check(allocator.mallocs == mallocs, "empty text allocated");
    } else {
      // The count includes the terminator: "ab" gives a count of 3.
      fuzzing::Check(string.count == static_cast<std::int32_t>(length + 1), "count");
      fuzzing::Check(string.capacity == host::FStringGrowth(string.count, 0), "capacity");
      fuzzing::Check(string.capacity >= string.count, "capacity below count");
      fuzzing::Check(allocator.mallocs == mallocs + 1, "not one allocation");
      fuzzing::Check(string.data[length] == 0, "terminator");
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes below 0x80 are kept as their code unit; every other byte becomes '?'.
        fuzzing::Check(string.data[i] == (byte < 0x80 ? char16_t{byte} : u'?'), "character");
      }
    }
  }
  fuzzing::Check(allocator.live.empty(), "a game-allocator block left live");
  return 0;
}
