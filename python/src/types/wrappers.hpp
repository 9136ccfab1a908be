#pragma once
// The Python objects that wrap message values (a Ref<T> each, see ref.hpp) and the enum objects
// used as views: making them, finding the Ref inside them, and the garbage-collector support of
// their classes.
//
// These classes are bound classes without bases whose holder is a std::unique_ptr, so pybind11
// lays out each of their objects "simply": one value pointer, the holder and a few flags in the
// object itself. Objects of exactly these classes are made and, for the message classes, freed
// here directly, without pybind11's searches for the layout on every object: making a view is
// most of the cost of reading a list of records.
//
// Message objects are never entered in pybind11's map of instances by address: nothing looks
// them up by address, and leaving them out keeps making a view cheap. Their "registered" flag is
// set all the same, as pybind11 takes it to mean "initialised" and then skips a second __init__;
// the deallocator clears it again before pybind11 would look for the map entry.

#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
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

template <class R>
constexpr bool simply_laid_out = sizeof(std::unique_ptr<R>) <=
                                 sizeof(void*) * instance_simple_holder_in_ptrs();

// A new object of exactly `type` (a bound class without bases, collected by the garbage
// collector) with no value yet and marked owned, as pybind11 makes it. A garbage collection may
// run while it is made; the object comes back untracked by the collector, so that no Python code
// can reach it before it holds a value (PyObject_GC_Track then).
inline object new_untracked_instance(PyTypeObject* type) {
  PyObject* self = PyObject_GC_New(PyObject, type);  // untracked; takes a reference to its type
  if (self == nullptr) throw error_already_set();
  std::memset(reinterpret_cast<char*>(self) + sizeof(PyObject), 0,
              static_cast<std::size_t>(type->tp_basicsize) - sizeof(PyObject));
  auto* inst = reinterpret_cast<instance*>(self);
  inst->simple_layout = true;
  inst->owned = true;
  return reinterpret_steal<object>(self);
}

// A new, untracked object of R's class that owns `ref`.
template <class R>
object new_untracked_wrapper(std::unique_ptr<R> ref) {
  static_assert(simply_laid_out<R>);
  object self = new_untracked_instance(wrapper_type_info<R>()->type);
  auto* inst = reinterpret_cast<instance*>(self.ptr());
  value_and_holder v_h(inst, wrapper_type_info<R>(), 0, 0);
  v_h.value_ptr() = ref.get();
  new (std::addressof(v_h.holder<std::unique_ptr<R>>())) std::unique_ptr<R>(std::move(ref));
  v_h.set_holder_constructed();
  v_h.set_instance_registered();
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
  const value_and_holder v_h = inst->simple_layout
                                   ? value_and_holder(inst, wrapper_type_info<R>(), 0, 0)
                                   : inst->get_value_and_holder(wrapper_type_info<R>(), false);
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

// The classes whose objects dealloc_wrapper frees (their "registered" flag is ours).
inline std::unordered_set<const PyTypeObject*>& wrapper_classes() {
  static auto* classes = new std::unordered_set<const PyTypeObject*>();  // outlives exit
  return *classes;
}

// Keeps a Python error that is pending while an object is freed (freeing may run Python code).
class KeepPendingError {
 public:
  KeepPendingError() : held_(PyErr_Occurred() != nullptr) {
    if (held_) PyErr_Fetch(&type_, &value_, &traceback_);
  }
  ~KeepPendingError() {
    if (held_) PyErr_Restore(type_, value_, traceback_);
  }
  KeepPendingError(const KeepPendingError&) = delete;
  KeepPendingError& operator=(const KeepPendingError&) = delete;

 private:
  bool held_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

template <class R>
void dealloc_wrapper(PyObject* self) {
  PyObject_GC_UnTrack(self);
  auto* inst = reinterpret_cast<instance*>(self);
  // Before anything else: freeing the value may run Python code, which must not reach this
  // object through a weak reference.
  if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  if (!inst->simple_layout) {
    // A Python class derived from several bound classes: pybind11 frees it; the message classes
    // among them never entered its map of instances.
    for (value_and_holder v_h : values_and_holders(inst)) {
      if (wrapper_classes().count(v_h.type->type) != 0) v_h.set_instance_registered(false);
    }
    pybind11_object_dealloc(self);
    return;
  }
  // A Python subclass has cleared its own attributes before it gets here.
  {
    const KeepPendingError keep;
    value_and_holder v_h(inst, wrapper_type_info<R>(), 0, 0);
    if (v_h.holder_constructed()) {
      using Holder = std::unique_ptr<R>;
      v_h.holder<Holder>().~Holder();
      v_h.set_holder_constructed(false);
    } else if (inst->owned) {  // raw storage that pybind11 gave an uninitialised object
      call_operator_delete(v_h.value_ptr<R>(), sizeof(R), alignof(R));
    }
    v_h.value_ptr() = nullptr;
    v_h.set_instance_registered(false);
  }
  if (inst->has_patients) clear_patients(self);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

template <class R>
void make_collectable(PyHeapTypeObject* heap_type) {
  static_assert(simply_laid_out<R>);
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse_wrapper<R>;
  type->tp_clear = clear_wrapper<R>;
  type->tp_dealloc = dealloc_wrapper<R>;
  wrapper_classes().insert(type);
}

}  // namespace pybind11::detail
