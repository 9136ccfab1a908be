// The five records: the two assignment results (true exactly when ASSIGNED), the broker status
// snapshot, the onboarding specification and the batch onboarding result.

#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <kestrun/master/decisions.hpp>
#include <kestrun/master/vda5050_master.hpp>
#include <string>

#include "binders.hpp"
#include "onboard_spec_caster.hpp"
#include "record_views.hpp"

namespace kestrun_py {

namespace py = pybind11;
using namespace kestrun::master;

namespace {

// Exposes plain C++ structs to Python as classes. Python can construct and modify only
// OnboardSpec; the others bind no constructor and read-only members, so they come from native
// calls. The template serves both assignment results: Decision must be the type of
// Result::decision, and errors are handed out through error_views together with the owning Python
// object.
template <class Result, class Decision>
void bind_result(py::module_& master, const char* name) {
  py::class_<Result>(master, name)
      .def_readonly("decision", &Result::decision)
      .def_property_readonly("errors",
                             [](Owner<Result> self) { return error_views(self.value->errors, self.object); })
      .def("__bool__", [](const Result& self) { return self.decision == Decision::ASSIGNED; });
}

}  // namespace

void bind_master_records(py::module_& master) {
  // STITCH_QUEUED and DUPLICATE_IGNORED differ from ASSIGNED, so results carrying them are false
  // too.
  bind_result<OrderAssignmentResult, OrderAssignmentDecision>(master, "OrderAssignmentResult");
  bind_result<InstantActionAssignmentResult, InstantActionDecision>(master, "InstantActionAssignmentResult");

  using Snapshot = VDA5050Master::BrokerStatusSnapshot;
  // Reading a field does not ask the master again; newer values need another get_broker_status
  // call.
  py::class_<Snapshot>(master, "BrokerStatusSnapshot")
      .def_readonly("connected", &Snapshot::connected)
      .def_readonly("last_disconnect_at", &Snapshot::last_disconnect_at)
      .def_readonly("reconnect_count", &Snapshot::reconnect_count);

  using Spec = VDA5050Master::OnboardSpec;
  // The empty constructor leaves the defaults to the struct, while the second one needs both names
  // and fills in 10 and True, matching onboard_agv. OnboardSpec("a", "1") therefore has
  // max_queue_size 10, and giving only a manufacturer raises TypeError.
  py::class_<Spec>(master, "OnboardSpec")
      .def(py::init<>())
      .def(py::init([](std::string manufacturer, std::string serial_number, std::size_t max_queue_size,
                       bool drop_oldest) {
             // Members are set by name, so their declaration order in the struct does not matter.
             Spec spec;
             spec.manufacturer = std::move(manufacturer);
             spec.serial_number = std::move(serial_number);
             spec.max_queue_size = max_queue_size;
             spec.drop_oldest = drop_oldest;
             return spec;
           }),
           py::arg("manufacturer"), py::arg("serial_number"), py::arg("max_queue_size") = 10,
           py::arg("drop_oldest") = true)
      .def_readwrite("manufacturer", &Spec::manufacturer)
      .def_readwrite("serial_number", &Spec::serial_number)
      .def_readwrite("max_queue_size", &Spec::max_queue_size)
      .def_readwrite("drop_oldest", &Spec::drop_oldest);

  using Batch = VDA5050Master::BatchOnboardResult;
  // No __bool__ is defined here, so an instance is true in Python whatever failed holds; callers
  // must look at failed itself.
  py::class_<Batch>(master, "BatchOnboardResult")
      .def_readonly("onboarded", &Batch::onboarded)
      .def_readonly("skipped_already_onboarded", &Batch::skipped_already_onboarded)
      .def_readonly("failed", &Batch::failed);
}

}  // namespace kestrun_py
