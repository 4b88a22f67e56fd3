// The plug-in's glue to the game: game strings through the game allocator, colours, chat lines and
// the Permissions binding, against the stand-in game.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/chat.h"
#include "host/color.h"
#include "host/files.h"
#include "host/framework.h"
#include "host/game.h"
#include "host/permissions.h"
#include "standin/framework/framework.h"
#include "standin/game/game.h"
#include "standin/server/server.h"

namespace {

class HostTest : public ::testing::Test {
 protected:
  // After each test body, every game-allocator block must have been freed, and no free may name a
  // block the allocator never handed out. A test that leaks an FString or frees one twice fails
  // here even when its own checks pass.
  void TearDown() override {
    EXPECT_TRUE(game().allocator.live.empty()) << "game-allocator blocks left live";
    EXPECT_EQ(game().allocator.unknown_frees, 0u);
  }
  standin::game::Record& game() { return server_.game(); }
  standin::Framework& framework() { return server_.framework(); }

  standin::Server server_{standin::Server::Options{}};
};

// Copies the characters up to the first zero and maps a null data pointer to an empty string, so
// results compare with u"" literals without reading through null.
std::u16string Chars(const FString& s) { return s.data == nullptr ? u"" : std::u16string(s.data); }

TEST_F(HostTest, BuildsStringsByTheGrowthRule) {
  struct Case {
    const char* text;
    std::int32_t count;
    std::int32_t capacity;
  };
  // Count is the length plus the terminator. Up to 4 the capacity equals the count ("abc" gives
  // 4). Past that, the expected numbers fit count + 3*count/8 + 16: "abcd" gives 5 + 1 + 16 = 22,
  // and "Reloaded config" gives 16 + 6 + 16 = 38.
  const Case cases[] = {
      {"abc", 4, 4},
      {"abcd", 5, 22},
      {"Guest", 6, 24},
      {"Reloaded config", 16, 38},
      {"Failed to reload config", 24, 49},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Resetting the record per case makes malloc_sizes[0] and frees refer only to this case's
    // string.
    game().allocator = {};
    {
      // The inner block ends s before frees is checked, so the destructor must hand the block back
      // through the game allocator exactly once.
      FString s = host::FStringFromNarrow(c.text);
      EXPECT_EQ(s.count, c.count);
      EXPECT_EQ(s.capacity, c.capacity);
      EXPECT_EQ(s.data[s.count - 1], 0) << "terminator counted";
      EXPECT_EQ(Chars(s), std::u16string(c.text, c.text + c.count - 1));
      ASSERT_EQ(game().allocator.malloc_sizes.size(), 1u);
      // Two bytes are asked per char16_t of capacity, for example 44 for "abcd", with no alignment
      // requested.
      EXPECT_EQ(game().allocator.malloc_sizes[0], 2u * static_cast<unsigned>(c.capacity));
      EXPECT_EQ(game().allocator.malloc_alignments[0], 0u);
      EXPECT_EQ(game().allocator.reallocs, 0u);
    }
    EXPECT_EQ(game().allocator.frees, 1u);
  }
}

TEST_F(HostTest, EmptyTextAllocatesNothing) {
  // Null and empty text both yield an all-zero FString, and releasing it must call no Free either.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    FString s = host::FStringFromNarrow(text);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.capacity, 0);
    host::ReleaseFString(s);
  }
  EXPECT_EQ(game().allocator.mallocs, 0u);
  EXPECT_EQ(game().allocator.frees, 0u);
}

TEST_F(HostTest, BytesAboveAsciiBecomeQuestionMarks) {
  // Each byte at or above 0x80 becomes one '?', so the two UTF-8 bytes of é give two question
  // marks, while 0x7F passes through. That is 7 characters plus the terminator, a count of 8.
  FString s = host::FStringFromNarrow("a\xC3\xA9z\x7F\x80\xFF");
  EXPECT_EQ(Chars(s), u"a??z\x7F??");
  EXPECT_EQ(s.count, 8);
}

TEST(FStringGrowth, FollowsTheRuleAndClampsAtTheTop) {
  struct Case {
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t grown;
  };
  // Traced with count + 3*count/8 + 16: 1561806277 + 585677353 + 16 = 2147483646. One more gives
  // 2147483648, which is clamped to the int32 maximum.
  const Case cases[] = {
      {1, 0, 4},
      {4, 0, 4},
      {5, 0, 22},
      {2, 4, 18},  // a string that already has storage always takes the long rule
      {1561806277, 0, 2147483647 - 1},
      {1561806278, 0, 2147483647},  // 64-bit result 2147483648 would wrap negative
      {2147483647, 0, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count << " capacity " << c.capacity);
    EXPECT_EQ(host::FStringGrowth(c.count, c.capacity), c.grown);
  }
}

