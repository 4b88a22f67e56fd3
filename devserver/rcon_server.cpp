#include "devserver/rcon_server.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "devserver/peer_user.h"
#include "rcon/packet.h"

namespace devserver {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string SourceKey(const asio::ip::address& address,
                      const std::optional<std::string>& local_user) {
  auto v4_mapped =
      address.is_v6() && address.to_v6().is_v4_mapped()
          ? std::optional(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
          : std::nullopt;
  if (address.is_loopback() || (v4_mapped && v4_mapped->is_loopback())) {
    return local_user ? "local " + *local_user : "loopback";
  }
  return v4_mapped ? v4_mapped->to_string() : address.to_string();
}

class RconServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RconServer& server, tcp::socket socket, std::string source)
      : server_(server),
        alive_(server.alive_),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        turn_(socket_.get_executor()),
        source_(std::move(source)) {
    asio::error_code ignored;
    address_ = socket_.remote_endpoint(ignored).address();
    // Each reply goes out at once, not after the peer acknowledges the one before.
    socket_.set_option(tcp::no_delay(true), ignored);
    auth_window_start_ = last_packet_ = Clock::now();
  }

  void Start() { ReadMore(); }

  bool open() const { return socket_.is_open(); }
  bool authenticated() const { return authenticated_; }
  bool sent_nothing() const { return !received_anything_; }
  bool failed_a_login() const { return failed_logins_ > 0; }
  bool waiting_for_first_check() const { return login_ && failed_logins_ == 0; }
  const std::string& source() const { return source_; }

  void Close() {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    deadline_.cancel();
    turn_.cancel();
  }

  // The login waiting in line, at its source's turn.
  void CheckLogin() {
    if (!login_ || !open()) return;
    const rcon::Packet packet = std::move(*login_);
    login_.reset();
    auth_window_start_ = Clock::now();
    const bool success = server_.PasswordMatches(packet.body);
    auto reply = rcon::Encode({success ? packet.id : -1, rcon::kAuthResponse, ""});
    if (success) {
      authenticated_ = true;
      return Send({std::move(reply)});
    }
    ++failed_logins_;
    const auto penalty = server_.throttle_.RecordFailure(source_);
    if (server_.on_failed_login_) server_.on_failed_login_(address_.to_string());
    turn_.expires_after(penalty);
    turn_.async_wait(
        [self = shared_from_this(), reply = std::move(reply)](const asio::error_code& error) {
          if (error || !*self->alive_ || !self->open()) return self->Close();
          self->auth_window_start_ = Clock::now();
          self->Send({reply});
        });
  }

