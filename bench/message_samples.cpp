/*
 * Builds one large State and one large Order with most optional fields filled, as fixed input for
 * measuring message handling. Small helpers derive positions, trajectories and actions from an
 * index, and the two public functions call them in loops to fill the lists. Nothing depends on the
 * clock, on random numbers or on shared state, so repeated calls return equal messages. Nodes take
 * even sequence ids and edges the odd ones between them.
 */
#include "message_samples.hpp"

#include <string>

namespace kestrun::bench {
namespace {

using namespace kestrun::types;

// The timestamp is a constant, so the encoded text does not change from run to run.
Header sample_header(std::uint32_t id) {
  return Header{id, TimePoint(std::chrono::milliseconds(1709280930250LL)), "2.0.0", "Acme Robotics",
                "agv-0042"};
}

// x grows steadily while y repeats every 10 nodes and the angle every 4: i = 13 gives x 19.5, y
// 6.75 and angle 0.5.
NodePosition position(int i) {
  return NodePosition{i * 1.5, (i % 10) * 2.25, 0.5 * (i % 4), 0.25, 0.1, "plant-hall-3", std::nullopt};
}

// A cubic curve from x = i to x = i + 1. Its 5 control points at degree 3 need 5 + 3 + 1 = 9
// knots, and the four equal knots at each end make it start and finish exactly on the outer
// points.
Trajectory trajectory(int i) {
  return Trajectory{3.0,
                    {0, 0, 0, 0, 0.5, 1, 1, 1, 1},
                    {{i * 1.0, 0.0, 1.0}, {i + 0.25, 0.5, 0.8}, {i + 0.5, 0.75, 1.0},
                     {i + 0.75, 0.5, 0.8}, {i + 1.0, 0.0, 1.0}}};
}

// The id joins type and index, as in "pick-7", so node and edge actions with the same index stay
// distinct within an order.
Action action(const std::string& type, int i) {
  return Action{type, type + "-" + std::to_string(i), BlockingType::SOFT, "sample action",
                std::vector<ActionParameter>{{"stationType", "floor"}, {"loadType", "EPAL"}}};
}

}  // namespace

State sample_state() {
  State state{};
  state.header = sample_header(7);
  state.order_id = "order-2024-03-01-0815";
  state.order_update_id = 3;
  state.zone_set_id = "zones-hall-3";
  state.last_node_id = "node-0";
  for (int i = 0; i < 50; ++i) {
    state.node_states.push_back(
        NodeState{"node-" + std::to_string(i), static_cast<std::uint32_t>(2 * i), "waypoint", position(i), i < 25});
    // Every fifth edge carries a trajectory, 10 of the 50, so both the present and the absent case
    // occur.
    state.edge_states.push_back(EdgeState{"edge-" + std::to_string(i), static_cast<std::uint32_t>(2 * i + 1),
                                          "aisle", i < 25, i % 5 == 0 ? std::optional(trajectory(i)) : std::nullopt});
  }
  state.agv_position = AGVPosition{true, 0.97, 0.05, 12.5, 3.25, 1.57, "plant-hall-3", "ground floor"};
  state.velocity = Velocity{0.8, 0.0, 0.1};
  state.loads = std::vector<Load>{
      Load{"pallet-1", "EPAL", "front", BoundingBoxReference{0.0, 0.0, 0.1, 0.0},
           LoadDimensions{1.2, 0.8, 1.0}, 350.0},
      Load{"pallet-2", "EPAL", "rear", std::nullopt, LoadDimensions{1.2, 0.8, std::nullopt}, 120.5}};
  state.driving = true;
  state.paused = false;
  state.new_base_request = false;
  state.distance_since_last_node = 1.25;
  for (int i = 0; i < 20; ++i) {
    state.action_states.push_back(ActionState{"action-" + std::to_string(i), "pick", "pick up pallet",
                                              static_cast<ActionStatus>(i % 6 == 3 ? 4 : i % 6),
                                              i % 2 ? std::optional<std::string>("done") : std::nullopt});
  }
  state.battery_state = BatteryState{78.5, 48.2, 97, false, 12000};
  state.operating_mode = OperatingMode::AUTOMATIC;
  state.errors = {Error{"orderUpdateError", std::vector<ErrorReference>{{"orderId", "order-1"}, {"orderUpdateId", "2"}},
                        "order update rejected", ErrorLevel::WARNING},
                  Error{"noRouteError", std::nullopt, std::nullopt, ErrorLevel::FATAL}};
  state.information = std::vector<Info>{Info{"charging", std::vector<InfoReference>{{"station", "charger-2"}},
                                             "charging planned", InfoLevel::INFO}};
  state.safety_state = SafetyState{EStop::NONE, false};
  return state;
}

Order sample_order() {
  Order order{};
  order.header = sample_header(11);
  order.order_id = "order-2024-03-01-0815";
  order.order_update_id = 0;
  order.zone_set_id = "zones-hall-3";
  for (int i = 0; i < 100; ++i) {
    order.nodes.push_back(Node{"node-" + std::to_string(i), static_cast<std::uint32_t>(2 * i), i < 60,
                               {action("pick", i)}, position(i), "waypoint"});
  }
  // One edge fewer than nodes, since edge i joins node i to node i + 1 and takes the sequence id
  // between theirs: edge 7 has 15, between 14 and 16.
  for (int i = 0; i < 99; ++i) {
    Edge edge{};
    edge.edge_id = "edge-" + std::to_string(i);
    edge.sequence_id = static_cast<std::uint32_t>(2 * i + 1);
    edge.start_node_id = "node-" + std::to_string(i);
    edge.end_node_id = "node-" + std::to_string(i + 1);
    // Nodes 0 to 59 are released, so the last released edge is 58, which ends on node 59. The
    // released part thus ends on a node.
    edge.released = i < 59;
    edge.actions = {action("beep", i)};
    edge.max_speed = 1.5;
    edge.orientation = 0.0;
    edge.orientation_type = OrientationType::TANGENTIAL;
    edge.rotation_allowed = false;
    edge.trajectory = trajectory(i);
    edge.length = 1.5;
    order.edges.push_back(std::move(edge));
  }
  return order;
}

}  // namespace kestrun::bench
