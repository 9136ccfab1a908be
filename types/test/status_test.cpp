/*
 * Covers the small records inside State: action, battery and safety status, and errors and infos
 * with their references. Tables check exact round trips and the exact exception for bad input,
 * while single tests cover number conversion, a decode that fails halfway, and equality. Records
 * are filled by position, so the order of their members matters here.
 */
#include <gtest/gtest.h>

#include <kestrun/types/status.hpp>
#include <kestrun/types/state.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace test;

// Required keys are written even at their default, while unset optionals leave no key. An empty
// reference list counts as set, so it is written as [] and has to come back as such.
TEST(StatusRecords, RoundTrips) {
  expect_record_round_trips<ActionState>({
      {"default", {}, R"({"actionId":"","actionStatus":"WAITING"})"},
      {"every key", {"a1", "pick", "pick up", ActionStatus::PAUSED, "halted by operator"},
       R"({"actionDescription":"pick up","actionId":"a1","actionStatus":"PAUSED",
           "actionType":"pick","resultDescription":"halted by operator"})"},
  });
  expect_record_round_trips<BatteryState>({
      {"default", {}, R"({"batteryCharge":0.0,"charging":false})"},
      // Nothing is range-checked: out-of-range values come back unchanged.
      {"every key", {101.5, -1.0, std::int8_t{-1}, true, 4000u},
       R"({"batteryCharge":101.5,"batteryHealth":-1,"batteryVoltage":-1.0,"charging":true,
           "reach":4000})"},
  });
  expect_record_round_trips<SafetyState>({
      {"default", {}, R"({"eStop":"NONE","fieldViolation":false})"},
      {"stopped", {EStop::AUTOACK, true}, R"({"eStop":"AUTOACK","fieldViolation":true})"},
  });
  expect_record_round_trips<Error>({
      {"default", {}, R"({"errorLevel":"WARNING","errorType":""})"},
      {"empty reference list", {"e", std::vector<ErrorReference>{}, std::nullopt, ErrorLevel::FATAL},
       R"({"errorLevel":"FATAL","errorReferences":[],"errorType":"e"})"},
      {"every key",
       {"noRoute", std::vector<ErrorReference>{{"nodeId", "n1"}, {"edgeId", "e1"}}, "blocked",
        ErrorLevel::WARNING},
       R"({"errorDescription":"blocked","errorLevel":"WARNING","errorReferences":[
           {"referenceKey":"nodeId","referenceValue":"n1"},
           {"referenceKey":"edgeId","referenceValue":"e1"}],"errorType":"noRoute"})"},
  });
  expect_record_round_trips<Info>({
      {"default", {}, R"({"infoLevel":"DEBUG","infoType":""})"},
      {"every key", {"hint", std::vector<InfoReference>{{"k", "v"}}, "text", InfoLevel::INFO},
       R"({"infoDescription":"text","infoLevel":"INFO",
           "infoReferences":[{"referenceKey":"k","referenceValue":"v"}],"infoType":"hint"})"},
  });
  expect_record_round_trips<ErrorReference>(
      {{"plain", {"k", "v"}, R"({"referenceKey":"k","referenceValue":"v"})"}});
  expect_record_round_trips<InfoReference>(
      {{"plain", {"k", "v"}, R"({"referenceKey":"k","referenceValue":"v"})"}});
}

