// The entry point of the extension module kestrun._tessol.

#include <exception>

#include <pybind11/pybind11.h>

#include "base_type_guard.hpp"
#include "binders.hpp"
#include "version_check.hpp"

namespace py = pybind11;

namespace {

constexpr const char* built_for_python = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

void register_types(py::module_& root) {
  using namespace kestrun_py;
  py::module_ types = root.def_submodule("types", "VDA5050 types");

  bind_enums(types);

  bind_ActionState(types);
  bind_BatteryState(types);
  bind_AGVPosition(types);
  bind_Velocity(types);
  bind_SafetyState(types);
  bind_ErrorReference(types);
  bind_Error(types);
  bind_InfoReference(types);
  bind_Info(types);
  bind_ActionParameter(types);
  bind_ActionParameterFactsheet(types);
  bind_BoundingBoxReference(types);
  bind_ControlPoint(types);
  bind_PolygonPoint(types);
  bind_Position(types);
  bind_LoadDimensions(types);
  bind_MaxStringLens(types);
  register_MaxArrayLens(types);
  bind_Timing(types);
  bind_PhysicalParameters(types);
  bind_Header(types);
  bind_Action(types);
  bind_AGVAction(types);
  bind_OptionalParameter(types);
  bind_Trajectory(types);
  bind_Envelope2d(types);
  bind_Envelope3d(types);
  bind_NodePosition(types);
  bind_Load(types);
  bind_LoadSet(types);
  bind_LoadSpecification(types);
  bind_WheelDefinition(types);
  bind_AGVGeometry(types);
  bind_EdgeState(types);
  bind_NodeState(types);
  bind_Edge(types);
  bind_Node(types);
  bind_TypeSpecification(types);
  bind_ProtocolLimits(types);
  bind_ProtocolFeatures(types);
  bind_Connection(types);
  bind_InstantActions(types);
  bind_Order(types);
  bind_Visualization(types);
  bind_Factsheet(types);
  bind_State(types);
}

}  // namespace

// pybind11's single-phase module entry, with the interpreter check as a testable function.
static py::module_::module_def tessol_module_def;

extern "C" PYBIND11_EXPORT PyObject* PyInit__tessol() {
  const char* running = Py_GetVersion();
  if (!kestrun_py::interpreter_matches(running, built_for_python)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 built_for_python, running);
    return nullptr;
  }
  py::module_ root;
  try {
    py::detail::get_internals();
    kestrun_py::guard_base_type_creation();
    root = py::module_::create_extension_module("_tessol", nullptr, &tessol_module_def);
  } catch (py::error_already_set& e) {
    e.restore();  // the interpreter's own error stands
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
  try {
    root.doc() = "Kestrun Python bindings";
    register_types(root);
    return root.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
