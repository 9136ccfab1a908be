#include "sender_checks.hpp"

#include <string_view>

namespace kestrun::master::detail {

namespace {

// A text from the wire as a report shows it: quoted, and cut short, so that a hostile header
// cannot make the report long.
std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 64;
  if (text.size() <= longest) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, longest)) + "...'";
}

bool is_major_version_2(std::string_view version) { return version.substr(0, version.find('.')) == "2"; }

}  // namespace

std::optional<std::string> foreign_header(const AGV& agv, const types::Header& header) {
  if (header.manufacturer != agv.get_manufacturer() || header.serial_number != agv.get_serial_number()) {
    return "its header names " + quoted(header.manufacturer) + "/" + quoted(header.serial_number) +
           ", not this vehicle";
  }
  if (!is_major_version_2(header.version)) {
    return "its header's version " + quoted(header.version) + " is not of major version 2";
  }
  return std::nullopt;
}

bool is_newer_header_id(std::uint32_t candidate, std::uint32_t last) {
  const std::uint32_t ahead = candidate - last;  // modulo 2^32
  return ahead != 0 && ahead < (std::uint32_t{1} << 31);
}

std::optional<std::string> stale_state(const VehicleBook& book, const types::Header& header) {
  if (!book.last_state_header_id || is_newer_header_id(header.header_id, *book.last_state_header_id)) {
    return std::nullopt;
  }
  return "its header id " + std::to_string(header.header_id) + " is not newer than " +
         std::to_string(*book.last_state_header_id) + ", that of the State applied last";
}

}  // namespace kestrun::master::detail
