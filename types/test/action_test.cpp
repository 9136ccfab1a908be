/*
 * Checks how actions, their parameters and instant-action messages turn into JSON and back, and
 * what counts as equality between them. Most codec tests feed tables of JSON texts to shared
 * helpers, which decode a text and then either compare the result or demand one exact exception.
 * The tests on faulty enum values and on half-finished decodes build records by hand instead.
 * Equality on actions is narrower than the codec, so a passing == says little about blocking type,
 * description or parameters. The last test runs a stored message through both directions and
 * compares texts.
 */
#include <gtest/gtest.h>

#include <kestrun/types/action.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

TEST(ActionCodec, RoundTrips) {
  // Only "key" and "value" survive a round trip. The extra "unit" is neither an error nor kept, so
  // the second case names a shorter expected text.
  expect_round_trips<ActionParameter>({
      {"texts", R"({"key": "height", "value": "12.5"})", ""},
      {"unknown keys dropped", R"({"key": "k", "value": "", "unit": "m"})",
       R"({"key": "k", "value": ""})"},
  });
  // The parameter list keeps its order: "b" comes before "a" in the input and must do so in the
  // output, since sorting applies to object keys and not to array elements. The last case puts an
  // escaped NUL inside an id, which would be cut short if the text passed through a C string.
  expect_round_trips<Action>({
      {"required keys only", R"({"actionType": "pick", "actionId": "a1", "blockingType": "HARD"})",
       ""},
      {"every key",
       R"({"actionType": "drop", "actionId": "a2", "blockingType": "SOFT",
           "actionDescription": "to conveyor",
           "actionParameters": [{"key": "b", "value": "2"}, {"key": "a", "value": "1"}]})",
       ""},
      // An engaged empty list stays distinct from an absent one.
      {"empty parameter list kept",
       R"({"actionType": "t", "actionId": "", "blockingType": "NONE", "actionParameters": []})", ""},
      {"any texts", R"({"actionType": "", "actionId": "ä\u0000x", "blockingType": "NONE"})", ""},
  });
  // Header members sit beside "actions" at the top level of the message. A nested "header" object
  // is therefore just another unknown key, and its headerId of 1 must not reach the decoded
  // record.
  expect_round_trips<InstantActions>({
      {"no actions", message(R"("actions": [])"), ""},
      {"actions in order",
       message(R"("actions": [{"actionType": "startPause", "actionId": "p", "blockingType": "HARD"},
                              {"actionType": "cancelOrder", "actionId": "c", "blockingType": "NONE",
                               "actionParameters": []}])"),
       ""},
      {"header key ignored", message(R"("header": {"headerId": 1}, "actions": [])"),
       message(R"("actions": [])")},
  });
}

TEST(ActionCodec, DefaultsEncodeToRequiredKeysOnly) {
  // Absent optional members leave no key behind, rather than a null. This matters because the
  // decoder refuses null for both of them.
  EXPECT_EQ(encode(Action{}), compact(R"({"actionId": "", "actionType": "", "blockingType": "NONE"})"));
  EXPECT_EQ(encode(InstantActions{}),
            compact(R"({"actions": [], "headerId": 0, "manufacturer": "", "serialNumber": "",
                        "timestamp": "1970-01-01T00:00:00.000Z", "version": ""})"));
  const Action decoded = decode<Action>(encode(Action{}));
  EXPECT_EQ(decoded.blocking_type, BlockingType::NONE);
  EXPECT_FALSE(decoded.action_description.has_value());
  EXPECT_FALSE(decoded.action_parameters.has_value());
}

