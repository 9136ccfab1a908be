// Record readers, enumeration parsers and record equality.

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestrun::layout {
namespace {

using nlohmann::json;

// A valid document reads into the expected records, optional keys kept apart from absent ones.
TEST(Readers, ValidFixtureFillsEveryKindOfMember) {
  // The message after ASSERT_TRUE is evaluated just when the assertion fails, that is with a
  // non-empty list, so front() has an element to read.
  const LayoutLoadResult result = load_from_file(test::fixture("valid_layout.lif.json"));
  ASSERT_TRUE(result.errors.empty()) << result.errors.front().message;
  // Fatal, because the next line dereferences lif; an EXPECT here would go on with an unset value.
  ASSERT_TRUE(result.lif);
  const LIF& lif = *result.lif;
  EXPECT_EQ(lif.metaInformation.exportTimestamp, "2024-03-18T09:15:42.12Z");
  // Guards the indexing of layouts[0] and layouts[1] below, which operator[] does not check.
  ASSERT_EQ(lif.layouts.size(), 2u);
  const Layout& ground = lif.layouts[0];
  EXPECT_EQ(ground.layoutLevelId, "L0");
  EXPECT_FALSE(lif.layouts[1].layoutName);

  const Node& n2 = ground.nodes[1];
  EXPECT_EQ(n2.nodePosition.x, 12.5);
  EXPECT_FALSE(n2.nodeName);
  const Action& pick = n2.vehicleTypeNodeProperties[0].actions->at(0);
  EXPECT_EQ(pick.blockingType, BlockingType::HARD);
  EXPECT_EQ(pick.requirementType, RequirementType::CONDITIONAL);
  EXPECT_EQ(pick.actionParameters->at(1), (ActionParameter{"loadType", "EPAL"}));
  EXPECT_FALSE(ground.nodes[0].vehicleTypeNodeProperties[0].actions);

  const VehicleTypeEdgeProperty& straight = ground.edges[0].vehicleTypeEdgeProperties[0];
  EXPECT_EQ(straight.rotationAtEndNodeAllowed, RotationAtNode::CCW);
  EXPECT_EQ(straight.orientationType, OrientationType::TANGENTIAL);
  EXPECT_EQ(straight.loadRestriction, (LoadRestriction{true, true, std::vector<std::string>{"EPAL"}}));
  EXPECT_EQ(straight.reentryAllowed, true);
  EXPECT_FALSE(straight.trajectory);

  const Trajectory& curve = *ground.edges[1].vehicleTypeEdgeProperties[0].trajectory;
  EXPECT_EQ(curve.degree, 2);
  // Compared element by element, exactly. Six knots fit degree 2 with three control points, since
  // 3 + 2 + 1 = 6 is the size that validation asks for.
  EXPECT_EQ(curve.knotVector, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(curve.controlPoints[1].weight, 2.0);
  EXPECT_FALSE(curve.controlPoints[2].weight);  // absent stays unset, no 1.0 filled in

  const Station& rack = ground.stations[0];
  // The last value is the double nearest to -pi/2. Equality has no tolerance, so the number in the
  // fixture must parse to this very double.
  EXPECT_EQ(rack.stationPosition, (StationPosition{13.0, -1.0, -1.5707963267948966}));
  EXPECT_EQ(lif.layouts[1].stations[0].interactionNodeIds, (std::vector<std::string>{"u1", "n3"}));
}

// One row of the failure table: a reader, the document to feed it and the text its exception must
// carry. PrintTo lets GoogleTest show the row by name, as a std::function has no readable form.
struct ReaderFailure {
  friend void PrintTo(const ReaderFailure& c, std::ostream* os) { *os << c.name; }
  // Also becomes the suffix of the generated test name, so it must be unique in the table and made
  // of letters and digits.
  const char* name;
  // The record type is hidden behind std::function, which lets readers of different records share
  // one table.
  std::function<void(const json&)> read;
  const char* document;
  // The complete expected what() text. It is a string rather than a pointer because many rows
  // build it by appending to type_302.
  std::string what;
};

// Wraps the from_json overload of T in a callable that reads into a fresh T and drops it, since
// these cases look at the exception alone. T must be default-constructible.
template <class T>
std::function<void(const json&)> reader() {
  return [](const json& j) { T target{}; from_json(j, target); };
}

// Prefix that the JSON library puts before its wrong-type messages. It is a plain pointer, so rows
// convert it to std::string before using +. The rows pin the library's wording: building it with
// JSON_DIAGNOSTICS, which adds the path of the value, would change these texts.
const char* const type_302 = "[json.exception.type_error.302] ";

class ReaderFailures : public ::testing::TestWithParam<ReaderFailure> {};

// The exception is caught as std::exception because the rows mix library errors with errors raised
// by the readers and enumeration parsers. Its type is therefore not checked here, just its text.
TEST_P(ReaderFailures, ThrowTheFirstProblemWithItsText) {
  const ReaderFailure& c = GetParam();
  try {
    // Parsing sits inside the try as well: a typo in a row's document shows up as a mismatch with
    // the expected text.
    c.read(json::parse(c.document));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), c.what);
  }
}

// An explicit null counts as a present key of the wrong type, not as an absent one. The degree
// rows guard against silent wrapping: 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits,
// a perfectly valid degree, and -2147483649 would become 2147483647. The 1e10 row shows that
// floats are held to the same range, and its text keeps the ".0" with which the library prints
// floats. In MissingKeyInSecondProperty the first list element is valid, so the error comes from
// the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFailures,
    ::testing::Values(
        ReaderFailure{"BoolAsCoordinate", reader<Node>(),
                      R"({"nodeId":"n","mapId":"m","nodePosition":{"x":true,"y":0},"vehicleTypeNodeProperties":[]})",
                      std::string(type_302) + "type must be number, but is boolean"},
        ReaderFailure{"BoolAsControlPointX", reader<ControlPoint>(), R"({"x":true,"y":0})",
                      std::string(type_302) + "type must be number, but is boolean"},
        ReaderFailure{"NumberAsBool", reader<VehicleTypeEdgeProperty>(),
                      R"({"vehicleTypeId":"v","rotationAllowed":1})",
                      std::string(type_302) + "type must be boolean, but is number"},
        ReaderFailure{"NullList", reader<VehicleTypeNodeProperty>(), R"({"vehicleTypeId":"v","actions":null})",
                      std::string(type_302) + "type must be array, but is null"},
        ReaderFailure{"NullWeight", reader<ControlPoint>(), R"({"x":0,"y":0,"weight":null})",
                      std::string(type_302) + "type must be number, but is null"},
        ReaderFailure{"NumberAsParameterValue", reader<ActionParameter>(), R"({"key":"k","value":5})",
                      std::string(type_302) + "type must be string, but is number"},
        ReaderFailure{"NumberAsEnumeration", reader<Action>(), R"({"actionType":"a","blockingType":0})",
                      std::string(type_302) + "type must be string, but is number"},
        ReaderFailure{"LowerCaseBlockingType", reader<Action>(), R"({"actionType":"a","blockingType":"none"})",
                      "Unknown BlockingType value: 'none'"},
        ReaderFailure{"EmptyRequirementType", reader<Action>(),
                      R"({"actionType":"a","blockingType":"NONE","requirementType":""})",
                      "Unknown RequirementType value: ''"},
        ReaderFailure{"LowerCaseRotation", reader<VehicleTypeEdgeProperty>(),
                      R"({"vehicleTypeId":"v","rotationAllowed":true,"rotationAtEndNodeAllowed":"ccw"})",
                      "Unknown RotationAtNode value: 'ccw'"},
        ReaderFailure{"ArrayAsStationPosition", reader<Station>(),
                      R"({"stationId":"s","interactionNodeIds":[],"stationPosition":[1,2]})",
                      "[json.exception.type_error.304] cannot use at() with array"},
        ReaderFailure{"MissingKeyInSecondProperty", reader<Node>(),
                      R"({"nodeId":"n","mapId":"m","nodePosition":{"x":0,"y":0},
                          "vehicleTypeNodeProperties":[{"vehicleTypeId":"v"},{"theta":0}]})",
                      "[json.exception.out_of_range.403] key 'vehicleTypeId' not found"},
        ReaderFailure{"DegreeAsString", reader<Trajectory>(),
                      R"({"knotVector":[],"controlPoints":[],"degree":"2"})",
                      std::string(type_302) + "type must be number, but is string"},
        ReaderFailure{"DegreeBeyondInt32", reader<Trajectory>(),
                      R"({"knotVector":[],"controlPoints":[],"degree":4294967297})",
                      "degree (4294967297) is outside the range of a 32-bit signed integer"},
        ReaderFailure{"FloatDegreeBeyondInt32", reader<Trajectory>(),
                      R"({"knotVector":[],"controlPoints":[],"degree":1e10})",
                      "degree (10000000000.0) is outside the range of a 32-bit signed integer"},
        ReaderFailure{"DegreeBelowInt32", reader<Trajectory>(),
                      R"({"knotVector":[],"controlPoints":[],"degree":-2147483649})",
                      "degree (-2147483649) is outside the range of a 32-bit signed integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Degrees inside the 32-bit range: booleans count, floats are truncated toward zero.
TEST(Readers, DegreeConversions) {
  // The last two rows show that the range applies to the truncated value: 2147483647.9 lies above
  // the maximum, yet truncates to 2147483647 and is accepted; -2147483648.9 does the same at the
  // lower end.
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"true", 1},        {"false", 0},         {"2.9", 2},
      {"-1", -1},         {"-2.9", -2},         {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483647.9", 2147483647},             {"-2147483648.9", std::numeric_limits<std::int32_t>::min()}};
  for (const auto& [text, expected] : cases) {
    // The text is pasted in without quotes, so "2.9" becomes the JSON number 2.9 and "true" a JSON
    // boolean.
    const auto j = json::parse(std::string(R"({"knotVector":[],"controlPoints":[],"degree":)") + text + "}");
    EXPECT_EQ(j.get<Trajectory>().degree, expected) << text;
  }
}

TEST(Readers, PresenceAndIgnoredKeys) {
  // The nested object under "unknown" would fit no member; reading succeeds because keys the
  // reader does not ask for are passed over.
  auto property = json::parse(R"({"vehicleTypeId":"v","actions":[],"unknown":{"x":1}})").get<VehicleTypeNodeProperty>();
  ASSERT_TRUE(property.actions);  // an empty array is set, not unset
  EXPECT_TRUE(property.actions->empty());
  EXPECT_FALSE(property.theta);

  auto node = json::parse(R"({"nodeId":"n","mapId":"m","nodePosition":{"x":1,"y":2,"theta":3},
                              "vehicleTypeNodeProperties":[]})").get<Node>();
  // The theta of 3 in the document leaves no trace, and the integers 1 and 2 arrive as doubles.
  EXPECT_EQ(node.nodePosition, (LayoutNodePosition{1.0, 2.0}));
}

