#include "devserver/rcon_server.h"

#include <array>
#include <deque>
#include <stdexcept>

#include "devserver/rcon_packet.h"

namespace devserver {

using asio::ip::tcp;

class RconServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RconServer& server, tcp::socket socket)
      : server_(server),
        alive_(server.alive_),
        socket_(std::move(socket)),
        auth_deadline_(socket_.get_executor()),
        penalty_(socket_.get_executor()) {
    ++server_.live_connections_;
    asio::error_code ignored;
    address_ = socket_.remote_endpoint(ignored).address();
  }
  ~Connection() {
    if (*alive_) --server_.live_connections_;
  }

  void Start() {
    auth_deadline_.expires_after(server_.limits_.auth_timeout);
    auth_deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error && !self->authenticated_) self->Close();
    });
    ReadHeader();
  }

 private:
  void Close() {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auth_deadline_.cancel();
    penalty_.cancel();
  }

  void ReadHeader() {
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error || !*self->alive_) return self->Close();
                       const std::int32_t size = rcon::ReadLe32(self->header_.data());
                       // Checked before anything is allocated: a bad size closes this connection.
                       if (!rcon::ValidSize(size)) return self->Close();
                       self->payload_.resize(static_cast<std::size_t>(size));
                       self->ReadPayload();
                     });
  }

  void ReadPayload() {
    asio::async_read(socket_, asio::buffer(payload_),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error || !*self->alive_) return self->Close();
                       const auto packet = rcon::Decode(self->payload_);
                       if (!packet) return self->Close();
                       self->Handle(*packet);
                     });
  }

  void Handle(const rcon::Packet& packet) {
    switch (packet.type) {
      case rcon::kAuth:
        return Authenticate(packet);
      case rcon::kExecCommand:
        if (!authenticated_) return Send({rcon::Encode({-1, rcon::kAuthResponse, ""})});
        return Send(Run(packet));
      case rcon::kResponseValue:
        // Clients send an empty one after a command and wait for its echo to know the answer ended.
        if (!authenticated_) return Send({rcon::Encode({-1, rcon::kAuthResponse, ""})});
        return Send({rcon::Encode({packet.id, rcon::kResponseValue, ""})});
      default:
        return ReadHeader();  // unknown types are ignored, never a reason to close
    }
  }

  void Authenticate(const rcon::Packet& packet) {
    const bool success = server_.PasswordMatches(packet.body);
    const auto penalty = success ? std::chrono::milliseconds(0) : server_.PenaltyFor(address_);
    server_.RecordAuth(address_, success);
    authenticated_ = success;
    if (success) auth_deadline_.cancel();
    auto reply = rcon::Encode({success ? packet.id : -1, rcon::kAuthResponse, ""});
    if (penalty.count() == 0) return Send({std::move(reply)});
    penalty_.expires_after(penalty);
    penalty_.async_wait([self = shared_from_this(),
                         reply = std::move(reply)](const asio::error_code& error) mutable {
      if (error || !*self->alive_) return self->Close();
      self->Send({std::move(reply)});
    });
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

  // Each packet goes out with a write of its own; the next request is read when all are out.
  void Send(std::vector<std::string> packets) {
    for (auto& packet : packets) outgoing_.push_back(std::move(packet));
    WriteNext();
  }

  void WriteNext() {
    if (outgoing_.empty()) return ReadHeader();
    asio::async_write(socket_, asio::buffer(outgoing_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (error || !*self->alive_) return self->Close();
                        self->outgoing_.pop_front();
                        self->WriteNext();
                      });
  }

  RconServer& server_;
  std::shared_ptr<bool> alive_;
  tcp::socket socket_;
  asio::steady_timer auth_deadline_;
  asio::steady_timer penalty_;
  asio::ip::address address_;
  bool authenticated_ = false;
  std::array<unsigned char, 4> header_{};
  std::vector<unsigned char> payload_;
  std::deque<std::string> outgoing_;
};

RconServer::RconServer(asio::io_context& io, std::uint16_t port, std::string password,
                       Execute execute, Limits limits)
    : acceptor_(io), password_(std::move(password)), execute_(std::move(execute)), limits_(limits) {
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
}

std::uint16_t RconServer::port() const { return acceptor_.local_endpoint().port(); }

void RconServer::Accept() {
  acceptor_.async_accept([this, alive = alive_](const asio::error_code& error, tcp::socket socket) {
    if (!*alive) return;
    if (!error) {
      if (live_connections_ >= limits_.max_connections) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Connection>(*this, std::move(socket))->Start();
      }
    }
    if (acceptor_.is_open()) Accept();
  });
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

std::chrono::milliseconds RconServer::PenaltyFor(const asio::ip::address& address) {
  const auto now = std::chrono::steady_clock::now();
  auto& entry = failures_[address];
  if (now - entry.last > limits_.forget_failures_after) entry.count = 0;
  auto penalty = limits_.first_penalty;
  for (int i = 0; i < entry.count && penalty < limits_.max_penalty; ++i) penalty *= 2;
  return std::min(penalty, limits_.max_penalty);
}

void RconServer::RecordAuth(const asio::ip::address& address, bool success) {
  if (success) {
    failures_.erase(address);
    return;
  }
  auto& entry = failures_[address];
  ++entry.count;
  entry.last = std::chrono::steady_clock::now();
}

}  // namespace devserver
