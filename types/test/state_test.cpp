/*
 * Pins how State and its node and edge records turn into JSON and back. The State tables build on
 * one default: with() edits a record, state_text() edits the default's JSON, and the table helpers
 * compare the results or the exception thrown. Further tests fix the order in which members are
 * read and written, shown by which fault is reported first, and what equality leaves out. The last
 * one compares a filled State with state.json, both as a record and as text.
 */
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <kestrun/types/state.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace std::chrono;
using namespace test;

// Line breaks and key order do not matter here, since each use parses the text again. Number kinds
// do: batteryCharge has to be 0.0, because an integer 0 would be dumped as 0 and differ from the
// encoder's text.
constexpr const char* default_state_text =
    R"({"actionStates":[],"batteryState":{"batteryCharge":0.0,"charging":false},"driving":false,
        "edgeStates":[],"errors":[],"headerId":0,"lastNodeId":"","lastNodeSequenceId":0,
        "manufacturer":"","nodeStates":[],"operatingMode":"AUTOMATIC","orderId":"",
        "orderUpdateId":0,"safetyState":{"eStop":"NONE","fieldViolation":false},
        "serialNumber":"","timestamp":"1970-01-01T00:00:00.000Z","version":""})";

// The default state's JSON with `change` applied.
std::string state_text(const std::function<void(json&)>& change) {
  json j = json::parse(default_state_text);
  change(j);
  return j.dump();
}

State with(const std::function<void(State&)>& change) {
  State state{};
  change(state);
  return state;
}

TEST(NodeAndEdgeStates, RoundTrips) {
  expect_record_round_trips<NodeState>({
      {"required keys only", {"n1", 0, {}, {}, true},
       R"({"nodeId":"n1","released":true,"sequenceId":0})"},
      {"every key",
       {"n2", 4, "pick station", NodePosition{16.0, 1.5, 0.5, {}, {}, "hall-3", {}}, false},
       R"({"nodeDescription":"pick station","nodeId":"n2",
           "nodePosition":{"mapId":"hall-3","theta":0.5,"x":16.0,"y":1.5},
           "released":false,"sequenceId":4})"},
  });
  // The knots are integers in the C++ row but 0.0 and 1.0 in the text, as they are encoded as
  // floating point. A weight of 1.0 is written out although decoding also assumes it when the key
  // is absent.
  expect_record_round_trips<EdgeState>({
      {"required keys only", {"e1", 1, {}, true, {}},
       R"({"edgeId":"e1","released":true,"sequenceId":1})"},
      {"every key",
       {"e2", 3, "aisle", false, Trajectory{1.0, {0, 0, 1, 1}, {{0, 0, 1.0}, {1, 0, 1.0}}}},
       R"({"edgeDescription":"aisle","edgeId":"e2","released":false,"sequenceId":3,
           "trajectory":{"controlPoints":[{"weight":1.0,"x":0.0,"y":0.0},{"weight":1.0,"x":1.0,"y":0.0}],
                         "degree":1.0,"knotVector":[0.0,0.0,1.0,1.0]}})"},
  });
}

// An optional that is set but holds nothing still gets a key: an empty list becomes [], and a
// Velocity or Load with no member set becomes null. Decoding has to turn that null back into a
// set, empty record, or the comparison with the original would fail.
TEST(StateMessage, RoundTrips) {
  expect_record_round_trips<State>({
      {"default", {}, default_state_text},
      {"empty loads", with([](State& s) { s.loads.emplace(); }),
       state_text([](json& j) { j["loads"] = json::array(); })},
      {"empty information", with([](State& s) { s.information.emplace(); }),
       state_text([](json& j) { j["information"] = json::array(); })},
      {"empty velocity", with([](State& s) { s.velocity.emplace(); }),
       state_text([](json& j) { j["velocity"] = nullptr; })},
      {"empty load", with([](State& s) { s.loads = std::vector<Load>{Load{}}; }),
       state_text([](json& j) { j["loads"] = json::array({nullptr}); })},
      {"optional flags and numbers",
       with([](State& s) {
         s.zone_set_id = "z";
         s.paused = true;
         s.new_base_request = false;
         s.distance_since_last_node = 0.5;
         s.operating_mode = OperatingMode::TEACHIN;
         // The largest 32-bit unsigned value, 2^32 - 1; passing through a signed 32-bit integer
         // would turn it into -1.
         s.order_update_id = 4294967295u;
       }),
       state_text([](json& j) {
         j["zoneSetId"] = "z";
         j["paused"] = true;
         j["newBaseRequest"] = false;
         j["distanceSinceLastNode"] = 0.5;
         j["operatingMode"] = "TEACHIN";
         j["orderUpdateId"] = 4294967295u;
       })},
  });
}

