#pragma once
// Helpers shared by the codec tests.

#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrun::types::test {

// Asserts that `action` throws an exception of type E whose what() is exactly `message`.
template <class E>
::testing::AssertionResult throws_with(const std::function<void()>& action, const std::string& message) {
  try {
    action();
  } catch (const std::exception& error) {
    if constexpr (!std::is_same_v<E, std::exception>) {
      if (dynamic_cast<const E*>(&error) == nullptr) {
        return ::testing::AssertionFailure() << "threw another exception type: \"" << error.what() << "\"";
      }
    }
    if (error.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw \"" << error.what() << "\", expected \"" << message << "\"";
  }
  return ::testing::AssertionFailure() << "threw nothing, expected \"" << message << "\"";
}

// Decodes `text` as a T and expects the exact failure text; the exception may be the JSON
// library's or std::runtime_error (both derive from std::exception).
template <class T>
::testing::AssertionResult decode_fails_with(const std::string& text, const std::string& message) {
  return throws_with<std::exception>([&] { (void)nlohmann::json::parse(text).get<T>(); }, message);
}

}  // namespace kestrun::types::test
