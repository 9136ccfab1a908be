#pragma once
// Whether a message that reached the vehicle's topics is meant for this vehicle: its header must
// name the vehicle's manufacturer and serial number and a protocol version of the vehicle's
// major version. A message that fails is refused whole, so that nothing addressed to another
// vehicle or written for another version of the protocol is ever driven.

#include <optional>
#include <string>

#include "kestrun/types/header.hpp"

namespace kestrun::client::adapter::detail {

// What is wrong with `header` for the vehicle (`manufacturer`, `serial_number`) speaking
// `version`, or nothing. Versions compare by their major, the text before the first point:
// "2.1.0" passes for "2.0.0", "9.9.9" and "1.1.0" do not.
std::optional<std::string> addressing_fault(const types::Header& header, const std::string& manufacturer,
                                            const std::string& serial_number, const std::string& version);

}  // namespace kestrun::client::adapter::detail
