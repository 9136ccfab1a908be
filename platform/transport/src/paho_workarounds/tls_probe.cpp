// The second TLS handshake that names a TLS failure (item 3 of paho_workarounds.hpp).
#include "../paho_workarounds.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace kestrun::transport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counted from the end of the handshake and cut short by the caller's deadline. Under TLS 1.3 the
// client's handshake is complete before the server has judged the client's certificate, so a
// refusal shows up only in a later read.
constexpr auto alert_wait = 300ms;  // a broker refuses a missing client certificate after the handshake

// Sole owner of a descriptor, with -1 for none. connect_tcp relies on the destructor to close each
// candidate it gives up on.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // The source is left at -1, so its destructor does not close the descriptor that now belongs
  // here.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddressesFree {
  void operator()(addrinfo* addresses) const { freeaddrinfo(addresses); }
};

// The clamp keeps a passed deadline from giving poll a negative timeout, which would wait forever:
// 20 ms late gives 0, a single look without waiting, and 90 s ahead gives 60000.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` is ready for `events`; false at the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    // The timeout is worked out anew after each interruption, so repeated signals cannot stretch
    // the wait past the deadline.
    result = ::poll(&entry, 1, milliseconds_until(deadline));
  } while (result < 0 && errno == EINTR);
  // An error or hang-up on the socket also counts as ready; callers learn which it was from
  // SO_ERROR or from the next SSL call.
  return result > 0;
}

// A non-blocking TCP connection to the first address of the host that accepts one; else no socket
// (-1) and the reason in `problem`.
Socket connect_tcp(const BrokerAddress& address, Clock::time_point deadline, std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int failed = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); failed != 0) {
    problem = "cannot resolve '" + address.host + "': " + ::gai_strerror(failed);
    return Socket();
  }
  const std::unique_ptr<addrinfo, AddressesFree> addresses(found);
  // Stands unless a candidate yields a more exact error below. It is still set when a connection
  // succeeds, so callers must test the descriptor and not this text.
  problem = "no TCP connection";
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    Socket socket(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           candidate->ai_protocol));
    if (socket.get() < 0) continue;
    if (::connect(socket.get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
      if (errno != EINPROGRESS || !ready(socket.get(), POLLOUT, deadline)) continue;
      // Writable only means that the connection attempt has ended; SO_ERROR tells how, with 0 for
      // connected.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        problem = std::string("no TCP connection: ") + std::strerror(error);
        continue;
      }
    }
    return socket;
  }
  return Socket();
}

// Takes the oldest queued error and drops the rest, so that a later failure cannot report them. An
// empty queue, as when the peer just closes, gives the fallback text.
std::string openssl_reason() {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
  return reason != nullptr ? reason : "the connection ended during the handshake";
}

bool is_ip_address(const std::string& host) {
  in_addr ignored{};
  return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

// The broker's (or our) TLS failure in words, after a failed handshake or read.
std::string handshake_failure(SSL* ssl, bool handshake_done) {
  // Looked at first because a rejected certificate also fails the handshake, and the error queue
  // then holds only a general reason, not which check failed.
  const long verification = SSL_get_verify_result(ssl);
  if (verification != X509_V_OK)
    return std::string("the broker's certificate does not verify: ") +
           X509_verify_cert_error_string(verification);
  const std::string reason = openssl_reason();
  if (!handshake_done) return "the TLS handshake failed: " + reason + " (does the port speak TLS?)";
  return "the broker ended the TLS connection: " + reason;
}

// Connects and shakes hands with `context`; then, with `wait_for_alert`, reads until the broker's
// alert or the alert wait. Returns what went wrong, or an empty text.
std::string shake_hands(SSL_CTX* context, const BrokerAddress& address, Clock::time_point deadline,
                        bool wait_for_alert) {
  // SSL_get_error also consults this thread's error queue, so an old entry could make a mere wait
  // look like a failure.
  ERR_clear_error();
  std::string problem;
  const Socket socket = connect_tcp(address, deadline, problem);
  if (socket.get() < 0) return problem;

  // Declared after the socket, so it is freed before the descriptor is closed. SSL_set_fd does not
  // take the descriptor over.
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
  if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) return "cannot set up TLS: " + openssl_reason();
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // host names only. For a name, SNI lets the broker pick its certificate, and SSL_set1_host sets
  // the name to be verified.
  if (is_ip_address(address.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), address.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), address.host.c_str());
    SSL_set1_host(ssl.get(), address.host.c_str());
  }
  // The handshake, then a read that either sees the broker's alert or nothing (it waits for our
  // CONNECT) until the alert wait or the deadline passes.
  bool handshake_done = false;
  auto wait_until = deadline;
  while (true) {
    char byte;
    // A call that could not finish is repeated unchanged once the socket is ready; the flag moves
    // from connecting to reading only after success.
    const int result = handshake_done ? SSL_read(ssl.get(), &byte, 1) : SSL_connect(ssl.get());
    if (result > 0) {
      if (handshake_done || !wait_for_alert) return {};  // for a read: data, no alert
      handshake_done = true;
      // With 2 s left the read gets 300 ms, with 100 ms left only those. It is set once, so
      // session tickets arriving meanwhile do not prolong it.
      wait_until = std::min(deadline, Clock::now() + alert_wait);
      continue;
    }
    const int error = SSL_get_error(ssl.get(), result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // Neither direction is wanted, so the connection has failed or closed and waiting would not
    // help.
    if (events == 0) return handshake_failure(ssl.get(), handshake_done);
    // Running out of time means opposite things: silence after the handshake is success, before it
    // a failure.
    if (!ready(socket.get(), events, wait_until))
      return handshake_done ? std::string() : "the TLS handshake got no answer in time";
  }
}

}  // namespace

std::string tls_handshake_problem(const BrokerAddress& address, const TlsFiles& files,
                                  Clock::time_point deadline) {
  ERR_clear_error();
  const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return "cannot set up TLS: " + openssl_reason();
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // A given CA file is used instead of the system's default certificates, not in addition to them.
  const bool trusted = files.ca_file.empty() ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                                             : SSL_CTX_load_verify_locations(
                                                   context.get(), files.ca_file.c_str(), nullptr) == 1;
  if (!trusted) return "cannot load the trusted certificates: " + openssl_reason();
  if (!files.cert_file.empty()) {
    // Without a key file, the key is expected in the certificate's own PEM file.
    const std::string& key_file = files.key_file.empty() ? files.cert_file : files.key_file;
    // The certificate goes first, since OpenSSL checks a key against the certificate already
    // loaded and refuses one that does not match.
    if (SSL_CTX_use_certificate_chain_file(context.get(), files.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      return "cannot load the client certificate: " + openssl_reason();
  }
  return shake_hands(context.get(), address, deadline, true);
}

// True only if a handshake completes in time; an unresolved host, a refused connection and a
// timeout all give false.
bool speaks_tls(const BrokerAddress& address, Clock::time_point deadline) {
  const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return false;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);  // only whether the port answers TLS
  return shake_hands(context.get(), address, deadline, false).empty();
}

}  // namespace kestrun::transport
