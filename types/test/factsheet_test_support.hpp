#pragma once
// Shared checks for the factsheet record tests: round trips through JSON text, the behaviour of
// records whose members are all optional, and failures with their exact exception type and text.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace factsheet_test {

using json = nlohmann::json;

enum class Thrown { type_error, out_of_range, runtime_error };

inline const char* name_of(Thrown kind) {
  switch (kind) {
    case Thrown::type_error: return "json::type_error";
    case Thrown::out_of_range: return "json::out_of_range";
    case Thrown::runtime_error: return "std::runtime_error";
  }
  return "?";
}

inline bool thrown_as(const std::exception& e, Thrown kind) {
  switch (kind) {
    case Thrown::type_error: return dynamic_cast<const json::type_error*>(&e) != nullptr;
    case Thrown::out_of_range: return dynamic_cast<const json::out_of_range*>(&e) != nullptr;
    case Thrown::runtime_error: return dynamic_cast<const std::runtime_error*>(&e) != nullptr;
  }
  return false;
}

// Runs `action` and checks that it throws an exception of `kind` whose what() is exactly `what`.
inline void expect_throws(const std::function<void()>& action, Thrown kind, std::string_view what) {
  try {
    action();
  } catch (const std::exception& e) {
    EXPECT_TRUE(thrown_as(e, kind)) << "expected " << name_of(kind) << ", got " << typeid(e).name();
    EXPECT_EQ(e.what(), what);
    return;
  }
  ADD_FAILURE() << "expected " << name_of(kind) << " \"" << what << "\", nothing was thrown";
}

// A JSON text that must fail to decode as T.
struct DecodeFailure {
  std::string input;
  Thrown kind;
  std::string what;
};

template <class T>
void expect_decode_failures(const std::vector<DecodeFailure>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const json j = json::parse(c.input);
    expect_throws([&] { (void)j.get<T>(); }, c.kind, c.what);
  }
}

// A JSON text that decodes as T and encodes to `output` (the compact, key-sorted text; empty
// when it equals the input). Decoding the output again gives an equal record.
struct RoundTrip {
  std::string input;
  std::string output;
};

template <class T>
T expect_round_trip(const RoundTrip& c) {
  SCOPED_TRACE(c.input);
  const T decoded = json::parse(c.input).get<T>();
  const json encoded = decoded;
  EXPECT_EQ(encoded.dump(), c.output.empty() ? c.input : c.output);
  const T again = encoded.get<T>();
  EXPECT_TRUE(again == decoded);
  EXPECT_FALSE(again != decoded);
  return decoded;
}

template <class T>
void expect_round_trips(const std::vector<RoundTrip>& cases) {
  for (const auto& c : cases) expect_round_trip<T>(c);
}

// A record with only optional members: nothing set encodes to null, and any value that is not
// an object (or an empty object) decodes to nothing set, without error.
template <class T>
void expect_all_optional_record() {
  const json encoded = T{};
  EXPECT_TRUE(encoded.is_null()) << encoded.dump();
  for (const char* text : {"null", "{}", "5", "-1.5", "\"text\"", "[]", "[1,2]", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(json::parse(text).get<T>() == T{});
  }
}

}  // namespace factsheet_test
