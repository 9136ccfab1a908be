#pragma once
// What a vehicle's program reports about itself: the values its State message is made of.
//
// A StateManager belongs to one client Adapter (Adapter::state_manager), which publishes the
// State it holds. Each setter replaces the value it names and marks the State changed; the
// adapter publishes a changed State soon after (changes close together go out as one message).
// The order's own parts (order id, node and edge states, last node, the order's action states
// and the adapter's errors) are kept by the adapter; action states and errors set here stand
// beside them.
//
// Poses: when set_transformation gave the map a transformation, the poses passed to
// set_position and initialize_position are in the vehicle's frame and are published in the
// map's frame. Both position setters mark the position initialized.
//
// Threading: every operation may be called from any thread at any time; each takes the
// manager's lock briefly and never waits for the adapter's worker or calls a handler.

#include <memory>
#include <string>
#include <vector>

#include "kestrun/client/adapter/export.hpp"
#include "kestrun/client/adapter/pose.hpp"
#include "kestrun/types/enums.hpp"
#include "kestrun/types/status.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::client::adapter {

namespace detail {
struct StateManagerAccess;
}

class KESTRUN_CLIENT_API StateManager : public std::enable_shared_from_this<StateManager> {
 public:
  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;
  ~StateManager();

  void set_position(double x, double y, double theta, const std::string& map_id);
  void set_velocity(const types::Velocity& velocity);
  void set_driving(bool driving);
  void set_paused(bool paused);
  void set_new_base_request(bool new_base_request);
  void set_distance_since_last_node(double distance);
  void set_battery_state(const types::BatteryState& battery_state);
  void set_operating_mode(types::OperatingMode mode);
  void set_safety_state(const types::SafetyState& safety_state);
  void add_action_state(const types::ActionState& action_state);
  void set_action_states(std::vector<types::ActionState> action_states);
  void clear_action_states();
  void add_error(const types::Error& error);
  void set_errors(std::vector<types::Error> errors);
  void clear_errors();
  void add_information(const types::Info& info);
  void set_information(std::vector<types::Info> information);
  void remove_information();
  // As set_position; also what a successful "initPosition" sets.
  void initialize_position(double x, double y, double theta, const std::string& map_id);
  // From now on, poses on `map_id` are given in the vehicle's frame of `transformation`.
  void set_transformation(const Transformation& transformation, const std::string& map_id);

 private:
  friend class Adapter;
  friend struct detail::StateManagerAccess;
  struct Impl;

  StateManager();

  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrun::client::adapter
