#pragma once
// What the sockets of this test process look like, found through /proc/self/fd.

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <vector>

namespace kestrun::transport::test {

// For each TCP socket of the process connected to 127.0.0.1:`port`: whether TCP_NODELAY is set.
inline std::vector<bool> nodelay_of_sockets_to(int port) {
  std::vector<bool> found;
  DIR* descriptors = opendir("/proc/self/fd");
  if (!descriptors) return found;
  while (const dirent* entry = readdir(descriptors)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0) found.push_back(nodelay != 0);
  }
  closedir(descriptors);
  return found;
}

}  // namespace kestrun::transport::test
