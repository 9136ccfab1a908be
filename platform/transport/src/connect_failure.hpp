#pragma once
// Why a connection attempt failed, in words a plant's integrator can act on.

#include <mqtt/exception.h>

#include <chrono>
#include <string>

#include "broker_address.hpp"

namespace kestrun::transport {

// The reason of Paho's failure to connect to `address`: the broker's refusal ("not authorized",
// ...) or, for a TLS address, what went wrong with TLS (found out before `deadline`). Shows no
// password.
std::string connect_failure_text(const mqtt::exception& error, const BrokerAddress& address,
                                 std::chrono::steady_clock::time_point deadline);

}  // namespace kestrun::transport
