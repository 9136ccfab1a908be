#pragma once
// What the default client does around the behaviour of the Paho it is built with: Paho C 1.3.12
// (it calls itself 1.3.11) under Paho C++ 1.2.0, as Debian 12 ships them. Each item works around
// one behaviour; a Paho without it can drop that item here and nothing else changes.
//
// 1. TCP_NODELAY (set_tcp_nodelay). Paho opens its sockets itself, without TCP_NODELAY, and offers
//    no hook to set options on them. Nagle's algorithm then holds back a small message while an
//    earlier one awaits its acknowledgement, which the broker delays: a QoS 1 message takes tens
//    of milliseconds instead of a fraction of one. The option is set on the client's own socket,
//    read from Paho C's client structure (PahoSession below).
// 2. The poll waker (wake_paho_receiver, wait_waking_paho). Paho's one receive thread per process
//    polls the sockets of every client with a list it refreshes only when a poll returns, and with
//    nothing to read a poll lasts a second: a socket opened meanwhile (a client connecting) waits
//    for it, so its CONNECT goes out and its CONNACK is read up to a second late. The waker is one
//    more Paho client, connected to a listener of its own on the loopback interface that answers
//    its CONNECT and then only sends it PINGRESP packets (read and ignored, its keep-alive being
//    off); each makes the poll return, and the next one sees the new socket.
// 3. Naming a TLS failure (tls_handshake_problem, speaks_tls). Paho reports every TLS failure as
//    one "TCP/TLS connect failure": after a failed connect a handshake of our own tells why.
// 4. The strict IP address check (certificate_problem). For a broker given by IP address, Paho's
//    host check falls back to the certificate's Common Name, and offers no way to change its
//    flags or reach its TLS context before the handshake; the certificate of Paho's own session
//    is checked after it, matching the address only against subjectAltName IP entries.
//
// Items 1 and 4 read Paho C's private client structure through the handle of Paho C++'s client.
// They do so only for the layout they know (checked by Paho's version text and by the client
// id and server URI read back), and otherwise do nothing.

#include <MQTTAsync.h>
#include <mqtt/async_client.h>
#include <mqtt/token.h>

#include <chrono>
#include <optional>
#include <string>

#include "broker_address.hpp"
#include "tls_settings.hpp"

namespace kestrun::transport {

// Paho C's handle inside a Paho C++ client.
MQTTAsync c_handle_of(const mqtt::async_client& client);

// The connection of one Paho C client, as Paho holds it.
struct PahoSession {
  int socket = -1;
  void* tls = nullptr;  // OpenSSL's SSL of a TLS connection, else null
};

// The current connection of the Paho C client `handle`, whose id and server URI (as given to
// Paho when it was made) are given as a check of the layout; none when Paho's layout is not the one known, or it has no socket. Call it
// on a thread of Paho's while its lock is held (a connected callback), or while nothing else
// connects or disconnects that client. Never throws.
std::optional<PahoSession> paho_session(MQTTAsync handle, const std::string& client_id,
                                        const std::string& server_uri);

// Sets TCP_NODELAY on the session's socket, if it is a TCP socket; true when set. Never throws.
bool set_tcp_nodelay(const PahoSession& session);

// For a TLS session with a broker given by IP address: what is wrong with the broker's
// certificate by the strict rule (the address in a subjectAltName IP entry; the Common Name is
// never looked at), as "the broker's certificate does not verify: IP address mismatch"; else an
// empty text. Never throws.
std::string certificate_problem(const PahoSession& session, const BrokerAddress& address);

// Makes Paho's receive thread poll again soon. The first call sets the waker up, which takes
// a fraction of a second once; should that fail, every call does nothing (connects are then just
// slower). Thread-safe; never throws; does not wait for Paho's threads after the first call.
void wake_paho_receiver();

// Waits until `token` completes or `deadline` passes, waking the receive thread now and then
// (after 1, 2, 4, ... up to 64 ms): true when it completed; throws what the token throws.
bool wait_waking_paho(mqtt::token& token, std::chrono::steady_clock::time_point deadline);

// Connects to the address and shakes hands as the default client does (same trusted certificates,
// client certificate and host name check, the strict rule for an IP address), waiting for an
// alert the broker sends after the handshake for a few hundred milliseconds, all before
// `deadline`. Returns what went wrong, such as "the broker's certificate does not verify: unable
// to get local issuer certificate", or an empty text when the handshake succeeds.
std::string tls_handshake_problem(const BrokerAddress& address, const TlsFiles& files,
                                  std::chrono::steady_clock::time_point deadline);

// Whether the port of the address completes a TLS handshake (without verifying anything) before
// `deadline`: for telling a plain address that points at a TLS port.
bool speaks_tls(const BrokerAddress& address, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrun::transport
