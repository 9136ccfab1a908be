/*
 * Reaches the state manager through the shared client adapter and writes updates with the same
 * report_state() that seeded the robot when it was added.
 */
#include "kestrun/rmf_migration/robot_update_handle.hpp"

#include "client_library.hpp"
#include "state_report.hpp"

namespace kestrun::rmf_migration {

void RobotUpdateHandle::update(RobotState state, ActivityIdentifierPtr /*activity*/) {
  report_state(*adapter_->state_manager(), state);
}

std::shared_ptr<kestrun::client::adapter::StateManager> RobotUpdateHandle::more() const {
  return adapter_->state_manager();
}

}  // namespace kestrun::rmf_migration
