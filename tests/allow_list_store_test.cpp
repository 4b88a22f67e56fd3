// The list file's line rules and the store's membership, against a plain model of the same rules.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include <gtest/gtest.h>

#include "admission/list/allow_list.h"
#include "admission/list/internal/for_tests.h"
#include "admission/list/player_id.h"
#include "testing/list_model.h"

namespace {

using wardlane::AllowListStore;

using testing_support::ModelEntries;

AllowListStore Store(std::string_view bytes) {
  return AllowListStore::FromText(wardlane::UpToEndOfText(bytes));
}

TEST(AllowListStore, LineRules) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::size_t size;
  };
  const Case cases[] = {
      {"line feeds", "111\n222\n", {"111", "222"}, {"", "111\n"}, 2},
      {"carriage return before line feed", "111\r\n222\r\n", {"111", "222"}, {"111\r"}, 2},
      {"last line without line end", "111\n222", {"111", "222"}, {""}, 2},
      {"trailing line end adds nothing", "111\n", {"111"}, {""}, 1},
      {"empty middle line is the empty entry", "111\n\n222\n", {"", "111", "222"}, {}, 3},
      {"lone line feed", "\n", {""}, {}, 1},
      {"empty file", "", {}, {"", "0"}, 0},
      {"duplicates are one entry", "5\n5\r\n5", {"5"}, {}, 1},
      {"0x1A ends the text",
       std::string("111\n2\x1a"
                   "22\n333\n"),
       {"111", "2"},
       {"222", "333"},
       2},
      {"0x1A at the start",
       std::string("\x1a"
                   "111\n"),
       {},
       {"111"},
       0},
      {"carriage return elsewhere stays",
       "1\r2\n3\r\r\n4\r",
       {"1\r2", "3\r", "4\r"},
       {"3", "4"},
       3},
      {"byte-order mark stays in the first entry",
       "\xEF\xBB\xBF"
       "555\n556\n",
       {"\xEF\xBB\xBF"
        "555",
        "556"},
       {"555"},
       2},
      {"blanks, tabs, signs and leading zeros stay",
       " 7\n7 \n\t7\n+7\n07\n",
       {" 7", "7 ", "\t7", "+7", "07"},
       {"7"},
       5},
      {"zero and the largest id",
       "0\n18446744073709551615\n18446744073709551616\n",
       {"0", "18446744073709551615", "18446744073709551616"},
       {"00", "-1"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AllowListStore store = Store(c.file);
    for (const auto& entry : c.present) EXPECT_TRUE(store.Contains(entry)) << "'" << entry << "'";
    for (const auto& entry : c.absent) EXPECT_FALSE(store.Contains(entry)) << "'" << entry << "'";
    EXPECT_EQ(store.size(), c.size);
    EXPECT_EQ(store.size(), ModelEntries(c.file).size());
  }
}

// The parse takes each line first for an id of the length usual so far. These lines break that
// guess each in its own way, amid enough ids (with both line ends) that the guess is made.
TEST(AllowListStore, LinesAmidUsualIdsFollowTheSameRules) {
  const std::string ids = "76561197960265701\n76561197960265702\r\n76561197960265703\n";
  const std::string lines[] = {
      "76561197960265799\rX\n",   // a carriage return inside the line
      "76561197960265799\r\r\n",  // two before the line feed
      "07656119796026579\n",      // the usual length with a leading zero
      "7656119796026579\n",       // one digit short
      "765611979602657999\r\n",   // one digit more
      "1844674407370955161\n18446744073709551615\n18446744073709551616\n",  // 19, 20 and 21
      // twenty digits about the largest id
      "18446744073709551699\n18446744073709560000\n99999999999999999999\n10000000000000000000\n",
      "76561197960265799x\n",                  // a non-digit where the line feed was expected
      "7656119796026579x9\n",                  // a non-digit among the digits
      "\n\r\n",                                // empty lines
      "7656119796026579976561197960265799\n",  // two ids' digits on one line
      "76561197960265799 76561197960265798 76561197960265797\n",  // past 32 bytes
      std::string("76561197960265799\x1a"
                  "76561197960265798\n"),  // the text ends after an id
  };
  for (const std::string& line : lines) {
    for (const std::string& file : {ids + line + ids, ids + ids + line, line + ids + ids}) {
      SCOPED_TRACE(testing::PrintToString(file));
      const auto model = ModelEntries(file);
      const AllowListStore store = Store(file);
      EXPECT_EQ(store.size(), model.size());
      for (const auto& entry : model) EXPECT_TRUE(store.Contains(entry)) << "'" << entry << "'";
      // Every beginning of the line's bytes is an entry exactly when the model has it.
      for (std::size_t end = 0; end <= line.size(); ++end) {
        const std::string probe = line.substr(0, end);
        EXPECT_EQ(store.Contains(probe), model.count(probe) == 1) << "'" << probe << "'";
      }
    }
  }
}

TEST(AllowListStore, EmptyStoreContainsNothing) {
  const AllowListStore store;
  for (const char* entry : {"", "0", "1", "x"}) EXPECT_FALSE(store.Contains(entry)) << entry;
}

// A probe for the sanitizer build: Prefetch reads the index of buckets, which a store without ids
// lacks, and a small store has empty buckets and buckets at its ends; a read out of bounds there
// is what AddressSanitizer reports. Here it checks only that nothing changes, and that the id's
// own lookup agrees with its text's.
TEST(AllowListStore, SanitizerProbePrefetchWhateverTheStoreHolds) {
  const char* const files[] = {"", "x\n", "\n\n# admins\n", "1\n", "0\n18446744073709551615\n"};
  const std::uint64_t ids[] = {0, 1, 2, 18446744073709551615ULL, 76561197960265728ULL};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const AllowListStore store = Store(file);
    for (const std::uint64_t id : ids) {
      std::array<char, 20> buffer;
      const std::string key(wardlane::DecimalId(id, buffer));
      const bool before = store.Contains(key);
      store.Prefetch(id);
      EXPECT_EQ(store.Contains(key), before) << key;
      EXPECT_EQ(store.ContainsId(id), before) << key;
    }
  }
  AllowListStore().Prefetch(1);
}

