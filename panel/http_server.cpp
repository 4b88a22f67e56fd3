/*
 * Serves each accepted connection in its own coroutine: the request is read whole under one
 * deadline, its head parsed and its size checked, then handed to the handler, and the answer is
 * written under a second deadline before the socket is shut down. Any read failure, parse failure
 * or size failure becomes a fixed status answer or a silent close, and the handler is never called
 * for it. Accept and each Serve share the connection count: Accept raises it, and the completion
 * handler of each Serve lowers it.
 */
#include "panel/http_server.h"
#include "panel/coro.h"

#include <cctype>
#include <chrono>
#include <variant>

#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>

namespace panel {
namespace {

// A head and a body together must fit in kMaxHeader + kMaxBody, which is the dynamic buffer's
// limit in Serve.
constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr int kMaxConnections = 64;

// An unknown status gets an empty reason phrase, both in the status line and as the body of an
// error answer.
const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value made only of blanks and tabs becomes empty.
std::string Trim(const std::string& text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Returns -1 for anything that is not a hex digit, so that callers can test for it before they
// combine two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request line and headers of `head` (without the blank line); false when malformed.
bool ParseHead(const std::string& head, HttpRequest& request) {
  // If the head holds no CRLF, the whole head is the request line and the header loop below never
  // runs.
  std::size_t at = head.find("\r\n");
  const std::string line = head.substr(0, at);
  const auto space = line.find(' ');
  const auto second = line.find(' ', space + 1);
  // The request line needs two spaces: method, target and version.
  if (space == std::string::npos || second == std::string::npos) return false;
  request.method = line.substr(0, space);
  request.target = line.substr(space + 1, second - space - 1);
  if (!line.substr(second + 1).starts_with("HTTP/1.")) return false;
  if (request.target.empty() || request.target[0] != '/') return false;
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  // Each pass takes one header line. A last line with no CRLF after it runs to the end of the
  // head.
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string field = head.substr(start, at == std::string::npos ? at : at - start);
    const auto colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = Lower(field.substr(0, colon));
    // A header sent twice could mean two things to two readers: refused.
    if (!request.headers.emplace(name, Trim(field.substr(colon + 1))).second) return false;
  }
  return true;
}

// Content-Length is always the body's byte count, and the fixed headers come before any headers
// the handler added.
std::string Serialize(const HttpResponse& response) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
      response.status, ReasonOf(response.status), response.content_type, response.body.size());
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace

// Walks the query's '&'-separated pairs, and the first pair with a matching name wins. A bare name
// with no '=' never matches. For example, "a=1&token=x%2By" gives "x+y" for "token", because %2B
// is decoded as 0x2B.
std::string QueryValue(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  // Uses <= so that an empty last pair is still looked at. When end reaches query.size(), start
  // passes it and the loop ends.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name && equals != std::string::npos) {
      std::string value;
      for (std::size_t i = equals + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          value += ' ';
        } else if (pair[i] == '%' && i + 2 < pair.size() && HexDigit(pair[i + 1]) >= 0 &&
                   HexDigit(pair[i + 2]) >= 0) {
          value += static_cast<char>(HexDigit(pair[i + 1]) * 16 + HexDigit(pair[i + 2]));
          i += 2;
        } else {
          value += pair[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return "";
}

// Building the acceptor from the endpoint opens, binds and listens here, so a port already in use
// throws from the constructor.
HttpServer::HttpServer(asio::any_io_executor executor, const asio::ip::tcp::endpoint& at,
                       Handler handler, std::chrono::milliseconds request_time)
    : executor_(executor),
      acceptor_(executor, at),
      handler_(std::move(handler)),
      request_time_(request_time) {}

void HttpServer::Start() { asio::co_spawn(executor_, Accept(), asio::detached); }

// Closing the acceptor makes the pending async_accept finish with operation_aborted, which ends
// Accept.
void HttpServer::Stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> HttpServer::Accept() {
  while (acceptor_.is_open()) {
    auto [error, socket] = co_await acceptor_.async_accept(kNoThrow);
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      continue;  // a connection lost before it was taken, out of descriptors: the next one
    }
    // The socket is dropped at the end of this pass, which closes it without an answer.
    if (connections_ >= kMaxConnections) continue;  // closed: the client tries again later
    ++connections_;
    // The completion handler runs whether Serve returns or throws, so the count always comes back
    // down.
    asio::co_spawn(executor_, Serve(std::move(socket)),
                   [this](std::exception_ptr) { --connections_; });
  }
}

asio::awaitable<void> HttpServer::Serve(asio::ip::tcp::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  HttpRequest request;
  HttpResponse response;
  bool answered = false;
  {
    // Reading the whole request, within its time.
    std::string buffer;
    asio::steady_timer deadline(executor_, request_time_);
    // Returns 0 when the request is read whole, -1 when the connection should be dropped without
    // an answer, or an HTTP status to send back.
    const auto read = [&]() -> asio::awaitable<int> {
      const auto [error, head_end] = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(buffer, kMaxHeader + kMaxBody), "\r\n\r\n", kNoThrow);
      // not_found means no blank line arrived within the buffer's limit. head_end counts the bytes
      // up to and including "\r\n\r\n".
      if (error == asio::error::not_found || (!error && head_end > kMaxHeader)) co_return 431;
      if (error) co_return -1;
      // head_end - 4 leaves out the blank line that ends the head.
      if (!ParseHead(buffer.substr(0, head_end - 4), request)) co_return 400;
      if (!request.header("transfer-encoding").empty()) co_return 501;
      std::size_t length = 0;
      if (const std::string given = request.header("content-length"); !given.empty()) {
        // With six digits at most, stoul cannot overflow; 999999 passes this check and then gets
        // 413 below.
        if (given.size() > 6 || given.find_first_not_of("0123456789") != std::string::npos) {
          co_return 400;
        }
        length = std::stoul(given);
      }
      if (length > kMaxBody) co_return 413;
      // async_read_until may already have read part or all of the body, so only the rest is read.
      if (buffer.size() < head_end + length) {
        const auto [body_error, got] = co_await asio::async_read(
            socket, asio::dynamic_buffer(buffer, head_end + length),
            asio::transfer_exactly(head_end + length - buffer.size()), kNoThrow);
        if (body_error) co_return -1;
      }
      // Any bytes after Content-Length are left out of the body.
      request.body = buffer.substr(head_end, length);
      co_return 0;
    };
    // Whichever side finishes first wins, and the other is cancelled. On index 1 the timer fired
    // before the read finished.
    const auto outcome = co_await (read() || deadline.async_wait(kNoThrow));
    if (outcome.index() == 1) co_return;  // too slow: closed without a word
    const int failure = std::get<0>(outcome);
    if (failure < 0) co_return;
    if (failure > 0) {
      response.status = failure;
      response.body = ReasonOf(failure);
      answered = true;
    }
  }
  if (!answered) {
    try {
      response = co_await handler_(request);
    } catch (const std::exception& error) {
      // The exception's text goes to the client as the body of the 500 answer.
      response = HttpResponse{500, "text/plain; charset=utf-8", error.what(), {}};
    }
  }
  const std::string bytes = Serialize(response);
  // A fresh deadline bounds the write. Whether the write finished or timed out, the socket is then
  // shut down.
  asio::steady_timer deadline(executor_, request_time_);
  co_await (asio::async_write(socket, asio::buffer(bytes), kNoThrow) ||
            deadline.async_wait(kNoThrow));
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace panel
