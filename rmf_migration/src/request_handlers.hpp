#pragma once
// The three functions that a robot's client adapter calls with its requests, turning each into
// a call of one of the robot's callbacks.
//
// Each request gets the next value of the fleet's activity counter, drawn just before its
// callback is called; a request that fails before that (a node without a position, a missing
// callback) draws none. Nothing leaves a handler: a failure is reported on the request's
// execution, with the exception's text when a callback throws.

#include <memory>

#include "client_library.hpp"
#include "kestrun/rmf_migration/fleet_update_handle.hpp"
#include "kestrun/rmf_migration/robot_callbacks.hpp"

namespace kestrun::rmf_migration {

// The callbacks as the handlers keep them: taken once when the robot is added and shared by
// every copy of every handler of that robot, so copying a handler copies no callback.
struct RequestCallbacks {
  explicit RequestCallbacks(const RobotCallbacks& callbacks)
      : navigate(callbacks.navigate()),
        stop(callbacks.stop()),
        action_executor(callbacks.action_executor()),
        localize(callbacks.localize()) {}

  const RobotCallbacks::Navigate navigate;
  const RobotCallbacks::Stop stop;
  const RobotCallbacks::ActionExecutor action_executor;
  const RobotCallbacks::Localize localize;
};

using SharedCallbacks = std::shared_ptr<const RequestCallbacks>;
using SharedCounter = std::shared_ptr<ActivityCounter>;

kestrun::client::adapter::Adapter::NavigateHandler navigate_handler(SharedCounter counter,
                                                                    SharedCallbacks callbacks);
kestrun::client::adapter::Adapter::ActionHandler action_handler(SharedCounter counter,
                                                                SharedCallbacks callbacks);
kestrun::client::adapter::Adapter::LocalizeHandler localize_handler(SharedCounter counter,
                                                                    SharedCallbacks callbacks);

}  // namespace kestrun::rmf_migration
