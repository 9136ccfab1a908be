// The `rmf_migration` sub-module: the migration layer's records and handles.
//
// Every value a constructor or method takes is copied out of its Python object. Calls run with
// the interpreter lock held, except where the client adapters start or stop: they may wait for
// a request handler that is itself waiting for the lock to call a Python callable.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <kestrun/client/adapter/adapter.hpp>
#include <kestrun/rmf_migration/activity_identifier.hpp>
#include <kestrun/rmf_migration/adapter.hpp>
#include <kestrun/rmf_migration/command_execution.hpp>
#include <kestrun/rmf_migration/destination.hpp>
#include <kestrun/rmf_migration/fleet_configuration.hpp>
#include <kestrun/rmf_migration/fleet_update_handle.hpp>
#include <kestrun/rmf_migration/robot_callbacks.hpp>
#include <kestrun/rmf_migration/robot_configuration.hpp>
#include <kestrun/rmf_migration/robot_state.hpp>
#include <kestrun/rmf_migration/robot_update_handle.hpp>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "address_masking.hpp"
#include "callables.hpp"
#include "factsheet_view.hpp"
#include "master/interruptible_call.hpp"
#include "submodules.hpp"
#include "types/casters.hpp"

namespace kestrun_py {

namespace {

namespace rm = kestrun::rmf_migration;
using ClientAdapters = std::vector<std::shared_ptr<rm::FleetUpdateHandle::ClientAdapter>>;

void bind_records(py::module_& m) {
  // The shared_ptr holder is what the ActivityIdentifierPtr caster in callables.hpp loads and
  // casts, so a Python object shares ownership with the layer. Defining __eq__ without __hash__
  // makes pybind11 set __hash__ to None: identifiers can be compared but not used as dictionary
  // keys.
  py::class_<rm::ActivityIdentifier, std::shared_ptr<rm::ActivityIdentifier>>(m, "ActivityIdentifier")
      .def("__eq__", &rm::ActivityIdentifier::operator==)
      .def("__ne__", &rm::ActivityIdentifier::operator!=);

  // A position converts from a sequence of exactly three numbers; two or four raise a TypeError.
  // Reading it builds a new list, so `state.position[0] = 1.0` changes only that list; assign a
  // whole position to change the state.
  py::class_<rm::RobotState>(m, "RobotState")
      .def(py::init<std::string, std::array<double, 3>, double>(), py::arg("map"), py::arg("position"),
           py::arg("battery_soc"))
      .def_property("map", &rm::RobotState::map, &rm::RobotState::set_map)
      .def_property("position", &rm::RobotState::position, &rm::RobotState::set_position)
      .def_property("battery_state_of_charge", &rm::RobotState::battery_state_of_charge,
                    &rm::RobotState::set_battery_state_of_charge);

  py::class_<rm::RobotConfiguration> configuration(m, "RobotConfiguration");
  configuration
      .def(py::init([](std::string manufacturer, std::string serial_number, std::string interface_name,
                       std::string version) {
             // The factsheet starts out absent and is no constructor argument; Python sets it
             // afterwards through the property bound below.
             return rm::RobotConfiguration{std::move(manufacturer), std::move(serial_number),
                                           std::move(interface_name), std::move(version), std::nullopt};
           }),
           py::arg("manufacturer"), py::arg("serial_number"), py::arg("interface_name") = "uagv",
           py::arg("version") = "2.0.0")
      .def_readwrite("manufacturer", &rm::RobotConfiguration::manufacturer)
      .def_readwrite("serial_number", &rm::RobotConfiguration::serial_number)
      .def_readwrite("interface_name", &rm::RobotConfiguration::interface_name)
      .def_readwrite("version", &rm::RobotConfiguration::version);
  // Bound apart from the def_readwrite members because its getter returns a view that writes
  // through to the stored factsheet.
  bind_factsheet_property(configuration);

  // Has no constructor here: Python code receives a Destination as the first argument of its
  // navigate callback and can only read it.
  py::class_<rm::Destination>(m, "Destination")
      .def_property_readonly("map", &rm::Destination::map)
      .def_property_readonly("position", &rm::Destination::position)
      .def_property_readonly("xy", &rm::Destination::xy)
      .def_property_readonly("yaw", &rm::Destination::yaw)
      .def_property_readonly("graph_index", &rm::Destination::graph_index)
      .def_property_readonly("name", &rm::Destination::name)
      .def_property_readonly("speed_limit", &rm::Destination::speed_limit);

  // Also without a constructor; one arrives as the last argument of the navigate and
  // action_executor callbacks.
  py::class_<rm::CommandExecution>(m, "CommandExecution")
      .def("finished", &rm::CommandExecution::finished)
      .def("failed", &rm::CommandExecution::failed)
      .def("okay", &rm::CommandExecution::okay)
      .def("is_finished", &rm::CommandExecution::is_finished)
      .def_property_readonly("identifier", &rm::CommandExecution::identifier);

  // The type setup adds the garbage collector hooks, without which a callable that refers back to
  // its own RobotCallbacks object would form a cycle that is never freed.
  py::class_<rm::RobotCallbacks>(m, "RobotCallbacks", py::custom_type_setup(make_robot_callbacks_collectable))
      .def(py::init<rm::RobotCallbacks::Navigate, rm::RobotCallbacks::Stop,
                    rm::RobotCallbacks::ActionExecutor>(),
           py::arg("navigate"), py::arg("stop"), py::arg("action_executor"))
      .def_property_readonly("navigate", &rm::RobotCallbacks::navigate)
      .def_property_readonly("stop", &rm::RobotCallbacks::stop)
      .def_property_readonly("action_executor", &rm::RobotCallbacks::action_executor)
      .def_property("localize", &rm::RobotCallbacks::localize,
                    [](rm::RobotCallbacks& callbacks, rm::RobotCallbacks::Localize localize) {
                      // None arrives here as an empty function, which add_robot treats as no
                      // localize callback.
                      callbacks.set_localize(std::move(localize));
                    });
}

// The Python object of the migration adapter that made each fleet, while it lives. Touched only
// with the lock held; never destroyed.
std::unordered_map<const rm::FleetUpdateHandle*, py::weakref>& adapters_of_fleets() {
  static auto* const adapters = new std::unordered_map<const rm::FleetUpdateHandle*, py::weakref>();
  return *adapters;
}

// Takes the adapter together with its Python object, since the map needs a weak reference to that
// object and not the native pointer alone.
std::shared_ptr<rm::FleetUpdateHandle> add_fleet(Owner<rm::Adapter> adapter,
                                                 rm::FleetConfiguration configuration) {
  auto fleet = adapter.value->add_vda5050_fleet(std::move(configuration));
  auto& adapters = adapters_of_fleets();
  // Calling a weak reference gives its object, or None once that is gone. If an adapter that made
  // three fleets has died, the next fleet made by another one removes those three entries, so the
  // map does not grow with dead adapters.
  std::erase_if(adapters, [](const auto& entry) { return entry.second().is_none(); });
  // Assignment, not insertion: a new fleet may have the address of a freed one, and the old entry
  // must not survive.
  adapters[fleet.get()] = py::weakref(adapter.object);
  return fleet;
}

// A robot's callbacks as its fleet keeps them: each Python callable in a cell of its own.
struct SharedCallbacks {
  // Replaces a function that owns its Python callable by one that reaches it through a cell, and
  // records the cell under `name` for add_robot to list. The caller's RobotCallbacks is left
  // unchanged, so it can serve for several robots, each with cells of its own.
  template <class Signature>
  std::function<Signature> share(const char* name, const std::function<Signature>& function) {
    const auto* python = function.template target<PythonCallable<Signature>>();
    if (python == nullptr) return function;  // empty
    auto cell = std::make_shared<CallableCell>(py::reinterpret_borrow<py::object>(python->borrowed()));
    // Copies the pointer before the next line moves it away; the recorded entry and the returned
    // function share one cell.
    cells.emplace_back(name, cell);
    return CellCallable<Signature>(std::move(cell));
  }

