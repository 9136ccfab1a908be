// The `client` sub-module: poses, map transformations and the vehicle's state manager of
// libkestrun_client. Every call forwards to the library with the interpreter lock held.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kestrun/client/adapter/pose.hpp>
#include <kestrun/client/adapter/state_manager.hpp>
#include <memory>
#include <string>
#include <vector>

#include "submodules.hpp"
#include "types/casters.hpp"

namespace kestrun_py {

namespace py = pybind11;
namespace adapter = kestrun::client::adapter;
namespace types = kestrun::types;

namespace {

// A positional argument that refuses None (pybind11 would otherwise read None as False for a
// bool, or as a null reference for a class).
py::arg positional() { return py::arg().none(false); }

void bind_pose(py::module_& client) {
  py::class_<adapter::Pose2D>(client, "Pose2D")
      .def(py::init([] { return adapter::Pose2D{}; }))
      .def_readwrite("x", &adapter::Pose2D::x)
      .def_readwrite("y", &adapter::Pose2D::y)
      .def_readwrite("theta", &adapter::Pose2D::theta);
}

void bind_transformation(py::module_& client) {
  py::class_<adapter::Transformation>(client, "Transformation")
      .def_static("calibrate", &adapter::Transformation::calibrate, positional(), positional())
      .def("to_world_pose", &adapter::Transformation::to_world_pose, positional())
      .def("to_agv_pose", &adapter::Transformation::to_agv_pose, positional());
}

void bind_state_manager(py::module_& client) {
  using adapter::StateManager;
  py::class_<StateManager, std::shared_ptr<StateManager>>(client, "StateManager")
      .def("set_position", &StateManager::set_position, positional(), positional(), positional(),
           positional())
      .def("set_velocity", &StateManager::set_velocity, positional())
      .def("set_driving", &StateManager::set_driving, positional())
      .def("set_paused", &StateManager::set_paused, positional())
      .def("set_new_base_request", &StateManager::set_new_base_request, positional())
      .def("set_distance_since_last_node", &StateManager::set_distance_since_last_node, positional())
      .def("set_battery_state", &StateManager::set_battery_state, positional())
      .def("set_operating_mode", &StateManager::set_operating_mode, positional())
      .def("set_safety_state", &StateManager::set_safety_state, positional())
      .def("add_action_state", &StateManager::add_action_state, positional())
      .def("set_action_states", &StateManager::set_action_states, positional())
      .def("clear_action_states", &StateManager::clear_action_states)
      .def("add_error", &StateManager::add_error, positional())
      .def("set_errors", &StateManager::set_errors, positional())
      .def("clear_errors", &StateManager::clear_errors)
      .def("add_information", &StateManager::add_information, positional())
      .def("set_information", &StateManager::set_information, positional())
      .def("remove_information", &StateManager::remove_information)
      .def("initialize_position", &StateManager::initialize_position, positional(), positional(),
           positional(), positional())
      .def("set_transformation", &StateManager::set_transformation, positional(), positional());
}

}  // namespace

void bind_client_module(py::module_& root) {
  py::module_ client = root.def_submodule("client", "Native VDA5050 client API");
  bind_pose(client);
  bind_transformation(client);
  bind_state_manager(client);
}

}  // namespace kestrun_py
