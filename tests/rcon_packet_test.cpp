// The RCON wire format the development server speaks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rcon/packet.h"

namespace {

using namespace rcon;

// Strips the 4-byte size field, because Decode expects only the bytes that follow it.
std::vector<unsigned char> Payload(const std::string& wire) {
  return {wire.begin() + 4, wire.end()};  // what follows the size field
}

TEST(RconPacket, EncodesLittleEndianWithTwoZeroBytes) {
  const std::string wire = Encode({0x01020304, kAuth, "pw"});
  // The size 12 counts the id, the type, the two body bytes and the two zero bytes, but not the
  // size field itself; the id 0x01020304 is written as 04 03 02 01.
  EXPECT_EQ(wire, std::string("\x0c\x00\x00\x00\x04\x03\x02\x01\x03\x00\x00\x00pw\x00\x00", 16));
}

TEST(RconPacket, DecodesWhatItEncodes) {
  struct Case {
    std::int32_t id;
    std::int32_t type;
    std::string body;
  };
  // These cases cover the id at zero, at -1 and at its largest value, an empty body, and a body of
  // exactly kMaxBody.
  const Case cases[] = {{0, kExecCommand, "Wardlane.ReloadConfig"},
                        {-1, kAuthResponse, ""},
                        {2147483647, kResponseValue, std::string(kMaxBody, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto packet = Decode(Payload(Encode({c.id, c.type, c.body})));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->id, c.id);
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->body, c.body);
  }
}

TEST(RconPacket, SizeFieldBounds) {
  struct Case {
    std::int32_t size;
    bool valid;
  };
  // The smallest valid size, 10, is an id, a type and the two zero bytes with an empty body; 9 and
  // 4097 each fall one step outside the range.
  const Case cases[] = {{-1, false},  {0, false},    {9, false},         {10, true},
                        {4096, true}, {4097, false}, {0x7fffffff, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ValidSize(c.size), c.valid);
  }
  // Nine bytes are one short of that minimum, so Decode refuses them.
  EXPECT_FALSE(Decode(std::vector<unsigned char>(9, 0)).has_value());
}

TEST(RconPacket, LongRepliesAreSplit) {
  // With 2 * kMaxBody + 5 characters, the text splits into two full bodies and a last body of 5,
  // so three packets result.
  const std::string text(kMaxBody * 2 + 5, 'r');
  const auto packets = EncodeResponse(9, text);
  ASSERT_EQ(packets.size(), 3u);
  std::string joined;
  for (const auto& wire : packets) {
    EXPECT_LE(wire.size(), static_cast<std::size_t>(kMaxSize + 4));
    const auto packet = Decode(Payload(wire));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->id, 9);
    EXPECT_EQ(packet->type, kResponseValue);
    joined += packet->body;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(EncodeResponse(4, "").size(), 1u) << "an empty reply is still answered";
}

}  // namespace
