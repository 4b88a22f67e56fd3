/*
 * Loop is the only coroutine that uses the RCON client. It connects with a doubling back-off, then
 * serves queued commands, then polls at each interval. Run puts a Request in the queue, wakes Loop
 * by cancelling wake_, and waits on the request's own timer. Loop answers by setting the reply or
 * error and cancelling that timer. Poll and NotAnswering update the fields that View turns into
 * the page's JSON.
 */
#include "panel/monitor.h"
#include "panel/coro.h"

#include <algorithm>
#include <utility>

namespace panel {

struct ServerMonitor::Request {
  Request(asio::any_io_executor executor, std::string text)
      : command(std::move(text)), done(std::move(executor)) {}
  std::string command;
  asio::steady_timer done;  // cancelled when the request is answered
  // A cancelled timer and an expired timer both end the wait in Run, so this flag is what tells an
  // answer from a timeout.
  bool finished = false;
  std::string reply;
  std::optional<std::string> error;
};

std::int64_t WallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ServerMonitor::ServerMonitor(asio::any_io_executor executor, ServerSettings settings, Timing timing)
    : executor_(executor),
      settings_(std::move(settings)),
      timing_(timing),
      client_(executor, timing.timeout),
      wake_(executor) {}

void ServerMonitor::Start() { asio::co_spawn(executor_, Loop(), asio::detached); }

// Closing the client makes a pending Execute fail, and cancelling wake_ ends Loop's wait, so Loop
// reaches its stopped_ check.
void ServerMonitor::Stop() {
  stopped_ = true;
  client_.Close();
  wake_.cancel();
}

nlohmann::json ServerMonitor::View() const {
  nlohmann::json minutes = nlohmann::json::array();
  for (const auto& [minute, count] : per_minute_) minutes.push_back({minute, count});
  // "problem" is null while the server answers, and "answered" is null until the first good poll.
  return {{"name", settings_.name},
          {"answering", answering_},
          {"problem", answering_ ? nlohmann::json(nullptr) : nlohmann::json(problem_)},
          {"status", status_},
          {"refused", refused_},
          {"answered", answered_ms_ == 0 ? nlohmann::json(nullptr) : nlohmann::json(answered_ms_)},
          {"per_minute", std::move(minutes)}};
}

void ServerMonitor::NotAnswering(const std::string& problem) {
  answering_ = false;
  problem_ = problem;
}

asio::awaitable<std::string> ServerMonitor::Run(std::string command) {
  if (!client_.connected()) throw RconError("not answering: " + problem_);
  auto request = std::make_shared<Request>(executor_, std::move(command));
  // Waits behind a poll and the requests before it, each bounded by the timeout.
  request->done.expires_after(timing_.timeout * static_cast<int>(queue_.size() + 3));
  queue_.push_back(request);
  wake_.cancel();
  co_await request->done.async_wait(kNoThrow);
  if (!request->finished) {
    // Removes the request so that Loop does not run it after Run has given up. If Loop has already
    // taken it, nothing is erased.
    std::erase(queue_, request);
    throw RconError("no answer in time");
  }
  if (request->error) throw RconError(*request->error);
  co_return request->reply;
}

asio::awaitable<void> ServerMonitor::Loop() {
  std::chrono::milliseconds retry = timing_.first_retry;
  auto next_poll = std::chrono::steady_clock::now();
  while (!stopped_) {
    if (!client_.connected()) {
      std::optional<std::string> failure;
      try {
        co_await client_.Connect(settings_.host, settings_.port, settings_.password);
        retry = timing_.first_retry;
        // A fresh connection is polled at once, instead of waiting a full interval.
        next_poll = std::chrono::steady_clock::now();
      } catch (const RconError& error) {
        failure = error.what();
      }
      if (failure) {
        NotAnswering(*failure);
        // Whatever waits for this server is told at once.
        for (const auto& request : queue_) {
          request->error = "not answering: " + problem_;
          request->finished = true;
          request->done.cancel();
        }
        queue_.clear();
        wake_.expires_after(retry);
        co_await wake_.async_wait(kNoThrow);
        // With the defaults, the waits between attempts are 1, 2, 4, 8 and 16 s, then 30 s each.
        retry = std::min(retry * 2, timing_.max_retry);
        continue;
      }
    }
    while (!queue_.empty() && client_.connected()) {
      const std::shared_ptr<Request> request = queue_.front();
      queue_.pop_front();
      try {
        request->reply = co_await client_.Execute(request->command);
      } catch (const RconError& error) {
        request->error = error.what();
        // The failing Execute has closed the client, which ends this loop. The requests left in
        // the queue wait for the reconnect that follows.
        NotAnswering(error.what());
      }
      request->finished = true;
      request->done.cancel();
    }
    if (!client_.connected()) continue;
    if (std::chrono::steady_clock::now() >= next_poll) {
      co_await Poll();
      next_poll = std::chrono::steady_clock::now() + timing_.poll;
      continue;  // requests that came meanwhile first
    }
    // Sleeps until the next poll, unless Run or Stop cancels wake_ first.
    wake_.expires_at(next_poll);
    co_await wake_.async_wait(kNoThrow);
  }
}

// Asks for status, then for refusals. Any RCON failure or unusable answer marks the server as not
// answering, while the last good status and refusals stay as they were.
asio::awaitable<void> ServerMonitor::Poll() {
  std::string status_text;
  std::string refused_text;
  try {
    static const std::string kStatus = "Wardlane.Status json";
    static const std::string kRefused = "Wardlane.Refused json";
    status_text = co_await client_.Execute(kStatus);
    refused_text = co_await client_.Execute(kRefused);
  } catch (const RconError& error) {
    NotAnswering(error.what());
    co_return;
  }
  // Without exceptions, text that does not parse gives a discarded value, which fails is_object
  // below.
  const auto status = nlohmann::json::parse(status_text, nullptr, /*allow_exceptions=*/false);
  const auto refused = nlohmann::json::parse(refused_text, nullptr, /*allow_exceptions=*/false);
  if (!status.is_object() || !status.contains("list") || !refused.is_object() ||
      !refused.contains("refused") || !refused["refused"].is_array()) {
    // Shows the status text when that is not an object, and otherwise the refusals text; the first
    // 80 characters are quoted.
    const std::string& odd = status.is_object() ? refused_text : status_text;
    NotAnswering("no Wardlane answer: \"" + odd.substr(0, 80) + "\"");
    co_return;
  }
  status_ = status;
  refused_ = refused["refused"];
  answering_ = true;
  problem_.clear();
  answered_ms_ = WallMilliseconds();
  CountRefusals(refused_);
}

// Adds up how much each id's attempts grew since the last poll. For example, {a:3} followed by
// {a:5, b:2} counts 2 + 2 = 4 joins for the current minute. Entries without a string id or an
// unsigned attempt count are skipped.
void ServerMonitor::CountRefusals(const nlohmann::json& refused) {
  std::map<std::string, std::int64_t> attempts;
  std::int64_t joins = 0;
  for (const auto& entry : refused) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
        !entry.contains("attempts") || !entry["attempts"].is_number_unsigned()) {
      continue;
    }
    const std::string& id = entry["id"].get_ref<const std::string&>();
    const auto now = entry["attempts"].get<std::int64_t>();
    attempts[id] = now;
    if (!last_attempts_) continue;
    const auto before = last_attempts_->find(id);
    joins +=
        std::max<std::int64_t>(0, now - (before == last_attempts_->end() ? 0 : before->second));
  }
  const bool first = !last_attempts_;
  last_attempts_ = std::move(attempts);
  if (first) return;
  // Rounds down to the minute's start, so that polls in the same minute add to one bucket.
  const std::int64_t minute = WallMilliseconds() / 60'000 * 60'000;
  if (per_minute_.empty() || per_minute_.back().first != minute) per_minute_.push_back({minute, 0});
  per_minute_.back().second += joins;
  // Drops buckets that start 60 minutes or more before the current one.
  while (!per_minute_.empty() && per_minute_.front().first <= minute - kMinutesKept * 60'000) {
    per_minute_.pop_front();
  }
}

}  // namespace panel
