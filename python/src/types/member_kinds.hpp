#pragma once
// How each kind of struct member reads and writes as a Python property.
//
// Reading: numbers, texts and flags (alone, optional or in lists) come back as new Python
// values; a nested record or an enum comes back as a view into the owner; an optional of those
// is None or a view; a list of those is a new Python list of views. Writing converts the Python
// value to the member's type and copies it in; a 32-bit float is written through a double.

#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

#include <kestrun/types/numbers.hpp>

#include "casters.hpp"
#include "place.hpp"

namespace kestrun_py {

template <class M>
struct MemberKind {  // copied in both directions
  static constexpr bool viewable = false;
  using Shown = M;
  using Written = M;
  static M read(const M& member) { return member; }
  static M write(Written value) { return value; }
};

template <Message U>
struct MemberKind<U> {
  static constexpr bool viewable = true;
  using Shown = Typed<Ref<U>>;
  using Written = U;
  static Shown read(U& member, const Place& at) { return {at.view(member)}; }
  static U write(U value) { return value; }
};

template <class E>
  requires std::is_enum_v<E>
struct MemberKind<E> {
  static constexpr bool viewable = true;
  using Shown = Typed<E>;
  using Written = E;
  static Shown read(E& member, const Place& at) { return {at.view_enum(member)}; }
  static E write(E value) { return value; }
};

template <>
struct MemberKind<float> {
  static constexpr bool viewable = false;
  using Shown = float;
  using Written = double;
  static float read(float member) { return member; }
  static float write(double value) { return kestrun::types::to_float32(value); }
};

template <class X>
struct MemberKind<std::optional<X>> {
  using Inner = MemberKind<X>;
  static constexpr bool viewable = Inner::viewable;
  using Shown = std::optional<typename Inner::Shown>;
  using Written = std::optional<typename Inner::Written>;

  static Shown read(std::optional<X>& member, const Place& at)
    requires viewable
  {
    if (!member) return std::nullopt;
    return Inner::read(*member, at.below(&member));
  }
  static Shown read(const std::optional<X>& member)
    requires(!viewable)
  {
    if (!member) return std::nullopt;
    return Inner::read(*member);
  }
  static std::optional<X> write(Written value) {
    if (!value) return std::nullopt;
    return Inner::write(std::move(*value));
  }
};

template <class X>
struct MemberKind<std::vector<X>> {
  using Inner = MemberKind<X>;
  static constexpr bool viewable = Inner::viewable;
  using Shown = std::vector<typename Inner::Shown>;
  using Written = std::vector<X>;

  static Shown read(std::vector<X>& member, const Place& at)
    requires viewable
  {
    const Place elements = at.below(&member);
    Shown shown;
    shown.reserve(member.size());
    for (X& element : member) shown.push_back(Inner::read(element, elements));
    return shown;
  }
  static Shown read(const std::vector<X>& member)
    requires(!viewable)
  {
    return member;
  }
  static std::vector<X> write(std::vector<X> value) { return value; }
};

}  // namespace kestrun_py
