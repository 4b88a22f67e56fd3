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
#include <csignal>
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
#include <asio.hpp>

#include "devserver/console.h"
#include "devserver/options.h"
#include "devserver/rcon_server.h"
#include "standin/server/server.h"

namespace {

std::mutex output_mutex;
spdlog::sink_ptr log_file_sink;  // --log-file, when given

// Standard output is gone (whatever read it has closed it): the server ends, saying why, rather
// than run on unseen. Files in the server folder are whole whenever the process ends; the log file
// is flushed. Not every stream: the console's reader holds standard input's.
[[noreturn]] void OutputGone() {
  std::fputs("devserver: standard output is closed; stopping\n", stderr);
  if (log_file_sink) log_file_sink->flush();
  std::_Exit(1);
}

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) OutputGone();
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

// The game server as it runs: the stand-in server with the plug-in, its console and its RCON
// listener, all used on the game thread only.
struct Running {
  std::unique_ptr<standin::Server> server;
  std::unique_ptr<devserver::RconServer> rcon;
  std::unique_ptr<devserver::Console> console;
  std::unique_ptr<asio::steady_timer> update_timer;
};

// The framework's automatic reloading: every second, an update dropped beside a plug-in's library
// (Wardlane.so.ArkApi) is applied, and the outcome printed.
void LookForUpdates(Running& running) {
  running.update_timer->expires_after(std::chrono::seconds(1));
  running.update_timer->async_wait([&running](const asio::error_code& error) {
    if (error || running.server == nullptr) return;
    for (const auto& [name, result] : running.server->framework().ApplyUpdates()) {
      Print(devserver::PluginOutcome("plugins.reload " + name, result.started, result.error));
    }
    LookForUpdates(running);
  });
}

// Starts the server on the game thread: Permissions and the plug-in, the world, the console, RCON.
// False when RCON was asked for and cannot listen.
bool Start(asio::io_context& io, const devserver::Options& options,
           const std::vector<spdlog::sink_ptr>& sinks, Running& running) {
  return OnGameThread(io, [&] {
    running.server = std::make_unique<standin::Server>(
        standin::Server::Options{.dir = options.dir,
                                 .plugin_path = options.plugin,
                                 .permissions_path = options.permissions,
                                 .sinks = sinks});
    running.server->Start();
    if (options.world) running.server->InitWorld();
    running.console = std::make_unique<devserver::Console>(*running.server, Print);
    running.update_timer = std::make_unique<asio::steady_timer>(io);
    LookForUpdates(running);
    if (!options.rcon_password) return true;
    try {
      running.rcon = std::make_unique<devserver::RconServer>(
          io, options.rcon_port, *options.rcon_password,
          [server = running.server.get()](
              std::int32_t id, const std::string& line) -> std::optional<std::vector<std::string>> {
            const auto result = server->Rcon(line, id);
            if (!result.handled) return std::nullopt;
            std::vector<std::string> texts;
            for (const auto& reply : result.replies) texts.push_back(reply.text);
            return texts;
          },
          options.rcon_limits,
          [](const std::string& address) { Print("rcon: failed login from " + address); });
      Print("rcon listening on 127.0.0.1:" + std::to_string(running.rcon->port()));
      if (options.banner) PrintBanner(running.rcon->port(), *options.rcon_password);
      return true;
    } catch (const std::exception& failure) {
      // A server that runs on without RCON would leave its operator talking to another one.
      Print(std::string("error: rcon: ") + failure.what());
      return false;
    }
  });
}

// Reads console commands from standard input until it ends or "quit"; each runs on the game thread,
// except "sleep", which pauses the reading.
void ReadCommands(asio::io_context& io, Running& running) {
  const bool interactive = isatty(STDIN_FILENO) != 0;
  std::string line;
  for (;;) {
    if (interactive) {
      std::lock_guard<std::mutex> lock(output_mutex);
      std::fputs("> ", stdout);
      if (std::fflush(stdout) != 0) OutputGone();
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
    if (!OnGameThread(io, [&] { return running.console->Execute(line); })) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // A closed pipe or socket shows as a failed write, never as a signal that ends the server.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  devserver::Options options;
  if (const auto status = devserver::ParseOptions(argc, argv, options)) return *status;

  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!options.log_file.empty()) {
    log_file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.log_file);
    sinks.push_back(log_file_sink);
  }

  asio::io_context io;
  auto keep_running = asio::make_work_guard(io);
  std::thread game_thread([&io] { io.run(); });
  Running running;
  const auto shut_down = [&] {
    OnGameThread(io, [&] {
      running.update_timer.reset();
      running.rcon.reset();
      running.console.reset();
      running.server.reset();
    });
    keep_running.reset();
    io.stop();
    game_thread.join();
  };

  if (!Start(io, options, sinks, running)) {
    shut_down();
    return 1;
  }
  Print("ready");
  ReadCommands(io, running);
  shut_down();
  return 0;
}
