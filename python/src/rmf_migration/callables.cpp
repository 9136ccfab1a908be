/*
 * Gives a failed Python call its short text and lets the garbage collector see and drop the
 * callables inside a RobotCallbacks object. The text is made once, when a CallableFailure is built
 * under the interpreter lock, so reading it later needs no Python. For the collector, the traverse
 * and clear hooks first check that the native object exists, then work on its stored functions.
 */
#include "callables.hpp"

#include <typeinfo>
#include <utility>

namespace kestrun_py {

namespace {

// "<type name>: <str(value)>", or the type name alone when the message is empty.
std::string describe(const py::error_already_set& raised) {
  try {
    std::string text = py::str(raised.type().attr("__name__"));
    if (raised.value()) {
      std::string message = py::str(raised.value());
      if (!message.empty()) text += ": " + message;
    }
    return text;
  } catch (const py::error_already_set&) {
    return "Python exception (its text could not be read)";
  }
}

namespace rm = kestrun::rmf_migration;

// Yields nullptr for an empty function and for one that wraps something other than a
// PythonCallable; Py_VISIT skips a null pointer.
template <class Signature>
PyObject* python_callable_of(const std::function<Signature>& function) {
  const auto* callable = function.template target<PythonCallable<Signature>>();
  return callable != nullptr ? callable->borrowed() : nullptr;
}

// The RobotCallbacks inside `self`, or nullptr before its constructor ran.
rm::RobotCallbacks* constructed_callbacks(PyObject* self) {
  // Looked up once per process. The `false` below asks for an empty result instead of an exception
  // when the type does not match.
  static const py::detail::type_info* const type = py::detail::get_type_info(typeid(rm::RobotCallbacks));
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  const py::detail::value_and_holder v_h = inst->get_value_and_holder(type, false);
  if (!v_h || !v_h.holder_constructed()) return nullptr;
  return v_h.value_ptr<rm::RobotCallbacks>();
}

int traverse_callbacks(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to its type, so the collector has to count that
  // one too.
  Py_VISIT(Py_TYPE(self));
  if (const rm::RobotCallbacks* callbacks = constructed_callbacks(self)) {
    Py_VISIT(python_callable_of(callbacks->navigate()));
    Py_VISIT(python_callable_of(callbacks->stop()));
    Py_VISIT(python_callable_of(callbacks->action_executor()));
    Py_VISIT(python_callable_of(callbacks->localize()));
  }
  return 0;
}

int clear_callbacks(PyObject* self) {
  if (rm::RobotCallbacks* callbacks = constructed_callbacks(self)) {
    // Emptied first, released after: releasing may run Python code that reads the object.
    const rm::RobotCallbacks dropped =
        std::exchange(*callbacks, rm::RobotCallbacks(nullptr, nullptr, nullptr));
  }
  return 0;
}

}  // namespace

void make_robot_callbacks_collectable(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse_callbacks;
  type->tp_clear = clear_callbacks;
}

// The base is initialized before text_, so describe() reads the exception from its new place, not
// from the moved-from argument.
CallableFailure::CallableFailure(py::error_already_set&& raised)
    : py::error_already_set(std::move(raised)), text_(describe(*this)) {}

}  // namespace kestrun_py
