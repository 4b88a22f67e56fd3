/*
 * Converts between Packet values and the RCON wire layout of little-endian 32-bit fields, with
 * Decode reading the part after the size field and EncodeResponse splitting a long reply into
 * several encoded packets.
 */
#include "rcon/packet.h"

#include <algorithm>
#include <cstring>

namespace rcon {
namespace {

// Lowest byte first: 14 becomes 0E 00 00 00, -1 becomes FF FF FF FF.
void AppendLe32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

}  // namespace

// The cast back to signed restores negative ids, so FF FF FF FF reads as -1.
std::int32_t ReadLe32(const unsigned char* bytes) {
  const std::uint32_t bits = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                             (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  return static_cast<std::int32_t>(bits);
}

bool ValidSize(std::int32_t size) { return size >= kMinSize && size <= kMaxSize; }

std::optional<Packet> Decode(const std::vector<unsigned char>& payload) {
  // At least 10 bytes are needed, room for id, type and two terminators.
  if (payload.size() < static_cast<std::size_t>(kMinSize)) return std::nullopt;
  Packet packet;
  packet.id = ReadLe32(payload.data());
  packet.type = ReadLe32(payload.data() + 4);
  const auto* body = reinterpret_cast<const char*>(payload.data() + 8);
  const std::size_t room = payload.size() - 8;
  // strnlen stops at the first zero or at the payload end, so a body without a terminator ends
  // with the payload.
  packet.body.assign(body, strnlen(body, room));
  return packet;
}

std::string Encode(const Packet& packet) {
  std::string out;
  // Body plus 14: the 4-byte size field and the 10 bytes it counts.
  out.reserve(packet.body.size() + 14);
  AppendLe32(out, static_cast<std::int32_t>(packet.body.size() + kMinSize));
  AppendLe32(out, packet.id);
  AppendLe32(out, packet.type);
  out += packet.body;
  out.push_back('\0');
  out.push_back('\0');
  return out;
}

std::vector<std::string> EncodeResponse(std::int32_t id, std::string_view text) {
  std::vector<std::string> packets;
  // The do-while makes an empty reply one empty packet; a 5000-character reply becomes bodies of
  // 4086 and 914.
  do {
    const std::size_t take = std::min(text.size(), kMaxBody);
    packets.push_back(Encode(Packet{id, kResponseValue, std::string(text.substr(0, take))}));
    text.remove_prefix(take);
  } while (!text.empty());
  return packets;
}

}  // namespace rcon
