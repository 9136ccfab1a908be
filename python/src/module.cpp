// The entry point of the extension module kestrun._tessol.

#include <exception>

#include <pybind11/pybind11.h>

#include "base_type_guard.hpp"
#include "exit_gate.hpp"
#include "submodules.hpp"
#include "version_check.hpp"

namespace py = pybind11;

namespace {

// Major and minor version of the Python headers used for the build, joined into one literal such
// as "3.12"; the micro version is left out.
constexpr const char* built_for_python = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

}  // namespace

// pybind11's single-phase module entry, with the interpreter check as a testable function.
static py::module_::module_def tessol_module_def;

extern "C" PYBIND11_EXPORT PyObject* PyInit__tessol() {
  const char* running = Py_GetVersion();
  // Comes ahead of the pybind11 setup, which relies on interpreter structures whose layout can
  // differ between minor versions.
  if (!kestrun_py::interpreter_matches(running, built_for_python)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 built_for_python, running);
    return nullptr;
  }
  // Declared outside both try blocks: the first fills it, the second binds into it, and if binding
  // throws, its destructor drops the reference to the half-built module.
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
    kestrun_py::bind_types_module(root);
    kestrun_py::bind_client_module(root);
    kestrun_py::bind_transport_module(root);
    kestrun_py::bind_master_module(root);
    kestrun_py::bind_rmf_migration_module(root);
    kestrun_py::exit_gate::install();
    // The reference passes to the interpreter; without release() the destructor of `root` would
    // drop it.
    return root.release().ptr();
  } catch (py::error_already_set& e) {
    // The original exception stays readable as the cause of the ImportError.
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
