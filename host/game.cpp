/*
 * Implements the game's wide string, FString, over the game allocator, which is reached by
 * function name through CallGameFunction. Moves hand the buffer over and empty the source, and
 * release frees through the game's free. ReserveFString sizes the buffer with FStringGrowth from
 * the count already set. The conversions keep 7-bit characters and turn every other character into
 * '?'.
 */
#include "host/game.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/api/names.h"

FString::FString(FString&& other) noexcept
    : data(other.data), count(other.count), capacity(other.capacity) {
  // Emptied so the moved-from destructor frees nothing.
  other.data = nullptr;
  other.count = 0;
  other.capacity = 0;
}

FString& FString::operator=(FString&& other) noexcept {
  if (this != &other) {
    // The current buffer is freed before the other's is taken; the self-move check keeps a string
    // from freeing its own buffer.
    host::ReleaseFString(*this);
    data = other.data;
    count = other.count;
    capacity = other.capacity;
    other.data = nullptr;
    other.count = 0;
    other.capacity = 0;
  }
  return *this;
}

FString::~FString() { host::ReleaseFString(*this); }

namespace host {

std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player) {
  return CallGameFunction<std::uint64_t>(names::kGetUniqueNetId, player);
}

void* ReallocGameMemory(void* block, std::size_t bytes) {
  // A null block goes to the game's malloc and any other block to realloc.
  if (block == nullptr) {
    return CallGameFunction<void*>(names::kMalloc, static_cast<std::uint64_t>(bytes),
                                   std::uint32_t{0});
  }
  return CallGameFunction<void*>(names::kRealloc, block, static_cast<std::uint64_t>(bytes));
}

void FreeGameMemory(void* block) { CallGameFunction<void>(names::kFree, block); }

std::int32_t FStringGrowth(std::int32_t count, std::int32_t capacity) noexcept {
  std::int64_t grown = 4;
  // An empty string with a count of at most 4 gets 4. Otherwise the count grows by 3/8 plus 16;
  // for a count of 10 that is 10 + 3 + 16 = 29.
  if (capacity != 0 || count > 4) {
    grown = std::int64_t{count} + (3 * std::int64_t{count}) / 8 + 16;
  }
  // Cut to 32 bits; when the cut value falls below `count`, the int32 maximum is used instead.
  const auto cut = static_cast<std::int32_t>(static_cast<std::uint32_t>(grown));
  return cut < count ? std::numeric_limits<std::int32_t>::max() : cut;
}

void ReserveFString(FString& string) {
  // The capacity is set first; the byte size is capacity times 2.
  string.capacity = FStringGrowth(string.count, string.capacity);
  const auto bytes = static_cast<std::uint64_t>(string.capacity) * sizeof(char16_t);
  string.data = static_cast<char16_t*>(ReallocGameMemory(string.data, bytes));
}

namespace {

FString FromBytes(const char* text, std::size_t length) {
  FString result;
  if (text == nullptr || length == 0) return result;
  // The limit keeps `length + 1` within the 32-bit count.
  if (length >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long for a game string");
  }
  // The count includes the terminator: "abc" gives count 4, which the growth rule rounds to
  // capacity 4.
  result.count = static_cast<std::int32_t>(length + 1);
  ReserveFString(result);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    result.data[i] = byte < 0x80 ? char16_t{byte} : u'?';
  }
  result.data[length] = 0;
  return result;
}

}  // namespace

FString FStringFromNarrow(const char* text) {
  return FromBytes(text, text == nullptr ? 0 : std::strlen(text));
}

FString FStringFromNarrow(const std::string& text) { return FStringFromNarrow(text.c_str()); }

std::string NarrowFString(const FString& text, std::size_t max_chars) {
  std::string narrow;
  if (text.data == nullptr || text.count <= 0) return narrow;
  // Reading stops at `max_chars`, at the count, or at the first zero, whichever comes first.
  const std::size_t count = std::min(static_cast<std::size_t>(text.count), max_chars);
  for (std::size_t i = 0; i < count && text.data[i] != 0; ++i) {
    const char16_t c = text.data[i];
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return narrow;
}

void ReleaseFString(FString& string) noexcept {
  // The fields are cleared so a later release or the destructor frees nothing.
  if (string.data != nullptr) FreeGameMemory(string.data);
  string.data = nullptr;
  string.count = 0;
  string.capacity = 0;
}

}  // namespace host
