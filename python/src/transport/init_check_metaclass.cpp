/*
 * Makes, on first use, a metaclass derived from pybind11's default one, whose call slot lets type
 * create the object and then raises TypeError if a native base was left without its holder.
 */
#include "init_check_metaclass.hpp"

namespace kestrun_py {

namespace {

namespace py = pybind11;

extern "C" PyObject* call_checking_init(PyObject* type, PyObject* args, PyObject* kwargs) {
  // Calls type's own slot, because the call slot of pybind11's metaclass would raise its
  // differently worded error first.
  PyObject* self = PyType_Type.tp_call(type, args, kwargs);
  if (self == nullptr) return nullptr;
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  // A class with several native bases has one holder for each, and a single missing one is enough
  // to refuse the object.
  for (const auto& value_and_holder : py::detail::values_and_holders(instance)) {
    if (!value_and_holder.holder_constructed()) {
      PyErr_Format(PyExc_TypeError, "%.200s.__init__() must be called when overriding __init__",
                   Py_TYPE(self)->tp_name);
      Py_DECREF(self);
      return nullptr;
    }
  }
  return self;
}

}  // namespace

py::handle init_check_metaclass() {
  static PyObject* metaclass = [] {
    PyType_Slot slots[] = {{Py_tp_call, reinterpret_cast<void*>(&call_checking_init)}, {0, nullptr}};
    PyType_Spec spec{"kestrun._tessol.transport.pybind11_type", 0, 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    py::tuple bases = py::make_tuple(
        py::handle(reinterpret_cast<PyObject*>(py::detail::get_internals().default_metaclass)));
    PyObject* made = PyType_FromSpecWithBases(&spec, bases.ptr());
    // A throw leaves the static uninitialized, so the next call tries again.
    if (made == nullptr) throw py::error_already_set();
    return made;
  }();
  return metaclass;
}

}  // namespace kestrun_py
