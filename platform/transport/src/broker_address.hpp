#pragma once
// Broker addresses as the default client accepts them.

#include <string>

namespace kestrun::transport {

// "tcp://host:port", "mqtt://host:port", "host:port" or "host" (port 1883) as Paho's server URI
// "tcp://host:port". Throws std::invalid_argument naming the address for anything else.
std::string server_uri(const std::string& broker_address);

}  // namespace kestrun::transport