TEST(ParseCanonicalId, AcceptsOnlyTheJoinChecksForm) {
  struct Case {
    const char* text;
    bool canonical;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"76561198000000001", true, 76561198000000001ULL},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"100000000000000000000", false, 0},
      {"", false, 0},
      {"00", false, 0},
      {"01", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {"1 ", false, 0},
      {"1a", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::uint64_t> value = wardlane::ParseCanonicalId(c.text);
    EXPECT_EQ(value.has_value(), c.canonical);
    if (c.canonical && value) {
      EXPECT_EQ(*value, c.value);
    }
  }
}

// As operators type ids: leading zeros too, but never more than 20 digits in all.
TEST(ParseTypedId, AcceptsLeadingZerosWithinTwentyDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"000", 0},
      {"007", 7},
      {"00018446744073709551615", std::nullopt},  // 23 digits, however small the value
      {"00000000000000000001", 1},                // 20 digits
      {"000000000000000000001", std::nullopt},    // 21
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wardlane::ParseTypedId(c.text), c.value);
  }
}

TEST(DecimalId, WritesPlainDecimal) {
  struct Case {
    std::uint64_t id;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {76561198000000001ULL, "76561198000000001"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<char, 20> buffer;
    EXPECT_EQ(wardlane::DecimalId(c.id, buffer), c.text);
  }
}

// Membership must be exactly the model's on any bytes, including hostile ones.
TEST(AllowListStore, AgreesWithTheModelOnRandomFiles) {
  std::mt19937_64 random(20261212);
  std::string alphabet = "0123456789\r\n \t+-x\xEF\xBB\xBF\x1a";
  alphabet += '\0';
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string file;
    const int lines = static_cast<int>(random() % 60);
    for (int i = 0; i < lines; ++i) {
      switch (random() % 4) {
        case 0:  // a canonical id
          file += std::to_string(random() >> (random() % 64));
          break;
        case 1:  // a big number near the top of the range
          file += std::to_string(UINT64_MAX - random() % 3) + (random() % 2 ? "0" : "");
          break;
        default:  // noise
          for (int n = static_cast<int>(random() % 24); n > 0; --n) {
            file += alphabet[random() % alphabet.size()];
          }
      }
      file += random() % 3 == 0 ? "\r\n" : "\n";
    }
    if (random() % 2 == 0 && !file.empty()) file.pop_back();

    const auto model = ModelEntries(file);
    const AllowListStore store = Store(file);
    EXPECT_EQ(store.size(), model.size());
    for (const auto& entry : model) EXPECT_TRUE(store.Contains(entry)) << "'" << entry << "'";
    for (int probe = 0; probe < 50; ++probe) {
      std::array<char, 20> buffer;
      const std::string key(wardlane::DecimalId(random() >> (random() % 64), buffer));
      EXPECT_EQ(store.Contains(key), model.count(key) == 1) << key;
    }
  }
}

