#pragma once
// The topics of one vehicle: "<interface>/v<major>/<manufacturer>/<serialNumber>/<topic>".

#include <string>
#include <string_view>

namespace kestrun::types {

// True when `level` can stand as one level of a vehicle's topics: not empty, and without '/',
// '+', '#' or NUL, which would make another level or a wildcard (a manufacturer "+" would
// address every vehicle).
bool is_topic_level(std::string_view level);

// Throws std::invalid_argument "<what> must be a non-empty text without '/', '+', '#' or NUL,
// not '<level>'" (a NUL shown as \0) unless is_topic_level(level).
void check_topic_level(std::string_view what, std::string_view level);

// "uagv/v2/acme/agv-7" for ("uagv", "2.0.0", "acme", "agv-7"): the major version is the text
// before the version's first point, without a leading "v". Every level is checked as above.
std::string topic_base(std::string_view interface_name, std::string_view version, std::string_view manufacturer,
                       std::string_view serial_number);

}  // namespace kestrun::types
