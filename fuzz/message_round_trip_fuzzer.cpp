// Feeds bytes as JSON text to the decoders of the six messages. Whenever a decode succeeds, the
// message is encoded and decoded again; the second decode must equal the first and encode to the
// same text. Header timestamps are compared on their own: the text keeps whole milliseconds.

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
  Message second{};
  try {
    from_json(encoded, second);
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
