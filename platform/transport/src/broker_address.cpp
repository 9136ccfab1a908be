#include "broker_address.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace kestrun::transport {
namespace {

constexpr int plain_default_port = 1883;
constexpr int tls_default_port = 8883;

struct Scheme {
  std::string_view prefix;
  bool tls;
};
constexpr Scheme schemes[] = {{"tcp://", false}, {"mqtt://", false}, {"ssl://", true}, {"mqtts://", true}};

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

[[noreturn]] void reject(const std::string& address, std::string_view why = {}) {
  std::string text = "invalid broker address '" + masked_address(address) + "': ";
  if (!why.empty()) text += std::string(why) + "; ";
  throw std::invalid_argument(
      text +
      "expected tcp://host:port, mqtt://host:port, ssl://host[:port], "
      "mqtts://host[:port] (each with an optional user:password@), host:port or host");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" becomes "@"; nullopt for a broken escape or a NUL, which no MQTT string may hold.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    decoded += c;
  }
  return decoded;
}

}  // namespace

std::string BrokerAddress::server_uri() const {
  return std::string(tls ? "ssl://" : "tcp://") + host + ":" + std::to_string(port);
}

BrokerAddress parse_broker_address(const std::string& broker_address) {
  BrokerAddress parsed;
  std::string_view rest = broker_address;
  bool has_scheme = false;
  for (const Scheme& scheme : schemes) {
    if (rest.starts_with(scheme.prefix)) {
      rest.remove_prefix(scheme.prefix.size());
      parsed.tls = scheme.tls;
      has_scheme = true;
      break;
    }
  }
  // The last '@' ends the login, so that a password may hold an unescaped '@'.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    if (!has_scheme) reject(broker_address, "a login needs a scheme");
    const std::string_view login = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    const auto colon = login.find(':');
    auto user_name = percent_decoded(login.substr(0, colon));
    if (!user_name) reject(broker_address, "the user name holds a broken %-escape or a NUL");
    if (user_name->empty()) reject(broker_address, "the user name is empty");
    parsed.user_name = std::move(*user_name);
    if (colon != std::string_view::npos) {
      auto password = percent_decoded(login.substr(colon + 1));
      if (!password) reject(broker_address, "the password holds a broken %-escape or a NUL");
      parsed.password = std::move(*password);
    }
  }
  const auto colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  // A plain scheme names its port; a TLS scheme and a bare host have their standard one.
  if (colon == std::string_view::npos && has_scheme && !parsed.tls) reject(broker_address);
  if (!valid_host(host) || (colon != std::string_view::npos && !valid_port(port))) reject(broker_address);
  parsed.host = std::string(host);
  parsed.port =
      port.empty() ? (parsed.tls ? tls_default_port : plain_default_port) : std::stoi(std::string(port));
  return parsed;
}

std::string server_uri(const std::string& broker_address) {
  return parse_broker_address(broker_address).server_uri();
}

std::string masked_address(const std::string& broker_address) {
  // The login starts after a scheme ("letters://"), else at the beginning.
  const auto scheme_end = broker_address.find("://");
  const bool has_scheme =
      scheme_end != std::string::npos &&
      std::all_of(broker_address.begin(), broker_address.begin() + scheme_end,
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  const std::size_t start = has_scheme ? scheme_end + 3 : 0;
  const auto at = broker_address.rfind('@');
  if (at == std::string::npos || at < start) return broker_address;
  const auto colon = broker_address.find(':', start);
  if (colon == std::string::npos || colon > at) return broker_address;
  return broker_address.substr(0, colon + 1) + "***" + broker_address.substr(at);
}

}  // namespace kestrun::transport
