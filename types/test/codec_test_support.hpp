#pragma once
// Shared helpers of the codec tests: decode/encode shorthands, fixture loading and the check
// that a call throws exactly the expected exception with exactly the expected text.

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

namespace kestrun::types::testing {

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

// Encodes into a fully constructed value: the JSON library's converting constructor does not
// free what a throwing encoder already wrote.
template <class T>
std::string encode(const T& value) {
  json j;
  to_json(j, value);
  return j.dump();
}

// Compact form of a JSON text: keys sorted, number kinds kept (2 stays 2, 2.0 stays 2.0).
inline std::string compact(std::string_view text) { return json::parse(text).dump(); }

// A text decoded as T, encoded again (expected: `output`, or the input itself when empty) and
// decoded once more to a record equal to the first.
struct RoundTrip {
  std::string name;
  std::string input;
  std::string output;
};

template <class T>
void expect_round_trips(const std::vector<RoundTrip>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const T decoded = decode<T>(c.input);
    const std::string encoded = encode(decoded);
    EXPECT_EQ(encoded, compact(c.output.empty() ? c.input : c.output));
    EXPECT_TRUE(decode<T>(encoded) == decoded);
  }
}

// A text that T must refuse with exactly the given exception.
struct DecodeFailure {
  std::string name;
  std::string input;
  Failure expected;
};

template <class T>
void expect_decode_failures(const std::vector<DecodeFailure>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure([&] { (void)decode<T>(c.input); }, c.expected);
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

// Full texts of the JSON library's exceptions, as they reach callers.
inline Failure type_error(int id, const std::string& message) {
  return fails<json::type_error>("[json.exception.type_error." + std::to_string(id) + "] " +
                                 message);
}
inline Failure missing_key(const std::string& key) {
  return fails<json::out_of_range>("[json.exception.out_of_range.403] key '" + key +
                                   "' not found");
}
inline Failure runtime_error(const std::string& message) {
  return fails<std::runtime_error>(message);
}

}  // namespace kestrun::types::testing
