// The panel's parts against fake RCON servers: the client's timeouts, failures and multi-packet
// replies, a monitor's reconnection and its independence from other servers, and the settings
// file's errors.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/coro.h"
#include "panel/http_server.h"
#include "panel/monitor.h"
#include "panel/rcon_client.h"
#include "panel/settings.h"
#include "rcon/packet.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The only password the Answering servers accept; a login whose body differs is answered with id
// -1.
constexpr char kPassword[] = "secret";

// Reads one whole packet: first the 4-byte size, then exactly that many bytes, which Decode turns
// into a packet. Any read error, including a peer that closes, gives nullopt, and that ends an
// Answering server's loop when the client hangs up.
asio::awaitable<std::optional<rcon::Packet>> ReadPacket(tcp::socket& socket) {
  std::array<unsigned char, 4> size_bytes{};
  auto [error, got] = co_await asio::async_read(socket, asio::buffer(size_bytes), panel::kNoThrow);
  if (error) co_return std::nullopt;
  // The size prefix counts only the bytes after it, so the buffer is made that long and the second
  // read either fills it completely or fails.
  std::vector<unsigned char> payload(static_cast<std::size_t>(rcon::ReadLe32(size_bytes.data())));
  auto [body_error, body_got] =
      co_await asio::async_read(socket, asio::buffer(payload), panel::kNoThrow);
  if (body_error) co_return std::nullopt;
  co_return rcon::Decode(payload);
}

// No temporary goes into a co_await expression: GCC 12 destroys such a temporary twice.
asio::awaitable<void> WritePacket(tcp::socket& socket, std::int32_t id, std::int32_t type,
                                  std::string_view body) {
  // Encode gives the packet with its size prefix; the bytes sit in a named local so they stay
  // alive while the write is suspended.
  const std::string bytes = rcon::Encode({id, type, std::string(body)});
  co_await asio::async_write(socket, asio::buffer(bytes), panel::kNoThrow);
}

// A game server's RCON side, as each test needs it to behave: `serve` runs for each connection.
class FakeServer {
 public:
  using Serve = std::function<asio::awaitable<void>(tcp::socket&)>;
  FakeServer(asio::io_context& io, Serve serve)
      : io_(io),
        acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        serve_(std::move(serve)) {
    asio::co_spawn(io, Accept(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Counts accepted connections; the monitor test compares it before and after to bound how often
  // a monitor reconnects.
  int connections = 0;

  // Logs in with kPassword, then answers each command with `answer(command)` in packets of at most
  // the protocol's size, and echoes the empty packet that follows.
  static Serve Answering(std::function<std::string(const std::string&)> answer) {
    // `answer` is captured by value so the returned Serve outlives this call. The loop serves one
    // connection until ReadPacket fails.
    return [answer](tcp::socket& socket) -> asio::awaitable<void> {
      for (;;) {
        const auto packet = co_await ReadPacket(socket);
        if (!packet) co_return;
        if (packet->type == rcon::kAuth) {
          // A matching password echoes the login's id; any other is answered with id -1, which the
          // client reports as a wrong password.
          const std::int32_t answer_id = packet->body == kPassword ? packet->id : -1;
          co_await WritePacket(socket, answer_id, rcon::kAuthResponse, "");
        } else if (packet->type == rcon::kExecCommand) {
          // EncodeResponse gives the reply as a list of encoded packets carrying the command's id,
          // written one after another; for example the 8175-byte reply of the first test goes out
          // as three packets.
          for (const std::string& bytes : rcon::EncodeResponse(packet->id, answer(packet->body))) {
            co_await asio::async_write(socket, asio::buffer(bytes), panel::kNoThrow);
          }
        } else {
          // Any other packet type, such as the empty packet that follows a command, is echoed as
          // an empty response value with its id, so the echo arrives after the last packet of the
          // reply before it.
          co_await WritePacket(socket, packet->id, rcon::kResponseValue, "");
        }
      }
    };
  }

 private:
  // Accepts until the acceptor fails, then ends. Each socket moves into a shared_ptr that the
  // spawned handler holds, so the socket lives as long as serve_ runs on it and is closed when
  // serve_ returns. The handler captures this, so the FakeServer must outlive the io_context's
  // run.
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(panel::kNoThrow);
      if (error) co_return;
      ++connections;
      auto held = std::make_shared<tcp::socket>(std::move(socket));
      asio::co_spawn(
          io_, [this, held]() -> asio::awaitable<void> { co_await serve_(*held); }, asio::detached);
    }
  }
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Serve serve_;
};

// Runs `test` on `io` to its end; fails the test with what it threw.
void RunToEnd(asio::io_context& io, std::function<asio::awaitable<void>()> test) {
  // Set by the completion handler: the exception the test threw, if any, and whether it ended at
  // all.
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, test(), [&](std::exception_ptr thrown) {
    failure = thrown;
    done = true;
    // Stopping io ends the run at once, even though the fake servers' accept loops and sleeping
    // handlers are still pending and would otherwise keep it busy.
    io.stop();
  });
  // A test that hangs is cut off after 30 s instead of blocking the suite; done then stays false.
  io.run_for(30s);
  ASSERT_TRUE(done) << "did not finish";
  // Rethrown on the test's own thread, so gtest reports it as a failure of this test.
  if (failure) std::rethrow_exception(failure);
}

