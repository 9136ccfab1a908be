/*
 * Translates protocol enums to and from their exact JSON texts through one table per enum. Each
 * EnumInfo specialization holds the names and texts of its enum, and the two templates work from
 * that table alone: to_string uses the enumerator's value as an index, enum_from_string searches
 * for the text and turns the index back into a value. This works only while enumerators count up
 * from 0 in the order of their texts, so an enum and its table must be changed together. The
 * non-template JSON functions declared at the end make the enums usable as JSON values.
 */
#pragma once
// The 14 VDA 5050 protocol enums, their JSON texts and their JSON conversions.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrun::types {

// No enumerator in this group has an explicit value, so each one's position is its number and its
// index in `texts`. Inserting or reordering one here without doing the same in the table would
// silently pair values with wrong texts.
enum class ActionStatus : int { WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED, FAILED };
// NONE comes last here and has the value 3, whereas in BlockingType it is 0; a value-initialized
// EStop is therefore AUTOACK.
enum class EStop : int { AUTOACK, MANUAL, REMOTE, NONE };
enum class ErrorLevel : int { WARNING, FATAL };
enum class InfoLevel : int { DEBUG, INFO };
enum class OperatingMode : int { AUTOMATIC, SEMIAUTOMATIC, MANUAL, SERVICE, TEACHIN };
// NONE must stay first: Action value-initializes its blocking_type with {}, which yields the
// enumerator of value 0.
enum class BlockingType : int { NONE, SOFT, HARD };
// Value 0 is ONLINE, so a value-initialized state would claim a connection. The Connection record
// names OFFLINE as its default explicitly for this reason to hold.
enum class ConnectionState : int { ONLINE, OFFLINE, CONNECTIONBROKEN };
enum class OrientationType : int { GLOBAL, TANGENTIAL };
enum class ValueDataType : int { BOOL, NUMBER, INTEGER, FLOAT, STRING, OBJECT, ARRAY };
enum class ActionScope : int { INSTANT, NODE, EDGE };
enum class Support : int { SUPPORTED, REQUIRED };
enum class AGVKinematic : int { DIFF, OMNI, THREEWHEEL };
enum class AGVClass : int { FORKLIFT, CONVEYOR, TUGGER, CARRIER };
enum class WheelDefinitionType : int { DRIVE, CASTER, FIXED, MECANUM };

// Describes one protocol enum: its C++ name (used in encoding errors), its name in lower
// camel case (used in decoding errors) and the JSON text of each enumerator, indexed by value.
template <class E>
struct EnumInfo;

// A type without an EnumInfo specialization fails this check, because the primary template is only
// declared. Calls with such a type are then rejected at the constraint instead of inside a
// function body. The number of texts is not compared with the number of enumerators.
template <class E>
concept ProtocolEnum = requires {
  { EnumInfo<E>::type_name } -> std::convertible_to<std::string_view>;
  { EnumInfo<E>::json_name } -> std::convertible_to<std::string_view>;
  EnumInfo<E>::texts.size();
};

template <>
struct EnumInfo<ActionStatus> {
  static constexpr std::string_view type_name = "ActionStatus";
  static constexpr std::string_view json_name = "actionStatus";
  // ActionStatus::PAUSED has the value 3 and so finds its text at texts[3]. The stated array size
  // must grow with the list: too many texts fail to compile, but too few leave empty texts at the
  // end.
  static constexpr std::array<std::string_view, 6> texts{"WAITING",  "INITIALIZING", "RUNNING",
                                                         "PAUSED",   "FINISHED",     "FAILED"};
};
template <>
struct EnumInfo<EStop> {
  static constexpr std::string_view type_name = "EStop";
  // These names appear only in error messages; the key under which a record stores the enum is not
  // taken from here.
  static constexpr std::string_view json_name = "eStop";
  static constexpr std::array<std::string_view, 4> texts{"AUTOACK", "MANUAL", "REMOTE", "NONE"};
};
template <>
struct EnumInfo<ErrorLevel> {
  static constexpr std::string_view type_name = "ErrorLevel";
  static constexpr std::string_view json_name = "errorLevel";
  static constexpr std::array<std::string_view, 2> texts{"WARNING", "FATAL"};
};
template <>
struct EnumInfo<InfoLevel> {
  static constexpr std::string_view type_name = "InfoLevel";
  static constexpr std::string_view json_name = "infoLevel";
  static constexpr std::array<std::string_view, 2> texts{"DEBUG", "INFO"};
};
template <>
struct EnumInfo<OperatingMode> {
  static constexpr std::string_view type_name = "OperatingMode";
  static constexpr std::string_view json_name = "operatingMode";
  static constexpr std::array<std::string_view, 5> texts{"AUTOMATIC", "SEMIAUTOMATIC", "MANUAL",
                                                         "SERVICE", "TEACHIN"};
};
template <>
struct EnumInfo<BlockingType> {
  static constexpr std::string_view type_name = "BlockingType";
  static constexpr std::string_view json_name = "blockingType";
  static constexpr std::array<std::string_view, 3> texts{"NONE", "SOFT", "HARD"};
};
template <>
struct EnumInfo<ConnectionState> {
  static constexpr std::string_view type_name = "ConnectionState";
  static constexpr std::string_view json_name = "connectionState";
  static constexpr std::array<std::string_view, 3> texts{"ONLINE", "OFFLINE", "CONNECTIONBROKEN"};
};
template <>
struct EnumInfo<OrientationType> {
  static constexpr std::string_view type_name = "OrientationType";
  static constexpr std::string_view json_name = "orientationType";
  static constexpr std::array<std::string_view, 2> texts{"GLOBAL", "TANGENTIAL"};
};
template <>
struct EnumInfo<ValueDataType> {
  static constexpr std::string_view type_name = "ValueDataType";
  static constexpr std::string_view json_name = "valueDataType";
  static constexpr std::array<std::string_view, 7> texts{"BOOL",   "NUMBER", "INTEGER", "FLOAT",
                                                         "STRING", "OBJECT", "ARRAY"};
};
template <>
struct EnumInfo<ActionScope> {
  static constexpr std::string_view type_name = "ActionScope";
  static constexpr std::string_view json_name = "actionScope";
  static constexpr std::array<std::string_view, 3> texts{"INSTANT", "NODE", "EDGE"};
};
template <>
struct EnumInfo<Support> {
  static constexpr std::string_view type_name = "Support";
  static constexpr std::string_view json_name = "support";
  static constexpr std::array<std::string_view, 2> texts{"SUPPORTED", "REQUIRED"};
};
template <>
struct EnumInfo<AGVKinematic> {
  static constexpr std::string_view type_name = "AGVKinematic";
  // The whole leading acronym is in lower case, not just its first letter, which is why this name
  // is written out instead of being derived from type_name.
  static constexpr std::string_view json_name = "agvKinematic";
  static constexpr std::array<std::string_view, 3> texts{"DIFF", "OMNI", "THREEWHEEL"};
};
template <>
struct EnumInfo<AGVClass> {
  static constexpr std::string_view type_name = "AGVClass";
  static constexpr std::string_view json_name = "agvClass";
  static constexpr std::array<std::string_view, 4> texts{"FORKLIFT", "CONVEYOR", "TUGGER",
                                                         "CARRIER"};
};
template <>
struct EnumInfo<WheelDefinitionType> {
  static constexpr std::string_view type_name = "WheelDefinitionType";
  static constexpr std::string_view json_name = "wheelDefinitionType";
  static constexpr std::array<std::string_view, 4> texts{"DRIVE", "CASTER", "FIXED", "MECANUM"};
};

