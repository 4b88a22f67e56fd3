/*
 * Every socket step, whether resolve, connect, write or read, goes through Within, which races the
 * step against a timer. On a timeout or an error, Within closes the socket through Fail and throws
 * RconError, so connected() turns false and the caller must connect again. Connect logs in with
 * one id. Execute uses two ids: one for the command and one for an empty packet whose echo marks
 * the reply's end. Packets whose ids are neither are skipped.
 */
#include "panel/rcon_client.h"

#include <array>
#include <cctype>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>

#include "panel/coro.h"
#include "rcon/packet.h"

namespace panel {
namespace {

// Larger than any reply a game server sends, smaller than anything that could hurt the panel.
constexpr std::int32_t kMaxPacketSize = 1 << 20;
// Bounds the sum of one reply's packets, 4 MiB.
constexpr std::size_t kMaxReply = std::size_t{4} << 20;

// The system's words for a failure, as a sentence goes on: "connection refused" (Windows says
// "Connection refused.\r\n").
std::string InWords(std::string text) {
  // Trailing dots and whitespace are stripped, and the first letter is lowered.
  while (!text.empty() &&
         (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back())))) {
    text.pop_back();
  }
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// 5000 ms gives "5 s", and 1500 ms gives "1.5 s".
std::string Seconds(std::chrono::milliseconds span) {
  return fmt::format("{:g} s", static_cast<double>(span.count()) / 1000.0);
}

}  // namespace

RconClient::RconClient(asio::any_io_executor executor, std::chrono::milliseconds timeout)
    : executor_(std::move(executor)), timeout_(timeout), socket_(executor_) {}

// Errors are ignored, so Close can be called whether the socket is open or not.
void RconClient::Close() {
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void RconClient::Fail(const std::string& reason) {
  Close();
  throw RconError(reason);
}

asio::awaitable<void> RconClient::Within(asio::awaitable<asio::error_code> operation) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(executor_, timeout_);
  // Neither side throws: the first to finish decides.
  const auto result = co_await (std::move(operation) || timer.async_wait(kNoThrow));
  if (result.index() == 1) Fail("no answer within " + Seconds(timeout_));
  const asio::error_code error = std::get<0>(result);
  if (error == asio::error::eof || error == asio::error::connection_reset) {
    Fail("the server closed the connection");
  }
  if (error) Fail(InWords(error.message()));
}

asio::awaitable<void> RconClient::Connect(std::string host, std::uint16_t port,
                                          std::string password) {
  // A new socket replaces the closed one, so each attempt starts from a fresh socket.
  Close();
  socket_ = asio::ip::tcp::socket(executor_);
  asio::ip::tcp::resolver resolver(executor_);
  std::optional<std::string> failure;
  try {
    // Resolving and connecting share one timeout.
    co_await Within([&]() -> asio::awaitable<asio::error_code> {
      auto [resolve_error, found] =
          co_await resolver.async_resolve(host, std::to_string(port), kNoThrow);
      if (resolve_error) co_return resolve_error;
      auto [connect_error, endpoint] = co_await asio::async_connect(socket_, found, kNoThrow);
      co_return connect_error;
    }());
  } catch (const RconError& error) {
    failure = error.what();
  }
  // Within has already closed the socket, so this only adds the "cannot connect: " prefix to the
  // reason.
  if (failure) throw RconError("cannot connect: " + *failure);
  const std::int32_t id = next_id_++;
  co_await Send(id, rcon::kAuth, password);
  for (;;) {
    // Some servers send an empty response first: the answer is the auth response.
    const Received answer = co_await Receive();
    if (answer.type != rcon::kAuthResponse) continue;
    // In the RCON protocol, an auth response with id -1 means the password was rejected.
    if (answer.id == -1) Fail("wrong RCON password");
    if (answer.id != id) Fail("the server answered the login with another request's id");
    co_return;
  }
}

asio::awaitable<std::string> RconClient::Execute(std::string command) {
  if (!connected()) throw RconError("not connected");
  if (command.size() > rcon::kMaxBody) throw RconError("command too long");
  const std::int32_t id = next_id_++;
  // The empty response packet gets its own id, and the server echoes it once the whole reply has
  // been sent.
  const std::int32_t end_id = next_id_++;
  // Wrapping back to 1 keeps ids positive, so they never clash with the -1 of a refused login.
  if (next_id_ > (1 << 30)) next_id_ = 1;
  co_await Send(id, rcon::kExecCommand, command);
  co_await Send(end_id, rcon::kResponseValue, "");
  std::string reply;
  for (;;) {
    Received packet = co_await Receive();
    if (packet.id == end_id) co_return reply;  // the echo: the reply before it is whole
    // A packet of another id, such as a late answer to an earlier command, is read and thrown
    // away.
    if (packet.id != id) continue;
    if (reply.size() + packet.body.size() > kMaxReply) Fail("the reply is too long");
    reply += packet.body;
  }
}

asio::awaitable<void> RconClient::Send(std::int32_t id, std::int32_t type, std::string_view body) {
  const std::string bytes = rcon::Encode({id, type, std::string(body)});
  co_await Within([&]() -> asio::awaitable<asio::error_code> {
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes), kNoThrow);
    co_return error;
  }());
}

asio::awaitable<void> RconClient::ReadExactly(asio::mutable_buffer buffer) {
  co_await Within([&]() -> asio::awaitable<asio::error_code> {
    auto [error, got] = co_await asio::async_read(socket_, buffer, kNoThrow);
    co_return error;
  }());
}

asio::awaitable<RconClient::Received> RconClient::Receive() {
  std::array<unsigned char, 4> size_bytes{};
  co_await ReadExactly(asio::buffer(size_bytes));
  const std::int32_t size = rcon::ReadLe32(size_bytes.data());
  // The size is checked before the payload is allocated, so a bad length cannot make the panel
  // allocate up to 2 GiB.
  if (size < rcon::kMinSize || size > kMaxPacketSize) Fail("not an RCON server");
  std::vector<unsigned char> payload(static_cast<std::size_t>(size));
  co_await ReadExactly(asio::buffer(payload));
  // A payload that Decode rejects closes the connection as well.
  std::optional<rcon::Packet> packet = rcon::Decode(payload);
  if (!packet) Fail("not an RCON server");
  co_return Received{packet->id, packet->type, std::move(packet->body)};
}

}  // namespace panel
