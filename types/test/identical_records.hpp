#pragma once
// Whether two decoded messages are the very same record, for the checks that compare two
// decoders (the differential test and its fuzz target).

#include <exception>
#include <string>

#include <kestrun/types.hpp>

namespace kestrun::types::test {

// The record's JSON text, or the text of the exception that encoding it threw.
template <class Message>
std::string encoded(const Message& message) {
  try {
    nlohmann::json j;
    to_json(j, message);
    return j.dump();
  } catch (const std::exception& e) {
    return std::string("encode failed: ") + e.what();
  }
}

// Equal in every member, also where operator== looks at less (timestamps below the millisecond,
// a position's map id, the sign of a zero).
template <class Message>
bool identical(const Message& a, const Message& b) {
  return a == b && a.header.timestamp == b.header.timestamp && encoded(a) == encoded(b);
}

}  // namespace kestrun::types::test
