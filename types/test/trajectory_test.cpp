/*
 * Checks how NodePosition, ControlPoint and Trajectory are read from JSON text and written back.
 * The round-trip tables cover accepted input, the middle test covers default values and equality,
 * and the last test pins the exact error for rejected input. Where an input has more than one
 * fault, the expected error also fixes the order in which the decoder reads its keys, so
 * reordering those reads can break a row.
 */
#include <gtest/gtest.h>

#include <kestrun/types/trajectory.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

TEST(TrajectoryCodec, RoundTrips) {
  // The coordinates are stored as floating point, so 1 is written back as 1.0. Optional keys
  // missing from the input stay missing from the output, and an unknown key is dropped without an
  // error.
  expect_round_trips<NodePosition>({
      {"required keys, integers come back as floats", R"({"x": 1, "y": 2, "mapId": "hall-2"})",
       R"({"x": 1.0, "y": 2.0, "mapId": "hall-2"})"},
      {"every key",
       R"({"x": -1.5, "y": 0.25, "theta": 3.0, "allowedDeviationXY": 0.5,
           "allowedDeviationTheta": 0.1, "mapId": "m", "mapDescription": "ground floor"})",
       ""},
      // Keys match exactly: another spelling is an unknown key.
      {"deviation key in other case", R"({"x": 0.0, "y": 0.0, "mapId": "", "allowedDeviationXy": 0.5})",
       R"({"x": 0.0, "y": 0.0, "mapId": ""})"},
  });
  // The weight is written even when the input left it out. An explicit 0.0 survives, so the
  // default replaces a missing key and not a zero value.
  expect_round_trips<ControlPoint>({
      {"weight defaults to one", R"({"x": 1, "y": 2})", R"({"x": 1.0, "y": 2.0, "weight": 1.0})"},
      {"weight kept", R"({"x": 1.0, "y": 2.0, "weight": 0.0})", ""},
  });
  expect_round_trips<Trajectory>({
      {"quadratic curve",
       R"({"degree": 2, "knotVector": [0, 0, 0, 1, 1, 1],
           "controlPoints": [{"x": 0, "y": 0}, {"x": 1, "y": 1, "weight": 0.5}, {"x": 2, "y": 0}]})",
       R"({"degree": 2.0, "knotVector": [0.0, 0.0, 0.0, 1.0, 1.0, 1.0],
           "controlPoints": [{"x": 0.0, "y": 0.0, "weight": 1.0}, {"x": 1.0, "y": 1.0, "weight": 0.5},
                             {"x": 2.0, "y": 0.0, "weight": 1.0}]})"},
      // Nothing checks the curve's consistency.
      {"inconsistent curve", R"({"degree": -0.5, "knotVector": [1.0, 0.0], "controlPoints": []})", ""},
  });
}

TEST(TrajectoryCodec, DefaultsAndEquality) {
  // The default degree of 1.0 serves objects built in code; decoding still demands the key, as the
  // failure table below shows.
  EXPECT_EQ(encode(Trajectory{}), compact(R"({"controlPoints": [], "degree": 1.0, "knotVector": []})"));
  EXPECT_EQ(decode<Trajectory>(encode(Trajectory{})), Trajectory{});
  EXPECT_EQ(encode(NodePosition{}), compact(R"({"mapId": "", "x": 0.0, "y": 0.0})"));

  // A default point has weight 1, so leaving the key out gives an equal point while an explicit 0
  // does not.
  EXPECT_EQ(decode<ControlPoint>(R"({"x": 0, "y": 0})"), ControlPoint{});
  EXPECT_NE(decode<ControlPoint>(R"({"x": 0, "y": 0, "weight": 0})"), ControlPoint{});

  const auto trajectory = decode<Trajectory>(
      R"({"degree": 1, "knotVector": [0, 1], "controlPoints": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})");
  // Each copy differs from the original in one place: the knots grow from [0, 1] to [0, 1, 1], or
  // the second point's weight goes from 1 to 2. Equality therefore has to look inside the nested
  // points too.
  Trajectory longer_knots = trajectory;
  longer_knots.knot_vector.push_back(1.0);
  Trajectory other_weight = trajectory;
  other_weight.control_points[1].weight = 2.0;
  EXPECT_NE(trajectory, longer_knots);
  EXPECT_NE(trajectory, other_weight);

  // An angle that was never given is distinct from an angle of zero.
  NodePosition unset_theta;
  NodePosition zero_theta;
  zero_theta.theta = 0.0;
  EXPECT_NE(unset_theta, zero_theta);
}

TEST(TrajectoryCodec, DecodeFailures) {
  // Error 302 comes from converting a value of the wrong type, 304 from looking up a key in
  // something that is not an object. Optional keys may be absent, but once present they are
  // converted like the others, so null is an error.
  expect_decode_failures<NodePosition>({
      {"map id missing", R"({"x": 1, "y": 2})", missing_key("mapId")},
      {"y read before map id", R"({"x": 1})", missing_key("y")},
      {"x a boolean", R"({"x": true, "y": 0, "mapId": "m"})",
       type_error(302, "type must be number, but is boolean")},
      {"theta null", R"({"x": 0, "y": 0, "mapId": "m", "theta": null})",
       type_error(302, "type must be number, but is null")},
      {"map id a number", R"({"x": 0, "y": 0, "mapId": 3})",
       type_error(302, "type must be string, but is number")},
      {"map description null", R"({"x": 0, "y": 0, "mapId": "m", "mapDescription": null})",
       type_error(302, "type must be string, but is null")},
      {"not an object", "null", type_error(304, "cannot use at() with null")},
  });
  expect_decode_failures<ControlPoint>({
      {"y missing", R"({"x": 0, "weight": 1})", missing_key("y")},
      {"weight a string", R"({"x": 0, "y": 0, "weight": "1"})",
       type_error(302, "type must be number, but is string")},
  });
  // The empty object lacks all three keys and reports the knots, so they are looked up first. One
  // bad element fails the whole trajectory.
  expect_decode_failures<Trajectory>({
      {"empty object fails on the knots", "{}", missing_key("knotVector")},
      {"degree read last", R"({"knotVector": [], "controlPoints": []})", missing_key("degree")},
      {"knots an object", R"({"knotVector": {}, "controlPoints": [], "degree": 1})",
       type_error(302, "type must be array, but is object")},
      {"knot a string", R"({"knotVector": [0, "1"], "controlPoints": [], "degree": 1})",
       type_error(302, "type must be number, but is string")},
      {"knot a boolean", R"({"knotVector": [false], "controlPoints": [], "degree": 1})",
       type_error(302, "type must be number, but is boolean")},
      {"control point a number", R"({"knotVector": [], "controlPoints": [5], "degree": 1})",
       type_error(304, "cannot use at() with number")},
      {"degree null", R"({"knotVector": [], "controlPoints": [], "degree": null})",
       type_error(302, "type must be number, but is null")},
  });
}

}  // namespace
}  // namespace kestrun::types
