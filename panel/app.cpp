/*
 * Serves a small web panel over HTTP and drives one ServerMonitor per configured server. A login
 * token, made once at construction and shown in LoginAddress, opens a session. Each login gets a
 * random session id, kept in a cookie, and a separate anti-forgery token that every POST must echo
 * in a header. Every request first passes the Host check and the session check. Then GETs return
 * the page, the monitors' state as JSON or static assets, and a POST to /api/command runs one
 * command on the chosen servers concurrently and gathers their replies in request order.
 */
#include "panel/app.h"
#include "panel/coro.h"

#include <array>
#include <ctime>
#include <random>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "panel/assets.h"

namespace panel {
namespace {

// Name of the cookie that carries the session id set by Login.
constexpr char kCookie[] = "wardlane_panel";
// Header in which a POST must send back the session's anti-forgery token.
constexpr char kTokenHeader[] = "x-wardlane-token";
// Cap on live sessions; Login drops the oldest beyond it.
constexpr std::size_t kMaxSessions = 16;

// 32 random bytes as 64 hex digits, from the system's source of randomness.
std::string RandomToken() {
  std::random_device random;
  std::string token;
  // Each call's value is padded to 8 hex digits, so 0x1f becomes 0000001f, and eight calls make 64
  // characters.
  for (int i = 0; i < 8; ++i) token += fmt::format("{:08x}", random());
  return token;
}

// Equal, in a time that does not tell how much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b) {
  // Lengths are compared openly; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The OR of XORs stays 0 only if every byte matched, and the loop never stops early.
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

// Splits on ';', trims leading spaces, and returns the value of the first pair that starts with
// "name=". For "a=1; wardlane_panel=abc" it gives "abc". An absent cookie and an empty value both
// give "".
std::string CookieValue(const std::string& cookies, const std::string& name) {
  std::size_t start = 0;
  while (start < cookies.size()) {
    // On the last pair find gives npos; the min clamps it, so substr takes the rest and start
    // moves past the end.
    const auto end = std::min(cookies.find(';', start), cookies.size());
    std::string pair = cookies.substr(start, end - start);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

HttpResponse Text(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

HttpResponse JsonResponse(const nlohmann::json& body) {
  return {200,
          "application/json",
          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          {}};
}

std::string UtcNow() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
}

// A player id as the plug-in takes it: 1 to 20 decimal digits; nothing else reaches a command.
bool IsPlayerId(const std::string& text) {
  // 20 digits is the length of the largest unsigned 64-bit value, 18446744073709551615.
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// make_address throws on a malformed address. http_'s initializer reads options_, so it works only
// while options_ is declared before http_.
Panel::Panel(asio::any_io_executor executor, const Settings& settings, PanelOptions options)
    : executor_(executor),
      options_(std::move(options)),
      http_(executor,
            asio::ip::tcp::endpoint(asio::ip::make_address(options_.address), options_.port),
            [this](const HttpRequest& request) { return Handle(request); }),
      login_token_(RandomToken()) {
  ServerMonitor::Timing timing = options_.timing;
  // Every monitor shares the panel's timing, with only the poll interval taken from the settings.
  timing.poll = settings.poll;
  for (const ServerSettings& server : settings.servers) {
    monitors_.push_back(std::make_unique<ServerMonitor>(executor, server, timing));
  }
  // A missing log becomes a no-op, so Command calls it without a check.
  if (!options_.log) options_.log = [](const std::string&) {};
}

void Panel::Start() {
  for (const auto& monitor : monitors_) monitor->Start();
  http_.Start();
}

void Panel::Stop() {
  // HTTP stops first, so no new request reaches a monitor that is stopping.
  http_.Stop();
  for (const auto& monitor : monitors_) monitor->Stop();
}

std::string Panel::LoginAddress() const {
  const bool v6 = options_.address.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}/login?token={}", v6 ? "[" : "", options_.address,
                     v6 ? "]" : "", port(), login_token_);
}

// The Host header must be exactly the bound address with the port, or localhost with the port when
// the address is loopback. A page reached under any other host name gets 403.
bool Panel::HostIsOurs(const std::string& host) const {
  const std::string port_text = ":" + std::to_string(port());
  const bool v6 = options_.address.find(':') != std::string::npos;
  if (host == (v6 ? "[" + options_.address + "]" : options_.address) + port_text) return true;
  const bool loopback = asio::ip::make_address(options_.address).is_loopback();
  return loopback && host == "localhost" + port_text;
}

const Panel::Session* Panel::SessionOf(const HttpRequest& request) const {
  const std::string cookie = CookieValue(request.header("cookie"), kCookie);
  if (cookie.empty()) return nullptr;
  // Linear over at most kMaxSessions ids, each compared with SameSecret.
  for (const auto& [id, session] : sessions_) {
    if (SameSecret(id, cookie)) return &session;
  }
  return nullptr;
}

// Holds a refusal for wrong_token_delay before returning it, which slows guessing of tokens and
// cookies.
asio::awaitable<HttpResponse> Panel::Slowly(HttpResponse response) {
  asio::steady_timer delay(executor_, options_.wrong_token_delay);
  co_await delay.async_wait(kNoThrow);
  co_return response;
}

asio::awaitable<HttpResponse> Panel::Handle(const HttpRequest& request) {
  HttpResponse response;
  // This check comes first, so even /login answers 403 under a foreign host name.
  if (!HostIsOurs(request.header("host"))) {
    response = Text(403, "This panel answers only at its own address.");
  } else if (request.path == "/login") {
    response = co_await Login(request);
  } else if (const Session* session = SessionOf(request); session == nullptr) {
    response = Text(401, "Log in through the address wardlane-panel printed at its start.");
    // The delay applies only when a cookie was sent; a request without one is refused at once.
    if (!CookieValue(request.header("cookie"), kCookie).empty()) {
      response = co_await Slowly(std::move(response));
    }
  } else if (request.method == "POST") {
    if (!SameSecret(request.header(kTokenHeader), session->anti_forgery)) {
      response = Text(403, "Missing or wrong anti-forgery token.");
      response = co_await Slowly(std::move(response));
    } else if (request.path == "/api/command") {
      response = co_await Command(request);
    } else {
      response = Text(404, "Not found.");
    }
  } else if (request.method != "GET") {
    response = Text(405, "Not allowed.");
  } else if (request.path == "/") {
    response = Page(*session);
  } else if (request.path == "/api/state") {
    response = State();
  } else if (const Asset* asset = FindAsset(request.path); asset != nullptr) {
    // Static assets are served only to a logged-in session.
    response = {200, std::string(asset->content_type), std::string(asset->bytes), {}};
  } else {
    response = Text(404, "Not found.");
  }
  // These headers go on every response, errors included.
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                                "form-action 'self'");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  co_return response;
}

asio::awaitable<HttpResponse> Panel::Login(const HttpRequest& request) {
  if (!SameSecret(QueryValue(request.query, "token"), login_token_)) {
    HttpResponse refused =
        Text(401, "This login address is not valid: open the one wardlane-panel printed.");
    co_return co_await Slowly(std::move(refused));
  }
  // The login token itself is never replaced, so the printed address keeps working for later
  // logins.
  const std::string id = RandomToken();
  sessions_[id] = Session{RandomToken()};
  session_order_.push_back(id);
  // FIFO eviction: the 17th login erases the first session id from both containers.
  if (session_order_.size() > kMaxSessions) {
    sessions_.erase(session_order_.front());
    session_order_.erase(session_order_.begin());
  }
  // 303 makes the browser GET "/". HttpOnly keeps the id from page scripts, and SameSite=Strict
  // keeps the cookie off requests started by other sites.
  HttpResponse response = Text(303, "Logged in.");
  response.headers.emplace_back("Location", "/");
  response.headers.emplace_back(
      "Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kCookie, id));
  co_return response;
}

HttpResponse Panel::Page(const Session& session) const {
  const Asset* page = FindAsset("/index.html");
  std::string html(page->bytes);
  // The page sends it back with each change; a page elsewhere cannot read it.
  const std::string placeholder = "{{anti_forgery}}";
  // Only the first placeholder is replaced.
  if (const auto at = html.find(placeholder); at != std::string::npos) {
    html.replace(at, placeholder.size(), session.anti_forgery);
  }
  return {200, std::string(page->content_type), std::move(html), {}};
}

HttpResponse Panel::State() const {
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& monitor : monitors_) servers.push_back(monitor->View());
  return JsonResponse({{"now", WallMilliseconds()}, {"servers", std::move(servers)}});
}

asio::awaitable<HttpResponse> Panel::Command(const HttpRequest& request) {
  // Parse errors give a discarded value instead of throwing; it is no object, so the request gets
  // 400.
  const auto body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  static const std::map<std::string, std::string> kCommands = {
      {"add", "Wardlane.Add"}, {"remove", "Wardlane.Remove"}, {"check", "Wardlane.Check"}};
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string() ||
      !kCommands.contains(body["action"].get<std::string>())) {
    co_return Text(400, "\"action\" must be \"add\", \"remove\" or \"check\".");
  }
  if (!body.contains("id") || !body["id"].is_string() ||
      !IsPlayerId(body["id"].get<std::string>())) {
    co_return Text(400, "\"id\" must be a player id: 1 to 20 digits.");
  }
  if (!body.contains("servers") || !body["servers"].is_array() || body["servers"].empty()) {
    co_return Text(400, "\"servers\" must name one server or more.");
  }
  std::vector<ServerMonitor*> chosen;
  // One non-string or unknown name rejects the whole request. Repeated names collapse, so each
  // server runs the command once.
  for (const auto& name : body["servers"]) {
    ServerMonitor* found = nullptr;
    for (const auto& monitor : monitors_) {
      if (name.is_string() && monitor->name() == name.get<std::string>()) found = monitor.get();
    }
    if (found == nullptr)
      co_return Text(400, "\"servers\" names a server the panel does not watch.");
    if (std::find(chosen.begin(), chosen.end(), found) == chosen.end()) chosen.push_back(found);
  }
  const std::string action = body["action"].get<std::string>();
  const std::string id = body["id"].get<std::string>();
  // Action "add" with id "76561198000000000" gives "Wardlane.Add 76561198000000000".
  const std::string command = kCommands.at(action) + " " + id;

  // Every server at once: one that does not answer holds up no other.
  struct Gathered {
    explicit Gathered(asio::any_io_executor executor, std::size_t count)
        : results(count), remaining(count), done(std::move(executor)) {}
    std::vector<nlohmann::json> results;
    std::size_t remaining;
    asio::steady_timer done;
  };
  auto gathered = std::make_shared<Gathered>(executor_, chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    asio::co_spawn(
        executor_,
        [gathered, i, monitor = chosen[i], command, action, id,
         log = options_.log]() -> asio::awaitable<void> {
          nlohmann::json result = {{"server", monitor->name()}};
          // Only RconError is caught, so each result holds either "reply" or "error".
          try {
            result["reply"] = co_await monitor->Run(command);
          } catch (const RconError& error) {
            result["error"] = error.what();
          }
          const std::string outcome = result.contains("reply")
                                          ? result["reply"].get<std::string>()
                                          : "not done: " + result["error"].get<std::string>();
          log(fmt::format("{} {} {} on {}: {}", UtcNow(), action, id, monitor->name(), outcome));
          gathered->results[i] = std::move(result);
          // The last task to finish wakes the wait below.
          if (--gathered->remaining == 0) gathered->done.cancel();
        },
        asio::detached);
  }
  // remaining is 0 here only if every task has already finished. The cancel came before any wait
  // then, and a wait started now would never end.
  if (gathered->remaining > 0) {
    gathered->done.expires_at(asio::steady_timer::time_point::max());
    co_await gathered->done.async_wait(kNoThrow);
  }
  // Results stay in the request's server order, whatever order the servers answered in.
  co_return JsonResponse({{"results", gathered->results}});
}

}  // namespace panel
