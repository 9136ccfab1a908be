#pragma once
// Where views live inside the value of the object that owns it, and how they are cut loose when
// the storage they live in is replaced.
//
// A Python message object is an owner (it holds its value) or a view (its value lies inside the
// value of its root, the owner it keeps alive). The way from the root's value down to a view is a
// path of two kinds of steps:
//   - a plain member (a record or an enum member): it never moves while the root lives;
//   - a replaceable slot (a list member or an optional member) and an element of it: the list's
//     elements are freed when the list is assigned, the optional's value when it is set to None
//     or reassigned.
// The tree below mirrors only those parts of a root's value that views are in:
//   Region - the root's value, or one element of a slot (the value, for an optional);
//   Slot   - a list or optional member inside a region, named by its member path there.
// A view beneath a slot is registered with that slot. Replacing a member releases the slots at or
// beneath it: every view in them takes a private copy of the value it sees ("detaches") and
// leaves its root, before the old storage is freed. Nothing else detaches: a write to a number,
// a text or an enum member releases nothing, and a record member assigned in place keeps the
// views of its plain members (they see the new contents).
//
// Nothing in this file runs Python code or touches Python objects other than moving references
// to them; callers rely on that between taking a reference into a value and registering a view.
// Single-threaded: the interpreter lock guards every tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

namespace kestrun_py {

namespace py = pybind11;

// The plain members from a region's base to a value, one property number (1 to 63) per step.
// Two paths are equal exactly when they name the same member chain.
class MemberPath {
 public:
  constexpr MemberPath() = default;

  // This path followed by property `member` (1 to 63).
  MemberPath then(unsigned member) const;
  // True when this path is `outer` or goes on from it.
  bool within(MemberPath outer) const;
  bool operator==(const MemberPath&) const = default;

 private:
  static constexpr unsigned bits_per_step = 6;
  static constexpr unsigned max_steps = 10;
  // Steps as base-64 digits, the last step lowest; digits are never 0, so a longer path is
  // always a larger number and dropping the lowest digit gives the path one step up.
  std::uint64_t code_ = 0;
};

class Slot;

// References to roots dropped by views that detached. Released by the caller once the member
// write is complete: dropping a reference may run arbitrary Python code.
using Released = std::vector<py::object>;

// Something whose value lies in a root's value beneath a slot: a message view or an enum view.
class Dependent {
 public:
  Dependent() = default;
  Dependent(const Dependent&) = delete;
  Dependent& operator=(const Dependent&) = delete;

  Slot* slot() const { return slot_; }

 protected:
  ~Dependent() = default;
  // Unregisters from its slot, if any (on destruction, or when detaching alone).
  void leave() noexcept;

 private:
  friend class Slot;
  friend class Detacher;

  // Copies the value now seen into storage of its own; may throw (std::bad_alloc), and then
  // changes nothing.
  virtual void stage() = 0;
  virtual void unstage() noexcept = 0;
  // Switches to the staged copy, forgets its place and appends its reference to the root to
  // `released` (which has room). The tree around it is being torn down by the caller.
  virtual void commit(Released& released) noexcept = 0;

  Slot* slot_ = nullptr;
  Dependent* prev_ = nullptr;
  Dependent* next_ = nullptr;
};

class Region {
 public:
  Region() = default;  // a root's region
  Region(Slot* parent, std::uint32_t index) : parent_(parent), index_(index) {}
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  // The slot of the list or optional member at `path` in this region; created when missing.
  Slot& slot(MemberPath path);
  // True when no view lies beneath a slot of this region.
  bool empty() const { return slots_.empty(); }

  // Detaches every view inside the member at `path`: in the slot there, or, for a record member,
  // in every slot within that record. The caller replaces the member right after and then drops
  // the returned references. May free this region when nothing is left in it. Throws
  // std::bad_alloc (nothing detached then).
  friend Released release(Region& region, MemberPath path);

 private:
  friend class Slot;
  friend class Detacher;
  bool unused() const { return parent_ != nullptr && slots_.empty(); }

  Slot* parent_ = nullptr;  // nullptr for a root's region
  std::uint32_t index_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;  // few: one per list or optional member in use
};

Released release(Region& region, MemberPath path);

class Slot {
 public:
  Slot(Region& region, MemberPath path) : region_(&region), path_(path) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  MemberPath path() const { return path_; }

  // The region of element `index` (0 for an optional's value); created when missing.
  Region& element(std::uint32_t index);
  Region* find_element(std::uint32_t index) const;

  void add(Dependent& dependent) noexcept;
  // Unregisters `dependent` and frees the slots and regions that are left empty by it.
  static void remove(Dependent& dependent) noexcept;

 private:
  friend class Region;
  friend class Detacher;
  friend Released release(Region& region, MemberPath path);
  bool unused() const { return first_ == nullptr && elements_.empty(); }
  // Frees this slot, and the regions and slots above it that are left empty, if nothing is in it.
  void prune() noexcept;

  Region* region_;
  MemberPath path_;
  Dependent* first_ = nullptr;  // the views directly in its elements, reached by plain members
  std::unordered_map<std::uint32_t, std::unique_ptr<Region>> elements_;  // elements with slots in use
};

// Where a view's value lies: its root and the path into the root's value.
struct Anchor {
  PyObject* root = nullptr;  // the Python object owning the storage
  Region* base = nullptr;    // the root's region
  Slot* slot = nullptr;      // the innermost slot on the path; nullptr for plain members only
  std::uint32_t index = 0;   // the element of `slot`
  MemberPath path;           // plain members from that element (or the root's value)

  // The region the value lies in; created when missing.
  Region& region() const { return slot ? slot->element(index) : *base; }
  Region* region_if_any() const { return slot ? slot->find_element(index) : base; }

  // The anchor of plain member `member` of this value.
  Anchor member(unsigned member) const;
  // The anchor of element `index` of the list or optional member `member` of this value.
  Anchor element(unsigned member, std::uint32_t index) const;
  // As element(), for a slot already found by slot_of().
  Anchor element_of(Slot& slot, std::uint32_t index) const;
  Slot& slot_of(unsigned member) const { return region().slot(path.then(member)); }
};

}  // namespace kestrun_py
