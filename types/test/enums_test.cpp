/*
 * Checks the text form of the protocol enums and how lists of them are read. One template does the
 * work for an enum, given its texts in order of value and the two names used in error messages. It
 * runs over the valid values in both directions, directly and through JSON, and then over values
 * and texts that must be refused. A separate test covers lists, where the order of the checks
 * decides which error is reported.
 */
#include <gtest/gtest.h>

#include <kestrun/types.hpp>
#include "codec.hpp"

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace test;

// The position of a text is the numeric value of its enumerator, so values must run from 0 without
// gaps. Two names are needed because encoding errors use the type's name, as in "AGVClass", while
// decoding errors use the JSON key, as in "agvClass".
template <class E>
void expect_enum(const std::vector<std::string>& texts, const std::string& type_name,
                 const std::string& json_name) {
  // Stops this helper on a size mismatch, as the loop would otherwise cast positions that have no
  // enumerator.
  ASSERT_EQ(EnumInfo<E>::texts.size(), texts.size()) << type_name;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto value = static_cast<E>(i);
    EXPECT_EQ(to_string(value), texts[i]);
    EXPECT_EQ(enum_from_string<E>(texts[i]), value);
    EXPECT_EQ(nlohmann::json(value), nlohmann::json(texts[i]));
    EXPECT_EQ(nlohmann::json(texts[i]).get<E>(), value);
  }
  const std::string encode_error = "Invalid " + type_name + " enum value";
  const std::string decode_error = "Invalid " + json_name + " string";
  // Tests the value just below the range, the first one above it and one far outside. With three
  // texts, as for BlockingType, these are -1, 3 and 1000.
  for (int bad : {-1, static_cast<int>(texts.size()), 1000}) {
    SCOPED_TRACE(bad);
    expect_failure([&] { (void)to_string(static_cast<E>(bad)); }, runtime_error(encode_error));
    expect_failure([&] { json j = static_cast<E>(bad); }, runtime_error(encode_error));
  }
  std::string lower = texts.front();
  // The cast to unsigned char is required, because std::tolower is undefined for negative char
  // values other than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matching is exact: neither letter case nor a trailing space is forgiven.
  for (const std::string& bad : {lower, texts.front() + " ", std::string(""), std::string("UNKNOWN")}) {
    SCOPED_TRACE(bad);
    expect_failure([&] { (void)enum_from_string<E>(bad); }, runtime_error(decode_error));
  }
  // Numbers are refused even when they would be valid positions, such as 0 here.
  expect_failure([] { (void)json(0).get<E>(); }, type_error(302, "type must be string, but is number"));
}

TEST(ProtocolEnums, TextsValuesAndErrors) {
  // Reordering these texts or inserting one in the middle changes the expected numeric values, so
  // the lists must follow the order of the enumerators.
  expect_enum<ActionStatus>({"WAITING", "INITIALIZING", "RUNNING", "PAUSED", "FINISHED", "FAILED"},
                            "ActionStatus", "actionStatus");
  expect_enum<EStop>({"AUTOACK", "MANUAL", "REMOTE", "NONE"}, "EStop", "eStop");
  expect_enum<ErrorLevel>({"WARNING", "FATAL"}, "ErrorLevel", "errorLevel");
  expect_enum<InfoLevel>({"DEBUG", "INFO"}, "InfoLevel", "infoLevel");
  expect_enum<OperatingMode>({"AUTOMATIC", "SEMIAUTOMATIC", "MANUAL", "SERVICE", "TEACHIN"},
                             "OperatingMode", "operatingMode");
  expect_enum<BlockingType>({"NONE", "SOFT", "HARD"}, "BlockingType", "blockingType");
  expect_enum<ConnectionState>({"ONLINE", "OFFLINE", "CONNECTIONBROKEN"}, "ConnectionState",
                               "connectionState");
  expect_enum<OrientationType>({"GLOBAL", "TANGENTIAL"}, "OrientationType", "orientationType");
  expect_enum<ValueDataType>({"BOOL", "NUMBER", "INTEGER", "FLOAT", "STRING", "OBJECT", "ARRAY"},
                             "ValueDataType", "valueDataType");
  expect_enum<ActionScope>({"INSTANT", "NODE", "EDGE"}, "ActionScope", "actionScope");
  expect_enum<Support>({"SUPPORTED", "REQUIRED"}, "Support", "support");
  expect_enum<AGVKinematic>({"DIFF", "OMNI", "THREEWHEEL"}, "AGVKinematic", "agvKinematic");
  expect_enum<AGVClass>({"FORKLIFT", "CONVEYOR", "TUGGER", "CARRIER"}, "AGVClass", "agvClass");
  expect_enum<WheelDefinitionType>({"DRIVE", "CASTER", "FIXED", "MECANUM"}, "WheelDefinitionType",
                                   "wheelDefinitionType");
}

TEST(ProtocolEnums, ListsAreReadAsTextsBeforeAnyTextIsDecoded) {
  std::vector<ActionScope> scopes;
  codec::read_value(nlohmann::json::parse(R"(["NODE","EDGE"])"), scopes);
  EXPECT_EQ(scopes, (std::vector<ActionScope>{ActionScope::NODE, ActionScope::EDGE}));
  // The number is reported although an unknown text comes first.
  expect_failure([&] { codec::read_value(json::parse(R"(["BAD", 5])"), scopes); },
                 type_error(302, "type must be string, but is number"));
  // The first text is valid and the second is not, so a reader that filled the target as it went
  // would have altered the list by the time it threw.
  expect_failure([&] { codec::read_value(json::parse(R"(["NODE", "node"])"), scopes); },
                 runtime_error("Invalid actionScope string"));
  EXPECT_EQ(scopes.size(), 2u) << "a failed read leaves the list as it was";
}

}  // namespace
}  // namespace kestrun::types
