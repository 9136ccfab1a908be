#include "timestamp_seconds.hpp"

#include <algorithm>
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

// A range of nanosecond counts, computed wide: a millisecond may reach past the ends of the
// count's range.
struct Window {
  __int128 low;
  __int128 high;
  bool holds(std::int64_t count) const { return low <= count && count <= high; }
};

constexpr __int128 last_of_milli = nanos_per_milli - 1;

// The counts in the same millisecond as `count` as the JSON text shows it (rounded down).
Window shown_millisecond(std::int64_t count) {
  const __int128 shown = static_cast<__int128>(floor_div(count, nanos_per_milli)) * nanos_per_milli;
  return {shown, shown + last_of_milli};
}

// The counts in the same millisecond as `count` both as the JSON text shows it and as headers
// compare (the count divided toward zero).
Window same_millisecond(std::int64_t count) {
  const __int128 toward_zero = count / nanos_per_milli * nanos_per_milli;
  const Window compared = toward_zero > 0   ? Window{toward_zero, toward_zero + last_of_milli}
                          : toward_zero < 0 ? Window{toward_zero - last_of_milli, toward_zero}
                                            : Window{-last_of_milli, last_of_milli};
  const Window shown = shown_millisecond(count);
  return {std::max(compared.low, shown.low), std::min(compared.high, shown.high)};
}

bool reads_back_within(double seconds, const Window& window) {
  const std::optional<std::int64_t> back = count_from_seconds(seconds);
  return back && window.holds(*back);
}

double nearest_seconds(std::int64_t count) {
  // Both parts carry the count's sign (division toward zero), so a time before the epoch comes
  // out as the double nearest to it, just as a time after it does.
  const std::int64_t seconds = count / nanos_per_second;
  const std::int64_t nanos = count % nanos_per_second;
  return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

// The float nearest to `count` that reads back inside `window`, if there is one: the microsecond
// nearest to it inside the window, and the float nearest to that. Floats lie up to two
// microseconds apart near the ends of the count's range; a few steps then reach one that reads
// back inside the window, unless the window is narrower than their distance.
std::optional<double> seconds_within(std::int64_t count, const Window& window) {
  constexpr __int128 micro = nanos_per_micro;
  auto floor_micros = [](__int128 nanos) {
    return nanos >= 0 ? nanos / micro : -((-nanos + micro - 1) / micro);
  };
  const __int128 low =
      -floor_micros(-std::max<__int128>(window.low, std::numeric_limits<std::int64_t>::min()));
  const __int128 high =
      floor_micros(std::min<__int128>(window.high, std::numeric_limits<std::int64_t>::max()));
  if (low > high) return std::nullopt;
  const auto micros = static_cast<std::int64_t>(std::clamp(floor_micros(count + micro / 2), low, high));
  double seconds = static_cast<double>(micros / 1'000'000) + static_cast<double>(micros % 1'000'000) / 1e6;
  for (int step = 0; step < 8; ++step) {
    if (reads_back_within(seconds, window)) return seconds;
    const std::optional<std::int64_t> back = count_from_seconds(seconds);
    const bool too_late = back ? *back > window.high : seconds > 0.0;
    seconds = std::nextafter(seconds, too_late ? -INFINITY : INFINITY);
  }
  return std::nullopt;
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
  const double nearest = nearest_seconds(count);
  const Window same = same_millisecond(count);
  if (reads_back_within(nearest, same)) return nearest;
  if (const std::optional<double> seconds = seconds_within(count, same)) return *seconds;
  // Only a time before 1697 exactly on a millisecond gets here: the window is that one count,
  // which no float reaches. The millisecond of the text is kept then.
  return seconds_within(count, shown_millisecond(count)).value_or(nearest);
}

}  // namespace kestrun_py
