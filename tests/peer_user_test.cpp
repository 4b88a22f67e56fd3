// Who owns the other end of a loopback connection, from the system's socket table: the source that
// the RCON listener's slow-down counts a local user's wrong passwords against.

#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "devserver/peer_user.h"
#include "devserver/rcon_server.h"

namespace {

using asio::ip::tcp;

// Connects to a loopback listener from `client_address`, the client's socket made as user `uid`
// when given (the test must run as root for that); returns what the listener's side finds.
std::optional<std::string> OwnerSeenByListener(const char* client_address,
                                               std::optional<uid_t> uid = std::nullopt) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  if (uid) {
    EXPECT_EQ(seteuid(*uid), 0);
  }
  client.open(tcp::v4());  // the socket belongs to whoever makes it
  if (uid) {
    EXPECT_EQ(seteuid(0), 0);
  }
  client.bind(tcp::endpoint(asio::ip::make_address(client_address), 0));
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  return devserver::LocalUserOfPeer(accepted.remote_endpoint(), accepted.local_endpoint());
}

TEST(PeerUser, IsTheUserThatMadeTheClientsSocket) {
  const std::string me = "uid " + std::to_string(geteuid());
  EXPECT_EQ(OwnerSeenByListener("127.0.0.1"), me);
  EXPECT_EQ(OwnerSeenByListener("127.0.0.9"), me) << "any loopback address, the same user";
  if (geteuid() != 0) GTEST_SKIP() << "another user's socket needs root to make";
  EXPECT_EQ(OwnerSeenByListener("127.0.0.1", 65534), "uid 65534");
}

TEST(PeerUser, LoopbackSourcesAreUsersAndOthersAreAddresses) {
  const auto address = [](const char* text) { return asio::ip::make_address(text); };
  EXPECT_EQ(devserver::SourceKey(address("127.0.0.5"), "uid 1000"), "local uid 1000");
  EXPECT_EQ(devserver::SourceKey(address("::1"), "uid 1000"), "local uid 1000");
  EXPECT_EQ(devserver::SourceKey(address("::ffff:127.0.0.2"), "uid 7"), "local uid 7");
  EXPECT_EQ(devserver::SourceKey(address("127.0.0.5")), "loopback") << "owner unknown";
  EXPECT_EQ(devserver::SourceKey(address("192.0.2.4"), "uid 1000"), "192.0.2.4");
  EXPECT_EQ(devserver::SourceKey(address("::ffff:192.0.2.4")), "192.0.2.4");
}

}  // namespace