// Unset and set-but-empty encode differently (no key against [] or null), so equality has to tell
// them apart as well.
TEST(StateMessage, EmptyAndUnsetOptionalListsDiffer) {
  EXPECT_NE(State{}, with([](State& s) { s.loads.emplace(); }));
  EXPECT_NE(State{}, with([](State& s) { s.information.emplace(); }));
  EXPECT_NE(State{}, with([](State& s) { s.velocity.emplace(); }));
  State default_initialised;  // scalar members start at zero here too
  EXPECT_EQ(json(default_initialised).dump(), json::parse(default_state_text).dump());
}

TEST(StateMessage, ListsDecodeElementByElement) {
  const auto state = json::parse(state_text([](json& j) {
                       j["loads"] = json::parse(R"([null,{"weight":1}])");
                       j["edgeStates"] = json::parse(
                           R"([{"edgeId":"e","sequenceId":1,"released":true,"trajectory":{"degree":1,
                               "knotVector":[0,0,1,1],"controlPoints":[{"x":0,"y":0},{"x":1,"y":0}]}}])");
                       j["nodeStates"] = json::parse(R"([{"nodeId":"n","sequenceId":0,"released":true}])");
                     })).get<State>();
  ASSERT_TRUE(state.loads.has_value());
  // The null element becomes a default Load instead of being skipped, and the integer weight 1
  // becomes 1.0. The extra parentheses keep the commas inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(*state.loads, (std::vector<Load>{Load{}, Load{{}, {}, {}, {}, {}, 1.0}}));
  ASSERT_EQ(state.edge_states.size(), 1u);
  ASSERT_TRUE(state.edge_states[0].trajectory.has_value());
  for (const auto& point : state.edge_states[0].trajectory->control_points) EXPECT_EQ(point.weight, 1.0);
  EXPECT_EQ(json(state.node_states).dump(), R"([{"nodeId":"n","released":true,"sequenceId":0}])");
  EXPECT_EQ(json(state).at("loads").dump(), R"([null,{"weight":1.0}])");
}

// Rows with two faults fix the read order: with headerId and orderId both gone, headerId is
// reported. Others show orderId and batteryState read before safetyState, and driving before
// nodeStates. Null does not count as absent: a null paused, loads, errors or agvPosition is
// refused, unlike the null velocity that the round trips accept. Error 302 means a conversion to
// the wrong type, 304 a call of at() on something that is not an object.
TEST(StateMessage, DecodingFailures) {
  expect_decode_failures<State>({
      {"not an object", "[]", type_error(304, "cannot use at() with array")},
      {"no header id", state_text([](json& j) { j.erase("headerId"); j.erase("orderId"); }),
       missing_key("headerId")},
      {"first missing key in read order",
       state_text([](json& j) { j.erase("safetyState"); j.erase("orderId"); }),
       missing_key("orderId")},
      {"battery read before safety",
       state_text([](json& j) { j.erase("safetyState"); j.erase("batteryState"); }),
       missing_key("batteryState")},
      {"driving read before the lists",
       state_text([](json& j) { j.erase("nodeStates"); j["driving"] = 1; }),
       type_error(302, "type must be boolean, but is number")},
      {"operating mode in lower case", state_text([](json& j) { j["operatingMode"] = "automatic"; }),
       runtime_error("Invalid operatingMode string")},
      {"order id as number", state_text([](json& j) { j["orderId"] = 7; }),
       type_error(302, "type must be string, but is number")},
      {"paused as text", state_text([](json& j) { j["paused"] = "true"; }),
       type_error(302, "type must be boolean, but is string")},
      {"null paused", state_text([](json& j) { j["paused"] = nullptr; }),
       type_error(302, "type must be boolean, but is null")},
      {"distance as text", state_text([](json& j) { j["distanceSinceLastNode"] = "1"; }),
       type_error(302, "type must be number, but is string")},
      {"null loads", state_text([](json& j) { j["loads"] = nullptr; }),
       type_error(302, "type must be array, but is null")},
      {"information as object", state_text([](json& j) { j["information"] = json::object(); }),
       type_error(302, "type must be array, but is object")},
      {"null errors", state_text([](json& j) { j["errors"] = nullptr; }),
       type_error(302, "type must be array, but is null")},
      {"null position", state_text([](json& j) { j["agvPosition"] = nullptr; }),
       type_error(304, "cannot use at() with null")},
      {"node state without released",
       state_text([](json& j) { j["nodeStates"] = json::parse(R"([{"nodeId":"n","sequenceId":0}])"); }),
       missing_key("released")},
      {"node state as number", state_text([](json& j) { j["nodeStates"] = json::array({5}); }),
       type_error(304, "cannot use at() with number")},
      {"edge state without id",
       state_text([](json& j) { j["edgeStates"] = json::parse(R"([{"sequenceId":0,"released":true}])"); }),
       missing_key("edgeId")},
      {"null trajectory",
       state_text([](json& j) {
         j["edgeStates"] = json::parse(R"([{"edgeId":"e","sequenceId":0,"released":true,"trajectory":null}])");
       }),
       type_error(304, "cannot use at() with null")},
      {"node position without map",
       state_text([](json& j) {
         j["nodeStates"] = json::parse(R"([{"nodeId":"n","sequenceId":0,"released":true,"nodePosition":{"x":1,"y":2}}])");
       }),
       missing_key("mapId")},
      {"unknown action status",
       state_text([](json& j) { j["actionStates"] = json::parse(R"([{"actionId":"a","actionStatus":"DONE"}])"); }),
       runtime_error("Invalid actionStatus string")},
      {"unknown e-stop", state_text([](json& j) { j["safetyState"]["eStop"] = "OFF"; }),
       runtime_error("Invalid eStop string")},
      {"velocity with null vx",
       state_text([](json& j) { j["velocity"] = json::parse(R"({"vx":null})"); }),
       type_error(302, "type must be number, but is null")},
  });
}