// Waits on a timer with kNoThrow, so a cancelled wait returns quietly instead of throwing.
asio::awaitable<void> Sleep(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(panel::kNoThrow);
}

// What a client's call throws: its message, or "" when it did not throw.
template <typename Call>
asio::awaitable<std::string> ErrorOf(Call call) {
  // Only RconError is caught; any other exception passes on to RunToEnd, which fails the test with
  // it.
  try {
    co_await call();
  } catch (const panel::RconError& error) {
    co_return error.what();
  }
  co_return "";
}

TEST(RconClient, PutsAReplyTogetherFromItsPackets) {
  asio::io_context io;
  // 4086 + 4086 + 3 = 8175 bytes, which the server sends in three packets.
  const std::string long_reply = std::string(4086, 'a') + std::string(4086, 'b') + "end";
  FakeServer server(io, FakeServer::Answering([&](const std::string& command) {
                      return command == "long" ? long_reply : "short: " + command;
                    }));
  RunToEnd(io, [&]() -> asio::awaitable<void> {
    panel::RconClient client(io.get_executor(), 2s);
    // Connect must succeed here; an RconError would leave the test through RunToEnd and fail it.
    co_await client.Connect("127.0.0.1", server.port(), kPassword);
    EXPECT_EQ(co_await client.Execute("long"), long_reply) << "three packets";
    // A second command on the same connection must get only its own reply, with nothing left over
    // from the long one.
    EXPECT_EQ(co_await client.Execute("one"), "short: one") << "the next reply is its own";
    EXPECT_EQ(co_await client.Execute("empty"), "short: empty");
  });
}

