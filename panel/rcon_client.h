#pragma once
// An RCON client for the panel: one connection to one game server, one request at a time, every
// step bounded by a deadline, so that a server that does not answer costs the panel nothing but
// that server's own card. Runs on an asio executor as coroutines.
//
//   RconClient client(executor, std::chrono::seconds(5));
//   co_await client.Connect("127.0.0.1", 27020, password);  // throws RconError
//   std::string reply = co_await client.Execute("Wardlane.Status json");
//
// A reply longer than one packet is put together from its packets: after each command the client
// sends an empty response packet, which the server echoes once the reply has been sent whole.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <asio.hpp>

namespace panel {

// Why the server could not be asked, in words an operator reads on the page: "cannot connect:
// connection refused", "wrong RCON password", "no answer within 5 s", "the server closed the
// connection".
class RconError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RconClient {
 public:
  RconClient(asio::any_io_executor executor, std::chrono::milliseconds timeout);
  RconClient(const RconClient&) = delete;
  RconClient& operator=(const RconClient&) = delete;

  // Connects and logs in; a connection open before is closed first.
  asio::awaitable<void> Connect(std::string host, std::uint16_t port, std::string password);
  // The command's whole reply. Any failure closes the connection (a late answer must never be
  // taken for the next command's) and throws RconError.
  asio::awaitable<std::string> Execute(std::string command);
  bool connected() const { return socket_.is_open(); }
  void Close();

 private:
  struct Received {
    std::int32_t id;
    std::int32_t type;
    std::string body;
  };
  // Arguments of coroutines here are never temporaries that need destroying: GCC 12 destroys such
  // a temporary in a co_await expression twice.
  asio::awaitable<void> Send(std::int32_t id, std::int32_t type, std::string_view body);
  asio::awaitable<Received> Receive();
  asio::awaitable<void> ReadExactly(asio::mutable_buffer buffer);
  // Runs `operation` within the timeout; when it fails or takes longer, closes the connection and
  // throws RconError.
  asio::awaitable<void> Within(asio::awaitable<asio::error_code> operation);
  [[noreturn]] void Fail(const std::string& reason);

  asio::any_io_executor executor_;
  std::chrono::milliseconds timeout_;
  asio::ip::tcp::socket socket_;
  std::int32_t next_id_ = 1;
};

}  // namespace panel
