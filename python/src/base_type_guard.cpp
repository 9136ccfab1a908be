#include "base_type_guard.hpp"

#include <pybind11/pybind11.h>

namespace kestrun_py {

namespace {

namespace py = pybind11;

newfunc unguarded_new = nullptr;

PyObject* guarded_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (py::detail::all_type_info(type).empty()) {
    PyErr_Format(PyExc_TypeError, "cannot create '%.200s' instances", type->tp_name);
    return nullptr;
  }
  return unguarded_new(type, args, kwargs);
}

}  // namespace

void guard_base_type_creation() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (base->tp_new == guarded_new) return;
  unguarded_new = base->tp_new;
  base->tp_new = guarded_new;
  PyType_Modified(base);
}

}  // namespace kestrun_py
