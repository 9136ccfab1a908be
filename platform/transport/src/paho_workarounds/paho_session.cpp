// The connection a Paho C client holds, read from its private structure (items 1 and 4 of
// paho_workarounds.hpp): TCP_NODELAY on its socket, the strict IP check of its certificate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <memory>

#include "../paho_workarounds.hpp"

namespace kestrun::transport {
namespace {

// The leading members of Paho C 1.3.11 and 1.3.12's structures (MQTTAsyncs in MQTTAsyncUtils.h,
// Clients and networkHandles in Clients.h, built with OpenSSL), as far as they are read here.
namespace paho_c_1_3_12 {

struct NetworkHandles {
  int socket;
  timeval last_sent;
  timeval last_received;
  timeval last_ping;
  SSL* ssl;
};

struct Client {
  char* client_id;
  const char* user_name;
  int password_length;
  const void* password;
  unsigned int clean_session : 1;
  unsigned int clean_start : 1;
  unsigned int connected : 1;
  unsigned int good : 1;
  unsigned int ping_outstanding : 1;
  unsigned int ping_due : 1;
  signed int connect_state : 4;
  timeval ping_due_time;
  NetworkHandles net;
};

struct AsyncClient {
  char* server_uri;
  int ssl;
  int websocket;
  Client* c;
};

// Both versions name themselves so: Debian's 1.3.12 kept the version text of 1.3.11.
bool is_this_version() {
  static const bool known = [] {
    for (const MQTTAsync_nameValue* entry = MQTTAsync_getVersionInfo(); entry && entry->name; ++entry)
      if (std::strcmp(entry->name, "Version") == 0)
        return std::strcmp(entry->value, "1.3.11") == 0 || std::strcmp(entry->value, "1.3.12") == 0;
    return false;
  }();
  return known;
}

}  // namespace paho_c_1_3_12

// Paho C++ keeps the handle in a private member. An explicit instantiation may name a private
// member, and hands the pointer to it to a friend defined here: the one standard way to read it.
template <MQTTAsync mqtt::async_client::*Member>
struct HandleMember {
  friend MQTTAsync mqtt::async_client::*handle_member() { return Member; }
};
template struct HandleMember<&mqtt::async_client::cli_>;
MQTTAsync mqtt::async_client::*handle_member();

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

MQTTAsync c_handle_of(const mqtt::async_client& client) { return client.*handle_member(); }

std::optional<PahoSession> paho_session(MQTTAsync handle, const std::string& client_id,
                                        const std::string& server_uri) {
  using namespace paho_c_1_3_12;
  if (handle == nullptr || !is_this_version()) return std::nullopt;
  const auto* async = static_cast<const AsyncClient*>(handle);
  // Paho keeps the URI without its scheme.
  const auto scheme_end = server_uri.find("://");
  const std::string host_and_port = scheme_end == std::string::npos ? server_uri : server_uri.substr(scheme_end + 3);
  if (async->server_uri == nullptr || host_and_port != async->server_uri || async->c == nullptr ||
      async->c->client_id == nullptr || client_id != async->c->client_id)
    return std::nullopt;
  const NetworkHandles& net = async->c->net;
  if (net.socket < 0) return std::nullopt;
  PahoSession session;
  session.socket = net.socket;
  // An SSL of another socket would not be this connection's (nor, then, this layout).
  if (net.ssl != nullptr && SSL_get_fd(net.ssl) == net.socket) session.tls = net.ssl;
  return session;
}

bool set_tcp_nodelay(const PahoSession& session) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(session.socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage own{};
  length = sizeof own;
  if (getsockname(session.socket, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      (own.ss_family != AF_INET && own.ss_family != AF_INET6))
    return false;
  const int on = 1;
  return setsockopt(session.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

std::string certificate_problem(const PahoSession& session, const BrokerAddress& address) {
  std::string host = address.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char ignored[sizeof(in6_addr)];
  const bool ip_address = inet_pton(AF_INET, host.c_str(), ignored) == 1 || inet_pton(AF_INET6, host.c_str(), ignored) == 1;
  if (!address.tls || !ip_address) return {};
  if (session.tls == nullptr) return "the TLS session of the connection could not be checked";
  const std::unique_ptr<X509, X509Free> certificate(SSL_get1_peer_certificate(static_cast<SSL*>(session.tls)));
  if (!certificate) return "the broker showed no certificate";
  // X509_check_ip_asc looks only at subjectAltName IP entries, never at the Common Name.
  if (X509_check_ip_asc(certificate.get(), host.c_str(), 0) == 1) return {};
  return std::string("the broker's certificate does not verify: ") +
         X509_verify_cert_error_string(X509_V_ERR_IP_ADDRESS_MISMATCH);
}

}  // namespace kestrun::transport
