#pragma once
// The fleet adapter's handle of one added robot: reports its position and charge and gives the
// robot's full vehicle-side state manager.
//
// It shares the robot's client adapter with the fleet, and keeps it (and its request handlers,
// which may still run) alive after the fleet and the migration adapter are gone.

#include <memory>
#include <utility>

#include "kestrun/rmf_migration/activity_identifier.hpp"
#include "kestrun/rmf_migration/robot_state.hpp"

namespace kestrun::client::adapter {
class Adapter;
class StateManager;
}  // namespace kestrun::client::adapter

namespace kestrun::rmf_migration {

class RobotUpdateHandle {
 public:
  explicit RobotUpdateHandle(std::shared_ptr<kestrun::client::adapter::Adapter> adapter)
      : adapter_(std::move(adapter)) {}

  // Sets the state manager's position (x, y, yaw on the state's map) and replaces its battery
  // block with one whose charge is 100 times the state of charge and whose other fields are
  // empty. `activity` is not used.
  void update(RobotState state, ActivityIdentifierPtr activity);

  // The robot's state manager; the same object on every call.
  std::shared_ptr<kestrun::client::adapter::StateManager> more() const;

  const std::shared_ptr<kestrun::client::adapter::Adapter>& adapter() const { return adapter_; }

 private:
  std::shared_ptr<kestrun::client::adapter::Adapter> adapter_;
};

}  // namespace kestrun::rmf_migration
