/*
 * Checks the JSON conversions and equality of the limit records, which differ in how strict they
 * are. The string and array limits have just optional counts and flags and accept input that is
 * not an object, while the timing record has two required floats and refuses it. ProtocolLimits
 * nests the three and requires a key for each. The tests also fix how numbers change on the way in
 * and out, and that decoding replaces old contents.
 */
#include <limits>

#include <gtest/gtest.h>

#include <kestrun/types/protocol_limits.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

// With no required key there is nothing that must be looked up, so a value that is not an object
// reads as a record with no limits. Timing fails with error 304 on the same kind of input.
TEST(ProtocolLimits, AllOptionalLimitsAcceptAnyNonObject) {
  expect_all_optional_record<MaxStringLens>();
  expect_all_optional_record<MaxArrayLens>();
}

TEST(ProtocolLimits, RoundTrips) {
  // A count of 0 is a set limit and is written, unlike an unset one. Conversion does not check the
  // range: 1.9 loses its fraction, -1 becomes 4294967295, which is 2^32 - 1, and 4294967296 wraps
  // to 0.
  expect_round_trips<MaxStringLens>({
      {R"({"enumLen":32,"idLen":64,"idNumericalOnly":true,"loadIdLen":16,"msgLen":65536,"topicElemLen":24,"topicSerialLen":20})", ""},
      {R"({"idNumericalOnly":false})", ""},
      {R"({"msgLen":0})", ""},
      // Counts follow the unsigned 32-bit conversion: booleans, truncation, wrap-around.
      {R"({"enumLen":1.9,"idLen":-1,"loadIdLen":4294967296,"msgLen":true})",
       R"({"enumLen":1,"idLen":4294967295,"loadIdLen":0,"msgLen":1})"},
      {R"({"idLen":8,"unknown":1})", R"({"idLen":8})"},
  });
  expect_round_trips<MaxArrayLens>({
      {R"({"state.loads":3})", ""},
      {R"({"actions.actionsParameters":5,"edge.actions":6,"error.errorReferences":15,)"
       R"("information.infoReferences":16,"instantActions":4,"node.actions":7,"order.edges":2,)"
       R"("order.nodes":1,"state.actionStates":12,"state.edgeStates":10,"state.errors":13,)"
       R"("state.information":14,"state.loads":11,"state.nodeStates":9,)"
       R"("trajectory.controlPoints":8,"trajectory.knotVector":3})", ""},
  });
  // Integers come back with a decimal point, 2 as 2.0, and negative zero keeps its sign in the
  // text.
  expect_round_trips<Timing>({
      {R"({"minOrderInterval":0.5,"minStateInterval":1.0})", ""},
      {R"({"defaultStateInterval":30.0,"minOrderInterval":0.5,"minStateInterval":1.0,"visualizationInterval":0.25})", ""},
      {R"({"minOrderInterval":2,"minStateInterval":-0.0})", R"({"minOrderInterval":2.0,"minStateInterval":-0.0})"},
  });
  // A block with no limit set is written as null and not as {}, so the reader has to accept null
  // for these two keys.
  expect_round_trips<ProtocolLimits>({
      {R"({"maxArrayLens":{"order.nodes":100},"maxStringLens":{"msgLen":1000},"timing":{"minOrderInterval":1.0,"minStateInterval":0.5}})", ""},
      // Null, an empty object and any other non-object all mean "no limit set".
      {R"({"maxArrayLens":[],"maxStringLens":{},"timing":{"minOrderInterval":1.0,"minStateInterval":0.5}})",
       R"({"maxArrayLens":null,"maxStringLens":null,"timing":{"minOrderInterval":1.0,"minStateInterval":0.5}})"},
      {R"({"maxArrayLens":7,"maxStringLens":"none","timing":{"minOrderInterval":1.0,"minStateInterval":0.5}})",
       R"({"maxArrayLens":null,"maxStringLens":null,"timing":{"minOrderInterval":1.0,"minStateInterval":0.5}})"},
  });
}

// The dot is part of the key's name and not a path. The nested form holds just an unknown key
// "state", which is ignored, so no limit is set.
TEST(ProtocolLimits, DottedKeysAreFlat) {
  MaxArrayLens expected{};
  expected.state_loads = 3;
  EXPECT_TRUE(json::parse(R"({"state.loads":3})").get<MaxArrayLens>() == expected);
  EXPECT_TRUE(json::parse(R"({"state":{"loads":3}})").get<MaxArrayLens>() == MaxArrayLens{});
}

// The two limit keys are written even with nothing in them, because decoding fails when either is
// absent.
TEST(ProtocolLimits, DefaultEncodingAndBack) {
  const ProtocolLimits limits{};
  const json encoded = limits;
  EXPECT_EQ(encoded.dump(),
            R"({"maxArrayLens":null,"maxStringLens":null,"timing":{"minOrderInterval":0.0,"minStateInterval":0.0}})");
  EXPECT_TRUE(encoded.get<ProtocolLimits>() == limits);
}

