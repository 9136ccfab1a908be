#pragma once
// How each kind of struct member reads and writes as a Python property.
//
// Reading: numbers, texts and flags (alone, optional or in lists) come back as new Python
// values; a nested record or an enum comes back as a view into the owner; an optional of those
// is None or a view; a list of those is a new Python list of views. Writing converts the Python
// value to the member's type and copies it in; a 32-bit float is written through a double.
//
// Views are made in two steps: first every Python object (making one may start a garbage
// collection, whose finalizers and callbacks may replace any member of any object), then, with
// no Python code in between, the place of each in the owner's value, found afresh, and its
// registration there.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include <kestrun/types/numbers.hpp>

#include "casters.hpp"
#include "enum_view.hpp"
#include "view_tree.hpp"

namespace kestrun_py {

// Member `number` (pointer `pointer`) of the value of `self`.
template <class T, class M>
struct Member {
  Self<T> self;
  M T::*pointer;
  unsigned number;

  M& get() const { return self.value().*pointer; }
};

// Making views of records (U) and enums (E).
template <class X>
struct ViewOf;

template <Message U>
struct ViewOf<U> {
  using Shown = Ref<U>;
  static py::object shell() {
    return py::detail::new_untracked_wrapper(std::make_unique<Ref<U>>(typename Ref<U>::Pending{}));
  }
  static void place(py::handle shell, U& place, const Anchor& at) {
    py::detail::constructed_wrapper<Ref<U>>(shell.ptr())->attach(place, at);
    PyObject_GC_Track(shell.ptr());
  }
};

template <class E>
  requires std::is_enum_v<E>
struct ViewOf<E> {
  using Shown = E;
  static py::object shell() { return new_enum_shell<E>(); }
  static void place(py::handle shell, E& place, const Anchor& at) { place_enum_view(shell, place, at); }
};

// A new list of views of the elements of the list that locate() finds (nullptr: an unset optional
// list, giving None) at member `number` of `self`'s value.
template <class X, class T, class Locate>
py::object list_of_views(const Self<T>& self, unsigned number, Locate locate) {
  for (;;) {
    const std::vector<X>* seen = locate();
    if (seen == nullptr) return py::none();
    const std::size_t size = seen->size();
    std::vector<py::object> shells;
    shells.reserve(size);
    for (std::size_t i = 0; i < size; ++i) shells.push_back(ViewOf<X>::shell());
    // From here until every view is placed, no Python code runs.
    std::vector<X>* elements = locate();
    if (elements == nullptr) return py::none();
    if (elements->size() != size) continue;  // replaced meanwhile: start again
    if (size > 0) {
      const Anchor at = self.anchor();
      Slot& slot = at.slot_of(number);
      for (std::size_t i = 0; i < size; ++i) {
        ViewOf<X>::place(shells[i], (*elements)[i], at.element_of(slot, static_cast<std::uint32_t>(i)));
      }
    }
    py::list list(size);
    for (std::size_t i = 0; i < size; ++i) PyList_SET_ITEM(list.ptr(), i, shells[i].release().ptr());
    return list;
  }
}

template <class M>
struct MemberKind {  // copied in both directions
  static constexpr bool viewable = false;
  static constexpr bool holds_views = false;
  using Shown = M;
  using Written = M;
  static M read(const M& member) { return member; }
  static M write(Written value) { return value; }
};

template <Message U>
struct MemberKind<U> {
  static constexpr bool viewable = true;
  static constexpr bool holds_views = true;  // views of the lists and optionals inside it
  using Shown = Typed<Ref<U>>;
  using Written = U;
  template <class T>
  static Shown read(const Member<T, U>& member) {
    py::object view = ViewOf<U>::shell();
    ViewOf<U>::place(view, member.get(), member.self.anchor().member(member.number));
    return {std::move(view)};
  }
  static U write(U value) { return value; }
};

template <class E>
  requires std::is_enum_v<E>
struct MemberKind<E> {
  static constexpr bool viewable = true;
  static constexpr bool holds_views = false;  // its views follow the new value
  using Shown = Typed<E>;
  using Written = EnumArgument<E>;
  template <class T>
  static Shown read(const Member<T, E>& member) {
    py::object view = ViewOf<E>::shell();
    ViewOf<E>::place(view, member.get(), member.self.anchor().member(member.number));
    return {std::move(view)};
  }
  static E write(Written value) { return value.value; }
};

template <>
struct MemberKind<float> {
  static constexpr bool viewable = false;
  static constexpr bool holds_views = false;
  using Shown = float;
  using Written = double;
  static float read(float member) { return member; }
  static float write(double value) { return kestrun::types::to_float32(value); }
};

template <class X>
struct MemberKind<std::optional<X>> {  // of a number, a text, a flag or a list of those
  using Inner = MemberKind<X>;
  static constexpr bool viewable = false;
  static constexpr bool holds_views = false;
  using Shown = std::optional<typename Inner::Shown>;
  using Written = std::optional<typename Inner::Written>;

