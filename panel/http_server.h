#pragma once
// A small HTTP/1.1 server for the panel's page: one request per connection (answered, then
// closed), every wait bounded, every size capped, so that no client can keep it busy or make it
// grow: headers at most 16 KiB, a body at most 64 KiB (Content-Length only), 10 s to send a
// request, at most 64 connections at once (more are closed at once).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace panel {

struct HttpRequest {
  std::string method;
  std::string target;                          // as sent: path and query
  std::string path;                            // without the query
  std::string query;                           // after '?', undecoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A query parameter's value, %-decoded ("+" as a blank); empty when absent.
std::string QueryValue(const std::string& query, const std::string& name);

class HttpServer {
 public:
  using Handler = std::function<asio::awaitable<HttpResponse>(const HttpRequest&)>;

  // Listens at once; throws asio's system_error when it cannot. `request_time` bounds the time to
  // send a request, and again to take the answer.
  HttpServer(asio::any_io_executor executor, const asio::ip::tcp::endpoint& at, Handler handler,
             std::chrono::milliseconds request_time = std::chrono::seconds(10));
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void Start();
  void Stop();

 private:
  asio::awaitable<void> Accept();
  asio::awaitable<void> Serve(asio::ip::tcp::socket socket);

  asio::any_io_executor executor_;
  asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  std::chrono::milliseconds request_time_;
  int connections_ = 0;
};

}  // namespace panel
