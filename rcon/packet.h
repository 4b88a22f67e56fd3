#pragma once
// Source RCON packets, for the development server and the panel: little-endian size, id, type,
// body, two zero bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rcon {

inline constexpr std::int32_t kMinSize = 10;
inline constexpr std::int32_t kMaxSize = 4096;
inline constexpr std::size_t kMaxBody = kMaxSize - kMinSize;  // 4086

enum Type : std::int32_t {
  kResponseValue = 0,
  kExecCommand = 2,
  kAuthResponse = 2,
  kAuth = 3,
};

struct Packet {
  std::int32_t id = 0;
  std::int32_t type = 0;
  std::string body;
};

std::int32_t ReadLe32(const unsigned char* bytes);

// The size field is valid when it lies in kMinSize..kMaxSize.
bool ValidSize(std::int32_t size);

// `payload` is the `size` bytes after the size field. The body ends at its first zero byte.
std::optional<Packet> Decode(const std::vector<unsigned char>& payload);

// One packet on the wire, size field included. The body must fit kMaxBody.
std::string Encode(const Packet& packet);

// A reply as response packets with the request's id, split so that no body exceeds kMaxBody; an
// empty reply is one empty packet.
std::vector<std::string> EncodeResponse(std::int32_t id, std::string_view text);

}  // namespace rcon
