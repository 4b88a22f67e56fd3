/*
 * Builds the replies of the Check, ReloadList and Refused commands as lines of text and colour,
 * then sends them as chat lines to the calling player or as one RCON reply. Each handler runs its
 * reply builder inside RunGuarded under the command's name. Check parses the argument as a player
 * id and asks Decide for the decision. On a refusal it searches the list's unmatched lines for one
 * that nearly reads the id. ReloadList forces a read of the list file and sums up the outcome.
 */
#include "admission/operator_commands.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "admission/allow_list.h"
#include "admission/guard.h"
#include "admission/join_check.h"
#include "admission/reload_commands.h"
#include "admission/state.h"
#include "host/framework.h"
#include "host/fstring.h"
#include "host/game_call.h"
#include "host/platform.h"

namespace wardlane {
namespace {

constexpr char kUsage[] = "usage: Wardlane.Check <player id>";
// More than any command of ours needs; what lies beyond is not read.
constexpr std::size_t kMaxCommandChars = 256;
// These blanks separate a command's name from its argument; line endings are trimmed only at the
// end, in ArgumentOf.
constexpr std::string_view kBlanks = " \t";

// Example: 1 gives "1 entry"; 0 and 2 give "0 entries" and "2 entries".
std::string Entries(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "entry" : "entries");
}

// Local time in the log's form, MM/DD/YY HH:MM.
std::string LocalMinute(std::int64_t ticks) {
  // Ticks become whole seconds with the remainder dropped, and are then shown in local time.
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%m/%d/%y %H:%M}", fmt::localtime(seconds));
}

// `text` without its leading zeros, keeping the last digit of an all-zero text.
std::string_view WithoutLeadingZeros(std::string_view text) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text;
}

// Decimal digits only, leading zeros allowed, at most 20 digits, within 64 bits.
std::optional<std::uint64_t> ParsePlayerId(std::string_view text) {
  std::uint64_t value = 0;
  // The length is checked on the raw text, so at most 20 characters, zeros included, are accepted;
  // "0042" is parsed as "42" and "0000" as "0".
  if (text.size() > 20 || !ParseCanonicalId(WithoutLeadingZeros(text), value)) return std::nullopt;
  return value;
}

// A line that would be `key` but for blanks, tabs or carriage returns around it, a byte-order mark
// or a "+" before it, or leading zeros.
bool IsNearMiss(std::string_view line, std::string_view key) {
  // A UTF-8 byte-order mark is dropped first, so a first line saved with one can still be a near
  // miss.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  constexpr std::string_view kAround = " \t\r";
  const auto first = line.find_first_not_of(kAround);
  // A line of blanks only is never a near miss.
  if (first == std::string_view::npos) return false;
  // The line is cut to the span from its first to its last byte that is no blank, tab or carriage
  // return; " 42\r" keeps "42".
  line = line.substr(first, line.find_last_not_of(kAround) - first + 1);
  // Only one plus sign is dropped, after the trim, so "+0042" compares as "42".
  if (line.starts_with('+')) line.remove_prefix(1);
  return WithoutLeadingZeros(line) == key;
}

