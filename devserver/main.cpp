// The development server: a game server made of the stand-in pieces, with Wardlane loaded, a
// console on standard input and an RCON listener on loopback.

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDIN_FILENO 0
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <CLI/CLI.hpp>
#include <asio.hpp>

#include "devserver/console.h"
#include "devserver/rcon_server.h"
#include "standin/server/server.h"

namespace {

std::mutex output_mutex;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs `work` on the game thread and waits for it: every call into the plug-in happens there.
template <typename Work>
auto OnGameThread(asio::io_context& io, Work work) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  asio::post(io, [&task] { task(); });
  return result.get();
}

std::optional<double> Seconds(const std::string& text) {
  try {
    std::size_t used = 0;
    const double seconds = std::stod(text, &used);
    if (used != text.size() || !(seconds >= 0) || seconds > 3600) return std::nullopt;
    return seconds;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void PrintBanner(std::uint16_t port, const std::string& password) {
  const std::string p = std::to_string(port);
  std::lock_guard<std::mutex> lock(output_mutex);
  std::fprintf(stderr,
               "\nWardlane development server. RCON: 127.0.0.1:%s, password: %s\n"
               "Type commands on this console, for example:\n"
               "  join 76561198000000001                 (listed in the sample list)\n"
               "  join 5 / grant player 5 Wardlane.Allow / join 5\n"
               "  grant group Guest Wardlane.Allow       (everyone gets in)\n"
               "  console 5 Wardlane.ReloadConfig        (as player 5 on the game console)\n"
               "  console 5 Wardlane.Check 5             (would player 5 get in, and why)\n"
               "  rcon Wardlane.Refused                  (who was turned away)\n"
               "  help, quit\n"
               "Any Source RCON client works too, e.g. from another shell:\n"
               "  WARDLANE_RCON_PASSWORD=%s scripts/rcon %s Wardlane.ReloadList\n\n",
               p.c_str(), password.c_str(), password.c_str(), p.c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Wardlane development server: a stand-in game server with the plug-in loaded.\n"
      "Reads one console command a line from standard input; 'help' lists them."};
  std::string dir = WARDLANE_SAMPLE_DIR;
  std::string plugin = WARDLANE_PLUGIN_PATH;
  std::string permissions = WARDLANE_PERMISSIONS_PATH;
  std::string password;
  std::string log_file;
  bool no_permissions = false;
  bool no_world = false;
  std::uint16_t port = 27020;
  app.add_option("--dir", dir,
                 "the server's working directory (list file and config.json below it)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--plugin", plugin, "the plug-in library to load");
  app.add_option("--permissions", permissions, "the Permissions library to load");
  app.add_flag("--no-permissions", no_permissions, "run without the Permissions plug-in");
  app.add_flag("--no-world", no_world, "skip the world start-up at launch");
  app.add_option("--rcon-port", port, "RCON port on 127.0.0.1 (0 picks a free one)");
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
  app.add_option("--log-file", log_file, "also write the host's log to this file");
  bool banner = false;
  app.add_flag(
      "--banner", banner,
      "after start-up, print on standard error how to reach this server (scripts/devserver)");
  CLI11_PARSE(app, argc, argv);

  bool rcon_wanted = password_option->count() > 0;
  if (!rcon_wanted) {
    if (const char* from_env = std::getenv("WARDLANE_RCON_PASSWORD")) {
      password = from_env;
      rcon_wanted = true;
    }
  }
  if (rcon_wanted && password.empty()) {
    std::fprintf(stderr, "error: rcon: RCON needs a password that is not empty\n");
    return 1;
  }

  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!log_file.empty()) {
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file));
  }

  asio::io_context io;
  auto keep_running = asio::make_work_guard(io);
  std::thread game_thread([&io] { io.run(); });

  std::unique_ptr<standin::Server> server;
  std::unique_ptr<devserver::RconServer> rcon;
  std::unique_ptr<devserver::Console> console;
  const auto shut_down = [&] {
    OnGameThread(io, [&] {
      rcon.reset();
      console.reset();
      server.reset();
    });
    keep_running.reset();
    io.stop();
    game_thread.join();
  };
  const auto millis = [](double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  };
  devserver::RconServer::Limits limits;
  limits.auth_timeout = millis(auth_timeout);
  limits.idle_timeout = millis(idle_timeout);
  limits.packet_timeout = millis(packet_timeout);
  const bool started = OnGameThread(io, [&] {
    server = std::make_unique<standin::Server>(
        standin::Server::Options{.dir = dir,
                                 .plugin_path = plugin,
                                 .permissions_path = no_permissions ? "" : permissions,
                                 .sinks = sinks});
    server->Start();
    if (!no_world) server->InitWorld();
    console = std::make_unique<devserver::Console>(*server, Print);
    if (!rcon_wanted) return true;
    try {
      rcon = std::make_unique<devserver::RconServer>(
          io, port, password,
          [&server](std::int32_t id,
                    const std::string& line) -> std::optional<std::vector<std::string>> {
            const auto result = server->Rcon(line, id);
            if (!result.handled) return std::nullopt;
            std::vector<std::string> texts;
            for (const auto& reply : result.replies) texts.push_back(reply.text);
            return texts;
          },
          limits, [](const std::string& address) { Print("rcon: failed login from " + address); });
      Print("rcon listening on 127.0.0.1:" + std::to_string(rcon->port()));
      if (banner) PrintBanner(rcon->port(), password);
      return true;
    } catch (const std::exception& failure) {
      // A server that runs on without RCON would leave its operator talking to another one.
      Print(std::string("error: rcon: ") + failure.what());
      return false;
    }
  });
  if (!started) {
    shut_down();
    return 1;
  }
  Print("ready");

  const bool interactive = isatty(STDIN_FILENO) != 0;
  std::string line;
  for (;;) {
    if (interactive) {
      std::lock_guard<std::mutex> lock(output_mutex);
      std::fputs("> ", stdout);
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    const auto words = devserver::Words(line);
    if (!words.empty() && words[0] == "sleep") {
      const auto seconds = words.size() == 2 ? Seconds(words[1]) : std::nullopt;
      if (!seconds) {
        Print("error: usage: sleep SECONDS (0 to 3600, fractions allowed)");
        continue;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(*seconds));
      continue;
    }
    if (!OnGameThread(io, [&] { return console->Execute(line); })) break;
  }

  shut_down();
  return 0;
}
