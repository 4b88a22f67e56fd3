/*
 * Finds which local user owns the client end of a loopback IPv4 connection by looking that socket
 * up in the system's TCP table. A row matches when its local endpoint is the peer and its remote
 * endpoint is our side. On Windows the matching row gives a process id, whose token gives a SID
 * string; elsewhere /proc/net/tcp gives the uid directly. A lookup that fails at any step yields
 * nothing rather than an error.
 */
#include "devserver/peer_user.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <vector>
#else
#include <fstream>
#endif

namespace devserver {
namespace {

#if !defined(_WIN32)
// An IPv4 endpoint as /proc/net/tcp writes it: the address's four bytes, as stored, read as one
// native word in hex, then the port.
std::string TableForm(const asio::ip::tcp::endpoint& endpoint) {
  const auto bytes = endpoint.address().to_v4().to_bytes();
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", word, endpoint.port());
  return text;
}
#endif

}  // namespace

std::optional<std::string> LocalUserOfPeer(const asio::ip::tcp::endpoint& peer,
                                           const asio::ip::tcp::endpoint& local) {
  // Both tables read below hold IPv4 rows only, so an IPv6 endpoint could never match.
  if (!peer.address().is_v4() || !local.address().is_v4()) return std::nullopt;
#if defined(_WIN32)
  // The connections' table with their processes, then the process's user.
  ULONG size = 0;
  // The first call only learns the size. If the table grows before the second call, that call
  // fails and nothing is returned.
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_CONNECTIONS, 0) != NO_ERROR) {
    return std::nullopt;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  const auto wire = [](const asio::ip::tcp::endpoint& endpoint) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    DWORD address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    // Rows hold ports in network byte order in a DWORD's low 16 bits, hence htons here and the
    // 0xFFFF mask below.
    return std::pair<DWORD, DWORD>(address, htons(endpoint.port()));
  };
  const auto [peer_address, peer_port] = wire(peer);
  const auto [local_address, local_port] = wire(local);
  DWORD pid = 0;
  for (DWORD i = 0; i < table->dwNumEntries && pid == 0; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr == peer_address && (row.dwLocalPort & 0xFFFF) == peer_port &&
        row.dwRemoteAddr == local_address && (row.dwRemotePort & 0xFFFF) == local_port) {
      pid = row.dwOwningPid;
    }
  }
  if (pid == 0) return std::nullopt;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  HANDLE token = nullptr;
  const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token) != 0;
  // The process handle is only needed to open the token, so it is closed at once. The token is
  // closed before returning.
  CloseHandle(process);
  if (!opened) return std::nullopt;
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  std::optional<std::string> name;
  char* sid = nullptr;
  if (needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    name = std::string("user ") + sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return name;
#else
  // Each line: slot, local address, remote address, state, queues, timers, retransmits, uid, ...
  // The peer's socket has the peer's endpoint as its local one.
  const std::string want_local = TableForm(peer);
  const std::string want_remote = TableForm(local);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    char slot[16], local_text[64], remote_text[64], state[8], queues[40], timers[40],
        retransmits[16];
    unsigned long uid = 0;
    // The widths keep each field inside its buffer; a line that yields fewer than eight fields is
    // skipped.
    if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lu", slot, local_text,
                    remote_text, state, queues, timers, retransmits, &uid) != 8) {
      continue;
    }
    if (want_local == local_text && want_remote == remote_text) return "uid " + std::to_string(uid);
  }
  return std::nullopt;
#endif
}

}  // namespace devserver
