#pragma once
// Wardlane's commands: each one's reply function (in a file of its own beside this one), and the
// table of them, a name and a function an entry, which admission/commands/table.cpp registers.
// A new command is its file and its entry here.

#include <string_view>

#include "admission/commands/reply.h"
#include "admission/commands/table.h"
#include "admission/names.h"
#include "admission/state.h"

namespace wardlane {

// "Wardlane.ReloadConfig": rereads config.json only. "Reloaded config"; throws the reason when
// config.json can't be used, and the settings in force stay.
Reply ReloadConfigReply(AdmissionState& state, const Invocation& invocation);

// "Wardlane.Check ID": the decision the player's next join would get, and why: a reload that is due
// runs first, as at a join; otherwise it reads nothing and changes nothing.
Reply CheckReply(AdmissionState& state, const Invocation& invocation);

// "Wardlane.ReloadList": reads the list file now, and says what it found.
Reply ReloadListReply(AdmissionState& state, const Invocation& invocation);

// "Wardlane.Refused": the players the join check refused most recently, newest first.
Reply RefusedReply(AdmissionState& state, const Invocation& invocation);

// "Wardlane.Add ID" and "Wardlane.Remove ID": the player's line put into the list file, or every
// line that reads the id taken out; the file as read or written is the list in force at once.
Reply AddReply(AdmissionState& state, const Invocation& invocation);
Reply RemoveReply(AdmissionState& state, const Invocation& invocation);

// "Wardlane.Status": what is in force now, three white lines: the list (where from, its entries,
// when read, how the last reload ended, when the next is due), the interval (and where it came
// from) and whether the Permissions plug-in is found. Reads nothing and changes nothing.
Reply StatusReply(AdmissionState& state, const Invocation& invocation);

// Every command, in the order they are registered.
inline constexpr Command kCommandTable[] = {
    {"Wardlane.ReloadConfig", &ReloadConfigReply, "Failed to reload config"},
    {"Wardlane.Check", &CheckReply},
    {kReloadListCommand, &ReloadListReply},
    {"Wardlane.Refused", &RefusedReply},
    {"Wardlane.Add", &AddReply},
    {"Wardlane.Remove", &RemoveReply},
    {"Wardlane.Status", &StatusReply},
};

}  // namespace wardlane