  std::vector<std::pair<std::string, std::shared_ptr<CallableCell>>> cells;
};

// Adds a robot whose callables are listed under every Python object that keeps it: the fleet, the
// robot's handle and the adapter that made the fleet (master/callable_slots.hpp).
Typed<std::shared_ptr<rm::RobotUpdateHandle>> add_robot(Owner<rm::FleetUpdateHandle> fleet, std::string name,
                                                        rm::RobotState state,
                                                        rm::RobotConfiguration configuration,
                                                        const rm::RobotCallbacks& callbacks) {
  // Must outlive the installation: the cells gathered here are listed further down, once the
  // robot's handle exists.
  SharedCallbacks shared;
  rm::RobotCallbacks kept(shared.share("navigate", callbacks.navigate()),
                          shared.share("stop", callbacks.stop()),
                          shared.share("action_executor", callbacks.action_executor()));
  if (callbacks.localize()) kept.set_localize(shared.share("localize", callbacks.localize()));
  // Built before `name` is moved into install_robot. For a robot "r1" the prefix is "robot r1 ",
  // and its navigate callable is listed under the fleet as "robot r1 navigate".
  const std::string robot_key = "robot " + name + " ";
  auto added = fleet.value->install_robot(std::move(name), std::move(state), std::move(configuration),
                                          std::move(kept));
  py::object robot = py::cast(added.robot);
  py::object adapter;
  if (const auto found = adapters_of_fleets().find(fleet.value); found != adapters_of_fleets().end()) {
    adapter = found->second();
  }
  // Two fleets of one adapter may each have a robot "r1", so the keys under the adapter also carry
  // the fleet's address, as in "fleet 4096 robot r1 stop".
  const std::string fleet_key =
      "fleet " + std::to_string(reinterpret_cast<std::uintptr_t>(fleet.value)) + " ";
  // The handle stands for one robot, so there the bare callback name is key enough. Adding a robot
  // again under the same name produces the same keys under the fleet and the adapter as before.
  for (const auto& [callback, cell] : shared.cells) {
    callable_slots::list(robot, callback, cell);
    callable_slots::list(fleet.object, robot_key + callback, cell);
    if (!adapter.is_none()) callable_slots::list(adapter, fleet_key + robot_key + callback, cell);
  }
  if (added.replaced) {
    // Two client adapters must not hold one MQTT client id; stopping may wait for a handler.
    py::gil_scoped_release unlocked;
    // Only this call runs without the lock; the listing above and the return below handle Python
    // objects and need it.
    added.replaced->stop();
  }
  // Returns the very object the cells were listed under.
  return {std::move(robot)};
}

void bind_handles(py::module_& m) {
  py::class_<rm::RobotUpdateHandle, std::shared_ptr<rm::RobotUpdateHandle>>(
      m, "RobotUpdateHandle", py::custom_type_setup(callable_slots::make_owner_class))
      .def("update", &rm::RobotUpdateHandle::update)
      .def("more", &rm::RobotUpdateHandle::more);

  // An omitted update_interval is 30; a value outside the signed 32-bit range is refused with a
  // TypeError.
  py::class_<rm::FleetConfiguration> fleet_configuration(m, "FleetConfiguration");
  fleet_configuration
      .def(py::init<std::string, std::string, std::string, std::int32_t>(), py::arg("fleet_name"),
           py::arg("broker_uri"), py::arg("client_id_prefix"), py::arg("update_interval") = 30)
      .def_property("fleet_name", &rm::FleetConfiguration::fleet_name,
                    &rm::FleetConfiguration::set_fleet_name)
      .def_property("broker_uri", &rm::FleetConfiguration::broker_uri,
                    &rm::FleetConfiguration::set_broker_uri)
      .def_property("client_id_prefix", &rm::FleetConfiguration::client_id_prefix,
                    &rm::FleetConfiguration::set_client_id_prefix)
      .def_property("update_interval", &rm::FleetConfiguration::update_interval,
                    &rm::FleetConfiguration::set_update_interval)
      .def_property_readonly("known_robots", &rm::FleetConfiguration::known_robots)
      .def("add_known_robot_configuration", &rm::FleetConfiguration::add_known_robot_configuration)
      .def("get_known_robot_configuration", &rm::FleetConfiguration::get_known_robot_configuration);
  // When a call fits no overload, pybind11's TypeError prints the arguments it was given, which
  // here include the broker address.
  mask_passwords_in_argument_errors(fleet_configuration, "__init__");  // its broker_uri may hold a login

  // Python gets a fleet from add_vda5050_fleet, as no constructor is bound. The arguments of
  // add_robot have no names and are therefore passed by position.
  py::class_<rm::FleetUpdateHandle, std::shared_ptr<rm::FleetUpdateHandle>>(
      m, "FleetUpdateHandle", py::custom_type_setup(callable_slots::make_owner_class))
      .def("add_robot", &add_robot);

  // The client adapters are taken with the lock held and started or stopped without it (they
  // may wait for a handler that waits for the lock); Ctrl-C interrupts the wait, and an
  // interrupted start is followed by a stop (interruptible_call.hpp).
  auto run_unlocked = [](const rm::Adapter& adapter,
                         void (rm::FleetUpdateHandle::ClientAdapter::*operation)(),
                         void (rm::FleetUpdateHandle::ClientAdapter::*undo)()) {
    // One copy of the list serves both the operation and its undo, so an interrupted start stops
    // exactly the client adapters it was given, even if a robot was added meanwhile. Each closure
    // holds the shared pointer, which keeps the list alive as long as either exists.
    auto adapters = std::make_shared<const ClientAdapters>(adapter.client_adapters());
    auto each = [adapters](void (rm::FleetUpdateHandle::ClientAdapter::*step)()) {
      return [adapters, step] {
        // Starting opens every robot's connection at once, then waits for all of them.
        if (step == &rm::FleetUpdateHandle::ClientAdapter::start) return rm::Adapter::start_all(*adapters);
        // Other steps, which here means stop, go through the client adapters one after another in
        // list order.
        for (const auto& client_adapter : *adapters) (*client_adapter.*step)();
      };
    };
    // A null `undo` becomes an empty function, so an interrupted stop is followed by nothing
    // further.
    interruptible::run(&adapter, interruptible::Lock::release, each(operation),
                       undo != nullptr ? std::function<void()>(each(undo)) : std::function<void()>());
  };
  using ClientAdapter = rm::FleetUpdateHandle::ClientAdapter;
  // The lambdas below capture run_unlocked by value because they are called long after
  // bind_handles has returned.
  py::class_<rm::Adapter, std::shared_ptr<rm::Adapter>>(
      m, "Adapter", py::custom_type_setup(callable_slots::make_owner_class))
      .def_static("make", &rm::Adapter::make)
      .def("add_vda5050_fleet", &add_fleet, py::arg("configuration"))
      .def("start",
           [run_unlocked](const rm::Adapter& adapter) {
             run_unlocked(adapter, &ClientAdapter::start, &ClientAdapter::stop);
           })
      .def("stop", [run_unlocked](const rm::Adapter& adapter) {
        run_unlocked(adapter, &ClientAdapter::stop, nullptr);
      });
}

}  // namespace

// Records come first because pybind11 writes each signature when a function is bound: add_robot
// then shows RobotState and RobotCallbacks by their Python names instead of C++ ones.
void bind_rmf_migration_module(py::module_& root) {
  py::module_ m = root.def_submodule("rmf_migration", "VDA5050 migration API");
  bind_records(m);
  bind_handles(m);
}

}  // namespace kestrun_py
