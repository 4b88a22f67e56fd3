/*
 * Answers the Refused command from state.refused, newest first. With the argument "json" it
 * answers with one JSON line; with no argument it gives one white line per refused player. Any
 * other argument gets the usage.
 */
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admission/commands/commands.h"

namespace wardlane {
namespace {

// {"refused":[{"id":"76561198000000009","last":"2026-12-13T10:15:02Z","attempts":3}, ...]}, newest
// first. Ids are strings: a 64-bit id does not fit a JavaScript number.
std::string RefusedJson(const RefusedRecord& refused) {
  // ordered_json keeps the keys in the order they are inserted, so every object reads id, last,
  // attempts.
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const RefusedRecord::Entry& entry = refused[i];
    players.push_back({{"id", std::to_string(entry.id)},
                       {"last", UtcTime(entry.last)},
                       {"attempts", entry.attempts}});
  }
  // Plain dump() gives compact JSON on a single line.
  return nlohmann::ordered_json{{"refused", std::move(players)}}.dump();
}

}  // namespace

Reply RefusedReply(AdmissionState& state, const Invocation& invocation) {
  const RefusedRecord& refused = state.refused;
  // JsonAnswer runs the lambda only when "json" was typed, matched case-insensitively. With no
  // argument it returns nothing, so the text listing follows.
  if (auto answer = JsonAnswer(invocation, [&] { return RefusedJson(refused); })) return *answer;
  // An empty record gets one line instead of an empty reply.
  if (refused.size() == 0) return {{"nobody has been refused", kListingColor}};
  Reply lines;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const RefusedRecord::Entry& entry = refused[i];
    lines.push_back({fmt::format("{}: last refused {}, attempts: {}", entry.id,
                                 LocalMinute(entry.last), entry.attempts),
                     kListingColor});
  }
  return lines;
}

}  // namespace wardlane
