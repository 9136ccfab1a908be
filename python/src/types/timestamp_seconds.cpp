#include "timestamp_seconds.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace kestrun_py {

namespace {

using kestrun::types::TimePoint;

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t nanos_per_milli = 1'000'000;
constexpr std::int64_t nanos_per_micro = 1'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

// The nanosecond count a float of seconds stands for, or nothing beyond the count's range.
std::optional<std::int64_t> count_from_seconds(double seconds) {
  double whole = 0.0;
  double micros = std::nearbyint(std::modf(seconds, &whole) * 1e6);  // half to even
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1.0;
  } else if (micros < 0.0) {
    micros += 1e6;
    whole -= 1.0;
  }
  // |whole| below 2^62 converts exactly; the product then needs an overflow check only.
  if (!(std::fabs(whole) < 0x1p62)) return std::nullopt;
  const __int128 count = static_cast<__int128>(static_cast<std::int64_t>(whole)) * nanos_per_second +
                         static_cast<std::int64_t>(micros) * nanos_per_micro;
  if (count > std::numeric_limits<std::int64_t>::max() || count < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(count);
}

// The same millisecond both as headers compare (the count divided toward zero) and as the JSON
// text shows it (rounded down).
bool same_millisecond(std::int64_t a, std::int64_t b) {
  return a / nanos_per_milli == b / nanos_per_milli &&
         floor_div(a, nanos_per_milli) == floor_div(b, nanos_per_milli);
}

double nearest_seconds(std::int64_t count) {
  // Both parts carry the count's sign (division toward zero), so a time before the epoch comes
  // out as the double nearest to it, just as a time after it does.
  const std::int64_t seconds = count / nanos_per_second;
  const std::int64_t nanos = count % nanos_per_second;
  return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

}  // namespace

TimePoint time_point_from_seconds(double seconds) {
  if (std::isnan(seconds)) throw std::domain_error("Invalid value NaN (not a number)");
  const std::optional<std::int64_t> count = count_from_seconds(seconds);
  if (!count) throw std::overflow_error("timestamp out of range");
  const TimePoint time{std::chrono::nanoseconds(*count)};
  // The text is written rounded down to the millisecond; the earliest times of the count's range
  // would be written as a time before it, which does not read back.
  try {
    kestrun::types::parse_timestamp(kestrun::types::format_timestamp(time));
  } catch (const std::runtime_error&) {
    throw std::overflow_error("timestamp out of range");
  }
  return time;
}

double seconds_since_epoch(TimePoint time) {
  const std::int64_t count = time.time_since_epoch().count();
  double seconds = nearest_seconds(count);
  // Within the count's range floats are at most two microseconds apart, so a few steps reach
  // the millisecond when rounding to the microsecond crossed into the next or previous one (or
  // out of the range, at its ends).
  for (int step = 0; step < 64; ++step) {
    const std::optional<std::int64_t> back = count_from_seconds(seconds);
    if (back && same_millisecond(*back, count)) return seconds;
    const bool too_late = back ? *back > count : seconds > 0.0;
    seconds = std::nextafter(seconds, too_late ? -INFINITY : INFINITY);
  }
  return nearest_seconds(count);
}

}  // namespace kestrun_py
