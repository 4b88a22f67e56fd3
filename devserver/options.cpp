/*
 * Fills Options from the command line and the environment with CLI11, starting from the paths the
 * WARDLANE_* macros give. Negative flags (--no-permissions, --no-world) and timeouts in seconds
 * are read into locals and converted only after parsing succeeds. The RCON password comes from
 * --rcon-password when it is given, otherwise from WARDLANE_RCON_PASSWORD; an empty one stops
 * start-up with status 1. A nullopt result means the server should start.
 */
#include "devserver/options.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace devserver {
namespace {

std::chrono::milliseconds Milliseconds(double seconds) {
  // Truncates toward zero: 0.1 s gives 100 ms, and the range checks keep every timeout at 100 ms
  // or more.
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{
      "Wardlane development server: a stand-in game server with the plug-in loaded.\n"
      "Reads one console command a line from standard input; 'help' lists them."};
  options.dir = WARDLANE_SAMPLE_DIR;
  options.plugin = WARDLANE_PLUGIN_PATH;
  std::string permissions = WARDLANE_PERMISSIONS_PATH;
  std::string password;
  bool no_permissions = false;
  bool no_world = false;
  app.add_option("--dir", options.dir,
                 "the server's working directory (list file and config.json below it)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--plugin", options.plugin, "the plug-in library to load");
  app.add_option("--permissions", permissions, "the Permissions library to load");
  app.add_flag("--no-permissions", no_permissions, "run without the Permissions plug-in");
  app.add_flag("--no-world", no_world, "skip the world start-up at launch");
  app.add_option("--rcon-port", options.rcon_port, "RCON port on 127.0.0.1 (0 picks a free one)");
  auto* password_option = app.add_option(
      "--rcon-password", password,
      "RCON password. Prefer the environment variable WARDLANE_RCON_PASSWORD: every user of the "
      "machine can read a command line (ps). Without either, RCON is off; an empty one is an "
      "error");
  double auth_timeout = 5;
  double idle_timeout = 600;
  double packet_timeout = 30;
  app.add_option("--rcon-auth-timeout", auth_timeout,
                 "seconds an RCON connection has to log in (from connecting or a failed login)")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--rcon-idle-timeout", idle_timeout,
                 "seconds a logged-in RCON connection may go without a complete packet")
      ->check(CLI::Range(0.1, 86400.0));
  app.add_option("--rcon-packet-timeout", packet_timeout,
                 "seconds an RCON connection may take to send one packet")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--log-file", options.log_file, "also write the host's log to this file");
  app.add_flag(
      "--banner", options.banner,
      "after start-up, print on standard error how to reach this server (scripts/devserver)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error and returns its status, 0 for --help, and main then
    // exits without starting.
    return app.exit(error);
  }

  // An empty path is how Options marks running without the Permissions plug-in.
  options.permissions = no_permissions ? "" : permissions;
  options.world = !no_world;
  options.rcon_limits.auth_timeout = Milliseconds(auth_timeout);
  options.rcon_limits.idle_timeout = Milliseconds(idle_timeout);
  options.rcon_limits.packet_timeout = Milliseconds(packet_timeout);
  // count() tells whether the option appeared at all, so --rcon-password "" is taken, and rejected
  // below, rather than falling back to the environment.
  if (password_option->count() > 0) {
    options.rcon_password = password;
  } else if (const char* from_env = std::getenv("WARDLANE_RCON_PASSWORD")) {
    options.rcon_password = from_env;
  }
  // Also catches an environment variable that is set but empty.
  if (options.rcon_password && options.rcon_password->empty()) {
    std::fprintf(stderr, "error: rcon: RCON needs a password that is not empty\n");
    return 1;
  }
  return std::nullopt;
}

}  // namespace devserver
