#include "credentials.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kestrun::transport {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<Login> login_for(const BrokerAddress& address) {
  if (address.user_name) return Login{*address.user_name, address.password};
  auto user_name = variable("KESTRUN_MQTT_USERNAME");
  auto password = variable("KESTRUN_MQTT_PASSWORD");
  if (!user_name) {
    if (password)
      throw std::runtime_error(
          "KESTRUN_MQTT_PASSWORD is set but KESTRUN_MQTT_USERNAME is not: "
          "MQTT sends no password without a user name");
    return std::nullopt;
  }
  return Login{std::move(*user_name), std::move(password)};
}

void set_login(const BrokerAddress& address, mqtt::connect_options& options) {
  const std::optional<Login> login = login_for(address);
  if (!login) return;
  options.set_user_name(login->user_name);
  if (login->password) options.set_password(*login->password);
}

}  // namespace kestrun::transport
