#pragma once
// Socket options the default client wants but Paho does not set.
//
// Paho opens its sockets itself and offers no hook to set options on them. Without TCP_NODELAY,
// Nagle's algorithm holds back a small message while an earlier one awaits its acknowledgement,
// which the broker delays: a QoS 1 message then takes tens of milliseconds instead of a fraction
// of one.

#include <cstddef>
#include <string>

namespace kestrun::transport {

// Sets TCP_NODELAY on every TCP socket of this process whose peer is the broker of `server_uri`
// ("scheme://host:port"), found through /proc/self/fd. Sockets of other clients connected to the
// same broker get it too, which does them no harm. Returns how many sockets it set; 0 when the
// host cannot be resolved or /proc is not mounted. Never throws; takes no lock.
std::size_t set_tcp_nodelay_towards(const std::string& server_uri);

}  // namespace kestrun::transport
