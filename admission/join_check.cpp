#include "admission/join_check.h"

#include <optional>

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

}  // namespace

std::string_view KeyText(std::uint64_t id, std::array<char, 20>& buffer) noexcept {
  std::size_t start = buffer.size();
  do {
    buffer[--start] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  return {buffer.data() + start, buffer.size() - start};
}

bool OnJoinCheck(AShooterGameMode* /*game_mode*/, AShooterPlayerController* player) {
  RunGuarded("list reload", [] {
    if (host::seams.now() >= NextReloadTime) ReloadAllowList();
  });

  std::optional<std::uint64_t> id;
  bool admitted = false;
  RunGuarded("join check", [&] {
    id = player != nullptr ? GetUniqueNetIdAsUINT64(player) : 0;
    admitted = Granted(host::AskGroupPermission(FStringFromNarrow(kGuestGroup),
                                                FStringFromNarrow(kPermission))) ||
               Granted(host::AskPlayerPermission(*id, FStringFromNarrow(kPermission)));
  });
  if (admitted) return true;
  if (!id) return false;  // without the id there is nothing to look up

  std::array<char, 20> buffer;
  return AllowList.Contains(KeyText(*id, buffer));
}

}  // namespace wardlane
