#pragma once
// The four LIF enumerations and the parsers of their JSON texts.

#include <cstdint>
#include <string>

#include "kestrun/layout/export.hpp"

namespace kestrun::layout {

enum class BlockingType : std::int32_t { NONE, SOFT, HARD };
enum class RequirementType : std::int32_t { REQUIRED, CONDITIONAL, OPTIONAL };
enum class OrientationType : std::int32_t { GLOBAL, TANGENTIAL };
enum class RotationAtNode : std::int32_t { NONE, CCW, CW, BOTH };

// Each parser accepts exactly the value names (case-sensitive, untrimmed) and throws
// std::invalid_argument "Unknown <Enum> value: '<text>'" for anything else.
KESTRUN_LAYOUT_API BlockingType blocking_type_from_string(const std::string& text);
KESTRUN_LAYOUT_API RequirementType requirement_type_from_string(const std::string& text);
KESTRUN_LAYOUT_API OrientationType orientation_type_from_string(const std::string& text);
KESTRUN_LAYOUT_API RotationAtNode rotation_at_node_from_string(const std::string& text);

}  // namespace kestrun::layout
