#include "kestrun/testing/broker.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrun::testing {
namespace {

constexpr const char* mosquitto_path = "/usr/sbin/mosquitto";
constexpr auto start_timeout = std::chrono::seconds(5);
constexpr auto stop_timeout = std::chrono::seconds(5);
constexpr int port_attempts = 5;  // another program may take the port between choosing and binding it

// Closes a file descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port() {
  Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) throw system_error("socket");
  sockaddr_in address = loopback(0);
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw system_error("bind 127.0.0.1:0");
  socklen_t length = sizeof address;
  if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw system_error("getsockname");
  return ntohs(address.sin_port);
}

// Whether an MQTT broker answers on `port`: an MQTT 3.1.1 CONNECT (empty client id, clean session)
// must get a CONNACK that accepts it. A mere TCP listener, such as another program that took the
// port, does not answer.
bool answers_mqtt(int port) {
  Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  const timeval limit{0, 500000};
  ::setsockopt(probe.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(probe.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = loopback(port);
  if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  const unsigned char connect[] = {0x10, 12, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 10, 0, 0};
  if (::send(probe.get(), connect, sizeof connect, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof connect))
    return false;
  unsigned char answer[4] = {};
  std::size_t received = 0;
  while (received < sizeof answer) {
    const ssize_t got = ::recv(probe.get(), answer + received, sizeof answer - received, 0);
    if (got <= 0) return false;
    received += static_cast<std::size_t>(got);
  }
  const unsigned char disconnect[] = {0xE0, 0};
  ::send(probe.get(), disconnect, sizeof disconnect, MSG_NOSIGNAL);
  return answer[0] == 0x20 && answer[1] == 2 && answer[3] == 0;
}

// Reaps `pid` if it has ended; true when it has.
bool reaped(pid_t pid) {
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

// Waits up to `timeout` for `pid` to end; true when it did.
bool ended_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

Broker::Broker(std::string extra_configuration) : extra_configuration_(std::move(extra_configuration)) {
  char folder_template[] = "/tmp/kestrun-broker-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) throw system_error("mkdtemp");
  // mosquitto reads its configuration before it drops from root to its own user, and writes its log
  // to the descriptor we hand it, so the folder stays private.
  folder_ = folder_template;
  config_path_ = folder_ + "/mosquitto.conf";
  log_path_ = folder_ + "/mosquitto.log";
  try {
    for (int attempt = 0; attempt < port_attempts; ++attempt) {
      const int port = free_port();
      if (start(port)) {
        port_ = port;
        address_ = "tcp://127.0.0.1:" + std::to_string(port);
        return;
      }
      if (log().find("Address already in use") == std::string::npos)
        throw std::runtime_error("mosquitto did not start: " + log());
    }
    throw std::runtime_error("mosquitto found no free port: " + log());
  } catch (...) {
    stop();
    std::filesystem::remove_all(folder_);
    throw;
  }
}

Broker::~Broker() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void Broker::restart() {
  stop();
  if (!start(port_)) throw std::runtime_error("mosquitto did not come back on its port: " + log());
}

void Broker::stop() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a frozen broker handles SIGTERM only once it runs again
  if (!ended_within(pid, stop_timeout)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

void Broker::kill() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void Broker::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Broker::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string Broker::log() const {
  std::ifstream file(log_path_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Broker::start(int port) {
  {
    std::ofstream config(config_path_, std::ios::trunc);
    config << "listener " << port << " 127.0.0.1\n"
           << "allow_anonymous true\n"
           << "persistence false\n"
           // Without it, mosquitto holds a small message back until the previous one is acknowledged,
           // which the receiver may delay by tens of milliseconds (Nagle's algorithm).
           << "set_tcp_nodelay true\n"
           << "log_dest stdout\n"
           << extra_configuration_;
    if (!config) throw std::runtime_error("cannot write " + config_path_);
  }
  Descriptor log(::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (log.get() < 0) throw system_error("open " + log_path_);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log.get(), STDERR_FILENO);
  const char* arguments[] = {mosquitto_path, "-c", config_path_.c_str(), nullptr};
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, mosquitto_path, &actions, nullptr, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    throw system_error(std::string("posix_spawn ") + mosquitto_path);
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + start_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reaped(pid_)) {
      pid_ = -1;
      return false;
    }
    if (answers_mqtt(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop();
  throw std::runtime_error("mosquitto did not accept connections on port " + std::to_string(port) +
                           " within 5 s: " + this->log());
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const bool holds = condition();
    if (holds || std::chrono::steady_clock::now() >= deadline) return holds;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kestrun::testing