TEST(ActionCodec, DecodeFailures) {
  // Values are never converted to text: the number 12.5 fails, although the string "12.5" is a
  // valid value.
  expect_decode_failures<ActionParameter>({
      {"number value", R"({"key": "k", "value": 12.5})",
       type_error(302, "type must be string, but is number")},
      {"object value", R"({"key": "k", "value": {}})",
       type_error(302, "type must be string, but is object")},
      {"null value", R"({"key": "k", "value": null})",
       type_error(302, "type must be string, but is null")},
      {"key missing", R"({"value": "v"})", missing_key("key")},
      {"not an object", R"(["k", "v"])", type_error(304, "cannot use at() with array")},
  });
  // An optional key may be left out, but once present it must have the right type, so null for the
  // description or the parameters is an error. In the case with two parameters the first one
  // decodes and the boolean in the second still fails the whole action.
  expect_decode_failures<Action>({
      {"blocking type missing", R"({"actionType": "t", "actionId": "i"})", missing_key("blockingType")},
      {"type read first", R"({"actionId": "i", "blockingType": "HARD"})", missing_key("actionType")},
      {"id missing", R"({"actionType": "t", "blockingType": "HARD"})", missing_key("actionId")},
      {"blocking type in lower case",
       R"({"actionType": "t", "actionId": "i", "blockingType": "hard"})",
       runtime_error("Invalid blockingType string")},
      {"blocking type as number", R"({"actionType": "t", "actionId": "i", "blockingType": 2})",
       type_error(302, "type must be string, but is number")},
      {"blocking type null", R"({"actionType": "t", "actionId": "i", "blockingType": null})",
       type_error(302, "type must be string, but is null")},
      {"type as number", R"({"actionType": 7, "actionId": "i", "blockingType": "HARD"})",
       type_error(302, "type must be string, but is number")},
      {"description null",
       R"({"actionType": "t", "actionId": "i", "blockingType": "NONE", "actionDescription": null})",
       type_error(302, "type must be string, but is null")},
      {"parameters null",
       R"({"actionType": "t", "actionId": "i", "blockingType": "NONE", "actionParameters": null})",
       type_error(302, "type must be array, but is null")},
      {"parameters an object",
       R"({"actionType": "t", "actionId": "i", "blockingType": "NONE", "actionParameters": {}})",
       type_error(302, "type must be array, but is object")},
      {"parameter not an object",
       R"({"actionType": "t", "actionId": "i", "blockingType": "NONE", "actionParameters": [5]})",
       type_error(304, "cannot use at() with number")},
      {"parameter value a number",
       R"({"actionType": "t", "actionId": "i", "blockingType": "NONE",
           "actionParameters": [{"key": "k", "value": "1"}, {"key": "k", "value": true}]})",
       type_error(302, "type must be string, but is boolean")},
      {"null", "null", type_error(304, "cannot use at() with null")},
      {"string", R"("pick")", type_error(304, "cannot use at() with string")},
  });
  // Faults inside an action surface unchanged, without any added context from the list. In the
  // "header read first" case both the header keys and a proper list are missing, and the error
  // names headerId because the list is not looked at until the header has been read.
  expect_decode_failures<InstantActions>({
      {"actions missing", message(""), missing_key("actions")},
      {"actions an object", message(R"("actions": {})"),
       type_error(302, "type must be array, but is object")},
      {"actions null", message(R"("actions": null)"),
       type_error(302, "type must be array, but is null")},
      {"action not an object", message(R"("actions": ["startPause"])"),
       type_error(304, "cannot use at() with string")},
      {"bad action text",
       message(R"("actions": [{"actionType": "t", "actionId": "i", "blockingType": "Soft"}])"),
       runtime_error("Invalid blockingType string")},
      {"header read first", R"({"actions": 5})", missing_key("headerId")},
      {"not an object", "[]", type_error(304, "cannot use at() with array")},
  });
}

TEST(ActionCodec, FailedDecodeKeepsTheOldParameterList) {
  // The target starts with values that all differ from the JSON where they are checked, so each
  // later check can tell an old member from a newly stored one.
  Action target = make_action("t", "old", BlockingType::SOFT);
  target.action_parameters = std::vector<ActionParameter>{{"k", "v"}};
  const json j = json::parse(R"({"actionType": "new", "actionId": "i", "blockingType": "HARD",
                                 "actionParameters": [{"key": "a", "value": "1"}, {"key": "b"}]})");
  // Calls from_json directly on an existing record, since a decode that returns its result by
  // value would leave nothing to inspect after the throw. The first parameter is complete and the
  // second lacks "value", so the fault comes halfway through the list.
  expect_failure([&] { from_json(j, target); }, missing_key("value"));
  // Members read before the fault are stored; the list is replaced only once fully decoded.
  EXPECT_EQ(target.action_id, "i");
  EXPECT_EQ(target.blocking_type, BlockingType::HARD);
  // The parameter "a" had already been decoded when the fault came, yet it must not show up here.
  // Appending straight into the target's list would break this.
  EXPECT_EQ(target.action_parameters, (std::vector<ActionParameter>{{"k", "v"}}));
}

