#pragma once
// The development server's RCON listener (Source RCON over TCP, loopback only). Everything runs on
// the io_context's thread, which is the game thread: commands reach the plug-in from there.
//
// Nobody can lock the port or wear it down, and a wrong password never keeps the operator out:
// - Wrong passwords slow down every later login from their source: a local user (the owner of the
//   peer's socket; all of 127.0.0.0/8 is one source for one user), or a remote address. Another
//   user's guesses never delay the operator's logins.
// - Logins are checked one at a time per source, in the order they arrived, each at the source's
//   turn. A login waiting for its turn has no login limit running; from its turn it has.
// - Connections are capped. A newcomer at the cap pushes out a connection that has sent nothing,
//   else the oldest that has failed a login, else the oldest other one that has not logged in;
//   never a logged-in one nor one waiting for its first check (of these, a source keeps a few
//   at most: the oldest).
// - Every wait has a deadline: to log in, to finish a packet, between packets, and for the client
//   to take a reply (the packet timeout; for one not logged in, no longer than its login limit).

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "devserver/login_throttle.h"

namespace devserver {

// What the listener allows.
struct RconLimits {
  std::size_t max_connections = 8;
  // From the connection, or the answer to a failed login, to the next login attempt.
  std::chrono::milliseconds auth_timeout{5'000};
  // An authenticated connection without a complete packet for this long is closed.
  std::chrono::milliseconds idle_timeout{600'000};
  // A connection in the middle of a packet for this long is closed.
  std::chrono::milliseconds packet_timeout{30'000};
  std::chrono::milliseconds first_penalty{250};  // doubled per wrong password, per source
  std::chrono::milliseconds max_penalty{4'000};
  std::chrono::milliseconds forget_failures_after{60'000};
  std::size_t max_sources = 1'024;  // failure records kept; the oldest goes first
  // Logins waiting for their first check that a newcomer at the cap never pushes out, per source:
  // the oldest of them.
  std::size_t max_waiting_logins_per_source = 4;
};

class RconServer {
 public:
  // Runs one command; returns the reply texts, or nothing when no handler took the command.
  using Execute = std::function<std::optional<std::vector<std::string>>(std::int32_t request_id,
                                                                        const std::string& line)>;
  // Told of each failed login, with the address it came from.
  using OnFailedLogin = std::function<void(const std::string& address)>;

  using Limits = RconLimits;

  // Throws std::invalid_argument for an empty password; asio's system_error when it can't listen.
  RconServer(asio::io_context& io, std::uint16_t port, std::string password, Execute execute,
             Limits limits = {}, OnFailedLogin on_failed_login = nullptr);
  ~RconServer();

  std::uint16_t port() const;

 private:
  class Connection;
  // The logins of one source waiting for their turn, oldest first. Their connections wait on
  // nothing else meanwhile: the line keeps them.
  struct LoginQueue {
    explicit LoginQueue(const asio::any_io_executor& executor) : timer(executor) {}
    std::list<std::shared_ptr<Connection>> waiting;
    asio::steady_timer timer;
    bool timer_set = false;
  };

  void Accept();
  // Whether a newcomer may stay, having pushed out a connection if the cap is met.
  bool MakeRoom();
  bool PasswordMatches(const std::string& offered) const;
  // Puts the connection's login in its source's line and checks what is due.
  void QueueLogin(const std::shared_ptr<Connection>& connection);
  // Checks the waiting logins of `source` whose turn has come, in order; waits for the next turn.
  void ServeLogins(const std::string& source);

  asio::ip::tcp::acceptor acceptor_;
  std::string password_;
  Execute execute_;
  Limits limits_;
  OnFailedLogin on_failed_login_;
  std::list<std::weak_ptr<Connection>> connections_;  // open ones, oldest first
  LoginThrottle throttle_;
  // Only sources with logins waiting: at most one per connection.
  std::map<std::string, std::unique_ptr<LoginQueue>> login_queues_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The source that failed logins count against: for a connection from this machine (127.0.0.0/8,
// ::1) its local user when known ("uid 1000"), else all of them are one; else the address.
std::string SourceKey(const asio::ip::address& address,
                      const std::optional<std::string>& local_user = std::nullopt);

}  // namespace devserver
