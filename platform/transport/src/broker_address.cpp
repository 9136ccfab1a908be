#include "broker_address.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace kestrun::transport {
namespace {

constexpr std::string_view default_port = "1883";

bool valid_host(std::string_view host) {
  // A host name or an IPv4 address: no separators of the URI, no blanks or control characters.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(std::string(port)) <= 65535;
}

[[noreturn]] void reject(const std::string& address) {
  throw std::invalid_argument("invalid broker address '" + address +
                              "': expected tcp://host:port, mqtt://host:port, host:port or host");
}

}  // namespace

std::string server_uri(const std::string& broker_address) {
  std::string_view rest = broker_address;
  bool has_scheme = false;
  for (std::string_view scheme : {"tcp://", "mqtt://"}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      has_scheme = true;
      break;
    }
  }
  const auto colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  // With a scheme the port is required; a bare host gets MQTT's standard port.
  if (colon == std::string_view::npos && has_scheme) reject(broker_address);
  const std::string_view port = colon == std::string_view::npos ? default_port : rest.substr(colon + 1);
  if (!valid_host(host) || !valid_port(port)) reject(broker_address);
  return "tcp://" + std::string(host) + ":" + std::string(port);
}

}  // namespace kestrun::transport
