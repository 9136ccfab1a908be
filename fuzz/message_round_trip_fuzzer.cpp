// Feeds bytes as JSON text to the decoders of the six messages. Whenever a decode succeeds, the
// message is encoded, written as text (as it travels over MQTT), parsed and decoded again; the
// second decode must equal the first and encode to the same value. Header timestamps are compared
// on their own: the text keeps whole milliseconds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <kestrun/types.hpp>

namespace {

using nlohmann::json;
using kestrun::types::TimePoint;

[[noreturn]] void fail(const char* message_type, const char* what, const json& encoded) {
  std::fprintf(stderr, "%s: %s\nencoded: %s\n", message_type, what, encoded.dump().c_str());
  std::abort();
}

std::int64_t floor_millis(TimePoint t) {
  const std::int64_t n = t.time_since_epoch().count();
  return n / 1'000'000 - ((n % 1'000'000) < 0 ? 1 : 0);
}

// JSON text has no infinities: a 32-bit float member read from a number beyond the float range
// holds one and is written as null, so such messages cannot survive a trip through text.
bool has_non_finite_number(const json& j) {
  switch (j.type()) {
    case json::value_t::number_float:
      return !std::isfinite(j.get<double>());
    case json::value_t::object:
    case json::value_t::array:
      for (const auto& element : j) {
        if (has_non_finite_number(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

template <class Message>
void check(const json& input, const char* message_type) {
  Message first{};
  try {
    from_json(input, first);
  } catch (const std::exception&) {
    return;  // refusing bad input with an exception is the expected outcome
  }
  json encoded;
  try {
    to_json(encoded, first);
  } catch (const std::exception& e) {
    fail(message_type, e.what(), input);
  }
  if (has_non_finite_number(encoded)) return;
  const json reparsed = json::parse(encoded.dump());
  Message second{};
  try {
    from_json(reparsed, second);
  } catch (const std::exception& e) {
    fail(message_type, e.what(), encoded);
  }
  if (floor_millis(first.header.timestamp) != floor_millis(second.header.timestamp)) {
    fail(message_type, "timestamp changed beyond its millisecond", encoded);
  }
  Message first_at_written_time = first;
  first_at_written_time.header.timestamp = second.header.timestamp;
  if (!(first_at_written_time == second)) fail(message_type, "second decode differs", encoded);
  json again;
  to_json(again, second);
  if (again != encoded) fail(message_type, "second encode differs", again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json input = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return 0;
  check<kestrun::types::Connection>(input, "Connection");
  check<kestrun::types::InstantActions>(input, "InstantActions");
  check<kestrun::types::Order>(input, "Order");
  check<kestrun::types::Visualization>(input, "Visualization");
  check<kestrun::types::State>(input, "State");
  check<kestrun::types::Factsheet>(input, "Factsheet");
  return 0;
}
