#pragma once
// Vehicle identities and the topics they make.

#include <string>
#include <string_view>

namespace kestrun::master::detail {

// Throws std::invalid_argument naming `what` when `value` is empty or holds '/', '+', '#' or
// NUL: such a text would make another topic level or a wildcard ("+" as manufacturer would
// subscribe to every vehicle).
void check_identity(std::string_view what, const std::string& value);
bool is_valid_identity(const std::string& value);

// "<interface>/v2/<manufacturer>/<serialNumber>"
std::string topic_base(const std::string& interface_name, const std::string& manufacturer,
                       const std::string& serial_number);

}  // namespace kestrun::master::detail