TEST(RconClient, SaysWhyInWords) {
  asio::io_context io;
  FakeServer answering(io, FakeServer::Answering([](const std::string&) { return "ok"; }));
  // Takes the connection and never says a word.
  FakeServer silent(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    // Reads the login, then sleeps 5 s, far past the client's 300 ms timeout, so Connect sees no
    // answer.
    co_await ReadPacket(socket);
    co_await Sleep(5s);
  });
  // Logs in, then hangs up in the middle of the first reply.
  FakeServer hanging_up(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    const auto login = co_await ReadPacket(socket);
    co_await WritePacket(socket, login->id, rcon::kAuthResponse, "");
    co_await ReadPacket(socket);
    // Nine bytes: the 4-byte size prefix and a few bytes of what follows, so the client gets a
    // packet cut short just before the close.
    const std::string half = rcon::Encode({2, rcon::kResponseValue, "part"}).substr(0, 9);
    co_await asio::async_write(socket, asio::buffer(half), panel::kNoThrow);
    socket.close();
  });
  // Some servers send an empty response before the login's answer.
  FakeServer chatty(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    const auto login = co_await ReadPacket(socket);
    // The empty response value carries the login's id and comes before the auth response; Connect
    // must skip it rather than take it as the answer.
    co_await WritePacket(socket, login->id, rcon::kResponseValue, "");
    co_await WritePacket(socket, login->id, rcon::kAuthResponse, "");
    // After the login it answers nothing, so the first Execute times out.
    co_await Sleep(5s);
  });
  // A port nobody listens on: one just closed.
  std::uint16_t closed_port = 0;
  {
    // Binding port 0 and closing the acceptor at the end of this block frees a port that was just
    // in use, so connecting to it is refused.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  RunToEnd(io, [&]() -> asio::awaitable<void> {
    // A 300 ms timeout is what the messages below spell as "0.3 s". The steps below share this one
    // client, so each expects the state that the step before it left.
    panel::RconClient client(io.get_executor(), 300ms);
    const auto connect = [&](std::uint16_t port, std::string password) {
      // port and password are copied into the returned callable because they end with connect's
      // call, before ErrorOf runs it.
      return [&client, port, password]() { return client.Connect("127.0.0.1", port, password); };
    };
    EXPECT_EQ(co_await ErrorOf(connect(closed_port, kPassword)),
              "cannot connect: connection refused");
    EXPECT_EQ(co_await ErrorOf(connect(answering.port(), "wrong")), "wrong RCON password");
    // A refused password leaves the client without a connection.
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(co_await ErrorOf(connect(silent.port(), kPassword)), "no answer within 0.3 s");
    // The login succeeds; the failure shows only on the next command.
    EXPECT_EQ(co_await ErrorOf(connect(hanging_up.port(), kPassword)), "");
    EXPECT_EQ(co_await ErrorOf([&] { return client.Execute("x"); }),
              "the server closed the connection");
    EXPECT_FALSE(client.connected()) << "a failure closes the connection";
    EXPECT_EQ(co_await ErrorOf(connect(chatty.port(), kPassword)), "") << "the empty one skipped";
    EXPECT_EQ(co_await ErrorOf([&] { return client.Execute("x"); }), "no answer within 0.3 s");
    // The timeout above closed the connection, so this call fails at once without reaching any
    // server.
    EXPECT_EQ(co_await ErrorOf([&] { return client.Execute("x"); }), "not connected");
  });
}