TEST(ProtocolLimits, FloatsAreWidenedExactly) {
  const auto timing = json::parse(R"({"minOrderInterval":0.1,"minStateInterval":1})").get<Timing>();
  // The text's 0.1 is rounded to the nearest float, so it equals 0.1f and not the double 0.1.
  EXPECT_EQ(timing.min_order_interval, 0.1f);
  EXPECT_EQ(timing.min_state_interval, 1.0f);
  const json encoded = timing;
  // Encoding widens the float to a double, which shows its exact value more closely: 0.1 comes
  // back as 0.10000000149011612. Reading that text again gives the same float, so the value is
  // stable after the first rounding.
  EXPECT_EQ(encoded.dump(), R"({"minOrderInterval":0.10000000149011612,"minStateInterval":1.0})");
  EXPECT_TRUE(encoded.get<Timing>() == timing);

  Timing optional_interval{};
  optional_interval.visualization_interval = 0.1f;
  EXPECT_EQ(json(optional_interval).at("visualizationInterval").get<double>(), 0.10000000149011612);

  // Beyond the float range a value becomes the infinity of its sign.
  const auto huge = json::parse(R"({"minOrderInterval":1e39,"minStateInterval":-1e39})").get<Timing>();
  // The largest finite float is about 3.4e38, so 1e39 fits a double but not this member.
  EXPECT_EQ(huge.min_order_interval, std::numeric_limits<float>::infinity());
  EXPECT_EQ(huge.min_state_interval, -std::numeric_limits<float>::infinity());
}

TEST(ProtocolLimits, DecodingReplacesEachBlockWhole) {
  ProtocolLimits limits{};
  limits.max_string_lens.msg_len = 10;
  limits.max_array_lens.order_nodes = 20;
  limits.timing.default_state_interval = 3.0f;
  // Decoding goes into a record that already holds 10, 20 and 3.0, which get would not do as it
  // returns a new one. None of the three is named in the text, and all must be gone afterwards, so
  // limits from an earlier message do not linger.
  from_json(json::parse(R"({"maxArrayLens":{},"maxStringLens":null,"timing":{"minOrderInterval":1,"minStateInterval":2}})"),
            limits);
  ProtocolLimits expected{};
  expected.timing.min_order_interval = 1.0f;
  expected.timing.min_state_interval = 2.0f;
  EXPECT_TRUE(limits == expected);
}

TEST(ProtocolLimits, Equality) {
  // A limit of 0 and no limit are different values, and so are a flag of false and an unset flag.
  MaxStringLens zero{};
  zero.msg_len = 0;
  EXPECT_TRUE(MaxStringLens{} != zero);
  EXPECT_FALSE(MaxStringLens{} == zero);
  MaxStringLens flag_false{};
  flag_false.id_numerical_only = false;
  EXPECT_TRUE(flag_false != MaxStringLens{});

  Timing with_nan{};
  with_nan.min_order_interval = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(with_nan == with_nan);
  EXPECT_TRUE(with_nan != with_nan);
  // Negative and positive zero compare equal although they are written differently, so equal
  // records need not give equal texts.
  Timing negative_zero{};
  negative_zero.min_state_interval = -0.0f;
  EXPECT_TRUE(Timing{} == negative_zero);
}

TEST(ProtocolLimits, DecodeFailures) {
  // A null count is an error, although null for the whole block is accepted. In the last row
  // loadIdLen comes first in the text, but the error speaks of an object, so topicSerialLen was
  // read first.
  expect_decode_failures<MaxStringLens>({
      {R"({"msgLen":null})", type_error(302, "type must be number, but is null")},
      {R"({"idLen":"8"})", type_error(302, "type must be number, but is string")},
      {R"({"idNumericalOnly":1})", type_error(302, "type must be boolean, but is number")},
      // Keys are read in member order, so the first faulty one decides.
      {R"({"loadIdLen":[],"topicSerialLen":{}})", type_error(302, "type must be number, but is object")},
  });
  expect_decode_failures<MaxArrayLens>({
      {R"({"order.nodes":[1]})", type_error(302, "type must be number, but is array")},
  });
  // True is refused for a float member, while the counts above take it as 1.
  expect_decode_failures<Timing>({
      {R"(null)", type_error(304, "cannot use at() with null")},
      {R"([0.1,0.2])", type_error(304, "cannot use at() with array")},
      {R"({"minStateInterval":1})", missing_key("minOrderInterval")},
      {R"({"minOrderInterval":1})", missing_key("minStateInterval")},
      {R"({"minOrderInterval":true,"minStateInterval":1})", type_error(302, "type must be number, but is boolean")},
      // Required keys are read before optional ones.
      {R"({"defaultStateInterval":"x","minOrderInterval":1})", missing_key("minStateInterval")},
      {R"({"defaultStateInterval":null,"minOrderInterval":1,"minStateInterval":1})", type_error(302, "type must be number, but is null")},
  });
  // The blocks are read in the order maxStringLens, maxArrayLens, timing. In the last row the text
  // "long" fails before the null timing is reached, and with valid limits that null gives error
  // 304.
  expect_decode_failures<ProtocolLimits>({
      {R"("limits")", type_error(304, "cannot use at() with string")},
      {R"({"maxArrayLens":null,"timing":{"minOrderInterval":1,"minStateInterval":1}})", missing_key("maxStringLens")},
      {R"({"maxStringLens":null,"timing":{"minOrderInterval":1,"minStateInterval":1}})", missing_key("maxArrayLens")},
      {R"({"maxArrayLens":null,"maxStringLens":null})", missing_key("timing")},
      {R"({"maxArrayLens":null,"maxStringLens":null,"timing":null})", type_error(304, "cannot use at() with null")},
      {R"({"maxArrayLens":null,"maxStringLens":{"msgLen":"long"},"timing":null})", type_error(302, "type must be number, but is string")},
  });
}

}  // namespace
}  // namespace kestrun::types
