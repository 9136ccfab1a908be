// AGVState, OrderAssignmentDecision and InstantActionDecision: plain enums whose members stay
// on the class (both decision enums name ASSIGNED, AGV_NOT_ONBOARDED, AGV_OFFLINE and
// AGV_QUEUE_FULL).

#include <pybind11/pybind11.h>

#include <kestrun/master/decisions.hpp>

#include "binders.hpp"

namespace kestrun_py {

namespace py = pybind11;
using namespace kestrun::master;

void bind_master_enums(py::module_& master) {
  py::enum_<AGVState>(master, "AGVState")
      .value("STATE_UNKNOWN", AGVState::STATE_UNKNOWN)
      .value("AVAILABLE", AGVState::AVAILABLE)
      .value("UNAVAILABLE", AGVState::UNAVAILABLE)
      .value("ERROR", AGVState::ERROR);

  using D = OrderAssignmentDecision;
  // Without py::arithmetic, pybind11 compares only members of the same enum, so ASSIGNED here is
  // not equal to InstantActionDecision.ASSIGNED in Python.
  py::enum_<D>(master, "OrderAssignmentDecision")
      .value("ASSIGNED", D::ASSIGNED)
      .value("AGV_NOT_ONBOARDED", D::AGV_NOT_ONBOARDED)
      .value("AGV_OFFLINE", D::AGV_OFFLINE)
      .value("AGV_NOT_READY", D::AGV_NOT_READY)
      .value("AGV_MODE_NOT_AUTO", D::AGV_MODE_NOT_AUTO)
      .value("AGV_POSITION_NOT_INITIALIZED", D::AGV_POSITION_NOT_INITIALIZED)
      .value("AGV_NO_STATE_YET", D::AGV_NO_STATE_YET)
      .value("AGV_QUEUE_FULL", D::AGV_QUEUE_FULL)
      .value("STITCH_REJECTED", D::STITCH_REJECTED)
      .value("STITCH_QUEUED", D::STITCH_QUEUED)
      .value("DUPLICATE_IGNORED", D::DUPLICATE_IGNORED);

  using I = InstantActionDecision;
  // Only ASSIGNED makes an InstantActionAssignmentResult true; the other ten members make it
  // false.
  py::enum_<I>(master, "InstantActionDecision")
      .value("ASSIGNED", I::ASSIGNED)
      .value("AGV_NOT_ONBOARDED", I::AGV_NOT_ONBOARDED)
      .value("AGV_OFFLINE", I::AGV_OFFLINE)
      .value("DUPLICATE_ACTION_ID", I::DUPLICATE_ACTION_ID)
      .value("AGV_QUEUE_FULL", I::AGV_QUEUE_FULL)
      .value("HARD_ACTION_BLOCKED", I::HARD_ACTION_BLOCKED)
      .value("ACTION_BLOCKED_BY_DRIVING", I::ACTION_BLOCKED_BY_DRIVING)
      .value("AGV_MODE_NOT_AUTO_FOR_ACTION", I::AGV_MODE_NOT_AUTO_FOR_ACTION)
      .value("INVALID_CONTENT", I::INVALID_CONTENT)
      .value("AGV_CANNOT_PERFORM_ACTION", I::AGV_CANNOT_PERFORM_ACTION)
      .value("EXCEEDS_PROTOCOL_LIMITS", I::EXCEEDS_PROTOCOL_LIMITS);
}

}  // namespace kestrun_py
