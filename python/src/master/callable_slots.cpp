#include "callable_slots.hpp"

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/wrappers.hpp"

namespace kestrun_py {

namespace {

// One owner's listing of a cell, with the owner's own reference to the callable.
struct Listing {
  std::shared_ptr<CallableCell> cell;
  py::object reference;
};
using Listings = std::map<std::string, Listing>;

}  // namespace

struct CellAccess {
  // A reference for a new listing; null when the cell was emptied already.
  static py::object list(CallableCell& cell) {
    if (cell.callable_ == nullptr) return {};
    ++cell.listings_;
    if (cell.owned_) {
      cell.owned_ = false;
      return py::reinterpret_steal<py::object>(cell.callable_);
    }
    return py::reinterpret_borrow<py::object>(cell.callable_);
  }
  // The last listing gone empties the cell: its callable is no longer reported by anyone.
  static void unlist(CallableCell& cell) {
    if (--cell.listings_ == 0) cell.callable_ = nullptr;
  }
};

namespace {

// The cells listed under each living owner. Touched only with the lock held; never destroyed,
// since owners may be freed during static destruction.
std::unordered_map<PyObject*, Listings>& registry() {
  static auto* const owners = new std::unordered_map<PyObject*, Listings>();
  return *owners;
}

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Lets listings go that are out of the registry already: first every cell is updated, then the
// references are released, which may run Python code (that may register or free other owners).
void release(std::vector<Listing> listings) {
  for (const Listing& listing : listings) {
    if (listing.reference) CellAccess::unlist(*listing.cell);
  }
  listings.clear();
}

std::vector<Listing> take_all(PyObject* owner) {
  std::vector<Listing> taken;
  auto found = registry().find(owner);
  if (found == registry().end()) return taken;
  for (auto& [key, listing] : found->second) taken.push_back(std::move(listing));
  registry().erase(found);
  return taken;
}

int traverse_owner(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  const auto found = registry().find(self);
  if (found == registry().end()) return 0;
  for (const auto& [key, listing] : found->second) Py_VISIT(listing.reference.ptr());
  return 0;
}

// Breaks cycles: the owner lets its listings go; the cells it listed last call nothing from now on.
int clear_owner(PyObject* self) {
  release(take_all(self));
  return 0;
}

void dealloc_owner(PyObject* self) {
  PyObject_GC_UnTrack(self);
  // Before any Python code can run: nothing may reach this object through a weak reference.
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  const py::detail::KeepPendingError keep;  // freeing may run Python code
  // The callables go with their owner, also from the native handlers that outlive it: the
  // collector may have counted this object's references to them when it chose what to clear,
  // and a callable that it cleared must never be called again.
  clear_owner(self);
  py::detail::pybind11_object_dealloc(self);
}

}  // namespace

CallableCell::~CallableCell() {
  if (!owned_ || callable_ == nullptr) return;
  if (!PyGILState_Check() && finalizing()) return;  // the reference is left to the dying interpreter
  py::gil_scoped_acquire gil;
  Py_DECREF(callable_);
}

namespace callable_slots {

void list(py::handle owner, const std::string& key, std::shared_ptr<CallableCell> cell) {
  Listing fresh{cell, CellAccess::list(*cell)};
  if (!fresh.reference) return;
  Listing replaced = std::exchange(registry()[owner.ptr()][key], std::move(fresh));
  std::vector<Listing> released;
  if (replaced.cell) released.push_back(std::move(replaced));
  release(std::move(released));
}

void forget(py::handle owner, const std::string& key) {
  const auto found = registry().find(owner.ptr());
  if (found == registry().end()) return;
  const auto listed = found->second.find(key);
  if (listed == found->second.end()) return;
  std::vector<Listing> released;
  released.push_back(std::move(listed->second));
  found->second.erase(listed);
  if (found->second.empty()) registry().erase(found);
  release(std::move(released));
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
