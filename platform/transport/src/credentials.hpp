#pragma once
// The user name and password a connection logs in with.

#include <mqtt/connect_options.h>

#include <optional>
#include <string>

#include "broker_address.hpp"

namespace kestrun::transport {

struct Login {
  std::string user_name;
  std::optional<std::string> password;
};

// The login of the address when it has one, else the one of KESTRUN_MQTT_USERNAME and
// KESTRUN_MQTT_PASSWORD (an empty variable counts as unset); none when neither gives a user name.
// Throws std::runtime_error when only KESTRUN_MQTT_PASSWORD is set: MQTT sends no password
// without a user name.
std::optional<Login> login_for(const BrokerAddress& address);

// Sets the login of login_for(address), if any, on `options`.
void set_login(const BrokerAddress& address, mqtt::connect_options& options);

}  // namespace kestrun::transport