// The line as written, with tabs and carriage returns shown.
std::string Shown(std::string_view line) {
  std::string shown;
  for (const char c : line) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string RefusalText(std::string_view key) {
  std::string text = fmt::format("{}: refused: no grant and not listed ", key);
  // The count and read time appear only once the list has been read.
  if (ListReadTime) {
    text += fmt::format("({}, read {})", Entries(AllowList.size()), LocalMinute(*ListReadTime));
  } else {
    text += "(list never read)";
  }
  std::optional<std::pair<std::uint32_t, std::string_view>> near_miss;
  AllowList.ForEachOther([&](std::string_view line, std::uint32_t number) {
    // The lowest line number wins whatever order ForEachOther visits the lines in, so the reply
    // names the earliest such line.
    if ((!near_miss || number < near_miss->first) && IsNearMiss(line, key)) {
      near_miss.emplace(number, line);
    }
  });
  if (near_miss) {
    // Shown makes tabs and carriage returns visible, since IsNearMiss forgives them and they would
    // otherwise be invisible in the reply.
    text += fmt::format("; line {} reads \"{}\" and matches no player", near_miss->first,
                        Shown(near_miss->second));
  }
  return text;
}

std::string ListHint(AllowListStore::Hint hint) {
  // kNone gives an empty text, so the result can always be appended to the summary.
  switch (hint) {
    case AllowListStore::Hint::kUtf16:
      return "; the file looks like UTF-16: save it as plain text";
    case AllowListStore::Hint::kCarriageReturns:
      return "; its lines end in carriage returns only";
    case AllowListStore::Hint::kByteOrderMark:
      return "; it starts with a byte-order mark, which becomes part of line 1";
    case AllowListStore::Hint::kNone:
      break;
  }
  return "";
}

// A chat line goes out through the formatter: braces in it must arrive as braces.
std::string AsFormat(std::string_view text) {
  // Every brace is doubled: "a{b}" becomes "a{{b}}", which the formatter prints as "a{b}".
  std::string format;
  for (const char c : text) {
    format += c;
    if (c == '{' || c == '}') format += c;
  }
  return format;
}

std::string CommandText(const FString* command) {
  // A null command gives an empty text, which CheckReply answers with the usage line; longer text
  // is cut at kMaxCommandChars.
  return command != nullptr ? NarrowFString(*command, kMaxCommandChars) : std::string();
}

template <typename MakeReply>
void AnswerConsole(const char* command, APlayerController* player, MakeReply&& make_reply) {
  RunGuarded(command, [&] {
    // The console hands over the player's controller; the chat function takes it as the game's own.
    auto* shooter = reinterpret_cast<AShooterPlayerController*>(player);
    for (const ReplyLine& line : make_reply()) {
      // Each reply line goes out as its own chat message in its own colour.
      ArkApi::GetApiUtils().SendColoredChat(shooter, line.color, AsFormat(line.text).c_str());
    }
  });
}

template <typename MakeReply>
void AnswerRcon(const char* command, RCONClientConnection* connection, const RCONPacket* packet,
                MakeReply&& make_reply) {
  // Without a packet there is nothing to reply to, so nothing is built or sent.
  if (packet == nullptr) return;
  RunGuarded(command, [&] {
    std::string text;
    for (const ReplyLine& line : make_reply()) {
      // Lines are joined by line feeds, and their colours are dropped.
      if (!text.empty()) text += '\n';
      text += line.text;
    }
    FString reply = FStringFromNarrow(text);
    SendRconReply(connection, *packet, reply);
  });
}

}  // namespace

// Example: "  Wardlane.Check  42 \r\n" gives "42". A name with nothing after it, or only blanks,
// gives an empty view.
std::string_view ArgumentOf(std::string_view command_line) noexcept {
  const auto name = command_line.find_first_not_of(kBlanks);
  if (name == std::string_view::npos) return {};
  const auto name_end = command_line.find_first_of(kBlanks, name);
  if (name_end == std::string_view::npos) return {};
  const auto argument = command_line.find_first_not_of(kBlanks, name_end);
  if (argument == std::string_view::npos) return {};
  // This is never npos, since the argument's first byte is no blank.
  const auto end = command_line.find_last_not_of(" \t\r\n");
  return command_line.substr(argument, end + 1 - argument);
}

