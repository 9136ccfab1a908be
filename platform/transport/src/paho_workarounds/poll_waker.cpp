// The poll waker (item 2 of paho_workarounds.hpp).
#include "../paho_workarounds.hpp"

#include <MQTTAsync.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kestrun::transport {
namespace {

constexpr int setup_timeout_ms = 5000;

// Waits until `fd` is ready for `events` or the deadline passes.
bool await(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool read_exactly(int fd, unsigned char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!await(fd, POLLIN, deadline)) return false;
    const ssize_t got = recv(fd, buffer + done, size - done, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads Paho's CONNECT packet and discards it; false for anything else.
bool read_connect(int fd, std::chrono::steady_clock::time_point deadline) {
  unsigned char byte = 0;
  if (!read_exactly(fd, &byte, 1, deadline) || byte != 0x10) return false;  // CONNECT
  std::uint32_t remaining = 0;
  for (int shift = 0; shift <= 21; shift += 7) {
    if (!read_exactly(fd, &byte, 1, deadline)) return false;
    remaining |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  unsigned char discard[256];
  while (remaining > 0) {
    const std::size_t chunk = remaining < sizeof discard ? remaining : sizeof discard;
    if (!read_exactly(fd, discard, chunk, deadline)) return false;
    remaining -= static_cast<std::uint32_t>(chunk);
  }
  return true;
}

class Waker {
 public:
  // The listener's end of the waker's connection, or -1 if it could not be set up.
  int start() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_timeout_ms);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    int far_end = -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      const std::string uri = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
      const std::string id = "kestrun-waker-" + std::to_string(getpid());
      // Kept for the life of the process (reachable through this object), like Paho's own threads.
      if (MQTTAsync_create(&client_, uri.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) ==
          MQTTASYNC_SUCCESS) {
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.keepAliveInterval = 0;  // no pings: the far end never reads again
        options.cleansession = 1;
        options.connectTimeout = setup_timeout_ms / 1000;
        if (MQTTAsync_connect(client_, &options) == MQTTASYNC_SUCCESS && await(listener, POLLIN, deadline)) {
          far_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          static const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
          if (far_end >= 0 && !(read_connect(far_end, deadline) &&
                                send(far_end, connack, sizeof connack, MSG_NOSIGNAL) == sizeof connack)) {
            close(far_end);
            far_end = -1;
          }
        }
      }
    }
    close(listener);
    if (far_end >= 0) {
      // Paho's end must be in this process: anything else that connected first is no waker.
      paho_end_ = find_peer_of(far_end);
      if (paho_end_ < 0) {
        close(far_end);
        far_end = -1;
      }
    }
    return far_end;
  }

  // The descriptor in this process whose peer is `far_end`: Paho's socket of the waker.
  static int find_peer_of(int far_end) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (getsockname(far_end, reinterpret_cast<sockaddr*>(&own), &length) != 0) return -1;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return -1;
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
      const int fd = std::atoi(entry->d_name);
      sockaddr_in peer{};
      length = sizeof peer;
      if (fd != far_end && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          peer.sin_family == AF_INET && peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr)
        found = fd;
    }
    closedir(descriptors);
    return found;
  }

  // Whether Paho has yet to read a wake sent earlier: a second one would only cost it a cycle.
  bool wake_pending() const {
    int unread = 0;
    return paho_end_ >= 0 && ioctl(paho_end_, FIONREAD, &unread) == 0 && unread > 0;
  }

  void wake() {
    std::call_once(started_, [this] { far_end_ = start(); });
    if (far_end_ < 0 || wake_pending()) return;
    static const unsigned char pingresp[] = {0xd0, 0x00};
    // A full buffer means Paho has plenty to read already.
    (void)send(far_end_, pingresp, sizeof pingresp, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  std::once_flag started_;
  int far_end_ = -1;
  int paho_end_ = -1;
  MQTTAsync client_ = nullptr;
};

}  // namespace

bool wait_waking_paho(mqtt::token& token, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    // Paho takes up the new socket in two steps (the CONNECT once it is connected, the CONNACK
    // once it is in the polled list), each needing a poll to return: hence more than one wake.
    wake_paho_receiver();
    const auto now = std::chrono::steady_clock::now();
    if (token.wait_until(std::min(now + pause, deadline))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause = std::min(pause * 2, std::chrono::milliseconds(64));
  }
}

void wake_paho_receiver() {
  // Never destroyed: Paho's receive thread may poll its socket until the process ends.
  static Waker* const waker = new Waker;
  waker->wake();
}

}  // namespace kestrun::transport
