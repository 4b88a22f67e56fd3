#pragma once
// The reply function of each command in the table (admission/commands/table.cpp).

#include <string_view>

#include "admission/commands/reply.h"
#include "admission/state.h"

namespace wardlane {

// "Wardlane.ReloadConfig": rereads config.json only. "Reloaded config"; throws the reason when
// config.json can't be used, and the settings in force stay.
Reply ReloadConfigReply(AdmissionState& state, std::string_view command_line);

// "Wardlane.Check ID": the join check's decision for that player now, and why; reads nothing and
// changes nothing.
Reply CheckReply(AdmissionState& state, std::string_view command_line);

// "Wardlane.ReloadList": reads the list file now, and says what it found.
Reply ReloadListReply(AdmissionState& state, std::string_view command_line);

// "Wardlane.Refused": the players the join check refused most recently, newest first.
Reply RefusedReply(AdmissionState& state, std::string_view command_line);

}  // namespace wardlane