// A list replaces the member once all its elements have been read. Here the first element is valid
// and the second lacks its key, so a reader that filled the member in place would leave "v" behind
// instead of "kept".
TEST(Readers, FailedListLeavesTheMemberUntouched) {
  Node target;
  target.vehicleTypeNodeProperties = {VehicleTypeNodeProperty{"kept", {}, {}}};
  const auto j = json::parse(R"({"nodeId":"n","mapId":"m","nodePosition":{"x":0,"y":0},
                                 "vehicleTypeNodeProperties":[{"vehicleTypeId":"v"},{}]})");
  // Calls the reader on an existing object. Going through get<Node>() would read into a new Node
  // and lose the partly updated one that the checks below inspect.
  EXPECT_THROW(node_detail::from_json<Node>(j, target), json::out_of_range);
  // A failed read is not rolled back: members stored before the fault keep their new values, so a
  // caller that catches the exception holds a mixture of old and new.
  EXPECT_EQ(target.nodeId, "n");  // read before the failure
  ASSERT_EQ(target.vehicleTypeNodeProperties.size(), 1u);
  EXPECT_EQ(target.vehicleTypeNodeProperties[0].vehicleTypeId, "kept");
}

// Matching is by the whole string and case-sensitive, with no trimming: the failures below try a
// leading blank, lower case, a trailing blank and an empty string.
TEST(EnumerationParsers, AcceptExactlyTheValueNames) {
  EXPECT_EQ(blocking_type_from_string("NONE"), BlockingType::NONE);
  EXPECT_EQ(blocking_type_from_string("SOFT"), BlockingType::SOFT);
  EXPECT_EQ(blocking_type_from_string("HARD"), BlockingType::HARD);
  EXPECT_EQ(requirement_type_from_string("REQUIRED"), RequirementType::REQUIRED);
  EXPECT_EQ(requirement_type_from_string("CONDITIONAL"), RequirementType::CONDITIONAL);
  EXPECT_EQ(requirement_type_from_string("OPTIONAL"), RequirementType::OPTIONAL);
  EXPECT_EQ(orientation_type_from_string("GLOBAL"), OrientationType::GLOBAL);
  EXPECT_EQ(orientation_type_from_string("TANGENTIAL"), OrientationType::TANGENTIAL);
  EXPECT_EQ(rotation_at_node_from_string("NONE"), RotationAtNode::NONE);
  EXPECT_EQ(rotation_at_node_from_string("CCW"), RotationAtNode::CCW);
  EXPECT_EQ(rotation_at_node_from_string("CW"), RotationAtNode::CW);
  EXPECT_EQ(rotation_at_node_from_string("BOTH"), RotationAtNode::BOTH);

  // The messages quote the input unchanged, which makes stray blanks visible, as in ' HARD'.
  // Storing the lambdas as std::function<void()> lets parsers with different return types share
  // one list.
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[] { blocking_type_from_string(" HARD"); }, "Unknown BlockingType value: ' HARD'"},
      {[] { requirement_type_from_string("required"); }, "Unknown RequirementType value: 'required'"},
      {[] { orientation_type_from_string("GLOBAL "); }, "Unknown OrientationType value: 'GLOBAL '"},
      {[] { rotation_at_node_from_string(""); }, "Unknown RotationAtNode value: ''"}};
  for (const auto& [parse, what] : failures) {
    try {
      parse();
      // Non-fatal, so the remaining parsers are still tried. An exception of another type is not
      // caught below and fails the test as a whole.
      ADD_FAILURE() << "no exception for " << what;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), what);
    }
  }
}