// The casts make enum values that the encoder must refuse. Where a State has two bad values, the
// message tells which was met first; together the rows give the order mode, actions, errors,
// safety, information. Reordering the encoder changes which error a caller sees.
TEST(StateMessage, EncodingStopsAtTheFirstBadValue) {
  const auto bad_mode = [](State& s) { s.operating_mode = static_cast<OperatingMode>(5); };
  const auto bad_action = [](State& s) {
    s.action_states = {ActionState{"a", {}, {}, static_cast<ActionStatus>(6), {}}};
  };
  const auto bad_error = [](State& s) { s.errors = {Error{"t", {}, {}, static_cast<ErrorLevel>(2)}}; };
  const auto bad_safety = [](State& s) { s.safety_state.e_stop = static_cast<EStop>(4); };
  const auto bad_info = [](State& s) {
    s.information = std::vector<Info>{Info{"t", {}, {}, static_cast<InfoLevel>(2)}};
  };
  const struct {
    const char* name;
    State state;
    const char* what;
  } cases[] = {
      {"operating mode", with(bad_mode), "Invalid OperatingMode enum value"},
      {"mode before actions", with([&](State& s) { bad_action(s); bad_mode(s); }),
       "Invalid OperatingMode enum value"},
      {"actions before errors", with([&](State& s) { bad_error(s); bad_action(s); }),
       "Invalid ActionStatus enum value"},
      {"errors before safety", with([&](State& s) { bad_safety(s); bad_error(s); }),
       "Invalid ErrorLevel enum value"},
      {"safety before information", with([&](State& s) { bad_info(s); bad_safety(s); }),
       "Invalid EStop enum value"},
      {"information", with(bad_info), "Invalid InfoLevel enum value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // runtime_error here is the test helper that builds a Failure, not the standard exception
    // class.
    expect_failure([&] { (void)encode(c.state); }, runtime_error(c.what));
  }

  // A failed encode leaves the target as it was (nothing half-written, nothing leaked).
  json target = {{"kept", 1}};
  // to_json() is called directly because encode() starts from a new json and could not show what
  // happens to an existing value.
  EXPECT_THROW(to_json(target, with(bad_mode)), std::runtime_error);
  EXPECT_EQ(target, json({{"kept", 1}}));
  // The throw leaves a json constructor here, so that object's destructor does not run and
  // anything already written into it would leak. This check sees just the exception; a leak needs
  // a memory checker to show.
  EXPECT_THROW(json converted = with(bad_mode), std::runtime_error);
}

TEST(StateMessage, EqualityRules) {
  State base{};
  base.agv_position = AGVPosition{true, {}, {}, 1.0, 2.0, 0.0, "hall-3", "ground floor"};
  base.node_states = {NodeState{"a", 0, {}, {}, true}, NodeState{"b", 2, {}, {}, true}};
  // Exactly 123 ms past a full second, with no smaller part, so the offsets below start at the
  // edge of a millisecond.
  base.header.timestamp = TimePoint{1'672'531'200'123'000'000ns};

  // The map id and description take no part in equality, so a changed id and a removed description
  // go unnoticed by ==. Code that cares about the map has to compare them itself.
  State other_map = base;
  other_map.agv_position->map_id = "hall-4";
  other_map.agv_position->map_description.reset();
  EXPECT_EQ(base, other_map);

  State same_millisecond = base;
  // 999,999 ns is one nanosecond short of a millisecond: the time stays within .123 and compares
  // equal, while the full 1 ms below moves it to .124.
  same_millisecond.header.timestamp += 999'999ns;
  EXPECT_EQ(base, same_millisecond);

  State next_millisecond = base;
  next_millisecond.header.timestamp += 1ms;
  EXPECT_NE(base, next_millisecond);

  State swapped = base;
  std::swap(swapped.node_states[0], swapped.node_states[1]);
  EXPECT_NE(base, swapped);
  EXPECT_FALSE(base == swapped);
}

// Has to describe state.json member by member: a change to either needs the same change in the
// other. Several lists pair a filled entry with a sparse one, so that both written and omitted
// keys occur.
State fixture_state() {
  State s{};
  s.header = {4711, TimePoint{sys_days{2023y / June / 1} + 8h + 15min + 30s + 123ms}, "2.0.0",
              "Acme Intralogistics", "AGV-0042"};
  s.order_id = "order-2023-0815";
  s.order_update_id = 3;
  s.zone_set_id = "zones-hall-3";
  s.last_node_id = "n-12";
  // Sequence ids run along the route, nodes even and edges odd: node 0, edge 1, node 2, edge 3,
  // node 4.
  s.last_node_sequence_id = 0;
  s.node_states = {
      {"n-13", 2, "pick station 13",
       NodePosition{16.0, 1.5, 1.5707963267948966, 0.05, 0.1, "hall-3", "hall 3, ground floor"},
       true},
      {"n-14", 4, {}, NodePosition{20.0, 1.5, 0.0, {}, {}, "hall-3", {}}, false},
  };
  // Degree 2 with three control points takes 3 + 2 + 1 = 6 knots. The last control point, (16.0,
  // 1.5), is the position of node n-13, where the edge ends.
  s.edge_states = {
      {"e-12-13", 1, "aisle B, northbound", true,
       Trajectory{2.0, {0, 0, 0, 1, 1, 1}, {{12.0, -3.25, 1.0}, {14.0, -1.0, 0.5}, {16.0, 1.5, 1.0}}}},
      {"e-13-14", 3, {}, false, {}},
  };
  s.agv_position =
      AGVPosition{true, 0.93, 0.05, 12.5, -3.25, 1.5707963267948966, "hall-3", "hall 3, ground floor"};
  s.velocity = Velocity{0.8, 0.0, 0.1};
  s.loads = std::vector<Load>{
      {"pallet-000123", "EUR-pallet", "front", BoundingBoxReference{0.1, 0.0, 0.25, 0.0},
       LoadDimensions{1.2, 0.8, 1.1}, 412.5},
      {{}, "box", {}, {}, LoadDimensions{0.6, 0.4, {}}, {}},
  };
  s.driving = true;
  s.paused = false;
  s.new_base_request = false;
  s.distance_since_last_node = 1.75;
  s.action_states = {
      {"pick-7f3a", "pick", "lift the pallet at the pick station", ActionStatus::RUNNING, {}},
      {"charge-0001", "startCharging", {}, ActionStatus::FAILED, "charger not reachable"},
      {"drop-7f3b", {}, {}, ActionStatus::WAITING, {}},
  };
  s.battery_state = {76.5, 48.2, std::int8_t{94}, false, 5400u};
  s.operating_mode = OperatingMode::AUTOMATIC;
  // The second error has an empty reference list, which is written as [], while the second
  // information entry has none and gets no key.
  s.errors = {
      {"loadWeightMismatch",
       std::vector<ErrorReference>{{"actionId", "pick-7f3a"}, {"nodeId", "n-12"}},
       "load sensor reports an unexpected weight", ErrorLevel::WARNING},
      {"laserScannerFault", std::vector<ErrorReference>{}, {}, ErrorLevel::FATAL},
  };
  s.information = std::vector<Info>{
      {"approach", std::vector<InfoReference>{{"nodeId", "n-13"}}, "approaching pick station",
       InfoLevel::INFO},
      {"planner", {}, {}, InfoLevel::DEBUG},
  };
  s.safety_state = {EStop::NONE, false};
  return s;
}

// Equality alone would accept a fixture with 16 for 16.0 or other spacing, so the text is compared
// too, down to the final newline. Encoding the hand-built state as well ties every member it sets
// to the file.
TEST(StateMessage, FixtureRoundTripsToTheSameText) {
  const std::string text = read_fixture("state.json");
  const auto state = json::parse(text).get<State>();
  const State expected = fixture_state();
  EXPECT_EQ(state, expected);
  // Equality leaves these out; check them on their own.
  EXPECT_EQ(state.agv_position->map_id, expected.agv_position->map_id);
  EXPECT_EQ(state.agv_position->map_description, expected.agv_position->map_description);
  EXPECT_EQ(fixture_text(state), text);
  EXPECT_EQ(fixture_text(expected), text);
}

}  // namespace
}  // namespace kestrun::types
