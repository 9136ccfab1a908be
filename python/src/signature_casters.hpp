#pragma once
// How the signatures in help() and __doc__ name the lists, pairs and fixed-size arrays that the
// sub-modules take and return: list[Error], tuple[int, int] and Annotated[list[float],
// FixedSize(3)], as typing writes them, where this pybind11 writes List[Error], Tuple[int, int] and
// List[float[3]]. Each caster is pybind11's own for its type with only the name changed, so every
// conversion stays as it was.
//
// A specialization must be seen by every translation unit that converts its type: this header is
// included by types/casters.hpp, which the binders of these types include. The lists of message
// records have theirs at the end of types/casters.hpp, after the records' own caster, and the
// master's OnboardSpec lists in master/onboard_spec_caster.hpp.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pybind11::detail {

template <class Vector>
struct typing_list_caster : list_caster<Vector, typename Vector::value_type> {
  static constexpr auto name =
      const_name("list[") + make_caster<typename Vector::value_type>::name + const_name("]");
};

template <class First, class Second>
struct typing_pair_caster : tuple_caster<std::pair, First, Second> {
  static constexpr auto name =
      const_name("tuple[") + concat(make_caster<First>::name, make_caster<Second>::name) + const_name("]");
};

template <class T, std::size_t N>
struct typing_fixed_size_caster : array_caster<std::array<T, N>, T, false, N> {
  static constexpr auto name = const_name("Annotated[list[") + make_caster<T>::name +
                               const_name("], FixedSize(") + const_name<N>() + const_name(")]");
};

template <>
struct type_caster<std::pair<std::string, std::string>> : typing_pair_caster<std::string, std::string> {};
template <>
struct type_caster<std::pair<std::size_t, std::size_t>> : typing_pair_caster<std::size_t, std::size_t> {};

template <>
struct type_caster<std::array<double, 2>> : typing_fixed_size_caster<double, 2> {};
template <>
struct type_caster<std::array<double, 3>> : typing_fixed_size_caster<double, 3> {};

template <>
struct type_caster<std::vector<std::string>> : typing_list_caster<std::vector<std::string>> {};
template <>
struct type_caster<std::vector<std::pair<std::string, std::string>>>
    : typing_list_caster<std::vector<std::pair<std::string, std::string>>> {};

}  // namespace pybind11::detail
