#include <gtest/gtest.h>

#include <kestrun/types/status.hpp>
#include <kestrun/types/state.hpp>

#include "record_test_support.hpp"

namespace kestrun::types {
namespace {

using test::decoding;
using test::encoding;
using test::json;

TEST(StatusRecords, RoundTrips) {
  test::expect_round_trips<ActionState>({
      {"default", {}, R"({"actionId":"","actionStatus":"WAITING"})"},
      {"every key",
       {"a1", "pick", "pick up", ActionStatus::PAUSED, "halted by operator"},
       R"({"actionDescription":"pick up","actionId":"a1","actionStatus":"PAUSED",
           "actionType":"pick","resultDescription":"halted by operator"})"},
  });
  test::expect_round_trips<BatteryState>({
      {"default", {}, R"({"batteryCharge":0.0,"charging":false})"},
      // Nothing is range-checked: out-of-range values come back unchanged.
      {"every key", {101.5, -1.0, std::int8_t{-1}, true, 4000u},
       R"({"batteryCharge":101.5,"batteryHealth":-1,"batteryVoltage":-1.0,"charging":true,
           "reach":4000})"},
  });
  test::expect_round_trips<SafetyState>({
      {"default", {}, R"({"eStop":"NONE","fieldViolation":false})"},
      {"stopped", {EStop::AUTOACK, true}, R"({"eStop":"AUTOACK","fieldViolation":true})"},
  });
  test::expect_round_trips<Error>({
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
  test::expect_round_trips<Info>({
      {"default", {}, R"({"infoLevel":"DEBUG","infoType":""})"},
      {"every key", {"hint", std::vector<InfoReference>{{"k", "v"}}, "text", InfoLevel::INFO},
       R"({"infoDescription":"text","infoLevel":"INFO",
           "infoReferences":[{"referenceKey":"k","referenceValue":"v"}],"infoType":"hint"})"},
  });
  test::expect_round_trips<ErrorReference>(
      {{"plain", {"k", "v"}, R"({"referenceKey":"k","referenceValue":"v"})"}});
  test::expect_round_trips<InfoReference>(
      {{"plain", {"k", "v"}, R"({"referenceKey":"k","referenceValue":"v"})"}});
}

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
  test::expect_failures({
      {"action state without id", decoding<ActionState>(R"({"actionStatus":"RUNNING"})"),
       "[json.exception.out_of_range.403] key 'actionId' not found"},
      {"action state from array", decoding<ActionState>("[]"),
       "[json.exception.type_error.304] cannot use at() with array"},
      {"action status in lower case",
       decoding<ActionState>(R"({"actionId":"a","actionStatus":"running"})"),
       "Invalid actionStatus string"},
      {"action status as number", decoding<ActionState>(R"({"actionId":"a","actionStatus":2})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {"null optional text",
       decoding<ActionState>(R"({"actionId":"a","actionStatus":"RUNNING","actionType":null})"),
       "[json.exception.type_error.302] type must be string, but is null"},
      {"charge as boolean", decoding<BatteryState>(R"({"batteryCharge":true,"charging":false})"),
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {"charging as number", decoding<BatteryState>(R"({"batteryCharge":1,"charging":1})"),
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {"health as text",
       decoding<BatteryState>(R"({"batteryCharge":1,"charging":true,"batteryHealth":"90"})"),
       "[json.exception.type_error.302] type must be number, but is string"},
      {"safety without field violation", decoding<SafetyState>(R"({"eStop":"AUTOACK"})"),
       "[json.exception.out_of_range.403] key 'fieldViolation' not found"},
      {"safety without e-stop", decoding<SafetyState>(R"({"fieldViolation":true})"),
       "[json.exception.out_of_range.403] key 'eStop' not found"},
      {"unknown e-stop", decoding<SafetyState>(R"({"eStop":"OFF","fieldViolation":true})"),
       "Invalid eStop string"},
      {"missing type before bad level", decoding<Error>(R"({"errorLevel":"SEVERE"})"),
       "[json.exception.out_of_range.403] key 'errorType' not found"},
      {"error level in lower case", decoding<Error>(R"({"errorType":"t","errorLevel":"fatal"})"),
       "Invalid errorLevel string"},
      {"references as object",
       decoding<Error>(R"({"errorType":"t","errorLevel":"FATAL","errorReferences":{}})"),
       "[json.exception.type_error.302] type must be array, but is object"},
      {"reference without value",
       decoding<Error>(
           R"({"errorType":"t","errorLevel":"FATAL","errorReferences":[{"referenceKey":"k"}]})"),
       "[json.exception.out_of_range.403] key 'referenceValue' not found"},
      {"reference value as number", decoding<ErrorReference>(R"({"referenceKey":"k","referenceValue":7})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {"reference as text",
       decoding<Error>(R"({"errorType":"t","errorLevel":"FATAL","errorReferences":["k"]})"),
       "[json.exception.type_error.304] cannot use at() with string"},
      {"info level of an error", decoding<Info>(R"({"infoType":"t","infoLevel":"WARNING"})"),
       "Invalid infoLevel string"},
      {"info references null",
       decoding<Info>(R"({"infoType":"t","infoLevel":"INFO","infoReferences":null})"),
       "[json.exception.type_error.302] type must be array, but is null"},
      {"info reference without key",
       decoding<InfoReference>(R"({"referenceValue":"v"})"),
       "[json.exception.out_of_range.403] key 'referenceKey' not found"},
  });
}

TEST(StatusRecords, EncodingFailuresNameTheEnum) {
  test::expect_failures({
      {"action status", encoding(ActionState{"a", {}, {}, static_cast<ActionStatus>(6), {}}),
       "Invalid ActionStatus enum value"},
      {"e-stop", encoding(SafetyState{static_cast<EStop>(4), false}), "Invalid EStop enum value"},
      {"error level", encoding(Error{"t", {}, {}, static_cast<ErrorLevel>(2)}),
       "Invalid ErrorLevel enum value"},
      {"info level", encoding(Info{"t", {}, {}, static_cast<InfoLevel>(-1)}),
       "Invalid InfoLevel enum value"},
  });
}

TEST(StatusRecords, FailedReferenceListKeepsTheOldList) {
  Error error{"old", std::vector<ErrorReference>{{"k", "v"}}, {}, ErrorLevel::WARNING};
  const auto bad = json::parse(
      R"({"errorType":"new","errorLevel":"FATAL","errorReferences":[{"referenceKey":"a","referenceValue":"b"},{}]})");
  EXPECT_THROW(from_json(bad, error), json::out_of_range);
  EXPECT_EQ(error.error_type, "new");  // read before the list
  EXPECT_EQ(error.error_level, ErrorLevel::FATAL);
  EXPECT_EQ(error.error_references, (std::vector<ErrorReference>{{"k", "v"}}));
}

TEST(StatusRecords, EqualityIsMemberWise) {
  const Error unset{"t", std::nullopt, {}, ErrorLevel::WARNING};
  const Error empty{"t", std::vector<ErrorReference>{}, {}, ErrorLevel::WARNING};
  EXPECT_NE(unset, empty);
  EXPECT_EQ(json::parse(R"({"errorType":"t","errorLevel":"WARNING","errorReferences":[]})").get<Error>(),
            empty);

  BatteryState nan{};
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
  EXPECT_EQ(safety, (SafetyState{EStop::MANUAL, true}));
  EXPECT_EQ(json(safety).dump(), R"({"eStop":"MANUAL","fieldViolation":true})");
}

TEST(StatusRecords, SafetyStateDefaultsToNoEmergencyStop) {
  EXPECT_EQ(SafetyState{}.e_stop, EStop::NONE);
  EXPECT_EQ(State{}.safety_state.e_stop, EStop::NONE);
  // A decoded state starts from the same default, but "eStop" is required anyway.
  EXPECT_EQ(json::parse(R"({"eStop":"NONE","fieldViolation":false})").get<SafetyState>(),
            SafetyState{});
}

}  // namespace
}  // namespace kestrun::types