TEST_F(HostTest, MoveReleasesTheTargetFirstAndEmptiesTheSource) {
  FString a = host::FStringFromNarrow("first");
  FString b = host::FStringFromNarrow("second");
  char16_t* second = b.data;
  // Move assignment frees a's block before taking b's pointer and leaves b null and zero, so b's
  // destructor frees nothing.
  a = std::move(b);
  EXPECT_EQ(game().allocator.frees, 1u) << "the target's storage goes first";
  EXPECT_EQ(a.data, second);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.capacity, 0);

  FString c(std::move(a));
  EXPECT_EQ(c.data, second);
  EXPECT_EQ(a.data, nullptr);
  // Only the block now held by c is live; c's destructor frees it before TearDown checks.
  EXPECT_EQ(game().allocator.live.size(), 1u);
}

TEST_F(HostTest, StringsAreReleasedWhenAnExceptionPasses) {
  // The destructor runs while the exception unwinds, so the one malloc is matched by one free.
  EXPECT_THROW(
      {
        FString s = host::FStringFromNarrow("held");
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(game().allocator.mallocs, 1u);
  EXPECT_EQ(game().allocator.frees, 1u);
}

TEST_F(HostTest, EveryAllocatorCallLooksItsFunctionUpAgain) {
  // No lookup is cached: three strings mean three Malloc and three Free lookups by name.
  for (int i = 0; i < 3; ++i) FString s = host::FStringFromNarrow("abc");
  EXPECT_EQ(framework().LookupCount("FMemory.Malloc"), 3u);
  EXPECT_EQ(framework().LookupCount("FMemory.Free"), 3u);
}

TEST(Colour, ConvertsPackedBytesToChatColour) {
  struct Case {
    PackedColor packed;
    ChatColor expected;
  };
  // Colour channels go through the decode table but alpha is linear. For 128, the colour gives
  // 0.2158605 while alpha gives 128/255 = 0.5019608. In the red case the third initializer byte
  // comes out as r = 1.
  const Case cases[] = {
      {{0x00, 0xFF, 0x00, 0xFF}, {0.0f, 1.0f, 0.0f, 1.0f}},  // green
      {{0x00, 0x00, 0xFF, 0xFF}, {1.0f, 0.0f, 0.0f, 1.0f}},  // red
      {{128, 128, 128, 128}, {0.2158605f, 0.2158605f, 0.2158605f, 0.5019608f}},
      {{0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.packed.r) << "," << int(c.packed.g) << ","
                                      << int(c.packed.b) << "," << int(c.packed.a));
    const ChatColor got = host::ToChatColor(c.packed);
    EXPECT_FLOAT_EQ(got.r, c.expected.r);
    EXPECT_FLOAT_EQ(got.g, c.expected.g);
    EXPECT_FLOAT_EQ(got.b, c.expected.b);
    EXPECT_FLOAT_EQ(got.a, c.expected.a);
  }
  // The reply colours must be exact, not just close.
  const ChatColor green = host::ToChatColor({0x00, 0xFF, 0x00, 0xFF});
  EXPECT_EQ(green.g, 1.0f);
  EXPECT_EQ(green.a, 1.0f);
  EXPECT_EQ(green.r, 0.0f);
}

TEST(Colour, DecodeTableIsTheSrgbCurve) {
  EXPECT_EQ(host::SrgbDecodeTable[0], 0.0);
  EXPECT_EQ(host::SrgbDecodeTable[255], 1.0);
  // Entry 10 (10/255 ≈ 0.0392) lies below the 0.04045 knee, so it is c/12.92. Entry 11 (≈ 0.0431)
  // lies above, so it takes the power curve.
  EXPECT_NEAR(host::SrgbDecodeTable[10], 0.003035270, 1e-9);
  EXPECT_NEAR(host::SrgbDecodeTable[11], 0.003346536, 1e-9);
  EXPECT_NEAR(host::SrgbDecodeTable[128], 0.2158605, 1e-7);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const double c = i / 255.0;
    const double expected = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(host::SrgbDecodeTable[i], expected, 1e-15);
  }
}

TEST_F(HostTest, ChatLinesGoToTheGameWithColourAndFlag) {
  standin::game::Record& record = game();
  AShooterPlayerController player{76561198000000001ULL};
  // The argument order is player, colour, then text; the red colour shows up as color.r = 1 in the
  // recorded line.
  host::SendChat(&player, {0x00, 0x00, 0xFF, 0xFF}, "Failed to reload config");
  host::SendChat(&player, {0x00, 0xFF, 0x00, 0xFF}, "Reloaded config");
  ASSERT_EQ(record.chat.size(), 2u);
  EXPECT_EQ(record.chat[0].player, player.unique_id);
  EXPECT_EQ(record.chat[0].text, "Failed to reload config");
  EXPECT_EQ(record.chat[0].color.r, 1.0f);
  EXPECT_FALSE(record.chat[0].flag);
  EXPECT_EQ(record.chat[1].text, "Reloaded config");
  // Each send looks the game function up again, so two sends give two lookups.
  EXPECT_EQ(framework().LookupCount("AShooterPlayerController.ClientServerChatDirectMessage"), 2u);
}

TEST_F(HostTest, ChatToNoPlayerSendsAndAllocatesNothing) {
  // With no player nothing is built or looked up: no chat line, no malloc and not a single
  // framework lookup.
  host::SendChat(nullptr, {0x00, 0xFF, 0x00, 0xFF}, "Reloaded config");
  EXPECT_TRUE(game().chat.empty());
  EXPECT_EQ(game().allocator.mallocs, 0u);
  EXPECT_EQ(framework().TotalLookups(), 0u);
}

TEST_F(HostTest, RconRepliesCarryTheRequestIdAndTypeZero) {
  // The request carries id 4242 and type 2. Each reply copies the id but uses type 0, and sending
  // twice shows the function is looked up per reply.
  standin::GamePacket request(4242, 2, "Wardlane.ReloadConfig");
  RCONClientConnection connection{7};
  for (int i = 0; i < 2; ++i) {
    host::SendRconReply(&connection, *request.get(), "Reloaded config");
  }
  ASSERT_EQ(game().rcon.size(), 2u);
  EXPECT_EQ(game().rcon[0].connection, &connection);
  EXPECT_EQ(game().rcon[0].request_id, 4242);
  EXPECT_EQ(game().rcon[0].type, 0);
  EXPECT_EQ(game().rcon[0].text, "Reloaded config");
  EXPECT_EQ(framework().LookupCount("RCONClientConnection.SendMessageW"), 2u);
}

TEST_F(HostTest, PlayerIdComesFromTheGame) {
  // The largest uint64 comes back unchanged, so nothing on the way narrows the id.
  AShooterPlayerController player{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(host::GetUniqueNetIdAsUINT64(&player), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(framework().LookupCount("AShooterPlayerController.GetUniqueNetIdAsUINT64"), 1u);
}

TEST_F(HostTest, PermissionsAbsentAnswersUnavailable) {
  FString group = host::FStringFromNarrow("Guest");
  FString permission = host::FStringFromNarrow("Wardlane.Allow");
  // The default server loads no Permissions library, so both queries answer kUnavailable rather
  // than kNo.
  host::PermissionsLink permissions;
  EXPECT_EQ(permissions.AskGroup(group, permission), host::Grant::kUnavailable);
  EXPECT_EQ(permissions.AskPlayer(1, permission), host::Grant::kUnavailable);
}

TEST(PermissionsBinding, BindsOnceTheLibraryIsLoadedLater) {
  standin::Server server({.permissions_path = WARDLANE_PERMISSIONS_PATH});
  {
    FString group = host::FStringFromNarrow("Guest");
    FString permission = host::FStringFromNarrow("Wardlane.Allow");
    // The link is made before the library is loaded, yet the same object answers once Start loads
    // it. Binding is therefore tried again at query time, not only at construction.
    host::PermissionsLink permissions;
    EXPECT_EQ(permissions.AskGroup(group, permission), host::Grant::kUnavailable);
    server.Start();
    ASSERT_TRUE(server.PermissionsLoaded());
    EXPECT_EQ(permissions.AskGroup(group, permission), host::Grant::kNo);
    server.SetGroupPermission("Guest", "Wardlane.Allow", true);
    server.SetPlayerPermission(5, "Wardlane.Allow", true);
    EXPECT_EQ(permissions.AskGroup(group, permission), host::Grant::kYes);
    EXPECT_EQ(permissions.AskPlayer(5, permission), host::Grant::kYes);
    // Player 6 was never granted the permission, so the bound library answers kNo, not
    // kUnavailable.
    EXPECT_EQ(permissions.AskPlayer(6, permission), host::Grant::kNo);
  }
  EXPECT_TRUE(server.game().allocator.live.empty());
}

// A Permissions library may export each query under more than one name: tried in order, the first
// one found is the query, and a library with none of them is unavailable.
TEST(PermissionsBinding, TriesEachExportedNameInOrder) {
  standin::Server server({});  // the game allocator for the strings
#if defined(_WIN32)
  // MSVC names a `const FString&` parameter after whether the host declares FString a class or a
  // struct; the plug-in tries both, the class first.
  struct Case {
    const char* library;
    host::Grant group;
    host::Grant player;
  };
  const Case cases[] = {
      {"permissions_class_form.dll", host::Grant::kYes, host::Grant::kYes},
      {"permissions_struct_form.dll", host::Grant::kYes, host::Grant::kYes},
      {"permissions_both_forms.dll", host::Grant::kYes, host::Grant::kYes},  // the class form's
      {"Permissions.dll", host::Grant::kUnavailable, host::Grant::kUnavailable},  // not loaded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    // The "Permissions.dll" case loads nothing, so the link finds no module; the other libraries
    // stay loaded until their queries are done.
    HMODULE library =
        std::string(c.library) == "Permissions.dll" ? nullptr : LoadLibraryA(c.library);
    // Starts from the MSVC export-name table and changes only the library name.
    host::PermissionsExports exports = host::kMsvcPermissionsExports;
    exports.library = c.library;
    host::PermissionsLink permissions(exports);
    const FString text = host::FStringFromNarrow("Guest");
    EXPECT_EQ(permissions.AskGroup(text, text), c.group);
    EXPECT_EQ(permissions.AskPlayer(5, text), c.player);
    if (library != nullptr) FreeLibrary(library);
  }
#else
  // The same order with plain names: ELF names cannot be spelled as MSVC's.
  void* library = dlopen(WARDLANE_PERMISSIONS_FORMS_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(library, nullptr) << dlerror();
  struct Case {
    const char* name;
    std::array<const char*, 2> group;
    std::array<const char*, 2> player;
    host::Grant expected;
  };
  const Case cases[] = {
      {"the first found",
       {"permissions_yes_group", "permissions_no_group"},
       {"permissions_yes_player", "permissions_no_player"},
       host::Grant::kYes},
      {"the second when the first is missing",
       {"absent_group", "permissions_no_group"},
       {"absent_player", "permissions_no_player"},
       host::Grant::kNo},
      {"none found",
       {"absent_group", nullptr},
       {"absent_player", nullptr},
       host::Grant::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built from the library path and two candidate names per query; a null second name means only
    // one is tried.
    host::PermissionsLink permissions({WARDLANE_PERMISSIONS_FORMS_PATH, c.group, c.player});
    const FString text = host::FStringFromNarrow("Guest");
    EXPECT_EQ(permissions.AskGroup(text, text), c.expected);
    EXPECT_EQ(permissions.AskPlayer(5, text), c.expected);
  }
  dlclose(library);
#endif
}

// The file is read in pieces, each handed on as it comes: together they are the whole file,
// whatever the reads give and however the file's size differs from the one expected.
TEST(ReadUntilEnd, HandsOnEveryPiece) {
  std::string lines;
  while (lines.size() < 200'000) lines += "76561198000000001\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::size_t expected;  // the size the reader is told
    std::size_t step;      // the most one read gives
  };
  // Puts 0x1A at one offset. The expected output is still the whole file, so 0x1A does not stop
  // the reader or the pieces handed on.
  const auto with_end_at = [&lines](std::size_t at) {
    std::string file = lines;
    file[at] = '\x1a';
    return file;
  };
  // The offsets 65,535, 65,536 and 70,000 put 0x1A on either side of the piece boundary the case
  // names mark, and inside the next piece. The last two cases tell the reader a size smaller than
  // the file, yet all 200,013 bytes must come through.
  const Case cases[] = {
      {"empty", "", 0, 100},
      {"no end of text, many pieces", lines, lines.size(), 1 << 20},
      {"short reads", lines, lines.size(), 1000},
      {"end of text in the second piece", with_end_at(70'000), lines.size(), 1 << 20},
      {"end of text first in a piece", with_end_at(65'536), lines.size(), 1 << 20},
      {"end of text last in a piece", with_end_at(65'535), lines.size(), 1 << 20},
      {"file longer than expected", lines, 1'000, 1 << 20},
      {"end of text in the unexpected part", with_end_at(150'000), 100'000, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t given = 0;
    host::FileBytes out;
    std::string pieces;
    ASSERT_TRUE(host::ReadUntilEnd(
        out, c.expected,
        [&](char* at, std::size_t room) {
          // Each read gives the least of the room offered, the case's step and what is left, so it
          // returns 0 once the file is used up.
          const std::size_t n = std::min({room, c.step, c.file.size() - given});
          std::memcpy(at, c.file.data() + given, n);
          given += n;
          return static_cast<long long>(n);
        },
        [&](std::string_view piece) { pieces += piece; }));
    EXPECT_EQ(out.view(), c.file);
    EXPECT_EQ(pieces, c.file) << "every byte handed on once, in order";
  }
}

}  // namespace
