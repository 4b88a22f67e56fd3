#pragma once
// The development server's RCON listener (Source RCON over TCP, loopback only). Everything runs on
// the io_context's thread, which is the game thread: commands reach the plug-in from there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

namespace devserver {

class RconServer {
 public:
  // Runs one command; returns the reply texts, or nothing when no handler took the command.
  using Execute = std::function<std::optional<std::vector<std::string>>(std::int32_t request_id,
                                                                        const std::string& line)>;

  struct Limits {
    std::size_t max_connections = 8;
    std::chrono::milliseconds auth_timeout{10'000};
    std::chrono::milliseconds first_penalty{250};  // doubled per wrong password, per address
    std::chrono::milliseconds max_penalty{4'000};
    std::chrono::milliseconds forget_failures_after{60'000};
  };

  // Throws std::invalid_argument for an empty password; asio's system_error when it can't listen.
  RconServer(asio::io_context& io, std::uint16_t port, std::string password, Execute execute,
             Limits limits);
  RconServer(asio::io_context& io, std::uint16_t port, std::string password, Execute execute)
      : RconServer(io, port, std::move(password), std::move(execute), Limits{}) {}
  ~RconServer();

  std::uint16_t port() const;

 private:
  class Connection;
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point last;
  };

  void Accept();
  bool PasswordMatches(const std::string& offered) const;
  std::chrono::milliseconds PenaltyFor(const asio::ip::address& address);
  void RecordAuth(const asio::ip::address& address, bool success);

  asio::ip::tcp::acceptor acceptor_;
  std::string password_;
  Execute execute_;
  Limits limits_;
  std::size_t live_connections_ = 0;
  std::map<asio::ip::address, Failures> failures_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace devserver
