#pragma once
// How message values cross between C++ and Python.
//
// A message struct T is shown to Python as the class registered for Ref<T>. Arguments of type T
// are read from such objects (never converted from anything else; an object that never ran
// __init__ is refused like one of another type, with TypeError); a T returned by value becomes a
// new owner holding it. Typed<S> and Self<T> let hand-written property functions return views
// and see their Python object while the generated signatures still name classes.
//
// An argument `const T&` refers to the value inside the Python object for the duration of the
// call; the reference is taken when the function is entered, after every argument converted
// (converting another argument may run Python code that replaces the storage of a view).

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kestrun/types.hpp>

#include "ref.hpp"
#include "signature_casters.hpp"
#include "wrappers.hpp"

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
  Anchor anchor() const { return ref->anchor(object); }
};

}  // namespace kestrun_py

namespace pybind11::detail {

template <class S>
struct type_caster<kestrun_py::Typed<S>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Typed<S>, make_caster<S>::name);
  bool load(handle, bool) { return false; }
  template <class V>
  static handle cast(V&& typed, return_value_policy, handle) {
    return object(typed.object).release();
  }
};

// A list of views, named list[S] like the other lists (signature_casters.hpp).
template <class S>
struct type_caster<std::vector<kestrun_py::Typed<S>>>
    : typing_list_caster<std::vector<kestrun_py::Typed<S>>> {};

template <class T>
struct type_caster<kestrun_py::Self<T>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Self<T>, make_caster<kestrun_py::Ref<T>>::name);
  bool load(handle src, bool) {
    auto* ref = load_wrapper<kestrun_py::Ref<T>>(src);
    if (ref == nullptr) return false;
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
    ref_ = load_wrapper<Ref>(src);
    return ref_ != nullptr;
  }

  static handle cast(const T& value, return_value_policy, handle) {
    return own(std::make_unique<Ref>(value));
  }
  static handle cast(T&& value, return_value_policy, handle) {
    return own(std::make_unique<Ref>(std::move(value)));
  }
  static handle cast(const T* value, return_value_policy, handle) {
    if (value == nullptr) return none().release();
    return own(std::make_unique<Ref>(*value));
  }

  template <class U>
  using cast_op_type = conditional_t<std::is_pointer_v<std::remove_reference_t<U>>, T*, T&>;
  // Resolved on entry to the function, not when the argument was loaded.
  operator T*() { return ref_ ? &ref_->get() : nullptr; }
  operator T&() { return ref_->get(); }

 private:
  static handle own(std::unique_ptr<Ref> ref) { return adopt_wrapper(std::move(ref)).release(); }

  Ref* ref_ = nullptr;
};

// Lists of message records that the fleet-control sub-modules take and return, named list[T] like
// the other lists (signature_casters.hpp); here, after the records' own caster, which names T.
template <>
struct type_caster<std::vector<kestrun::types::Error>>
    : typing_list_caster<std::vector<kestrun::types::Error>> {};
template <>
struct type_caster<std::vector<kestrun::types::Load>>
    : typing_list_caster<std::vector<kestrun::types::Load>> {};
template <>
struct type_caster<std::vector<kestrun::types::ActionState>>
    : typing_list_caster<std::vector<kestrun::types::ActionState>> {};
template <>
struct type_caster<std::vector<kestrun::types::Info>>
    : typing_list_caster<std::vector<kestrun::types::Info>> {};

}  // namespace pybind11::detail