// The library converts numbers with a plain cast and no range check. Health is a signed 8-bit
// value, so 150 becomes 150 - 256 = -106, 90.7 loses its fraction and becomes 90, and true is
// taken as 1. Reach is unsigned 32-bit, so -1 becomes 2^32 - 1 = 4294967295.
TEST(StatusRecords, BatteryNumbersWrapAndTruncate) {
  const struct {
    const char* text;
    BatteryState expected;
  } cases[] = {
      {R"({"batteryCharge":50,"charging":false,"batteryHealth":150})", {50.0, {}, std::int8_t{-106}, false, {}}},
      {R"({"batteryCharge":50,"charging":false,"batteryHealth":90.7})", {50.0, {}, std::int8_t{90}, false, {}}},
      {R"({"batteryCharge":50,"charging":false,"batteryHealth":true})", {50.0, {}, std::int8_t{1}, false, {}}},
      {R"({"batteryCharge":50,"charging":false,"reach":-1})", {50.0, {}, {}, false, 4294967295u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::parse(c.text).get<BatteryState>(), c.expected);
  }
}

TEST(StatusRecords, DecodingFailures) {
  // Status names have to match in case, and a number is refused by the string conversion before
  // names are looked up. A null actionType is an error, not the same as leaving the key out.
  expect_decode_failures<ActionState>({
      {"action state without id", R"({"actionStatus":"RUNNING"})", missing_key("actionId")},
      {"action state from array", "[]", type_error(304, "cannot use at() with array")},
      {"action status in lower case",
       R"({"actionId":"a","actionStatus":"running"})",
       runtime_error("Invalid actionStatus string")},
      {"action status as number", R"({"actionId":"a","actionStatus":2})",
       type_error(302, "type must be string, but is number")},
      {"null optional text",
       R"({"actionId":"a","actionStatus":"RUNNING","actionType":null})",
       type_error(302, "type must be string, but is null")},
  });
  // The charge refuses true, whereas health accepts it as 1: the library converts booleans to an
  // 8-bit integer but not to a double.
  expect_decode_failures<BatteryState>({
      {"charge as boolean", R"({"batteryCharge":true,"charging":false})",
       type_error(302, "type must be number, but is boolean")},
      {"charging as number", R"({"batteryCharge":1,"charging":1})",
       type_error(302, "type must be boolean, but is number")},
      {"health as text",
       R"({"batteryCharge":1,"charging":true,"batteryHealth":"90"})",
       type_error(302, "type must be number, but is string")},
  });
  expect_decode_failures<SafetyState>({
      {"safety without field violation", R"({"eStop":"AUTOACK"})", missing_key("fieldViolation")},
      {"safety without e-stop", R"({"fieldViolation":true})", missing_key("eStop")},
      {"unknown e-stop", R"({"eStop":"OFF","fieldViolation":true})",
       runtime_error("Invalid eStop string")},
  });
  // The first row has two faults and reports the missing errorType, so the type is read before the
  // level is checked. List elements are decoded as records of their own, hence the error that
  // names referenceValue and not the list.
  expect_decode_failures<Error>({
      {"missing type before bad level", R"({"errorLevel":"SEVERE"})", missing_key("errorType")},
      {"error level in lower case", R"({"errorType":"t","errorLevel":"fatal"})",
       runtime_error("Invalid errorLevel string")},
      {"references as object",
       R"({"errorType":"t","errorLevel":"FATAL","errorReferences":{}})",
       type_error(302, "type must be array, but is object")},
      {"reference without value",
       R"({"errorType":"t","errorLevel":"FATAL","errorReferences":[{"referenceKey":"k"}]})",
       missing_key("referenceValue")},
      {"reference as text",
       R"({"errorType":"t","errorLevel":"FATAL","errorReferences":["k"]})",
       type_error(304, "cannot use at() with string")},
  });
  expect_decode_failures<ErrorReference>({
      {"reference value as number", R"({"referenceKey":"k","referenceValue":7})",
       type_error(302, "type must be string, but is number")},
  });
  // WARNING is a valid level for an Error but not for an Info; each has its own set of names.
  expect_decode_failures<Info>({
      {"info level of an error", R"({"infoType":"t","infoLevel":"WARNING"})",
       runtime_error("Invalid infoLevel string")},
      {"info references null",
       R"({"infoType":"t","infoLevel":"INFO","infoReferences":null})",
       type_error(302, "type must be array, but is null")},
  });
  expect_decode_failures<InfoReference>({
      {"info reference without key", R"({"referenceValue":"v"})", missing_key("referenceKey")},
  });
}

// Encoding errors name the C++ enum, as in ActionStatus, while decoding errors name the JSON key,
// as in actionStatus. Callers that match on the text have to expect both spellings.
TEST(StatusRecords, EncodingFailuresNameTheEnum) {
  expect_failure([] { (void)encode(ActionState{"a", {}, {}, static_cast<ActionStatus>(6), {}}); },
                 runtime_error("Invalid ActionStatus enum value"));
  expect_failure([] { (void)encode(SafetyState{static_cast<EStop>(4), false}); },
                 runtime_error("Invalid EStop enum value"));
  expect_failure([] { (void)encode(Error{"t", {}, {}, static_cast<ErrorLevel>(2)}); },
                 runtime_error("Invalid ErrorLevel enum value"));
  expect_failure([] { (void)encode(Info{"t", {}, {}, static_cast<InfoLevel>(-1)}); },
                 runtime_error("Invalid InfoLevel enum value"));
}

TEST(StatusRecords, FailedReferenceListKeepsTheOldList) {
  // from_json() fills an existing record here, because get() would throw the half-decoded one
  // away. The first reference in the input is good and the second lacks its keys, so a decoder
  // that appended straight into the member would leave a/b behind.
  Error error{"old", std::vector<ErrorReference>{{"k", "v"}}, {}, ErrorLevel::WARNING};
  const auto bad = json::parse(
      R"({"errorType":"new","errorLevel":"FATAL","errorReferences":[{"referenceKey":"a","referenceValue":"b"},{}]})");
  EXPECT_THROW(from_json(bad, error), json::out_of_range);
  EXPECT_EQ(error.error_type, "new");  // read before the list
  EXPECT_EQ(error.error_level, ErrorLevel::FATAL);
  // The list is replaced as a whole or not at all, though the record is not: type and level are
  // already the new ones. A caller that catches the exception holds a mix of both.
  EXPECT_EQ(error.error_references, (std::vector<ErrorReference>{{"k", "v"}}));
}

TEST(StatusRecords, EqualityIsMemberWise) {
  // No list and an empty list are different values; [] in the text gives the empty one.
  const Error unset{"t", std::nullopt, {}, ErrorLevel::WARNING};
  const Error empty{"t", std::vector<ErrorReference>{}, {}, ErrorLevel::WARNING};
  EXPECT_NE(unset, empty);
  EXPECT_EQ(json::parse(R"({"errorType":"t","errorLevel":"WARNING","errorReferences":[]})").get<Error>(),
            empty);

  BatteryState nan{};
  // NaN differs from itself, so a record holding one is unequal even to its own copy.
  nan.battery_voltage = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
  EXPECT_NE(BatteryState{}, (BatteryState{0.0, 0.0, {}, false, {}}));

  const Info reordered{"t", std::vector<InfoReference>{{"b", "2"}, {"a", "1"}}, {}, InfoLevel::INFO};
  const Info ordered{"t", std::vector<InfoReference>{{"a", "1"}, {"b", "2"}}, {}, InfoLevel::INFO};
  EXPECT_NE(reordered, ordered);
}

TEST(StatusRecords, UnknownKeysAreIgnored) {
  const auto safety =
      json::parse(R"({"eStop":"MANUAL","fieldViolation":true,"extra":1})").get<SafetyState>();
  // The extra key is dropped on decoding, so it is lost when the record is encoded again.
  EXPECT_EQ(safety, (SafetyState{EStop::MANUAL, true}));
  EXPECT_EQ(json(safety).dump(), R"({"eStop":"MANUAL","fieldViolation":true})");
}

TEST(StatusRecords, SafetyStateDefaultsToNoEmergencyStop) {
  // This default matters to code that builds a SafetyState or State without setting e_stop: the
  // record then reports NONE.
  EXPECT_EQ(SafetyState{}.e_stop, EStop::NONE);
  EXPECT_EQ(State{}.safety_state.e_stop, EStop::NONE);
  // A decoded state starts from the same default, but "eStop" is required anyway.
  EXPECT_EQ(json::parse(R"({"eStop":"NONE","fieldViolation":false})").get<SafetyState>(),
            SafetyState{});
}

}  // namespace
}  // namespace kestrun::types
