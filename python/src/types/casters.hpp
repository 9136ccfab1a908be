#pragma once
// How message values cross between C++ and Python.
//
// A message struct T is shown to Python as the class registered for Ref<T>. Arguments of type T
// are read from such objects (never converted from anything else); a T returned by value
// becomes a new owner holding it. Typed<S> and Self<T> let hand-written property functions
// return views and see their Python object while the generated signatures still name classes.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kestrun/types.hpp>

#include "ref.hpp"

namespace kestrun_py {

// A record of the message model: a class with a JSON encoder of exactly its own type (taking
// the overload's address admits no conversions).
template <class T>
concept Message = std::is_class_v<T> && requires {
  static_cast<void (*)(nlohmann::json&, const T&)>(&kestrun::types::to_json);
};

// A Python object that signatures show as type S.
template <class S>
struct Typed {
  py::object object;
};

// The `self` of a method, with both the C++ reference and its Python object.
template <class T>
struct Self {
  Ref<T>* ref = nullptr;
  py::handle object;

  T& value() const { return ref->get(); }
};

}  // namespace kestrun_py

namespace pybind11::detail {

// pybind11 looks a bound type up by its name on every cast and every argument load. The wrapper
// types are registered once and never removed, so each is looked up once.
template <class R>
const type_info* wrapper_type_info() {
  static const type_info* const info = get_type_info(typeid(R), /*throw_if_missing=*/true);
  return info;
}

// Hands `ref` to a new Python object of its class, which owns it from then on.
template <class R>
object adopt_wrapper(std::unique_ptr<R> ref) {
  handle created = type_caster_generic::cast(ref.get(), return_value_policy::take_ownership, handle(),
                                             wrapper_type_info<R>(), nullptr, nullptr);
  if (created) ref.release();
  return reinterpret_steal<object>(created);
}

// The wrapper of class R inside `src`, or nullptr when `src` is not one.
template <class R>
R* load_wrapper(handle src) {
  type_caster_generic caster(wrapper_type_info<R>());
  if (!caster.load(src, false)) return nullptr;
  return static_cast<R*>(caster.value);
}

// An object made by __new__ alone never ran __init__: pybind11 would hand out raw, unconstructed
// storage for it. Such an object is refused like one of the wrong type (a TypeError).
template <class R>
bool holds_constructed(handle src) {
  auto* inst = reinterpret_cast<instance*>(src.ptr());
  const value_and_holder v_h = inst->get_value_and_holder(get_type_info(typeid(R)), false);
  return v_h && v_h.holder_constructed();
}

template <class S>
struct type_caster<kestrun_py::Typed<S>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Typed<S>, make_caster<S>::name);
  bool load(handle, bool) { return false; }
  template <class V>
  static handle cast(V&& typed, return_value_policy, handle) {
    return object(typed.object).release();
  }
};

template <class T>
struct type_caster<kestrun_py::Self<T>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Self<T>, make_caster<kestrun_py::Ref<T>>::name);
  bool load(handle src, bool) {
    if (src.is_none()) return false;
    auto* ref = load_wrapper<kestrun_py::Ref<T>>(src);
    if (ref == nullptr || !holds_constructed<kestrun_py::Ref<T>>(src)) return false;
    value.ref = ref;
    value.object = src;
    return true;
  }
  static handle cast(const kestrun_py::Self<T>& self, return_value_policy, handle) {
    return self.object.inc_ref();
  }
};

template <kestrun_py::Message T>
struct type_caster<T> {
  using Ref = kestrun_py::Ref<T>;

  static constexpr auto name = make_caster<Ref>::name;

  bool load(handle src, bool) {
    if (src.is_none()) return false;
    Ref* ref = load_wrapper<Ref>(src);
    if (ref == nullptr || !holds_constructed<Ref>(src)) return false;
    value_ = &ref->get();
    return true;
  }

  static handle cast(const T& value, return_value_policy, handle) { return own(std::make_unique<Ref>(value)); }
  static handle cast(T&& value, return_value_policy, handle) { return own(std::make_unique<Ref>(std::move(value))); }
  static handle cast(const T* value, return_value_policy, handle) {
    if (value == nullptr) return none().release();
    return own(std::make_unique<Ref>(*value));
  }

  template <class U>
  using cast_op_type = conditional_t<std::is_pointer_v<std::remove_reference_t<U>>, T*, T&>;
  operator T*() { return value_; }
  operator T&() { return *value_; }

 private:
  static handle own(std::unique_ptr<Ref> ref) {
    return adopt_wrapper(std::move(ref)).release();
  }

  T* value_ = nullptr;
};

}  // namespace pybind11::detail