TEST(ActionCodec, EncodeFailsOnBlockingTypeWithoutEnumerator) {
  // The enumerators NONE, SOFT and HARD have the values 0 to 2, so 3 is the first value with no
  // text.
  const Action bad = make_action("t", "i", BlockingType{3});
  const Failure expected = runtime_error("Invalid BlockingType enum value");
  expect_failure([&] { (void)encode(bad); }, expected);
  InstantActions holder;
  // The valid action in front makes the encoder fail on the second element, and the error must
  // pass through the list encoder unaltered.
  holder.actions = {Action{}, bad};
  expect_failure([&] { (void)encode(holder); }, expected);
}

// Actions are identified by type and id alone, wherever they are compared.
TEST(ActionEquality, ComparesTypeAndIdOnly) {
  Action base = make_action("pick", "a1", BlockingType::HARD);
  base.action_description = "from rack";
  base.action_parameters = std::vector<ActionParameter>{{"loadId", "P1"}};
  const Action same_identity = make_action("pick", "a1");
  // The description and parameter given to base play no part in the result. Code that must notice
  // a change in those members has to compare them itself.
  EXPECT_TRUE(base == same_identity);
  EXPECT_FALSE(base != same_identity);

  Action other_id = base;
  other_id.action_id = "a2";
  Action other_type = base;
  other_type.action_type = "drop";
  EXPECT_TRUE(base != other_id);
  EXPECT_TRUE(base != other_type);

  // Parameters, unlike actions, compare by content: the same key with another value is unequal.
  EXPECT_TRUE((ActionParameter{"k", "v"}) != (ActionParameter{"k", "w"}));
}

TEST(ActionEquality, InstantActionsCompareHeaderAtMillisecondsAndActionsByIdentity) {
  using std::chrono::nanoseconds;
  InstantActions a;
  a.header.header_id = 1;
  // This is 1000.1 ms after the epoch, and the 1000.9 ms given to the copy below falls in the same
  // millisecond, 1000.
  a.header.timestamp = TimePoint(nanoseconds(1'000'100'000));
  a.actions = {make_action("startPause", "p", BlockingType::HARD)};
  InstantActions b = a;
  b.header.timestamp = TimePoint(nanoseconds(1'000'900'000));  // same millisecond
  b.actions[0].blocking_type = BlockingType::NONE;
  b.actions[0].action_parameters = std::vector<ActionParameter>{};
  // The copies also differ in blocking type and in having an engaged parameter list, which action
  // equality ignores.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);

  InstantActions later = a;
  // At 1001.0 ms this is only 0.9 ms after the first timestamp, but it lies in the next
  // millisecond. Timestamps are cut to whole milliseconds and then compared; there is no tolerance
  // of one millisecond.
  later.header.timestamp = TimePoint(nanoseconds(1'001'000'000));
  EXPECT_TRUE(a != later);

  InstantActions longer = a;
  // Repeating an identical action still makes the lists unequal, because their lengths count and
  // duplicates are not merged.
  longer.actions.push_back(a.actions[0]);
  EXPECT_TRUE(a != longer);

  InstantActions renamed = a;
  renamed.actions[0].action_id = "q";
  EXPECT_TRUE(a != renamed);
}

TEST(InstantActionsFixture, DecodesAndEncodesToTheSameText) {
  const std::string text = read_fixture("instant_actions.json");
  const auto decoded = decode<InstantActions>(text);

  // Must be an ASSERT: the lines below index up to element 2 and would read past the end of a
  // shorter list.
  ASSERT_EQ(decoded.actions.size(), 3u);
  EXPECT_EQ(decoded.header.header_id, 4712u);
  EXPECT_EQ(decoded.actions[0].action_type, "initPosition");
  EXPECT_EQ(decoded.actions[0].action_parameters->size(), 5u);
  EXPECT_EQ(decoded.actions[1].blocking_type, BlockingType::HARD);
  // Comparing whole actions would look at type and id only, so the parameter lists are checked
  // directly. Action 1 has no list, while action 2 has an engaged empty one; comparing an optional
  // with a plain vector is true only if the optional is set.
  EXPECT_FALSE(decoded.actions[1].action_parameters.has_value());
  EXPECT_EQ(decoded.actions[2].action_parameters, std::vector<ActionParameter>{});

  EXPECT_EQ(fixture_text(decoded), text);
}

}  // namespace
}  // namespace kestrun::types
