#include "admission/join_check.h"

#include "admission/allow_list.h"
#include "admission/guard.h"
#include "admission/state.h"
#include "host/fstring.h"
#include "host/game_call.h"
#include "host/permissions.h"
#include "host/platform.h"
#include "plugin/log.h"

namespace wardlane {
namespace {

constexpr char kPermission[] = "Wardlane.Allow";
constexpr char kGuestGroup[] = "Guest";

bool Granted(host::Grant grant) {
  if (grant == host::Grant::kUnavailable) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      PluginLog()->error("Permissions plug-in not found: permission grants are not checked");
    }
  }
  return grant == host::Grant::kYes;
}

// Each query's strings live for that query only.
bool GroupHoldsPermission() {
  const FString group = FStringFromNarrow(kGuestGroup);
  const FString permission = FStringFromNarrow(kPermission);
  return Granted(host::AskGroupPermission(group, permission));
}

bool PlayerHoldsPermission(std::uint64_t id) {
  const FString permission = FStringFromNarrow(kPermission);
  return Granted(host::AskPlayerPermission(id, permission));
}

}  // namespace

std::string_view KeyText(std::uint64_t id, std::array<char, 20>& buffer) noexcept {
  std::size_t start = buffer.size();
  do {
    buffer[--start] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  return {buffer.data() + start, buffer.size() - start};
}

Admission Decide(std::optional<std::uint64_t> id) noexcept {
  // The list's memory for this id is fetched while the host answers the permission queries.
  if (id) AllowList.Prefetch(*id);
  bool granted = false;
  RunGuarded("group permission query", [&] { granted = GroupHoldsPermission(); });
  if (granted) return Admission::kGroupGrant;
  if (!id) return Admission::kRefused;  // nothing else to ask or look up
  RunGuarded("player permission query", [&] { granted = PlayerHoldsPermission(*id); });
  if (granted) return Admission::kPlayerGrant;
  std::array<char, 20> buffer;
  return AllowList.Contains(KeyText(*id, buffer)) ? Admission::kListed : Admission::kRefused;
}

bool OnJoinCheck(AShooterGameMode* /*game_mode*/, AShooterPlayerController* player) {
  const std::int64_t now = host::seams.now();
  RunGuarded("list reload", [now] {
    if (now >= NextReloadTime) ReloadAllowList();
  });

  std::optional<std::uint64_t> id;
  if (player == nullptr) {
    id = 0;
  } else {
    RunGuarded("player id", [&] { id = GetUniqueNetIdAsUINT64(player); });
  }
  if (Decide(id) != Admission::kRefused) return true;
  if (id) Refused.Note(*id, now);
  return false;
}

}  // namespace wardlane
