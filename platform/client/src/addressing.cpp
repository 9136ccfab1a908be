// Whether a message's header addresses this vehicle.

#include "addressing.hpp"

#include <string_view>

namespace kestrun::client::adapter::detail {
namespace {

// Without a point, find gives npos and substr takes the whole text, so "2" and "2.1.0" both yield
// "2". The result points into `version`, which must outlive it.
std::string_view major_of(std::string_view version) { return version.substr(0, version.find('.')); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// The checks stop at the first mismatch, so a header wrong in several fields is described by one
// of them only.
std::optional<std::string> addressing_fault(const types::Header& header, const std::string& manufacturer,
                                            const std::string& serial_number, const std::string& version) {
  if (header.manufacturer != manufacturer) {
    return "its header names manufacturer " + quoted(header.manufacturer) + " instead of " +
           quoted(manufacturer);
  }
  if (header.serial_number != serial_number) {
    return "its header names serial number " + quoted(header.serial_number) + " instead of " +
           quoted(serial_number);
  }
  const std::string_view major = major_of(version);
  // Compared as text, not as a number: "02.0.0" does not pass for "2.0.0".
  if (major_of(header.version) != major) {
    return "its header names version " + quoted(header.version) + " but this vehicle speaks version " +
           std::string(major) + ".x";
  }
  return std::nullopt;
}

}  // namespace kestrun::client::adapter::detail
