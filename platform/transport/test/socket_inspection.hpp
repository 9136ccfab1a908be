#pragma once
// What the sockets of this test process look like, found through /proc/self/fd.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdint>
#include <stdexcept>
#include <string>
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

// A TCP connection of the test's own to 127.0.0.1:`port`, as a program's other socket to the
// broker would be (it sends nothing).
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("no raw connection to port " + std::to_string(port));
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool nodelay() const {
    int value = 0;
    socklen_t size = sizeof value;
    return getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 && value != 0;
  }

 private:
  int fd_;
};

}  // namespace kestrun::transport::test
