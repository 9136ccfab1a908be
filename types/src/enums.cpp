// JSON conversions of the protocol enums: the enumerator's text, read back exactly.

#include <string>

#include <nlohmann/json.hpp>

#include "kestrun/types/enums.hpp"

namespace kestrun::types {

namespace {

template <ProtocolEnum E>
void enum_to_json(nlohmann::json& j, E value) {
  // The explicit std::string gives j its own copy, independent of where to_string keeps its text.
  j = std::string(to_string(value));
}

// Assigns value only once the conversion has returned, so a JSON value of the wrong kind leaves it
// as it was.
template <ProtocolEnum E>
void enum_from_json(const nlohmann::json& j, E& value) {
  // Checked before get_ref, which would raise type_error 303 about the reference type instead. The
  // 302 raised here reads like the library's own failed string conversion: for the number 3 it
  // says that the type must be string, but is number.
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be string, but is ") + j.type_name(), &j);
  }
  // Borrows the string inside j rather than copying it. Direct reading calls the same
  // enum_from_string, so both paths accept the same texts.
  value = enum_from_string<E>(j.get_ref<const std::string&>());
}

}  // namespace

// clang-format off
void to_json(nlohmann::json& j, ActionStatus v) { enum_to_json(j, v); }
// A plain overload wins over the library's own enum template, which by default would write the
// underlying integer.
void to_json(nlohmann::json& j, EStop v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, ErrorLevel v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, InfoLevel v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, OperatingMode v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, BlockingType v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, ConnectionState v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, OrientationType v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, ValueDataType v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, ActionScope v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, Support v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, AGVKinematic v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, AGVClass v) { enum_to_json(j, v); }
void to_json(nlohmann::json& j, WheelDefinitionType v) { enum_to_json(j, v); }

// Reading needs its overload as well: the library's default takes a number and casts it to the
// enum without checking that such an enumerator exists.
void from_json(const nlohmann::json& j, ActionStatus& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, EStop& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, ErrorLevel& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, InfoLevel& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, OperatingMode& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, BlockingType& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, ConnectionState& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, OrientationType& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, ValueDataType& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, ActionScope& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, Support& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, AGVKinematic& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, AGVClass& v) { enum_from_json(j, v); }
void from_json(const nlohmann::json& j, WheelDefinitionType& v) { enum_from_json(j, v); }
// clang-format on

}  // namespace kestrun::types