// The JSON text of an enumerator. Throws std::runtime_error "Invalid <EnumName> enum value"
// when the value names no enumerator.
template <ProtocolEnum E>
std::string_view to_string(E value) {
  constexpr auto& texts = EnumInfo<E>::texts;
  // An enum with a fixed underlying type can hold any int through a cast, so the range is checked
  // before indexing. For example, static_cast<InfoLevel>(2) meets a table of size 2 and throws
  // "Invalid InfoLevel enum value". Negative values are tested while still signed, before the
  // conversion to size_t.
  const auto index = static_cast<int>(value);
  if (index < 0 || static_cast<std::size_t>(index) >= texts.size()) {
    throw std::runtime_error("Invalid " + std::string(EnumInfo<E>::type_name) + " enum value");
  }
  // The view points into a string literal, so it stays valid for the whole run and callers needn't
  // copy it.
  return texts[static_cast<std::size_t>(index)];
}

// The enumerator whose text equals `text` exactly. Throws std::runtime_error
// "Invalid <enumName> string" for any other text.
template <ProtocolEnum E>
E enum_from_string(std::string_view text) {
  constexpr auto& texts = EnumInfo<E>::texts;
  // A linear search is enough for tables of at most seven texts, and no text occurs twice within a
  // table. For EStop, "REMOTE" matches at index 2 and returns EStop::REMOTE, while "remote"
  // matches nothing and throws "Invalid eStop string".
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  throw std::runtime_error("Invalid " + std::string(EnumInfo<E>::json_name) + " string");
}

// JSON conversions found by argument-dependent lookup. They are plain functions so that they
// take precedence over the JSON library's own integer conversion of enums.
// clang-format off
void to_json(nlohmann::json& j, ActionStatus v);
// References to the JSON type are all these declarations need, so the forward header suffices
// here; code that performs a conversion must include the full library.
void to_json(nlohmann::json& j, EStop v);
void to_json(nlohmann::json& j, ErrorLevel v);
void to_json(nlohmann::json& j, InfoLevel v);
void to_json(nlohmann::json& j, OperatingMode v);
void to_json(nlohmann::json& j, BlockingType v);
void to_json(nlohmann::json& j, ConnectionState v);
void to_json(nlohmann::json& j, OrientationType v);
void to_json(nlohmann::json& j, ValueDataType v);
void to_json(nlohmann::json& j, ActionScope v);
void to_json(nlohmann::json& j, Support v);
void to_json(nlohmann::json& j, AGVKinematic v);
void to_json(nlohmann::json& j, AGVClass v);
void to_json(nlohmann::json& j, WheelDefinitionType v);

// A new enum needs a function in both groups. Without them the library would use its integer
// conversion, and BlockingType::SOFT, for instance, would be written as 1 instead of "SOFT".
void from_json(const nlohmann::json& j, ActionStatus& v);
void from_json(const nlohmann::json& j, EStop& v);
void from_json(const nlohmann::json& j, ErrorLevel& v);
void from_json(const nlohmann::json& j, InfoLevel& v);
void from_json(const nlohmann::json& j, OperatingMode& v);
void from_json(const nlohmann::json& j, BlockingType& v);
void from_json(const nlohmann::json& j, ConnectionState& v);
void from_json(const nlohmann::json& j, OrientationType& v);
void from_json(const nlohmann::json& j, ValueDataType& v);
void from_json(const nlohmann::json& j, ActionScope& v);
void from_json(const nlohmann::json& j, Support& v);
void from_json(const nlohmann::json& j, AGVKinematic& v);
void from_json(const nlohmann::json& j, AGVClass& v);
void from_json(const nlohmann::json& j, WheelDefinitionType& v);
// clang-format on

}  // namespace kestrun::types
