/*
 * Binds the types library's topic rules to this namespace; topic_base fills in the library's
 * protocol version itself, so callers cannot build topics for another one.
 */
#include "identity.hpp"

#include <kestrun/types/constants.hpp>
#include <kestrun/types/topics.hpp>

namespace kestrun::master::detail {

bool is_valid_identity(const std::string& value) { return types::is_topic_level(value); }

void check_identity(std::string_view what, const std::string& value) {
  types::check_topic_level(what, value);
}

std::string topic_base(const std::string& interface_name, const std::string& manufacturer,
                       const std::string& serial_number) {
  return types::topic_base(interface_name, types::protocol_version, manufacturer, serial_number);
}

}  // namespace kestrun::master::detail
