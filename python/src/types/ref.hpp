#pragma once
// What a Python message object holds: its own value (an owner) or a place inside the value of
// its root (a view, see view_tree.hpp). A view keeps its root alive. When the storage it lies in
// is replaced it detaches: it takes a private copy of what it saw and becomes an owner.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include <pybind11/pybind11.h>

#include "view_tree.hpp"

namespace kestrun_py {

template <class T>
class Ref final : public Dependent {
 public:
  // A new owner holding a value-initialised T, or the given value.
  Ref() : owned_(std::make_unique<T>()), value_(owned_.get()) {}
  explicit Ref(T value) : owned_(std::make_unique<T>(std::move(value))), value_(owned_.get()) {}

  // A view that is not placed yet: its Python object is made before attach() runs, since making
  // a Python object may run Python code (a garbage collection) that changes the root's value.
  struct Pending {};
  explicit Ref(Pending) {}

  ~Ref() { leave(); }

  // Made and freed with the interpreter lock held, often (one per element of a list read): the
  // interpreter's allocator for small objects serves them faster than the C++ one.
  static void* operator new(std::size_t size) {
    if (void* memory = PyObject_Malloc(size)) return memory;
    throw std::bad_alloc();
  }
  static void operator delete(void* memory) noexcept { PyObject_Free(memory); }

  bool placed() const { return value_ != nullptr; }
  T& get() const { return *value_; }

  // Where the values read from this object lie; `self` is this object's Python object. Creates
  // the owner's region on first use. Runs no Python code.
  Anchor anchor(py::handle self) {
    if (root_) return placed_at();
    if (!tree_) tree_ = std::make_unique<Region>();
    return Anchor{self.ptr(), tree_.get(), nullptr, 0, MemberPath{}};
  }

  // Makes a pending view refer to `place`, which lies at `at`. Runs no Python code.
  void attach(T& place, const Anchor& at) noexcept {
    value_ = &place;
    anchor_ = at;
    anchor_.slot = nullptr;
    root_ = py::reinterpret_borrow<py::object>(at.root);
    if (at.slot != nullptr) at.slot->add(*this);
  }

  // Detaches the views inside member `member` of this value before it is replaced.
  Released release(unsigned member) {
    const Anchor at = root_ ? placed_at() : Anchor{nullptr, tree_.get(), nullptr, 0, MemberPath{}};
    Region* region = at.region_if_any();
    if (region == nullptr) return {};
    return kestrun_py::release(*region, at.path.then(member));
  }

  // For the garbage collector: a view refers to its root.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(root_.ptr());
    return 0;
  }
  // For the garbage collector, breaking a reference cycle: a view becomes an owner of a copy.
  // Under memory exhaustion it stays a view (the cycle then stays too).
  void clear() noexcept {
    if (!root_) return;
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
  Anchor placed_at() const {
    Anchor at = anchor_;
    at.slot = slot();
    return at;
  }

  // A view owns nothing, so the copy waits in owned_ until it is committed.
  void stage() override { owned_ = std::make_unique<T>(*value_); }
  void unstage() noexcept override { owned_.reset(); }
  void commit(Released& released) noexcept override {
    value_ = owned_.get();
    anchor_ = Anchor{};
    released.push_back(std::move(root_));
  }

  std::unique_ptr<T> owned_;      // an owner's value (also after detaching)
  T* value_ = nullptr;            // owned_ or a place inside the root's value
  std::unique_ptr<Region> tree_;  // an owner's region, once a view into it was made
  Anchor anchor_;                 // a view's place; its slot is kept by Dependent
  py::object root_;               // a view's root; none for an owner
};

}  // namespace kestrun_py