// A monitor whose server goes away reconnects, with back-off, once the server is back; a server
// that does not answer holds up no other monitor.
TEST(ServerMonitor, ReconnectsAndIsNeverHeldUpByAnotherServer) {
  asio::io_context io;
  // `up` decides whether flaky serves new connections; `polls` counts every command it answers.
  bool up = true;
  int polls = 0;
  // Answered to the status command; any other command gets the refused list.
  const auto status = R"({"list":{"entries":1,"fingerprint":"0123456789abcdef"}})";
  FakeServer flaky(io, [&](tcp::socket& socket) -> asio::awaitable<void> {
    // Returning ends the handler, which drops the socket and so closes it.
    if (!up) co_return;  // closed at once
    co_await FakeServer::Answering([&](const std::string& command) -> std::string {
      ++polls;
      if (command == "Wardlane.Status json") return status;
      return R"({"refused":[{"id":"5","last":"2026-12-13T10:15:02Z","attempts":2}]})";
    })(socket);
  });
  FakeServer silent(io, [](tcp::socket& socket) -> asio::awaitable<void> {
    co_await ReadPacket(socket);
    co_await Sleep(10s);
  });
  // Of these durations only 300 ms matches the "0.3 s" that stuck reports as its problem below.
  const panel::ServerMonitor::Timing timing{50ms, 300ms, 50ms, 200ms};
  panel::ServerMonitor watched(io.get_executor(), {"flaky", "127.0.0.1", flaky.port(), kPassword},
                               timing);
  panel::ServerMonitor stuck(io.get_executor(), {"stuck", "127.0.0.1", silent.port(), kPassword},
                             timing);
  RunToEnd(io, [&]() -> asio::awaitable<void> {
    watched.Start();
    stuck.Start();
    // After 400 ms watched must have polled at least four times, while stuck is still waiting out
    // its 300 ms with no answer.
    co_await Sleep(400ms);
    auto view = watched.View();
    EXPECT_TRUE(view["answering"]) << view;
    EXPECT_EQ(view["status"]["list"]["fingerprint"], "0123456789abcdef");
    EXPECT_EQ(view["refused"][0]["id"], "5");
    EXPECT_GE(polls, 4) << "polled again and again while the other server kept silent";
    EXPECT_FALSE(stuck.View()["answering"]);
    EXPECT_EQ(stuck.View()["problem"], "no answer within 0.3 s") << "logged in, never answered";
    // Any command other than the status one gets the refused list, so this reply is that list's
    // text.
    EXPECT_EQ(co_await watched.Run("Wardlane.Check 5"),
              R"({"refused":[{"id":"5","last":"2026-12-13T10:15:02Z","attempts":2}]})")
        << "a command goes over the same connection";

    // Set before Stop, so that every later connection to flaky is closed as soon as it is
    // accepted.
    up = false;
    watched.Stop();  // the connection is lost
    // A fresh monitor on the same address; its first connection is closed at once, and after 150
    // ms it reports that and refuses commands with the same reason.
    panel::ServerMonitor again(io.get_executor(), {"flaky", "127.0.0.1", flaky.port(), kPassword},
                               timing);
    again.Start();
    co_await Sleep(150ms);
    EXPECT_FALSE(again.View()["answering"]);
    EXPECT_EQ(again.View()["problem"], "the server closed the connection");
    EXPECT_EQ(co_await ErrorOf([&] { return again.Run("Wardlane.Check 5"); }),
              "not answering: the server closed the connection");
    // Taken before flaky comes back, so the difference after 500 ms counts only the reconnection
    // attempts; at most 3 shows the monitor backs off instead of retrying every few milliseconds.
    const int connections = flaky.connections;
    up = true;
    co_await Sleep(500ms);
    EXPECT_TRUE(again.View()["answering"]) << again.View();
    EXPECT_LE(flaky.connections - connections, 3) << "back-off: no storm of attempts";
    // Both monitors stop before the test body ends, and only then does RunToEnd stop the
    // io_context.
    again.Stop();
    stuck.Stop();
  });
}

// Sends `request` (in pieces of `piece` bytes, a pause between them) and reads the answer to its
// end; "" when the server closed without a word.
asio::awaitable<std::string> Exchange(std::uint16_t port, std::string request,
                                      std::size_t piece = 1 << 20,
                                      std::chrono::milliseconds pause = 0ms) {
  // Connects on the test's own executor; errors are not thrown, so a failed connect just yields an
  // empty answer.
  tcp::socket socket(co_await asio::this_coro::executor);
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  co_await socket.async_connect(server, panel::kNoThrow);
  // Writes `piece` bytes at a time; with the default of 1 MiB each request here goes out in one
  // write.
  for (std::size_t at = 0; at < request.size(); at += piece) {
    const std::string part = request.substr(at, piece);
    co_await asio::async_write(socket, asio::buffer(part), panel::kNoThrow);
    if (pause > 0ms) co_await Sleep(pause);
  }
  std::string answer;
  // To its end: the server closes the connection after its answer.
  co_await asio::async_read(socket, asio::dynamic_buffer(answer), panel::kNoThrow);
  co_return answer;
}

