#pragma once
// Shared checks for the record codec tests: exact round trips, failures with their exact texts,
// and the fixture files.

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrun::types::test {

using json = nlohmann::json;

// Runs `action` and checks that it throws the exception kind that `what` implies (the JSON
// library's type or out-of-range error for texts tagged so, std::runtime_error otherwise) with
// exactly that text.
inline void expect_failure(const std::function<void()>& action, const std::string& what) {
  const auto expect_kind = [&](const std::string& tag, const char* actual) {
    EXPECT_TRUE(what.starts_with(tag)) << "thrown: " << actual;
    EXPECT_EQ(actual, what);
  };
  try {
    action();
  } catch (const json::type_error& e) {
    return expect_kind("[json.exception.type_error.", e.what());
  } catch (const json::out_of_range& e) {
    return expect_kind("[json.exception.out_of_range.", e.what());
  } catch (const json::exception& e) {
    ADD_FAILURE() << "unexpected JSON exception: " << e.what();
    return;
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(what.starts_with("[json.exception.")) << "thrown: " << e.what();
    EXPECT_EQ(e.what(), what);
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return;
  }
  ADD_FAILURE() << "nothing thrown, expected: " << what;
}

// A failure case: what is run, and the exact text it must fail with.
struct Failure {
  std::string name;
  std::function<void()> action;
  std::string what;
};

inline void expect_failures(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(c.action, c.what);
  }
}

// Decodes `text` as a T through the JSON library's conversion.
template <class T>
std::function<void()> decoding(std::string text) {
  return [text = std::move(text)] { static_cast<void>(json::parse(text).get<T>()); };
}

// Encodes into an existing value: the JSON library's converting constructor (`json(value)`)
// would not free what a throwing encoder had already written into it.
template <class T>
std::function<void()> encoding(T value) {
  return [value = std::move(value)] {
    json j;
    to_json(j, value);
  };
}

// A record and the exact JSON text it encodes to.
template <class T>
struct RoundTrip {
  std::string name;
  T value;
  std::string text;
};

// Encodes to exactly `text` (number kinds included), decodes back to an equal record, and that
// record encodes to the same text again.
template <class T>
void expect_round_trips(const std::vector<RoundTrip<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json encoded = c.value;
    EXPECT_EQ(encoded.dump(), json::parse(c.text).dump());
    const T decoded = json::parse(c.text).template get<T>();
    EXPECT_TRUE(decoded == c.value);
    EXPECT_FALSE(decoded != c.value);
    EXPECT_EQ(json(decoded).dump(), encoded.dump());
  }
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUN_TYPES_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixtures are stored as the encoder's output, indented by two, with a final newline.
inline std::string fixture_text(const json& j) { return j.dump(2) + "\n"; }

}  // namespace kestrun::types::test
