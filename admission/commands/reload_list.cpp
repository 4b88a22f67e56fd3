#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/guard.h"
#include "admission/list_reload.h"
#include "admission/names.h"

namespace wardlane {
namespace {

std::string ListHint(AllowListStore::Hint hint) {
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

}  // namespace

Reply ReloadListReply(AdmissionState& state, const Invocation& /*invocation*/) {
  const AllowListStore& list = state.allow_list;
  const auto keeping = [&list] { return "; keeping " + Entries(list.size()); };
  ListReload outcome = ListReload::kRead;
  try {
    outcome = ReloadAllowList(state, /*always_read=*/true);
  } catch (...) {  // a list too large to hold, say
    return {{CurrentFailureText() + keeping(), kFailureColor}};
  }
  switch (outcome) {
    case ListReload::kCannotOpen:
      return {{fmt::format("{} not found here: {}{}", kListFile, ListFilePath(), keeping()),
               kFailureColor}};
    case ListReload::kNotReadWhole:
      return {{fmt::format("{} could not be read whole{}", kListFile, keeping()), kFailureColor}};
    case ListReload::kBeingWritten:
      return {{fmt::format("{} is being written by another program{}; try again in a moment",
                           kListFile, keeping()),
               kFailureColor}};
    case ListReload::kRead:
    case ListReload::kUnchanged:
      break;
  }
  std::string text = fmt::format("Loaded {} from {}", Entries(list.size()), kListFile);
  if (list.OtherCount() != 0) {
    text += fmt::format("; {} match no player (first: line {})", list.OtherCount(),
                        list.FirstOtherLine());
  }
  text += ListHint(list.hint());
  return {{text, kSuccessColor}};
}

}  // namespace wardlane