  static Shown read(const std::optional<X>& member) {
    if (!member) return std::nullopt;
    return Inner::read(*member);
  }
  static std::optional<X> write(Written value) {
    if (!value) return std::nullopt;
    return Inner::write(std::move(*value));
  }
};

template <class X>
  requires MemberKind<X>::viewable
struct MemberKind<std::optional<X>> {  // of a record or an enum: one slot with one element
  using Inner = MemberKind<X>;
  static constexpr bool viewable = true;
  static constexpr bool holds_views = true;
  using Shown = Typed<std::optional<typename ViewOf<X>::Shown>>;
  using Written = std::optional<typename Inner::Written>;

  template <class T>
  static Shown read(const Member<T, std::optional<X>>& member) {
    if (!member.get()) return {py::none()};
    py::object view = ViewOf<X>::shell();
    // From here until the view is placed, no Python code runs.
    std::optional<X>& value = member.get();
    if (!value) return {py::none()};
    ViewOf<X>::place(view, *value, member.self.anchor().element(member.number, 0));
    return {std::move(view)};
  }
  static std::optional<X> write(Written value) {
    if (!value) return std::nullopt;
    return Inner::write(std::move(*value));
  }
};

template <class X>
struct MemberKind<std::vector<X>> {  // of numbers or texts
  static constexpr bool viewable = false;
  static constexpr bool holds_views = false;
  using Shown = std::vector<X>;
  using Written = std::vector<X>;
  static Shown read(const std::vector<X>& member) { return member; }
  static std::vector<X> write(Written value) { return value; }
};

template <class X>
  requires MemberKind<X>::viewable
struct MemberKind<std::vector<X>> {  // of records or enums: one slot, an element per element
  using Inner = MemberKind<X>;
  static constexpr bool viewable = true;
  static constexpr bool holds_views = true;
  using Shown = Typed<std::vector<typename ViewOf<X>::Shown>>;
  using Written = std::vector<typename Inner::Written>;

  template <class T>
  static Shown read(const Member<T, std::vector<X>>& member) {
    return {list_of_views<X>(member.self, member.number, [&] { return &member.get(); })};
  }
  static std::vector<X> write(Written value) {
    if constexpr (std::is_same_v<Written, std::vector<X>>) {
      return value;
    } else {
      std::vector<X> converted;
      converted.reserve(value.size());
      for (auto& element : value) converted.push_back(Inner::write(std::move(element)));
      return converted;
    }
  }
};

// An optional list of records or enums: one slot, whose elements are those of the list.
template <class X>
  requires MemberKind<X>::viewable
struct MemberKind<std::optional<std::vector<X>>> {
  using List = MemberKind<std::vector<X>>;
  static constexpr bool viewable = true;
  static constexpr bool holds_views = true;
  using Shown = Typed<std::optional<std::vector<typename ViewOf<X>::Shown>>>;
  using Written = std::optional<typename List::Written>;

  template <class T>
  static Shown read(const Member<T, std::optional<std::vector<X>>>& member) {
    return {list_of_views<X>(member.self, member.number, [&]() -> std::vector<X>* {
      auto& value = member.get();
      return value ? &*value : nullptr;
    })};
  }
  static std::optional<std::vector<X>> write(Written value) {
    if (!value) return std::nullopt;
    return List::write(std::move(*value));
  }
};

}  // namespace kestrun_py
