#pragma once
// The header that starts every VDA 5050 message, and its timestamp text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrun::types {

// A point in time as a signed 64-bit count of nanoseconds since 1970-01-01T00:00:00 UTC.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Scalar members start at zero even when a record is default-initialised (`T t;`), not only
// when it is value-initialised (`T t{};`).
struct Header {
  std::uint32_t header_id{};
  TimePoint timestamp;
  std::string version;
  std::string manufacturer;
  std::string serial_number;

  // Timestamps compare at millisecond resolution (each count divided by 10^6 toward zero).
  bool operator==(const Header& other) const;
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; digits below the millisecond are dropped (rounding toward
// the past, so points before the epoch are written correctly too).
std::string format_timestamp(TimePoint time);

// Reads a UTC timestamp text: the date and time, a point, a decimal fraction of a second of at
// least one digit, and a final "Z". Throws std::runtime_error "JSON parsing error for Header: ..."
// for any other text and for a time outside the nanosecond range.
TimePoint parse_timestamp(std::string_view text);

void to_json(nlohmann::json& j, const Header& header);
void from_json(const nlohmann::json& j, Header& header);

}  // namespace kestrun::types