// Lists large enough to be grouped in many parts, with repeats spread over the whole file.
TEST(AllowListStore, AgreesWithTheModelOnLargeLists) {
  struct Case {
    const char* name;
    int lines;
    std::uint64_t distinct_ids;  // ids are drawn from this many, so most of them repeat
    int other_percent;
    bool one_bucket = false;  // ids made to share one bucket under this process's seed
    bool short_ids = false;   // ids 1, 2, 3, ...: more ids than the room a file's size reserves
  };
  const Case cases[] = {
      {"distinct 17-digit ids", 60'000, 0, 2},
      {"every id many times", 60'000, 5'000, 0},
      {"one id on every line, so that one part takes them all", 60'000, 1, 0},
      {"repeated ids and repeated other lines", 80'000, 30'000, 30},
      {"ids of every length", 40'000, 0, 5},
      {"distinct ids in one bucket", 60'000, 60'000, 1, true},
      {"repeated ids in one bucket", 60'000, 20'000, 1, true},
      {"short distinct ids", 60'000, 60'000, 0, false, true},
      {"short ids, each many times", 60'000, 9'000, 3, false, true},
  };
  const std::uint64_t seed = wardlane::list_internal::ProcessSeed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(static_cast<std::uint64_t>(c.lines));
    std::vector<std::uint64_t> pool;
    for (std::uint64_t i = 0; i < c.distinct_ids; ++i) {
      // Hashes below 2^32 all fall into the first bucket, however many buckets there are.
      if (c.short_ids) {
        pool.push_back(i + 1);
      } else {
        pool.push_back(c.one_bucket ? wardlane::list_internal::IdOfHash(1 + i * 7, seed)
                                    : 76'561'197'960'265'728ULL + random() % 1'000'000'000);
      }
    }
    if (c.one_bucket) {
      for (const std::uint64_t id : pool)
        ASSERT_EQ(wardlane::list_internal::BucketOfId(id, seed, 20), 0u);
    }
    const auto probe_id = [&] {
      if (c.one_bucket)
        return wardlane::list_internal::IdOfHash(1 + random() % (c.distinct_ids * 7), seed);
      return pool.empty() ? random() >> (random() % 64) : pool[0] + random() % 1'000'000'000;
    };
    std::string file;
    for (int i = 0; i < c.lines; ++i) {
      if (static_cast<int>(random() % 100) < c.other_percent) {
        const char* const others[] = {"", " 5", "# admins", "0123", "x"};
        file += others[random() % 5];
      } else if (!pool.empty()) {
        file += std::to_string(pool[random() % pool.size()]);
      } else if (std::string(c.name) == "ids of every length") {
        file += std::to_string(random() >> (random() % 64));
      } else {
        file += std::to_string(10'000'000'000'000'000ULL + random() % 90'000'000'000'000'000ULL);
      }
      file += random() % 10 == 0 ? "\r\n" : "\n";
    }

    const auto model = ModelEntries(file);
    const AllowListStore store = Store(file);
    EXPECT_EQ(store.size(), model.size());
    std::size_t missing = 0;
    for (const auto& entry : model) missing += !store.Contains(entry);
    EXPECT_EQ(missing, 0u);
    std::size_t wrong = 0;
    for (int probe = 0; probe < 20'000; ++probe) {
      std::array<char, 20> buffer;
      const std::uint64_t id = probe_id();
      const std::string key(wardlane::DecimalId(id, buffer));
      store.Prefetch(id);
      wrong += store.Contains(key) != (model.count(key) == 1);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Where a text ends and how many line feeds it holds, noted piece by piece as a file is read: the
// notes must be those of the whole.
TEST(TextNotes, PieceByPieceAsOfTheWhole) {
  std::string lines;
  while (lines.size() < 200'000) lines += "76561198000000001\r\n";
  const auto with_end_at = [&lines](std::size_t at) {
    std::string file = lines;
    file[at] = '\x1a';
    return file;
  };
  struct Case {
    const char* name;
    std::string file;
    std::size_t step;  // the size of each piece
  };
  const Case cases[] = {
      {"empty", "", 100},
      {"no end of text, many pieces", lines, 1 << 16},
      {"short pieces", lines, 1000},
      {"end of text in the second piece", with_end_at(70'000), 1 << 16},
      {"end of text first in a piece", with_end_at(65'536), 1 << 16},
      {"end of text last in a piece", with_end_at(65'535), 1 << 16},
      {"line feeds after the end of text", with_end_at(10) + "\n\n\x1a\n", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wardlane::TextNotes notes;
    for (std::size_t at = 0; at < c.file.size(); at += c.step) {
      notes.Add(std::string_view(c.file).substr(at, c.step));
    }
    const std::string_view text = wardlane::UpToEndOfText(c.file);
    EXPECT_EQ(notes.size(), text.size());
    EXPECT_EQ(notes.line_feeds(),
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(wardlane::TextNotes::Of(c.file).size(), text.size());
  }
}

}  // namespace
