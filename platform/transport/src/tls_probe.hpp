#pragma once
// A TLS handshake of our own with the broker, to tell why Paho's failed: Paho reports every TLS
// failure as one "TCP/TLS connect failure".

#include <chrono>
#include <string>

#include "broker_address.hpp"
#include "tls_settings.hpp"

namespace kestrun::transport {

// Connects to the address and shakes hands as the default client does (same trusted certificates,
// client certificate and host name check), waiting for an alert the broker sends after the
// handshake for a few hundred milliseconds, all before `deadline`. Returns what went wrong, such as
// "the broker's certificate does not verify: unable to get local issuer certificate", or an empty
// text when the handshake succeeds.
std::string tls_handshake_problem(const BrokerAddress& address, const TlsFiles& files,
                                  std::chrono::steady_clock::time_point deadline);

// Whether the port of the address completes a TLS handshake (without verifying anything) before
// `deadline`: for telling a plain address that points at a TLS port.
bool speaks_tls(const BrokerAddress& address, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrun::transport
