/*
 * Converts the header shared by the messages, compares headers, and reads header keys that stand
 * directly in an enclosing record's object.
 */
#include "kestrun/types/header.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Read in this order; every key is required.
constexpr auto header_fields = std::make_tuple(
    field("headerId", &Header::header_id), field("timestamp", &Header::timestamp),
    field("version", &Header::version), field("manufacturer", &Header::manufacturer),
    field("serialNumber", &Header::serial_number));
// An enclosing record reserves header_key_count seen flags without knowing this table. A sixth key
// here would use flag 5, which in a Connection belongs to connectionState.
static_assert(std::tuple_size_v<decltype(header_fields)> == codec::header_key_count);
}  // namespace

bool Header::operator==(const Header& other) const {
  // Whole milliseconds by truncating division: 1'000'000 and 1'999'999 ticks compare equal,
  // 2'000'000 differs from both.
  const auto millis = [](TimePoint t) { return t.time_since_epoch().count() / 1'000'000; };
  return header_id == other.header_id && millis(timestamp) == millis(other.timestamp) &&
         version == other.version && manufacturer == other.manufacturer &&
         serial_number == other.serial_number;
}

void to_json(nlohmann::json& j, const Header& header) {
  // The header starts every message encoding and replaces whatever the value held.
  nlohmann::json object = nlohmann::json::object();
  // These keys are written by hand, not from header_fields, so a key added to the table has to be
  // added here too.
  object["headerId"] = static_cast<std::uint64_t>(header.header_id);
  object["timestamp"] = format_timestamp(header.timestamp);
  object["version"] = header.version;
  object["manufacturer"] = header.manufacturer;
  object["serialNumber"] = header.serial_number;
  j = std::move(object);
}

void from_json(const nlohmann::json& j, Header& header) { codec::decode(j, header, header_fields); }

bool codec::read_header_member(TokenReader& in, std::string_view key, Header& header, std::span<bool> seen) {
  return read_member(in, key, header, header_fields, seen);
}

}  // namespace kestrun::types
