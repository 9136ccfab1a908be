/*
 * Runs a table of version texts through interpreter_matches for a build version of "3.15" and
 * compares each answer.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "version_check.hpp"

namespace {

struct VersionCase {
  std::string_view running;
  bool matches;
};

TEST(InterpreterCheck, PrefixMustEndBeforeAnotherDigit) {
  // "3.150" fails on the digit after the prefix; "3.1" and "" are too short to contain it.
  const VersionCase cases[] = {
      {"3.15", true},
      {"3.15.0 (main, Oct  1 2025, 12:00:00) [GCC 12.2.0]", true},
      {"3.15.0a1", true},
      {"3.15.2+", true},
      {"3.150", false},
      {"3.14.3", false},
      {"3.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrun_py::interpreter_matches(c.running, "3.15"), c.matches) << c.running;
  }
}

}  // namespace
