#pragma once
// Who is on the other end of a connection from this machine: the local user that owns the peer's
// socket, as the system's socket table says (on Linux /proc/net/tcp, on Windows the owning
// process's user).

#include <optional>
#include <string>

#include <asio.hpp>

namespace devserver {

// "uid 1000" (Linux) or "user S-1-5-21-..." (Windows) for the socket at `peer` connected to
// `local` on this machine; nothing when the table has no such socket (it closed meanwhile, or it
// lives in another network namespace) or cannot be read.
std::optional<std::string> LocalUserOfPeer(const asio::ip::tcp::endpoint& peer,
                                           const asio::ip::tcp::endpoint& local);

}  // namespace devserver
