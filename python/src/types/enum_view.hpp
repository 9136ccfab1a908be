#pragma once
// Enum objects read from a message property are views of the member: objects of the enum class
// whose value pointer refers into the root's value, so that they follow later writes. Each has a
// record (EnumView) that keeps the root alive, tells the garbage collector about it, and, for a
// member beneath a list or an optional, detaches the object (it takes a private copy of the value
// it saw) before that storage is replaced.
//
// Records are found by the enum object's address; the enum classes get a deallocator, a
// traversal and a clearing function that consult them (make_enum_collectable).

#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include <pybind11/pybind11.h>

#include "view_tree.hpp"
#include "wrappers.hpp"

namespace kestrun_py {

namespace enum_detail {

namespace detail = pybind11::detail;

template <class E>
const detail::type_info* enum_type_info() {
  static const detail::type_info* const info = detail::get_type_info(typeid(E), /*throw_if_missing=*/true);
  return info;
}

template <class E>
detail::value_and_holder value_and_holder_of(PyObject* object) {
  return reinterpret_cast<detail::instance*>(object)->get_value_and_holder(enum_type_info<E>());
}

template <class E>
class EnumView;

// The records of live enum views, by the address of their enum object.
template <class E>
std::unordered_map<PyObject*, std::unique_ptr<EnumView<E>>>& enum_views() {
  static auto* views = new std::unordered_map<PyObject*, std::unique_ptr<EnumView<E>>>();  // outlives exit
  return *views;
}

template <class E>
class EnumView final : public Dependent {
 public:
  explicit EnumView(PyObject* object) : object_(object) {}
  ~EnumView() { leave(); }

  void attach(const Anchor& at) noexcept {
    root_ = py::reinterpret_borrow<py::object>(at.root);
    if (at.slot != nullptr) at.slot->add(*this);
  }

  // Leaves the tree and hands over the reference to the root (the object is going away).
  py::object abandon() noexcept {
    leave();
    return std::move(root_);
  }

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(root_.ptr());
    return 0;
  }

  // For the garbage collector, breaking a reference cycle: the object takes a copy of its value.
  // Frees this record. Under memory exhaustion nothing changes.
  void detach_alone() noexcept {
    Released released;
    try {
      released.reserve(1);
      stage();
    } catch (...) {
      return;
    }
    leave();
    commit(released);
  }

 private:
  void stage() override {
    auto copy = std::make_unique<E>(*value_and_holder_of<E>(object_).template value_ptr<E>());
    // Entered in pybind11's instance map under the copy's address now, so that commit() cannot
    // fail; the entry for the old address goes in commit().
    detail::register_instance(reinterpret_cast<detail::instance*>(object_), copy.get(), enum_type_info<E>());
    staged_ = std::move(copy);
  }

  void unstage() noexcept override {
    detail::deregister_instance(reinterpret_cast<detail::instance*>(object_), staged_.get(),
                                enum_type_info<E>());
    staged_.reset();
  }

  void commit(Released& released) noexcept override {
    auto* inst = reinterpret_cast<detail::instance*>(object_);
    detail::value_and_holder v_h = value_and_holder_of<E>(object_);
    detail::deregister_instance(inst, v_h.value_ptr(), v_h.type);
    v_h.value_ptr() = staged_.get();
    new (std::addressof(v_h.holder<std::unique_ptr<E>>())) std::unique_ptr<E>(std::move(staged_));
    v_h.set_holder_constructed();
    inst->owned = true;
    released.push_back(std::move(root_));
    enum_views<E>().erase(object_);  // frees this record
  }

  PyObject* object_;  // the enum object; it outlives this record
  py::object root_;
  std::unique_ptr<E> staged_;
};

template <class E>
EnumView<E>* record_of(PyObject* object) {
  if (reinterpret_cast<detail::instance*>(object)->owned) return nullptr;  // owns its value
  auto& views = enum_views<E>();
  auto it = views.find(object);
  return it == views.end() ? nullptr : it->second.get();
}

template <class E>
int traverse_enum(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (const EnumView<E>* view = record_of<E>(self)) return view->traverse(visit, arg);
  return 0;
}

template <class E>
int clear_enum(PyObject* self) {
  if (EnumView<E>* view = record_of<E>(self)) view->detach_alone();
  return 0;
}

template <class E>
void dealloc_enum(PyObject* self) {
  PyObject_GC_UnTrack(self);
  py::object root;
  if (record_of<E>(self) != nullptr) {
    auto node = enum_views<E>().extract(self);
    root = node.mapped()->abandon();
  }
  detail::pybind11_object_dealloc(self);
}  // the root goes last

}  // namespace enum_detail

// Options for py::enum_<E>: garbage-collector support for enum views.
template <class E>
void make_enum_collectable(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = enum_detail::traverse_enum<E>;
  type->tp_clear = enum_detail::clear_enum<E>;
  type->tp_dealloc = enum_detail::dealloc_enum<E>;
}

// The two steps of making an enum view: an empty enum object first (making it may run Python
// code), then, with no Python code in between, the reference into the value and the record.
template <class E>
py::object new_enum_shell() {
  return pybind11::detail::new_untracked_instance(enum_detail::enum_type_info<E>()->type);
}

// Throws std::bad_alloc, leaving `shell` empty.
template <class E>
void place_enum_view(py::handle shell, E& place, const Anchor& at) {
  namespace detail = pybind11::detail;
  auto& views = enum_detail::enum_views<E>();
  auto record = std::make_unique<enum_detail::EnumView<E>>(shell.ptr());
  enum_detail::EnumView<E>* view = record.get();
  auto* inst = reinterpret_cast<detail::instance*>(shell.ptr());
  detail::register_instance(inst, &place, enum_detail::enum_type_info<E>());
  try {
    views.emplace(shell.ptr(), nullptr).first->second = std::move(record);
  } catch (...) {
    detail::deregister_instance(inst, &place, enum_detail::enum_type_info<E>());
    throw;
  }
  detail::value_and_holder v_h = enum_detail::value_and_holder_of<E>(shell.ptr());
  v_h.value_ptr() = &place;
  v_h.set_instance_registered();
  inst->owned = false;
  view->attach(at);
  PyObject_GC_Track(shell.ptr());
}

// A setter's enum argument: an initialised object of the enum class (views included). An object
// made by __new__ alone holds no value and is refused like one of another type (TypeError).
template <class E>
struct EnumArgument {
  E value;
};

}  // namespace kestrun_py

namespace pybind11::detail {

template <class E>
struct type_caster<kestrun_py::EnumArgument<E>> {
  PYBIND11_TYPE_CASTER(kestrun_py::EnumArgument<E>, make_caster<E>::name);
  bool load(handle src, bool) {
    // Read directly: pybind11's own loading gives an uninitialised object fresh raw storage. An
    // initialised object owns its value through its holder, or is a view (owning nothing).
    const type_info* info = kestrun_py::enum_detail::enum_type_info<E>();
    if (!PyObject_TypeCheck(src.ptr(), info->type)) return false;
    auto* inst = reinterpret_cast<instance*>(src.ptr());
    const value_and_holder v_h = inst->get_value_and_holder(info, false);
    if (!v_h || v_h.value_ptr() == nullptr || (inst->owned && !v_h.holder_constructed())) return false;
    value.value = *v_h.template value_ptr<E>();
    return true;
  }
};

}  // namespace pybind11::detail
