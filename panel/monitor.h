#pragma once
// One watched server: a coroutine that keeps one RCON connection open (reconnecting with back-off
// when it is lost), asks for "Wardlane.Status json" and "Wardlane.Refused json" every poll, and
// keeps what the page shows of the server. Operators' commands go over the same connection, one at
// a time between polls. Everything runs on one executor's thread: nothing here needs a lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "panel/rcon_client.h"
#include "panel/settings.h"

namespace panel {

// Milliseconds since 1970-01-01 UTC, as the page's clock counts.
std::int64_t WallMilliseconds();

class ServerMonitor {
 public:
  // How long an answer may take, and the back-off between connection attempts.
  struct Timing {
    std::chrono::milliseconds poll{3'000};
    std::chrono::milliseconds timeout{5'000};
    std::chrono::milliseconds first_retry{1'000};
    std::chrono::milliseconds max_retry{30'000};
  };
  // Refused joins per minute are kept for this many minutes.
  static constexpr int kMinutesKept = 60;

  ServerMonitor(asio::any_io_executor executor, ServerSettings settings, Timing timing);
  ServerMonitor(const ServerMonitor&) = delete;
  ServerMonitor& operator=(const ServerMonitor&) = delete;

  void Start();
  void Stop();

  const std::string& name() const { return settings_.name; }
  // What the page shows: {"name", "answering", "problem", "status", "refused", "answered",
  // "per_minute": [[minute start in ms, refused joins], ...]}.
  nlohmann::json View() const;
  // The command's reply from this server; throws RconError when it is not answering or does not
  // answer in time.
  asio::awaitable<std::string> Run(std::string command);

 private:
  struct Request;
  asio::awaitable<void> Loop();
  asio::awaitable<void> Poll();
  void NotAnswering(const std::string& problem);
  void CountRefusals(const nlohmann::json& refused);

  asio::any_io_executor executor_;
  ServerSettings settings_;
  Timing timing_;
  RconClient client_;
  asio::steady_timer wake_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopped_ = false;

  bool answering_ = false;
  std::string problem_ = "connecting";
  nlohmann::json status_;  // null until the first answer
  nlohmann::json refused_ = nlohmann::json::array();
  std::int64_t answered_ms_ = 0;  // when it last answered; 0: never
  // Attempts per refused id at the last poll; null before the first, which counts nothing (the
  // refusals before the panel came are not per-minute figures).
  std::optional<std::map<std::string, std::int64_t>> last_attempts_;
  std::deque<std::pair<std::int64_t, std::int64_t>> per_minute_;
};

}  // namespace panel