// No client can make the page's server wait for ever or grow: every size is capped, every wait
// bounded, and what is not plain HTTP/1.1 with a Content-Length is refused.
TEST(HttpServer, RefusesWhatItCannotBoundAndDropsSlowClients) {
  asio::io_context io;
  // Every request that reaches the handler, in order; refused ones must never show up here.
  std::vector<panel::HttpRequest> seen;
  panel::HttpServer server(
      io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0},
      [&](const panel::HttpRequest& request) -> asio::awaitable<panel::HttpResponse> {
        seen.push_back(request);
        co_return panel::HttpResponse{200, "text/plain", "body:" + request.body, {}};
      },
      300ms);
  server.Start();
  // The status line: the answer up to its first CRLF.
  const auto status = [](const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  };
  RunToEnd(io, [&]() -> asio::awaitable<void> {
    const std::string post =
        "POST /api/x?token=a%2Fb+c HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    // The 71-byte POST goes out in 11 pieces of 7 bytes, 5 ms apart, so the server must put one
    // request together from many reads; the pauses add about 55 ms, well inside the 300 ms
    // deadline.
    std::string answer = co_await Exchange(server.port(), post, 7, 5ms);
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK") << "a request that comes in pieces";
    EXPECT_TRUE(answer.ends_with("\r\n\r\nbody:hello")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    // Guards the indexing below, so a lost request fails on the count check rather than reading
    // past the end.
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].path, "/api/x");
      // QueryValue decodes the value: %2F becomes "/" and + becomes a space, giving "a/b c".
      EXPECT_EQ(panel::QueryValue(seen[0].query, "token"), "a/b c");
      // The header was sent as "Host" but is found under "host".
      EXPECT_EQ(seen[0].header("host"), "h") << "names in lower case";
    }

    struct Case {
      const char* what;
      std::string request;
      const char* status;
    };
    // Each case breaks one limit or rule: 17 KiB of header over 16 KiB; a Content-Length of 70000
    // over 65536 with no body sent, so it is refused from the headers alone; chunked encoding; a
    // repeated header; a line with no HTTP version; and a negative length.
    const Case cases[] = {
        {"headers over 16 KiB", "GET / HTTP/1.1\r\nX: " + std::string(17 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a body over 64 KiB", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"a header given twice", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"no HTTP", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      answer = co_await Exchange(server.port(), c.request);
      EXPECT_EQ(status(answer), c.status);
    }
    // Only the first, well-formed POST reached the handler.
    EXPECT_EQ(seen.size(), 1u) << "none of them reached the handler";

    // A client that never finishes its request is dropped at the deadline, without an answer.
    const auto started = std::chrono::steady_clock::now();
    // The headers never end with a blank line, so the server waits until its 300 ms deadline and
    // closes without an answer; the 5 s bound shows it did not wait much longer.
    answer = co_await Exchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\n", 1 << 20, 0ms);
    EXPECT_EQ(answer, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Stops accepting before RunToEnd's handler stops the io_context.
    server.Stop();
  });
}

TEST(Settings, ReadsServersAndPasswordsFromOutside) {
  // The first function looks up environment variables by name, the second reads a file by full
  // path; both give nullopt for anything they do not know.
  const panel::SettingsSources sources{
      [](const std::string& name) -> std::optional<std::string> {
        if (name == "ISLAND") return "from env";
        return std::nullopt;
      },
      [](const std::string& path) -> std::optional<std::string> {
        // Only the first line is taken, without its CR.
        if (path == "/etc/panel/scorched.pass") return "from file\r\nsecond line";
        return std::nullopt;
      },
  };
  // The settings file's own path is passed so that a relative password_file resolves against its
  // folder: "scorched.pass" next to /etc/panel/settings.json is /etc/panel/scorched.pass.
  const panel::Settings settings = panel::ParseSettings(
      R"({"poll_seconds": 2, "servers": [
           {"name": "island", "host": "127.0.0.1", "port": 27020, "password_env": "ISLAND"},
           {"name": "scorched", "host": "10.0.0.5", "port": 27021, "password_file": "scorched.pass"}]})",
      "/etc/panel/settings.json", sources);
  // poll_seconds of 2 becomes a duration of 2 s.
  EXPECT_EQ(settings.poll, 2s);
  ASSERT_EQ(settings.servers.size(), 2u);
  EXPECT_EQ(settings.servers[0].password, "from env");
  EXPECT_EQ(settings.servers[1].password, "from file") << "the first line, relative to the file";
  EXPECT_EQ(settings.servers[1].port, 27021);
}

