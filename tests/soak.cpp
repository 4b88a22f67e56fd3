// Soak: the development server under a long run of joins and config reloads while a second process
// keeps replacing the list file and config.json. Bounded in joins and in time; stops by itself.
//
//   soak [--joins N] [--seconds S] [--devserver PATH]
//
// Every version of the list that the writer puts in place holds the id 1000001 on its first line
// and 1000002 on its last; 1000003 is in none. A join of the first two must always be admitted and
// of the third always refused: any other answer is a decision that matches no complete version.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr char kFirst[] = "1000001";
constexpr char kLast[] = "1000002";
constexpr char kNever[] = "1000003";

// The second process: new list and config versions until it is told to stop.
[[noreturn]] void Writer(const fs::path& dir, const fs::path& count_file) {
  long versions = 0;
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  while (!stop) {
    ++versions;
    std::string list = std::string(kFirst) + "\r\n";
    for (int i = 0; i < 2000; ++i) list += std::to_string(5'000'000 + versions * 7 + i) + "\n";
    list += kLast;  // no line end: the last line counts all the same
    testing_support::ReplaceByRename(dir / testing_support::kListFile, list);
    if (versions % 10 == 0) {
      testing_support::ReplaceByRename(
          dir / testing_support::kConfigFile,
          "{\"Interval\": 0, \"Version\": " + std::to_string(versions) + "}");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::ofstream(count_file) << versions;
  std::_Exit(0);
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool IsLogLine(const std::string& line) {
  return line.size() > 15 && line[2] == '/' && line[5] == '/';
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Soak the development server with joins and reloads while the files change."};
  long joins = 100'000;
  double seconds = 600;
  std::string devserver = WARDLANE_DEVSERVER_PATH;
  app.add_option("--joins", joins, "joins to make (a reload command every 100)");
  app.add_option("--seconds", seconds, "stop after this long whatever the count");
  app.add_option("--devserver", devserver, "the development server to run");
  CLI11_PARSE(app, argc, argv);

  testing_support::TempDir dir;
  dir.Write(testing_support::kConfigFile, R"({"Interval": 0})");
  dir.Write(testing_support::kListFile, std::string(kFirst) + "\n" + kLast + "\n");
  const fs::path count_file = dir.path() / "versions.count";

  const pid_t writer = fork();
  if (writer == 0) Writer(dir.path(), count_file);

  testing_support::ChildProcess server({devserver, "--dir", dir.str()});
  while (server.ReadLine() != "ready") {
  }
  const long rss_start = ResidentKiB(server.pid());

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  const char* const cycle[] = {kFirst, kLast, kNever, "5000100", "5001000"};
  long done = 0;
  long reloads = 0;
  long disagreements = 0;
  long reload_failures = 0;
  long log_lines = 0;
  while (done < joins && std::chrono::steady_clock::now() < deadline) {
    const long batch = std::min(100L, joins - done);
    std::string commands;
    for (long i = 0; i < batch; ++i)
      commands += "join " + std::string(cycle[(done + i) % 5]) + "\n";
    commands += "rcon Wardlane.ReloadConfig\n";
    server.Write(commands);
    for (long i = 0; i <= batch;) {
      const std::string line = server.ReadLine();
      if (IsLogLine(line)) {
        ++log_lines;
        continue;
      }
      if (i == batch) {
        ++reloads;
        if (line.find(": Reloaded config") == std::string::npos) ++reload_failures;
      } else {
        const std::string id = cycle[(done + i) % 5];
        const bool admitted = line.ends_with(": admitted");
        if ((id == kFirst || id == kLast) && !admitted) ++disagreements;
        if (id == kNever && admitted) ++disagreements;
      }
      ++i;
    }
    done += batch;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long rss_end = ResidentKiB(server.pid());

  server.Write("stats\nquit\n");
  std::string stats;
  while (!(stats = server.ReadLine()).starts_with("stats ")) {
  }
  server.Wait();
  kill(writer, SIGTERM);
  waitpid(writer, nullptr, 0);
  long versions = 0;
  std::ifstream(count_file) >> versions;

  const auto live = stats.substr(stats.find("live-blocks=") + 12);
  std::printf("joins                 %ld\n", done);
  std::printf("reload commands       %ld (%ld failed)\n", reloads, reload_failures);
  std::printf("list versions written %ld\n", versions);
  std::printf("seconds               %.1f\n", elapsed);
  std::printf("joins per second      %.0f\n", static_cast<double>(done) / elapsed);
  std::printf("disagreements         %ld\n", disagreements);
  std::printf("plug-in log lines     %ld\n", log_lines);
  std::printf("live game blocks      %s\n", live.c_str());
  std::printf("resident KiB          %ld at start, %ld at end\n", rss_start, rss_end);
  const bool ok = disagreements == 0 && reload_failures == 0 && live == "0";
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
