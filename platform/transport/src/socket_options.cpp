/*
 * Turns on TCP_NODELAY for sockets that another library opened, by searching the process's own
 * descriptor table. The server address is first resolved to a list of binary endpoints; then the
 * peer of each open descriptor is compared with that list, and a match gets the option. Nothing is
 * remembered between calls, so a socket opened later needs another call. A descriptor that fails
 * is skipped, while a failure to resolve the host or open the directory ends the call with 0.
 */
#include "socket_options.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrun::transport {
namespace {

// An address as getpeername reports it: family, port and address bytes.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Compares field by field because padding and other parts of a sockaddr may differ for the same
// peer. Ports and addresses are in network byte order on both sides, so they need no conversion.
// Families other than IPv4 and IPv6 never match.
bool same_endpoint(const sockaddr_storage& peer, const Endpoint& broker) {
  if (peer.ss_family != broker.address.ss_family) return false;
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& b = reinterpret_cast<const sockaddr_in&>(broker.address);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(broker.address);
    return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

// The addresses the host of "scheme://host:port" resolves to, with the port.
std::vector<Endpoint> resolve(const std::string& server_uri) {
  std::string_view rest = server_uri;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
    rest.remove_prefix(scheme_end + 3);
  // The last colon marks the port, so the colons of a bracketed IPv6 host stay with the host:
  // "[::1]:1883" splits into "[::1]" and "1883".
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string host(rest.substr(0, colon));
  const std::string port(rest.substr(colon + 1));
  // Brackets are URI syntax; getaddrinfo takes the bare "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  std::vector<Endpoint> endpoints;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint endpoint;
    std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
    endpoint.length = entry->ai_addrlen;
    endpoints.push_back(endpoint);
  }
  freeaddrinfo(found);
  return endpoints;
}

}  // namespace

std::size_t set_tcp_nodelay_towards(const std::string& server_uri) {
  const std::vector<Endpoint> broker = resolve(server_uri);
  if (broker.empty()) return 0;
  DIR* descriptors = opendir("/proc/self/fd");
  if (!descriptors) return 0;
  std::size_t set = 0;
  // The open directory has a descriptor of its own in the listing; it is no socket.
  const int own = dirfd(descriptors);
  while (const dirent* entry = readdir(descriptors)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // The entries "." and ".." are no numbers: strtol stops at their first character.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    // A descriptor closed (or reused) since it was listed makes these calls fail or set the option
    // on another socket to the broker: neither does harm.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Also fails for files, pipes and unconnected sockets, which drops them here.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    bool ours = false;
    for (const Endpoint& endpoint : broker) ours = ours || same_endpoint(peer, endpoint);
    if (!ours) continue;
    const int on = 1;
    if (setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) ++set;
  }
  closedir(descriptors);
  return set;
}

}  // namespace kestrun::transport