TEST(Settings, EachFaultNamesTheSetting) {
  // EMPTY is set but empty, every other variable is unset, and no file can be read, so every
  // password_file fails.
  const panel::SettingsSources sources{
      [](const std::string& name) -> std::optional<std::string> {
        if (name == "EMPTY") return "";
        return std::nullopt;
      },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages are compared as prefixes, so only the start of each is fixed here. The cases also pin
  // the order of checks: an unknown key is reported before a server's missing name, and a bad
  // poll_seconds before an empty servers list. A port given as a string fails like one out of
  // range, and with neither password key the fault is named under password_env.
  const Case cases[] = {
      {"{", "not JSON: "},
      {"[]", "the settings must be a JSON object"},
      {"{}", "servers: missing"},
      {R"({"servers": []})", "servers: must be a list of 1 to 64 servers"},
      {R"({"servers": [{}], "pol_seconds": 3})", "pol_seconds: unknown setting"},
      {R"({"servers": [], "poll_seconds": 0})",
       "poll_seconds: must be a number of seconds from 1 to 3600"},
      {R"({"servers": [5]})", "servers[0]: must be an object"},
      {R"({"servers": [{"host": "h", "port": 1}]})", "servers[0].name: missing"},
      {R"({"servers": [{"name": "", "host": "h", "port": 1}]})",
       "servers[0].name: must be a non-empty string"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 70000}]})",
       "servers[0].port: must be a whole number from 1 to 65535"},
      {R"({"servers": [{"name": "a", "host": "h", "port": "27020"}]})",
       "servers[0].port: must be a whole number from 1 to 65535"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1, "password": "x"}]})",
       "servers[0].password: a password is never kept in the settings file"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1}]})",
       "servers[0].password_env: give either \"password_env\" or \"password_file\""},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1, "password_env": "NOPE"}]})",
       "servers[0].password_env: the environment variable NOPE is not set"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1, "password_env": "EMPTY"}]})",
       "servers[0].password_env: the environment variable EMPTY is empty"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1, "password_file": "p.txt"}]})",
       "servers[0].password_file: cannot read /srv/p.txt"},
      {R"({"servers": [{"name": "a", "host": "h", "port": 1, "pasword_env": "X"}]})",
       "servers[0].pasword_env: unknown setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      panel::ParseSettings(c.text, "/srv/settings.json", sources);
      // Reached only when ParseSettings accepted the text.
      ADD_FAILURE() << "taken";
    } catch (const panel::SettingsError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
  }
}

TEST(Settings, TwoServersOfOneNameAreRefused) {
  const panel::SettingsSources sources{
      [](const std::string&) -> std::optional<std::string> { return "pw"; },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
  };
  try {
    panel::ParseSettings(R"({"servers": [
        {"name": "a", "host": "h", "port": 1, "password_env": "P"},
        {"name": "a", "host": "h", "port": 2, "password_env": "P"}]})",
                         "s.json", sources);
    ADD_FAILURE() << "taken";
  } catch (const panel::SettingsError& error) {
    // The second server of that name is the one named, at index 1.
    EXPECT_STREQ(error.what(), "servers[1].name: \"a\" is the name of another server too");
  }
}

}  // namespace
