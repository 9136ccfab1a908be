#pragma once
// The shape shared by every message class: a constructor without arguments, one read/write
// property per struct member, __eq__ and __ne__ from the struct's operators, json() and the
// static from_json(). Binders list their properties in order and call finish().

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11_json/pybind11_json.hpp>

#include "casters.hpp"
#include "json_argument.hpp"
#include "member_kinds.hpp"
#include "ref.hpp"

namespace kestrun_py {

template <Message T>
class MessageClass {
 public:
  MessageClass(py::module_& types, const char* name) : class_(types, name) {
    class_.def(py::init([] { return std::make_unique<Ref<T>>(); }));
  }

  // A property over a struct member, read and written by the member's kind.
  template <class M>
  MessageClass& property(const char* name, M T::*member) {
    using Kind = MemberKind<M>;
    auto get = [member](Self<T> self) -> typename Kind::Shown {
      M& value = self.value().*member;
      if constexpr (Kind::viewable) {
        return Kind::read(value, Place::of(*self.ref, self.object));
      } else {
        return Kind::read(value);
      }
    };
    auto set = [member](Self<T> self, typename Kind::Written value) {
      self.ref->assign(member, Kind::write(std::move(value)));
    };
    return property(name, std::move(get), std::move(set));
  }

  // A property computed by its own getter and setter.
  template <class Get, class Set>
  MessageClass& property(const char* name, Get get, Set set) {
    class_.def_property(name, py::cpp_function(std::move(get), py::is_method(class_)),
                        py::cpp_function(std::move(set), py::is_method(class_)));
    return *this;
  }

  void finish() {
    // Plain methods, not comparison operators: another type is a TypeError, not NotImplemented.
    class_.def("__eq__", [](Self<T> self, const T& other) { return self.value() == other; });
    class_.def("__ne__", [](Self<T> self, const T& other) { return self.value() != other; });
    class_.def("json", [](Self<T> self) {
      nlohmann::json j;
      kestrun::types::to_json(j, self.value());
      return j;
    });
    class_.def_static("from_json", [](const JsonArgument& argument) {
      T value{};
      kestrun::types::from_json(argument.value, value);
      return value;
    });
  }

 private:
  py::class_<Ref<T>> class_;
};

}  // namespace kestrun_py
