// A Permissions library for the tests of the plug-in's lookup of its two queries: answers that say
// which export was called. The Windows builds also export them under MSVC's decorated names (the
// .def files beside this one), as a Permissions built with MSVC names them.

#include "host/api/game_types.h"
#include "host/compiler.h"

extern "C" {
WARDLANE_DLL_EXPORT bool permissions_yes_group(const FString&, const FString&) { return true; }
WARDLANE_DLL_EXPORT bool permissions_no_group(const FString&, const FString&) { return false; }
WARDLANE_DLL_EXPORT bool permissions_yes_player(unsigned long long, const FString&) { return true; }
WARDLANE_DLL_EXPORT bool permissions_no_player(unsigned long long, const FString&) { return false; }
}
