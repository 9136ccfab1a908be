#pragma once
// The Python objects that wrap message values (a Ref<T> each, see ref.hpp): making them, finding
// the Ref inside them, and the garbage-collector support of their classes.
//
// These objects are never entered in pybind11's map of instances by address: nothing looks them
// up by address, and leaving them out keeps making a view cheap. Their "registered" flag is set
// all the same, as pybind11 takes it to mean "initialised" and then skips a second __init__; the
// deallocator clears it again before pybind11 would look for the map entry.

#include <memory>
#include <new>
#include <utility>

#include <pybind11/pybind11.h>

namespace pybind11::detail {

// pybind11 looks a bound type up by its name on every cast and every argument load. The wrapper
// types are registered once and never removed, so each is looked up once.
template <class R>
const type_info* wrapper_type_info() {
  static const type_info* const info = get_type_info(typeid(R), /*throw_if_missing=*/true);
  return info;
}

// A new object of R's class with nothing in it yet. A garbage collection may run while it is
// made; the object comes back untracked by the collector, so that no Python code can reach it
// before it holds a value (PyObject_GC_Track then).
inline object new_untracked_instance(PyTypeObject* type) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) throw error_already_set();
  PyObject_GC_UnTrack(self);
  reinterpret_cast<instance*>(self)->allocate_layout();  // single class: no allocation
  return reinterpret_steal<object>(self);
}

// A new, untracked object of R's class that owns `ref`.
template <class R>
object new_untracked_wrapper(std::unique_ptr<R> ref) {
  object self = new_untracked_instance(wrapper_type_info<R>()->type);
  auto* inst = reinterpret_cast<instance*>(self.ptr());
  value_and_holder v_h = inst->get_value_and_holder(wrapper_type_info<R>());
  v_h.value_ptr() = ref.get();
  new (std::addressof(v_h.holder<std::unique_ptr<R>>())) std::unique_ptr<R>(std::move(ref));
  v_h.set_holder_constructed();
  v_h.set_instance_registered();
  inst->owned = true;
  return self;
}

// Hands `ref` to a new Python object of its class, which owns it from then on.
template <class R>
object adopt_wrapper(std::unique_ptr<R> ref) {
  object self = new_untracked_wrapper(std::move(ref));
  PyObject_GC_Track(self.ptr());
  return self;
}

// The R inside `self`, or nullptr when `self` never ran __init__ (an object made by __new__
// alone holds no value: pybind11 would hand out raw, unconstructed storage for it).
template <class R>
R* constructed_wrapper(PyObject* self) {
  auto* inst = reinterpret_cast<instance*>(self);
  const value_and_holder v_h = inst->get_value_and_holder(wrapper_type_info<R>(), false);
  if (!v_h || !v_h.holder_constructed()) return nullptr;
  return v_h.template holder<std::unique_ptr<R>>().get();
}

// The R inside `src`, or nullptr when `src` is not an initialised object of R's class (or of a
// Python subclass of it). A view not placed yet counts as uninitialised. (pybind11's own loading
// would give an uninitialised object fresh raw storage as its value.)
template <class R>
R* load_wrapper(handle src) {
  if (!PyObject_TypeCheck(src.ptr(), wrapper_type_info<R>()->type)) return nullptr;
  R* ref = constructed_wrapper<R>(src.ptr());
  return ref != nullptr && ref->placed() ? ref : nullptr;
}

// Garbage-collector support for a wrapper class: a view refers to its root from C++, so a
// reference cycle through a view (an object of a Python subclass keeping a view of itself in an
// attribute) is only collectable when the collector sees that reference.
template <class R>
int traverse_wrapper(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (R* ref = constructed_wrapper<R>(self)) return ref->traverse(visit, arg);
  return 0;
}

template <class R>
int clear_wrapper(PyObject* self) {
  if (R* ref = constructed_wrapper<R>(self)) ref->clear();
  return 0;
}

inline void dealloc_collectable(PyObject* self) {
  PyObject_GC_UnTrack(self);
  auto* inst = reinterpret_cast<instance*>(self);
  if (inst->simple_layout) {
    inst->simple_instance_registered = false;  // a single class: a wrapper class
  } else {  // a Python class derived from several bound classes
    for (value_and_holder v_h : values_and_holders(inst)) {
      if (v_h.type->type->tp_dealloc == dealloc_collectable) v_h.set_instance_registered(false);
    }
  }
  pybind11_object_dealloc(self);
}

template <class R>
void make_collectable(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse_wrapper<R>;
  type->tp_clear = clear_wrapper<R>;
  type->tp_dealloc = dealloc_collectable;
}

}  // namespace pybind11::detail
