// Validation findings: each check, its message text, and the order of the list.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestrun::layout {
namespace {

using Kind = LayoutLoadErrorKind;
using Errors = std::vector<LayoutLoadError>;

// NaN makes every ordered comparison false, so the way a range check is written decides whether it
// is reported. The cases below fix the outcome: reported for angles and knots, accepted for
// station heights and weights. Being declared in this namespace, it hides the C library function
// of the same name.
const double nan = std::numeric_limits<double>::quiet_NaN();
// The double nearest to pi. The angle cases use it and its negative as the inclusive ends of the
// allowed range.
const double pi = 3.141592653589793;

// Gives the node one vehicle type property, so that tests about other checks do not also get an
// empty-collection finding. The braces fill members by position: reordering the members of Node
// would change what this builds.
Node node(std::string id) { return Node{std::move(id), "m", {}, {VehicleTypeNodeProperty{"v", {}, {}}}, {}, {}}; }

// Carries one property for the same reason as node(). The start and end ids need not name existing
// nodes, which the reference tests make use of.
Edge edge(std::string id, std::string start, std::string end) {
  VehicleTypeEdgeProperty property;
  property.vehicleTypeId = "v";
  return Edge{std::move(id), std::move(start), std::move(end), {property}, {}, {}};
}

// Leaves the height and position unset. An empty list of nodes is allowed here and yields a
// finding later.
Station station(std::string id, std::vector<std::string> nodes) {
  return Station{std::move(id), std::move(nodes), {}, {}, {}, {}};
}

// Edges and stations default to empty, which validation accepts, as it does a layout without
// nodes.
Layout layout(std::string id, std::vector<Node> nodes, std::vector<Edge> edges = {},
              std::vector<Station> stations = {}) {
  return Layout{std::move(id), "1", std::move(nodes), std::move(edges), std::move(stations), {}, {}, {}};
}

// One layout "L" with nodes a and b and an edge "e" from a to b carrying trajectory `t`.
LIF with_trajectory(Trajectory t) {
  Edge e = edge("e", "a", "b");
  // Index 0 exists because edge() adds one property.
  e.vehicleTypeEdgeProperties[0].trajectory = std::move(t);
  return LIF{{}, {layout("L", {node("a"), node("b")}, {e})}};
}

// Value-initialized points with unset weights: the size checks need just their number. Round
// brackets make n a count rather than an element.
std::vector<ControlPoint> points(std::size_t n) { return std::vector<ControlPoint>(n); }

// One document with the complete list of findings it must produce, in order. An empty list means
// the document is valid.
struct ValidationCase {
  friend void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  // A function rather than a finished LIF, so the document is built when its test runs. GoogleTest
  // evaluates the table while registering tests, and the fixture file would otherwise be read
  // then.
  std::function<LIF()> document;
  Errors expected;
};

// The table runs under the suite name Cases/Validation, separate from the plain TEST with suite
// name Validation further down.
class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, ReportsEveryFindingInOrder) {
  // Compares length, order, kinds and texts in one step, so an additional finding fails a case
  // just as a missing one does.
  EXPECT_EQ(validate_layout(GetParam().document()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        ValidationCase{"ValidFixture", [] { return test::valid_lif(); }, {}},
        ValidationCase{"NoLayoutsHidesEverythingElse", [] { return LIF{}; },
                       {{Kind::EmptyCollection, "LIF.layouts must not be empty."}}},
        ValidationCase{"EmptyLayoutIsFine", [] { return LIF{{}, {layout("L", {})}}; }, {}},
        ValidationCase{"DuplicateLayoutExaminedInFull",
                       [] {
                         // Edge e starts at b, held by the second layout, and ends at a, held by
                         // the first. Both resolve, so the repeated layout id is the sole finding.
                         return LIF{{}, {layout("L", {node("a")}), layout("L", {node("b")}, {edge("e", "b", "a")})}};
                       },
                       {{Kind::DuplicateId, "Duplicate layoutId 'L'."}}},
        ValidationCase{"NodeIdReusedAcrossLayoutsAndForeignStart",
                       [] {
                         // Node x exists, but in layout B, so it cannot start an edge of A. The
                         // repeated node a is reported and still counts as a node of B: edge e2
                         // starts there without a finding.
                         return LIF{{}, {layout("A", {node("a")}, {edge("e1", "x", "a")}),
                                         layout("B", {node("a"), node("x")}, {edge("e2", "a", "x")})}};
                       },
                       {{Kind::UnresolvedReference, "Edge 'e1' startNodeId 'x' is not in its own layout 'A'."},
                        {Kind::DuplicateId, "Duplicate nodeId 'a' (layout 'B')."}}},
        ValidationCase{"EndNodeMayLieInAnyLayoutAndIsCheckedLast",
                       [] {
                         // Edge e1 of A ends at b, which appears in the later layout B, so end
                         // nodes can be judged only after the nodes of all layouts are known. That
                         // is why 'zz' is reported after the duplicate found in B.
                         return LIF{{}, {layout("A", {node("a")}, {edge("e1", "a", "b"), edge("e2", "a", "zz")}),
                                         layout("B", {node("b")}, {edge("e1", "b", "a")})}};
                       },
                       {{Kind::DuplicateId, "Duplicate edgeId 'e1' (layout 'B')."},
                        {Kind::UnresolvedReference, "Edge 'e2' endNodeId 'zz' does not resolve to any node in the LIF."}}},
        ValidationCase{"EachUnresolvedInteractionNode",
                       [] { return LIF{{}, {layout("L", {node("a")}, {}, {station("s", {"p", "a", "q"})})}}; },
                       {{Kind::UnresolvedReference, "Station 's' interactionNodeId 'p' does not resolve to any node in the LIF."},
                        {Kind::UnresolvedReference, "Station 's' interactionNodeId 'q' does not resolve to any node in the LIF."}}},
        ValidationCase{"KindsOfIdsAreSeparate",
                       [] { return LIF{{}, {layout("x", {node("x")}, {edge("x", "x", "x")}, {station("x", {"x"})})}}; },
                       {}},
        ValidationCase{"IdsAreExactBytes",
                       [] { return LIF{{}, {layout("L", {node("a"), node("A"), node("a ")})}}; }, {}},
        ValidationCase{"EmptyCollections",
                       [] {
                         LIF lif{{}, {layout("L", {node("a")}, {edge("e", "a", "a")}, {station("s", {})})}};
                         // The helper filled this list with one property, so it has to be emptied
                         // afterwards.
                         lif.layouts[0].nodes[0].vehicleTypeNodeProperties.clear();
                         lif.layouts[0].edges[0].vehicleTypeEdgeProperties.clear();
                         return lif;
                       },
                       {{Kind::EmptyCollection, "Node 'a' vehicleTypeNodeProperties must not be empty."},
                        {Kind::EmptyCollection, "Edge 'e' vehicleTypeEdgeProperties must not be empty."},
                        {Kind::EmptyCollection, "Station 's' interactionNodeIds must not be empty."}}},
        ValidationCase{"AnglesAndHeights",
                       [] {
                         LIF lif{{}, {layout("L", {node("a")}, {}, {station("s1", {"a"}), station("s2", {"a"}),
                                                                     station("s3", {"a"})})}};
                         // A reference into lif, like stations below, so the changes reach the
                         // returned document.
                         auto& properties = lif.layouts[0].nodes[0].vehicleTypeNodeProperties;
                         // Both ends of the range pass. 3.1416 exceeds pi by about 0.000007 and is
                         // reported, and so is NaN. Findings follow the order of the properties.
                         properties = {{"p", pi, {}}, {"q", -pi, {}}, {"r", 3.1416, {}}, {"n", nan, {}}};
                         auto& stations = lif.layouts[0].stations;
                         // Negative zero equals zero and therefore meets the >= 0 rule.
                         stations[0].stationHeight = -0.0;
                         stations[0].stationPosition = StationPosition{0, 0, pi};
                         // Unlike a NaN angle, a NaN height gives no finding.
                         stations[1].stationHeight = nan;
                         // An unset theta is not checked.
                         stations[1].stationPosition = StationPosition{0, 0, std::nullopt};
                         // Station s3 breaks both rules, which shows that the height is reported
                         // before the angle of the position.
                         stations[2].stationHeight = -0.5;
                         stations[2].stationPosition = StationPosition{0, 0, -4.0};
                         return lif;
                       },
                       {{Kind::ValueOutOfRange, "Node 'a' vehicleTypeNodeProperty(r).theta (3.141600) is outside [-pi, pi]."},
                        {Kind::ValueOutOfRange, "Node 'a' vehicleTypeNodeProperty(n).theta (nan) is outside [-pi, pi]."},
                        {Kind::ValueOutOfRange, "Station 's3' stationHeight (-0.500000) must be >= 0."},
                        {Kind::ValueOutOfRange, "Station 's3' stationPosition.theta (-4.000000) is outside [-pi, pi]."}}},
        ValidationCase{"DegreeBelowOneStopsTheTrajectory",
                       [] { return with_trajectory({{5.0, -1.0}, points(0), 0}); },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory.degree (0) must be >= 1."}}},
        ValidationCase{"NegativeDegreeText", [] { return with_trajectory({{}, points(2), -3}); },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory.degree (-3) must be >= 1."}}},
        ValidationCase{"UnsetDegreeIsOne", [] { return with_trajectory({{0, 0, 1, 1}, points(2), std::nullopt}); }, {}},
        ValidationCase{"TooFewControlPoints", [] { return with_trajectory({{0, 0.5, 1}, points(1), std::nullopt}); },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory has fewer control points (1) than degree + 1."}}},
        ValidationCase{"HugeDegreeCannotOverflowSizes",
                       [] { return with_trajectory({{0, 1}, points(1), std::numeric_limits<std::int32_t>::max()}); },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory has fewer control points (1) than degree + 1."},
                        {Kind::KnotVectorSizeMismatch,
                         "Edge 'e' trajectory: knotVector.size (2) != controlPoints.size + degree + 1 (2147483649)."}}},
        ValidationCase{"KnotVectorSizeStillExaminesKnots",
                       [] { return with_trajectory({{0, 0, 0.5, 1, 2}, points(3), 2}); },
                       {{Kind::KnotVectorSizeMismatch,
                         "Edge 'e' trajectory: knotVector.size (5) != controlPoints.size + degree + 1 (6)."},
                        {Kind::ValueOutOfRange, "Edge 'e' trajectory.knotVector[4] = 2.000000 is outside [0.0, 1.0]."}}},
        ValidationCase{"KnotRangeAndOrder",
                       [] { return with_trajectory({{0.0, 1.5, 0.5, 1.0, nan, 0.0}, points(4), 1}); },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory.knotVector[1] = 1.500000 is outside [0.0, 1.0]."},
                        {Kind::ValueOutOfRange, "Edge 'e' trajectory.knotVector is not non-decreasing at index 2."},
                        {Kind::ValueOutOfRange, "Edge 'e' trajectory.knotVector[4] = nan is outside [0.0, 1.0]."}}},
        ValidationCase{"Weights",
                       [] {
                         // Five knots match three points of degree 1 (3 + 1 + 1), so no size
                         // finding mixes with those about the weights.
                         Trajectory t{{0, 0, 0.5, 1, 1}, points(3), 1};
                         t.controlPoints[0].weight = -0.0;
                         // Accepted: of the three weights, just the negative one at index 2 is
                         // reported.
                         t.controlPoints[1].weight = nan;
                         t.controlPoints[2].weight = -0.25;
                         return with_trajectory(t);
                       },
                       {{Kind::ValueOutOfRange, "Edge 'e' trajectory.controlPoints[2].weight (-0.250000) must be >= 0."}}},
        ValidationCase{"TrajectoryMessagesNameTheEdge",
                       [] {
                         // The unset degree counts as 1, so two points need 2 + 1 + 1 = 4 knots,
                         // not 2.
                         LIF lif = with_trajectory({{0, 1}, points(2), std::nullopt});
                         auto& properties = lif.layouts[0].edges[0].vehicleTypeEdgeProperties;
                         // Appending a vector's own element is allowed by the standard even if the
                         // storage has to grow.
                         properties.push_back(properties[0]);
                         // The two properties now differ in vehicle type, yet their findings read
                         // the same: the text names the edge and not the vehicle type, and equal
                         // findings are not merged.
                         properties[1].vehicleTypeId = "w";
                         return lif;
                       },
                       {{Kind::KnotVectorSizeMismatch,
                         "Edge 'e' trajectory: knotVector.size (2) != controlPoints.size + degree + 1 (4)."},
                        {Kind::KnotVectorSizeMismatch,
                         "Edge 'e' trajectory: knotVector.size (2) != controlPoints.size + degree + 1 (4)."}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Within one layout: layout id, nodes, edges (trajectory findings between the empty-properties
// and start-node findings), stations; second-pass references after every layout.
TEST(Validation, FixedOrderAcrossLayouts) {
  // One edge with three faults, so that the place of each in the list can be seen: the trajectory
  // first, then the start node, and the end node in the second pass.
  Edge bent = edge("e1", "gone", "nowhere");
  // Three knots where two points of degree 1 need four.
  bent.vehicleTypeEdgeProperties[0].trajectory = Trajectory{{0, 0, 1}, points(2), std::nullopt};
  Edge bare = edge("e2", "a", "a");
  bare.vehicleTypeEdgeProperties.clear();
  Station far = station("s1", {"void"});
  // Together with the unknown node "void", this gives the station one finding in the first pass
  // and one in the second.
  far.stationHeight = -1;

  // The second layout repeats the layout, edge and station ids of the first, while its references
  // resolve: its edge ends at node a of the first layout.
  const LIF lif{{}, {layout("A", {node("a"), node("a")}, {bent, bare}, {far}),
                     layout("A", {node("b")}, {edge("e1", "b", "a")}, {station("s1", {"b"})})}};
  // The first five findings come from the first layout, the next three from the second and the
  // last two from the second pass. The repeated layout id appears sixth because it is noticed on
  // reaching the second layout. As both layouts are called 'A', the text of a duplicate does not
  // tell which of them holds it; its place in the list does.
  const Errors expected = {
      {Kind::DuplicateId, "Duplicate nodeId 'a' (layout 'A')."},
      {Kind::KnotVectorSizeMismatch, "Edge 'e1' trajectory: knotVector.size (3) != controlPoints.size + degree + 1 (4)."},
      {Kind::UnresolvedReference, "Edge 'e1' startNodeId 'gone' is not in its own layout 'A'."},
      {Kind::EmptyCollection, "Edge 'e2' vehicleTypeEdgeProperties must not be empty."},
      {Kind::ValueOutOfRange, "Station 's1' stationHeight (-1.000000) must be >= 0."},
      {Kind::DuplicateId, "Duplicate layoutId 'A'."},
      {Kind::DuplicateId, "Duplicate edgeId 'e1' (layout 'A')."},
      {Kind::DuplicateId, "Duplicate stationId 's1' (layout 'A')."},
      {Kind::UnresolvedReference, "Edge 'e1' endNodeId 'nowhere' does not resolve to any node in the LIF."},
      {Kind::UnresolvedReference, "Station 's1' interactionNodeId 'void' does not resolve to any node in the LIF."},
  };
  EXPECT_EQ(validate_layout(lif), expected);
}

}  // namespace
}  // namespace kestrun::layout
