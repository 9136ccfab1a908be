#pragma once
// Whether the running interpreter is the one this module was built for.

#include <string_view>

namespace kestrun_py {

// The interpreter's full version text must begin with `built_for` (say "3.11") and the next
// character, if any, must not be a decimal digit, so "3.11.2" passes and "3.110" does not.
constexpr bool interpreter_matches(std::string_view version_text, std::string_view built_for) {
  if (!version_text.starts_with(built_for)) return false;
  if (version_text.size() == built_for.size()) return true;
  const char next = version_text[built_for.size()];
  return next < '0' || next > '9';
}

}  // namespace kestrun_py
