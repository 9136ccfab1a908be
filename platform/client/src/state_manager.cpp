// The vehicle's own report, guarded by one mutex; each change wakes the adapter's worker.

#include "kestrun/client/adapter/state_manager.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "access.hpp"

namespace kestrun::client::adapter {

// Holds what the setters write and the worker reads. `mutex` guards both the reported State and
// the transformations, so a position is never converted with a half-written transformation.
struct StateManager::Impl {
  explicit Impl(std::shared_ptr<detail::Mailbox> box) : mailbox(std::move(box)) {}

  // Runs `change` on the reported State under the lock, then wakes the worker.
  template <class F>
  void change(F&& change) {
    {
      std::lock_guard lock(mutex);
      change(reported);
    }
    // Runs after the inner scope has released the mutex, so a woken worker that reads the State
    // does not run into a lock still held here. A manager made without a mailbox stores the change
    // and wakes nobody.
    if (mailbox) mailbox->mark_state_changed();
  }

  // Looks up the map's transformation inside the change, because the same mutex guards it. Without
  // one for `map_id` the pose is taken to be in the map's frame already. With a rotation of 0 and
  // a translation of (10, 5), the pose (1, 2) is reported as (11, 7).
  void place(double x, double y, double theta, const std::string& map_id) {
    change([&](types::State& state) {
      Pose2D pose{x, y, theta};
      if (const auto it = transformations.find(map_id); it != transformations.end()) {
        pose = it->second.to_world_pose(pose);
      }
      // Starts from a fresh position, so nothing from the previously reported one is carried over.
      types::AGVPosition position;
      position.position_initialized = true;
      position.x = pose.x;
      position.y = pose.y;
      // Needed for a pose without a transformation; a transformed one is already in range and
      // passes unchanged.
      position.theta = normalize_angle(pose.theta);
      position.map_id = map_id;
      state.agv_position = std::move(position);
    });
  }

  mutable std::mutex mutex;
  types::State reported;
  std::map<std::string, Transformation, std::less<>> transformations;
  const std::shared_ptr<detail::Mailbox> mailbox;
};

StateManager::StateManager() : impl_(std::make_unique<Impl>(nullptr)) {}
// Defined here because destroying impl_ needs the complete Impl.
StateManager::~StateManager() = default;

void StateManager::set_position(double x, double y, double theta, const std::string& map_id) {
  impl_->place(x, y, theta, map_id);
}

void StateManager::initialize_position(double x, double y, double theta, const std::string& map_id) {
  impl_->place(x, y, theta, map_id);
}

// Replaces the velocity as a whole; components of the earlier one are not merged in.
void StateManager::set_velocity(const types::Velocity& velocity) {
  impl_->change([&](types::State& state) {
    // A velocity without any component would be written as null, which no State may hold.
    if (velocity.vx || velocity.vy || velocity.omega) {
      state.velocity = velocity;
    } else {
      state.velocity.reset();
    }
  });
}

void StateManager::set_driving(bool driving) {
  impl_->change([&](types::State& state) { state.driving = driving; });
}

void StateManager::set_paused(bool paused) {
  impl_->change([&](types::State& state) { state.paused = paused; });
}

void StateManager::set_new_base_request(bool new_base_request) {
  impl_->change([&](types::State& state) { state.new_base_request = new_base_request; });
}

void StateManager::set_distance_since_last_node(double distance) {
  impl_->change([&](types::State& state) { state.distance_since_last_node = distance; });
}

void StateManager::set_battery_state(const types::BatteryState& battery_state) {
  impl_->change([&](types::State& state) { state.battery_state = battery_state; });
}

void StateManager::set_operating_mode(types::OperatingMode mode) {
  impl_->change([&](types::State& state) { state.operating_mode = mode; });
}

void StateManager::set_safety_state(const types::SafetyState& safety_state) {
  impl_->change([&](types::State& state) { state.safety_state = safety_state; });
}

// Appends without looking for an entry with the same action id. To change an existing entry, pass
// the whole list to set_action_states.
void StateManager::add_action_state(const types::ActionState& action_state) {
  impl_->change([&](types::State& state) { state.action_states.push_back(action_state); });
}

void StateManager::set_action_states(std::vector<types::ActionState> action_states) {
  impl_->change([&](types::State& state) { state.action_states = std::move(action_states); });
}

void StateManager::clear_action_states() {
  impl_->change([&](types::State& state) { state.action_states.clear(); });
}

// Errors added here are neither compared nor capped; they stay in the report until set_errors or
// clear_errors replaces or empties the list.
void StateManager::add_error(const types::Error& error) {
  impl_->change([&](types::State& state) { state.errors.push_back(error); });
}

void StateManager::set_errors(std::vector<types::Error> errors) {
  impl_->change([&](types::State& state) { state.errors = std::move(errors); });
}

void StateManager::clear_errors() {
  impl_->change([&](types::State& state) { state.errors.clear(); });
}

void StateManager::add_information(const types::Info& info) {
  impl_->change([&](types::State& state) {
    // The list is optional in the State and is created by the first entry.
    if (!state.information) state.information.emplace();
    state.information->push_back(info);
  });
}

// An empty vector leaves a list that is present but empty; remove_information takes the list
// itself away.
void StateManager::set_information(std::vector<types::Info> information) {
  impl_->change([&](types::State& state) { state.information = std::move(information); });
}

void StateManager::remove_information() {
  impl_->change([&](types::State& state) { state.information.reset(); });
}

// Bypasses `change`: the reported State stays as it is and the worker is not woken. A position
// already reported is not converted again; the new transformation counts from the next position
// set for that map.
void StateManager::set_transformation(const Transformation& transformation, const std::string& map_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->transformations.insert_or_assign(map_id, transformation);
}

namespace detail {

std::shared_ptr<StateManager> StateManagerAccess::make(std::shared_ptr<Mailbox> mailbox) {
  std::shared_ptr<StateManager> manager(new StateManager());
  // Replaces the Impl made by the constructor, which has no mailbox. The manager has not been
  // handed out yet, so no lock is needed.
  manager->impl_ = std::make_unique<StateManager::Impl>(std::move(mailbox));
  return manager;
}

// Copies the whole State under the lock, so the caller can work on a consistent snapshot while
// setters go on.
types::State StateManagerAccess::reported(const StateManager& manager) {
  std::lock_guard lock(manager.impl_->mutex);
  return manager.impl_->reported;
}

// Reads the one flag without copying the State; a flag never set counts as not paused.
bool StateManagerAccess::paused(const StateManager& manager) {
  std::lock_guard lock(manager.impl_->mutex);
  return manager.impl_->reported.paused.value_or(false);
}

// Returns a copy, since a later set_transformation may overwrite the entry in the map.
std::optional<Transformation> StateManagerAccess::transformation(const StateManager& manager,
                                                                 const std::string& map_id) {
  std::lock_guard lock(manager.impl_->mutex);
  const auto it = manager.impl_->transformations.find(map_id);
  if (it == manager.impl_->transformations.end()) return std::nullopt;
  return it->second;
}

}  // namespace detail
}  // namespace kestrun::client::adapter
