#include "callable_slots.hpp"

#include <map>
#include <unordered_map>
#include <vector>

namespace kestrun_py {

namespace {

using Cells = std::map<std::string, std::shared_ptr<CallableCell>>;

// The cells listed under each living owner. Touched only with the lock held; never destroyed,
// since owners may be freed during static destruction.
std::unordered_map<PyObject*, Cells>& registry() {
  static auto* const owners = new std::unordered_map<PyObject*, Cells>();
  return *owners;
}

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Removes `owner`'s cells from the registry before anything is released: releasing may run
// Python code, which may register or free other owners.
Cells unlist(PyObject* owner) {
  auto found = registry().find(owner);
  if (found == registry().end()) return {};
  Cells cells = std::move(found->second);
  registry().erase(found);
  return cells;
}

int traverse_owner(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  const auto found = registry().find(self);
  if (found == registry().end()) return 0;
  for (const auto& [key, cell] : found->second) Py_VISIT(cell->borrowed());
  return 0;
}

// Breaks cycles: empties the cells (native handlers that still hold them call nothing from now
// on) and then releases the callables.
int clear_owner(PyObject* self) {
  const Cells cells = unlist(self);
  std::vector<py::object> dropped;
  dropped.reserve(cells.size());
  for (const auto& [key, cell] : cells) dropped.push_back(cell->take());
  return 0;
}

// Keeps a Python error that is pending while an owner is freed (freeing may run Python code).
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

void dealloc_owner(PyObject* self) {
  PyObject_GC_UnTrack(self);
  // Before any Python code can run: nothing may reach this object through a weak reference.
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  const KeepPendingError keep;
  // The callables go with their owner, also from the native handlers that outlive it: the
  // collector may have counted this object's references to them when it chose what to clear,
  // and a callable that it cleared must never be called again.
  clear_owner(self);
  py::detail::pybind11_object_dealloc(self);
}

}  // namespace

CallableCell::~CallableCell() {
  if (!callable_) return;
  if (!PyGILState_Check() && finalizing()) {
    callable_.release();  // the reference is left to the dying interpreter
    return;
  }
  py::gil_scoped_acquire gil;
  callable_ = py::object();
}

namespace callable_slots {

void list(py::handle owner, const std::string& key, std::shared_ptr<CallableCell> cell) {
  std::swap(registry()[owner.ptr()][key], cell);
  cell.reset();  // may run Python code: after the registry is consistent again
}

void forget(py::handle owner, const std::string& key) {
  const auto found = registry().find(owner.ptr());
  if (found == registry().end()) return;
  const auto listed = found->second.find(key);
  if (listed == found->second.end()) return;
  const std::shared_ptr<CallableCell> forgotten = std::move(listed->second);
  found->second.erase(listed);
  if (found->second.empty()) registry().erase(found);
}

void make_owner_class(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = traverse_owner;
  type->tp_clear = clear_owner;
  type->tp_dealloc = dealloc_owner;
}

}  // namespace callable_slots

}  // namespace kestrun_py
