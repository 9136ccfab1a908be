/*
 * Turns text values into enum values. Each converter hands its own name list to one shared lookup,
 * which throws std::invalid_argument, quoting the type and the text, when no name matches.
 */
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "kestrun/layout/enums.hpp"

namespace kestrun::layout {
namespace {

// Value names indexed by value; matched whole and case-sensitively.
template <class E, std::size_t N>
E parse(const std::string& text, std::string_view type_name,
        const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    // The position becomes the value, so "HARD" at index 2 gives BlockingType 2; reordering a name
    // list changes the results.
    if (names[i] == text) return static_cast<E>(i);
  }
  throw std::invalid_argument("Unknown " + std::string(type_name) + " value: '" + text + "'");
}

}  // namespace

BlockingType blocking_type_from_string(const std::string& text) {
  return parse<BlockingType, 3>(text, "BlockingType", {"NONE", "SOFT", "HARD"});
}

RequirementType requirement_type_from_string(const std::string& text) {
  return parse<RequirementType, 3>(text, "RequirementType", {"REQUIRED", "CONDITIONAL", "OPTIONAL"});
}

OrientationType orientation_type_from_string(const std::string& text) {
  return parse<OrientationType, 2>(text, "OrientationType", {"GLOBAL", "TANGENTIAL"});
}

RotationAtNode rotation_at_node_from_string(const std::string& text) {
  return parse<RotationAtNode, 4>(text, "RotationAtNode", {"NONE", "CCW", "CW", "BOTH"});
}

}  // namespace kestrun::layout
