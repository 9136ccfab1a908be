#pragma once
// The shape shared by every message class: a constructor without arguments, one read/write
// property per struct member, __eq__ and __ne__ from the struct's operators, json() and the
// static from_json(). Binders list their properties in order and call finish().

#include <memory>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11_json/pybind11_json.hpp>

#include "casters.hpp"
#include "json_argument.hpp"
#include "member_kinds.hpp"
#include "ref.hpp"
#include "wrappers.hpp"

namespace kestrun_py {

template <Message T>
class MessageClass {
 public:
  MessageClass(py::module_& types, const char* name)
      : class_(types, name, py::custom_type_setup(py::detail::make_collectable<Ref<T>>)) {
    class_.def(
        "__init__",
        [](py::detail::value_and_holder& v_h) {
          // A second call finds the object initialised and leaves its value as it is.
          if (v_h.holder_constructed()) return;
          auto ref = std::make_unique<Ref<T>>();
          if (v_h.value_ptr() != nullptr) {  // raw storage pybind11 gave it while uninitialised
            py::detail::call_operator_delete(v_h.value_ptr<Ref<T>>(), sizeof(Ref<T>), alignof(Ref<T>));
          }
          v_h.value_ptr() = ref.get();
          new (std::addressof(v_h.holder<std::unique_ptr<Ref<T>>>())) std::unique_ptr<Ref<T>>(std::move(ref));
          v_h.set_holder_constructed();
          // Marks it initialised for pybind11, which skips __init__ on such objects.
          v_h.set_instance_registered();
        },
        py::detail::is_new_style_constructor());
  }

  // A property over a struct member, read and written by the member's kind.
  template <class M>
  MessageClass& property(const char* name, M T::*member) {
    using Kind = MemberKind<M>;
    const unsigned number = ++members_;
    auto get = [member, number](Self<T> self) -> typename Kind::Shown {
      if constexpr (Kind::viewable) {
        return Kind::read(Member<T, M>{self, member, number});
      } else {
        return Kind::read(self.value().*member);
      }
    };
    auto set = [member, number](Self<T> self, typename Kind::Written value) {
      M converted = Kind::write(std::move(value));
      Released detached;  // dropped after the assignment: dropping may run Python code
      if constexpr (Kind::holds_views) detached = self.ref->release(number);
      self.value().*member = std::move(converted);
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
  unsigned members_ = 0;
};

}  // namespace kestrun_py
