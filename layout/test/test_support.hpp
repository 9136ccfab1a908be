#pragma once
// Helpers shared by the layout tests: fixture paths and readable error lists.

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrun/layout.hpp"

namespace kestrun::layout {

// Lets GoogleTest print an error list that does not match.
inline void PrintTo(const LayoutLoadError& e, std::ostream* os) {
  *os << "{" << static_cast<int>(e.kind) << ", \"" << e.message << "\"}";
}

}  // namespace kestrun::layout

namespace kestrun::layout::test {

inline std::string fixture(const std::string& name) {
  return std::string(KESTRUN_LAYOUT_TEST_DATA) + "/" + name;
}

inline nlohmann::json fixture_json(const std::string& name) {
  std::ifstream in(fixture(name));
  return nlohmann::json::parse(in);
}

inline LIF valid_lif() {
  auto result = load_from_file(fixture("valid_layout.lif.json"));
  return std::move(*result.lif);
}

}  // namespace kestrun::layout::test
