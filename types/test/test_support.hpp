#pragma once
// Helpers shared by the codec tests: the check that a call throws exactly the expected exception
// with exactly the expected text, decode/encode shorthands, tables of round trips and of decode
// failures, and the fixture files.

#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <kestrun/types/action.hpp>

namespace kestrun::types::test {

using json = nlohmann::json;

// The exception a call must throw: its exact dynamic type and its exact what().
struct Failure {
  std::type_index type;
  std::string what;
};

template <class Exception>
Failure fails(std::string what) {
  return {typeid(Exception), std::move(what)};
}

// Full texts of the JSON library's exceptions, as they reach callers.
inline Failure type_error(int id, const std::string& message) {
  return fails<json::type_error>("[json.exception.type_error." + std::to_string(id) + "] " + message);
}
inline Failure missing_key(const std::string& key) {
  return fails<json::out_of_range>("[json.exception.out_of_range.403] key '" + key + "' not found");
}
inline Failure runtime_error(const std::string& message) { return fails<std::runtime_error>(message); }

template <class Call>
void expect_failure(Call&& call, const Failure& expected) {
  try {
    std::forward<Call>(call)();
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::type_index(typeid(e)) == expected.type)
        << "threw " << typeid(e).name() << " instead of " << expected.type.name();
    EXPECT_EQ(std::string(e.what()), expected.what);
    return;
  }
  ADD_FAILURE() << "nothing thrown; expected: " << expected.what;
}

template <class T>
T decode(std::string_view text) {
  return json::parse(text).get<T>();
}

// Encodes through the JSON library's conversion, which also takes lists of records.
template <class T>
std::string encode(const T& value) {
  const json j = value;
  return j.dump();
}

// Compact form of a JSON text: keys sorted, number kinds kept (2 stays 2, 2.0 stays 2.0).
inline std::string compact(std::string_view text) { return json::parse(text).dump(); }

// A table case, traced by its name or, when it has none, by its input.
struct Case {
  Case(std::string name, std::string input) : name(std::move(name)), input(std::move(input)) {}
  const std::string& label() const { return name.empty() ? input : name; }
  std::string name;
  std::string input;
};

// A text decoded as T, encoded again (expected: `output`, or the input itself when empty) and
// decoded once more to a record equal to the first.
struct RoundTrip : Case {
  RoundTrip(std::string name, std::string input, std::string output)
      : Case(std::move(name), std::move(input)), output(std::move(output)) {}
  RoundTrip(std::string input, std::string output) : RoundTrip("", std::move(input), std::move(output)) {}
  std::string output;
};

template <class T>
void expect_round_trips(const std::vector<RoundTrip>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label());
    const T decoded = decode<T>(c.input);
    const std::string encoded = encode(decoded);
    EXPECT_EQ(encoded, compact(c.output.empty() ? c.input : c.output));
    const T again = decode<T>(encoded);
    EXPECT_TRUE(again == decoded);
    EXPECT_FALSE(again != decoded);
  }
}

// A record and the exact JSON text it encodes to (number kinds included).
template <class T>
struct RecordRoundTrip {
  std::string name;
  T value;
  std::string text;
};

// The record encodes to exactly `text`, the text decodes back to an equal record, and that
// record encodes to the same text again.
template <class T>
void expect_record_round_trips(const std::vector<RecordRoundTrip<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encoded = encode(c.value);
    EXPECT_EQ(encoded, compact(c.text));
    const T decoded = decode<T>(c.text);
    EXPECT_TRUE(decoded == c.value);
    EXPECT_FALSE(decoded != c.value);
    EXPECT_EQ(encode(decoded), encoded);
  }
}

// A text that T must refuse with exactly the given exception.
struct DecodeFailure : Case {
  DecodeFailure(std::string name, std::string input, Failure expected)
      : Case(std::move(name), std::move(input)), expected(std::move(expected)) {}
  DecodeFailure(std::string input, Failure expected)
      : DecodeFailure("", std::move(input), std::move(expected)) {}
  Failure expected;
};

template <class T>
void expect_decode_failures(const std::vector<DecodeFailure>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label());
    expect_failure([&] { (void)decode<T>(c.input); }, c.expected);
  }
}

// A record whose members are all optional: nothing set encodes to null, and any value that is
// not an object (or an empty object) decodes to nothing set, without error.
template <class T>
void expect_all_optional_record() {
  EXPECT_EQ(encode(T{}), "null");
  for (const char* text : {"null", "{}", "3", "5", "-1.5", "\"text\"", "[]", "[1,2]", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(decode<T>(text) == T{});
  }
}

inline std::string read_fixture(const std::string& name) {
  const std::string path = std::string(KESTRUN_TYPES_TEST_DATA) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixtures are stored as the encoder's output, indented by two, with a final newline.
inline std::string fixture_text(const json& j) { return j.dump(2) + "\n"; }

// A message object: the five header keys and the given keys of its own.
inline std::string message(const std::string& own_keys) {
  const std::string header_keys =
      R"("headerId": 4711, "timestamp": "2024-03-14T09:26:53.589Z", "version": "2.0.0",)"
      R"( "manufacturer": "Nordhafen Intralogistik", "serialNumber": "FL-0042")";
  return "{" + header_keys + (own_keys.empty() ? "" : ", " + own_keys) + "}";
}

// An action with the members its identity and encoding need.
inline Action make_action(std::string type, std::string id, BlockingType blocking = BlockingType::NONE) {
  Action a;
  a.action_type = std::move(type);
  a.action_id = std::move(id);
  a.blocking_type = blocking;
  return a;
}

}  // namespace kestrun::types::test
