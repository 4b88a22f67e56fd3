#pragma once
// The development server's RCON listener (Source RCON over TCP, loopback only). Everything runs on
// the io_context's thread, which is the game thread: commands reach the plug-in from there.
//
// Nobody can lock the port or wear it down: connections are capped, and a newcomer at the cap
// pushes out the oldest connection that has not authenticated (an authenticated one never goes for
// a newcomer); wrong passwords slow down every login from their source, where all of loopback is
// one source; connections that stall are closed.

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

  void Accept();
  void MakeRoom();
  bool PasswordMatches(const std::string& offered) const;

  asio::ip::tcp::acceptor acceptor_;
  std::string password_;
  Execute execute_;
  Limits limits_;
  OnFailedLogin on_failed_login_;
  std::list<std::weak_ptr<Connection>> connections_;  // open ones, oldest first
  LoginThrottle throttle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The source that failed logins count against: all of 127.0.0.0/8 and ::1 are one.
std::string SourceKey(const asio::ip::address& address);

}  // namespace devserver
