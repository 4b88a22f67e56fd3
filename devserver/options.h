#pragma once
// The development server's command line.

#include <cstdint>
#include <optional>
#include <string>

#include "devserver/rcon_server.h"

namespace devserver {

struct Options {
  std::string dir;                           // the server's working directory
  std::string plugin;                        // the plug-in library
  std::string permissions;                   // the Permissions library; empty: none
  bool world = true;                         // start the world at launch
  std::optional<std::string> rcon_password;  // RCON is on when set; never empty
  std::uint16_t rcon_port = 27020;
  RconLimits rcon_limits;
  std::string log_file;  // also write the host's log here; empty: no
  bool banner = false;   // print how to reach the server once it runs
};

// The options of `argv`, the RCON password from WARDLANE_RCON_PASSWORD unless given on the command
// line. When the server is not to start (help was asked for, or the options are wrong), returns the
// exit status, having printed why.
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

}  // namespace devserver