 private:
  // Waits for more bytes, with the deadline that the connection's state gives.
  void ReadMore() {
    Clock::time_point deadline = authenticated_ ? last_packet_ + server_.limits_.idle_timeout
                                                : auth_window_start_ + server_.limits_.auth_timeout;
    if (!inbox_.empty()) {
      deadline = std::min(deadline, packet_started_ + server_.limits_.packet_timeout);
    }
    ArmDeadline(deadline);
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t got) {
          self->deadline_.cancel();
          if (error || !*self->alive_ || !self->open()) return self->Close();
          self->received_anything_ = true;
          if (self->inbox_.empty()) self->packet_started_ = Clock::now();
          self->inbox_.insert(self->inbox_.end(), self->chunk_.begin(),
                              self->chunk_.begin() + static_cast<std::ptrdiff_t>(got));
          self->ProcessInbox();
        });
  }

  void ArmDeadline(Clock::time_point deadline) {
    deadline_.expires_at(deadline);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->Close();  // cancelled when the read or write completed
    });
  }

  // Handles the first complete packet received, or reads on. Bytes beyond it wait their turn.
  void ProcessInbox() {
    if (inbox_.size() < 4) return ReadMore();
    const std::int32_t size = rcon::ReadLe32(inbox_.data());
    // Checked before anything more is read: a bad size closes this connection.
    if (!rcon::ValidSize(size)) return Close();
    const auto end = inbox_.begin() + 4 + size;
    if (inbox_.size() < 4 + static_cast<std::size_t>(size)) return ReadMore();
    const auto packet = rcon::Decode(std::vector<unsigned char>(inbox_.begin() + 4, end));
    inbox_.erase(inbox_.begin(), end);
    last_packet_ = packet_started_ = Clock::now();
    if (!packet) return Close();
    Handle(*packet);
  }

  void Handle(const rcon::Packet& packet) {
    switch (packet.type) {
      case rcon::kAuth:
        // Checked in its source's line; nothing runs out while it waits there.
        login_ = packet;
        return server_.QueueLogin(shared_from_this());
      case rcon::kExecCommand:
        if (!authenticated_) return Send({rcon::Encode({-1, rcon::kAuthResponse, ""})});
        return Send(Run(packet));
      case rcon::kResponseValue:
        // Clients send an empty one after a command and wait for its echo to know the answer ended.
        if (!authenticated_) return Send({rcon::Encode({-1, rcon::kAuthResponse, ""})});
        return Send({rcon::Encode({packet.id, rcon::kResponseValue, ""})});
      default:
        return ProcessInbox();  // unknown types are ignored, never a reason to close
    }
  }

  std::vector<std::string> Run(const rcon::Packet& packet) {
    std::optional<std::vector<std::string>> replies;
    try {
      replies = server_.execute_(packet.id, packet.body);
    } catch (const std::exception& failure) {
      replies = std::vector<std::string>{std::string("error: ") + failure.what()};
    }
    if (!replies) replies = std::vector<std::string>{"unknown command"};
    if (replies->empty()) replies->emplace_back();  // a client waits for an answer
    std::vector<std::string> packets;
    for (const auto& reply : *replies) {
      for (auto& wire : rcon::EncodeResponse(packet.id, reply)) packets.push_back(std::move(wire));
    }
    return packets;
  }

  // The packets go out in one write; the next request is handled when they are out. A client that
  // does not take them within the packet timeout is closed, and one that has not logged in no
  // later than its login limit.
  void Send(std::vector<std::string> packets) {
    outgoing_.clear();
    for (const auto& packet : packets) outgoing_ += packet;
    Clock::time_point deadline = Clock::now() + server_.limits_.packet_timeout;
    if (!authenticated_) {
      deadline = std::min(deadline, auth_window_start_ + server_.limits_.auth_timeout);
    }
    ArmDeadline(deadline);
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        self->deadline_.cancel();
                        if (error || !*self->alive_ || !self->open()) return self->Close();
                        self->ProcessInbox();
                      });
  }

  RconServer& server_;
  std::shared_ptr<bool> alive_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer turn_;
  asio::ip::address address_;
  std::string source_;
  bool authenticated_ = false;
  bool received_anything_ = false;
  int failed_logins_ = 0;
  std::optional<rcon::Packet> login_;  // waiting in its source's line
  Clock::time_point auth_window_start_;
  Clock::time_point last_packet_;
  Clock::time_point packet_started_;
  std::array<unsigned char, 4096> chunk_{};
  std::vector<unsigned char> inbox_;  // at most one packet and one chunk
  std::string outgoing_;
};

RconServer::RconServer(asio::io_context& io, std::uint16_t port, std::string password,
                       Execute execute, Limits limits, OnFailedLogin on_failed_login)
    : acceptor_(io),
      password_(std::move(password)),
      execute_(std::move(execute)),
      limits_(limits),
      on_failed_login_(std::move(on_failed_login)),
      throttle_({limits.first_penalty, limits.max_penalty, limits.forget_failures_after,
                 limits.max_sources}) {
  if (password_.empty()) throw std::invalid_argument("RCON needs a password that is not empty");
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  Accept();
}

RconServer::~RconServer() {
  *alive_ = false;
  asio::error_code ignored;
  acceptor_.close(ignored);
  login_queues_.clear();
  for (auto& weak : connections_) {
    if (auto connection = weak.lock()) connection->Close();
  }
}

std::uint16_t RconServer::port() const { return acceptor_.local_endpoint().port(); }

