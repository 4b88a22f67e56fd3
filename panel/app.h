#pragma once
// The panel: the watched servers and the page that shows them, for the operator alone.
//
// Who gets in: the page is served to a browser holding a session, which it gets by opening the
// login address the panel prints at its start (a fresh random token; opening it sets an HttpOnly,
// SameSite=Strict cookie and sends the browser on without the token). Every request needs the
// session; every request that changes something also needs the session's own anti-forgery token in
// the "X-Wardlane-Token" header; a request whose Host header is not the panel's own address is
// refused, so that a web page elsewhere cannot reach the panel through a name that leads to this
// machine. Wrong tokens are answered only after a second. Every action taken from the page goes to
// the panel's log with its time, the server and the reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "panel/http_server.h"
#include "panel/monitor.h"
#include "panel/settings.h"

namespace panel {

struct PanelOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: any free port
  ServerMonitor::Timing timing;
  std::chrono::milliseconds wrong_token_delay{1'000};
  // The panel's log: one line each.
  std::function<void(const std::string& line)> log;
};

class Panel {
 public:
  // Listens at once; throws asio's system_error when it cannot.
  Panel(asio::any_io_executor executor, const Settings& settings, PanelOptions options);
  void Start();
  void Stop();

  std::uint16_t port() const { return http_.port(); }
  // "http://127.0.0.1:8080/login?token=...".
  std::string LoginAddress() const;

 private:
  struct Session {
    std::string anti_forgery;
  };
  asio::awaitable<HttpResponse> Handle(const HttpRequest& request);
  asio::awaitable<HttpResponse> Login(const HttpRequest& request);
  asio::awaitable<HttpResponse> Command(const HttpRequest& request);
  HttpResponse State() const;
  HttpResponse Page(const Session& session) const;
  asio::awaitable<HttpResponse> Slowly(HttpResponse response);
  bool HostIsOurs(const std::string& host) const;
  const Session* SessionOf(const HttpRequest& request) const;

  asio::any_io_executor executor_;
  PanelOptions options_;
  std::vector<std::unique_ptr<ServerMonitor>> monitors_;
  HttpServer http_;
  std::string login_token_;
  std::map<std::string, Session> sessions_;  // by cookie
  std::vector<std::string> session_order_;   // oldest first, to cap them
};

}  // namespace panel
