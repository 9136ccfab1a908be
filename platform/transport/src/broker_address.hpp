#pragma once
// Broker addresses as the default client accepts them.
//
//   tcp://host:port, mqtt://host:port        plain TCP
//   ssl://host[:port], mqtts://host[:port]   TLS, port 8883 unless given
//   host:port, host                          plain TCP, port 1883 unless given
//
// A scheme may carry a login: "mqtts://user:password@host:8883", both parts percent-decoded. The
// password never appears in a text this file makes: masked_address() shows it as "***".

#include <optional>
#include <string>

namespace kestrun::transport {

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 0;
  std::optional<std::string> user_name;  // decoded; set whenever the address has a login
  std::optional<std::string> password;   // decoded; only with a user name

  // Paho's server URI: "tcp://host:port" or "ssl://host:port", never with the login.
  std::string server_uri() const;
};

// Throws std::invalid_argument naming the (masked) address for anything but the forms above.
BrokerAddress parse_broker_address(const std::string& broker_address);

// parse_broker_address(broker_address).server_uri().
std::string server_uri(const std::string& broker_address);

// The address with the password of its login, if any, replaced by "***"; for any text, valid or
// not, so that an error about a malformed address shows no password either.
std::string masked_address(const std::string& broker_address);

}  // namespace kestrun::transport