std::vector<ReplyLine> CheckReply(std::string_view command_line) {
  const std::optional<std::uint64_t> id = ParsePlayerId(ArgumentOf(command_line));
  // Empty, non-digit, over-long or out-of-range arguments all get the usage line.
  if (!id) return {{kUsage, kFailureColor}};
  // Twenty characters hold any 64-bit unsigned value in decimal, and this buffer stays in scope
  // while key is used below.
  std::array<char, 20> buffer;
  const std::string_view key = KeyText(*id, buffer);
  // Each admitting outcome returns here; only kRefused falls through to the refusal text.
  switch (Decide(*id)) {
    case Admission::kGroupGrant:
      return {{fmt::format("{}: admitted: group Guest holds Wardlane.Allow", key), kSuccessColor}};
    case Admission::kPlayerGrant:
      return {{fmt::format("{}: admitted: player holds Wardlane.Allow", key), kSuccessColor}};
    case Admission::kListed:
      return {{fmt::format("{}: admitted: listed in PlayersWardlaneList.txt", key), kSuccessColor}};
    case Admission::kRefused:
      break;
  }
  return {{RefusalText(key), kFailureColor}};
}

std::vector<ReplyLine> ReloadListReply() {
  // always_read true reads the file even when it is unchanged since the list was read from it.
  ListReload outcome = ListReload::kRead;
  try {
    outcome = ReloadListFile(/*always_read=*/true);
  } catch (const std::exception& failure) {
    return {
        {fmt::format("{}; keeping {}", failure.what(), Entries(AllowList.size())), kFailureColor}};
  }
  // The size is counted after the reload, so a failure reports the list that was kept.
  const std::string keeping = "; keeping " + Entries(AllowList.size());
  switch (outcome) {
    case ListReload::kCannotOpen:
      return {
          {"PlayersWardlaneList.txt not found here: " + ListFilePath() + keeping, kFailureColor}};
    case ListReload::kNotReadWhole:
      return {{"PlayersWardlaneList.txt could not be read whole" + keeping, kFailureColor}};
    case ListReload::kRead:
    case ListReload::kUnchanged:
      break;
  }
  // kRead and kUnchanged both describe the list now held.
  std::string text =
      fmt::format("Loaded {} from PlayersWardlaneList.txt", Entries(AllowList.size()));
  // Only the count of unmatched lines and the first one's line number are given, not its text.
  if (AllowList.OtherCount() != 0) {
    text += fmt::format("; {} match no player (first: line {})", AllowList.OtherCount(),
                        AllowList.FirstOtherLine());
  }
  text += ListHint(AllowList.hint());
  return {{text, kSuccessColor}};
}

std::vector<ReplyLine> RefusedReply() {
  // An empty record still gets one line, so the caller always sees a reply.
  if (Refused.size() == 0) return {{"nobody has been refused", kListingColor}};
  std::vector<ReplyLine> lines;
  for (std::size_t i = 0; i < Refused.size(); ++i) {
    const RefusedRecord::Entry& entry = Refused[i];
    lines.push_back({fmt::format("{}: last refused {}, attempts: {}", entry.id,
                                 LocalMinute(entry.last), entry.attempts),
                     kListingColor});
  }
  return lines;
}

void CheckCmd(APlayerController* player, FString* command, bool /*flag*/) {
  // The command text is read only inside the lambda, so the read runs within AnswerConsole's
  // guard.
  AnswerConsole(kCheckCommand, player, [&] { return CheckReply(CommandText(command)); });
}

void CheckRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* /*world*/) {
  // AnswerRcon makes no reply without a packet.
  AnswerRcon(kCheckCommand, connection, packet,
             [&] { return CheckReply(CommandText(&packet->Body)); });
}

void ReloadListCmd(APlayerController* player, FString* /*command*/, bool /*flag*/) {
  // ReloadList ignores any argument.
  AnswerConsole(kReloadListCommand, player, [] { return ReloadListReply(); });
}

void ReloadListRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* /*world*/) {
  AnswerRcon(kReloadListCommand, connection, packet, [] { return ReloadListReply(); });
}

void RefusedCmd(APlayerController* player, FString* /*command*/, bool /*flag*/) {
  AnswerConsole(kRefusedCommand, player, [] { return RefusedReply(); });
}

void RefusedRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* /*world*/) {
  AnswerRcon(kRefusedCommand, connection, packet, [] { return RefusedReply(); });
}

}  // namespace wardlane
