#include "kestrun/types/header.hpp"

#include "codec.hpp"

namespace kestrun::types {

bool Header::operator==(const Header& other) const {
  const auto millis = [](TimePoint t) { return t.time_since_epoch().count() / 1'000'000; };
  return header_id == other.header_id && millis(timestamp) == millis(other.timestamp) &&
         version == other.version && manufacturer == other.manufacturer &&
         serial_number == other.serial_number;
}

void to_json(nlohmann::json& j, const Header& header) {
  // The header starts every message encoding and replaces whatever the value held.
  nlohmann::json object = nlohmann::json::object();
  object["headerId"] = static_cast<std::uint64_t>(header.header_id);
  object["timestamp"] = format_timestamp(header.timestamp);
  object["version"] = header.version;
  object["manufacturer"] = header.manufacturer;
  object["serialNumber"] = header.serial_number;
  j = std::move(object);
}

void from_json(const nlohmann::json& j, Header& header) {
  codec::read_value(j.at("headerId"), header.header_id);
  const auto& timestamp = j.at("timestamp");
  if (!timestamp.is_string()) codec::throw_type_error("string", timestamp);
  header.timestamp = parse_timestamp(timestamp.get_ref<const std::string&>());
  codec::read_value(j.at("version"), header.version);
  codec::read_value(j.at("manufacturer"), header.manufacturer);
  codec::read_value(j.at("serialNumber"), header.serial_number);
}

}  // namespace kestrun::types