TEST(TrajectoryEquality, ComparesKnotsPointsAndDegree) {
  // Starts with one unset weight, one explicit weight and an unset degree, so the changes below
  // can tell absent values from given ones.
  const Trajectory base{{0, 0, 1, 1}, {{0, 0, std::nullopt}, {1, 0, 1.0}}, std::nullopt};
  EXPECT_EQ(base, base);
  Trajectory other = base;
  other.knotVector[0] = -0.0;
  EXPECT_EQ(base, other);  // -0.0 equals 0.0
  other = base;
  // An unset weight and an explicit 1.0 are different records.
  other.controlPoints[0].weight = 1.0;
  EXPECT_NE(base, other);
  other = base;
  // An unset degree differs from 1 here, although validation treats an unset degree as 1.
  other.degree = 1;
  EXPECT_NE(base, other);
  other = base;
  // The first four knots still agree, so this difference lies in the length alone.
  other.knotVector.push_back(1);
  EXPECT_NE(base, other);

  Trajectory with_nan = base;
  // NaN is unequal to itself, and that carries through to the trajectory. An equality that took a
  // shortcut for the same address would break this check.
  with_nan.knotVector[1] = std::nan("");
  EXPECT_FALSE(with_nan == with_nan);
}

// Positions have no reader of their own: their keys go straight into the owner's member, so a
// position that fails part-way keeps the coordinates read before the fault, like any record.
TEST(Readers, PositionsAreReadInPlace) {
  Node node{};
  // Starting values the document does not contain, so each coordinate shows afterwards whether it
  // was overwritten.
  node.nodePosition = {7.0, 8.0};
  // The position has no y, so x is stored as 5 before the missing key throws, and y stays at 8.
  EXPECT_THROW(json::parse(R"({"nodeId": "n", "mapId": "m", "nodePosition": {"x": 5}})").get_to(node),
               json::out_of_range);
  EXPECT_EQ(node.nodePosition.x, 5.0);
  EXPECT_EQ(node.nodePosition.y, 8.0);

  Station station{};
  EXPECT_THROW(json::parse(R"({"stationId": "s", "interactionNodeIds": ["n"],
                               "stationPosition": {"x": 1.5, "y": "north"}})")
                   .get_to(station),
               json::type_error);
  // The optional position was unset before the read. It is set although reading failed, because it
  // is filled key by key: x was stored before the string in y raised the type error.
  ASSERT_TRUE(station.stationPosition);
  EXPECT_EQ(station.stationPosition->x, 1.5);
}

}  // namespace
}  // namespace kestrun::layout