void RconServer::Accept() {
  acceptor_.async_accept([this, alive = alive_](const asio::error_code& error, tcp::socket socket) {
    if (!*alive) return;
    if (!error) {
      asio::error_code peer_error;
      asio::error_code local_error;
      const tcp::endpoint peer = socket.remote_endpoint(peer_error);
      const tcp::endpoint local = socket.local_endpoint(local_error);
      std::optional<std::string> user;
      if (!peer_error && !local_error && peer.address().is_loopback()) {
        user = LocalUserOfPeer(peer, local);
      }
      std::string source = SourceKey(peer.address(), user);
      if (MakeRoom()) {
        auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(source));
        connections_.push_back(connection);
        connection->Start();
      } else {
        asio::error_code ignored;
        socket.close(ignored);
      }
    }
    if (acceptor_.is_open()) Accept();
  });
}

bool RconServer::MakeRoom() {
  connections_.remove_if([](const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    return connection == nullptr || !connection->open();
  });
  if (connections_.size() < limits_.max_connections) return true;
  // Logins waiting for their first check are kept, the oldest few of each source: a source that
  // fills the cap with them keeps no more than its share.
  std::map<std::string, std::size_t> kept_of_source;
  std::vector<bool> kept;
  for (const auto& weak : connections_) {
    const auto connection = weak.lock();
    kept.push_back(connection->waiting_for_first_check() &&
                   kept_of_source[connection->source()]++ < limits_.max_waiting_logins_per_source);
  }
  // The first that goes: one that has sent nothing, else the oldest that has failed a login, else
  // the oldest other one not logged in; never one logged in or kept.
  using Rule = bool (*)(const Connection&);
  const Rule rules[] = {
      [](const Connection& c) { return c.sent_nothing(); },
      [](const Connection& c) { return c.failed_a_login(); },
      [](const Connection&) { return true; },
  };
  for (const Rule rule : rules) {
    std::size_t i = 0;
    for (auto it = connections_.begin(); it != connections_.end(); ++it, ++i) {
      const auto connection = it->lock();
      if (!connection->authenticated() && !kept[i] && rule(*connection)) {
        connection->Close();
        connections_.erase(it);
        return true;
      }
    }
  }
  return false;
}

void RconServer::QueueLogin(const std::shared_ptr<Connection>& connection) {
  auto& queue = login_queues_[connection->source()];
  if (queue == nullptr) queue = std::make_unique<LoginQueue>(acceptor_.get_executor());
  queue->waiting.push_back(connection);
  ServeLogins(connection->source());
}

void RconServer::ServeLogins(const std::string& source) {
  const auto found = login_queues_.find(source);
  if (found == login_queues_.end()) return;
  LoginQueue& queue = *found->second;
  if (queue.timer_set) return;  // the next turn is awaited
  while (!queue.waiting.empty()) {
    const auto connection = queue.waiting.front();
    if (!connection->open()) {
      queue.waiting.pop_front();
      continue;
    }
    const Clock::time_point turn = throttle_.TurnOf(source);
    if (turn > Clock::now()) {
      queue.timer_set = true;
      queue.timer.expires_at(turn);
      queue.timer.async_wait([this, alive = alive_, source](const asio::error_code& error) {
        if (error || !*alive) return;
        const auto again = login_queues_.find(source);
        if (again == login_queues_.end()) return;
        again->second->timer_set = false;
        ServeLogins(source);
      });
      return;
    }
    queue.waiting.pop_front();
    connection->CheckLogin();  // a failure moves the source's turn on
  }
  login_queues_.erase(found);
}

bool RconServer::PasswordMatches(const std::string& offered) const {
  // Every byte of both is looked at, whatever matches: no prefix passes and timing tells nothing.
  unsigned difference = offered.size() == password_.size() ? 0 : 1;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    difference |= static_cast<unsigned char>(offered[i]) ^
                  static_cast<unsigned char>(password_[i % password_.size()]);
  }
  return difference == 0;
}

}  // namespace devserver
