#pragma once
// The lists of onboarding specifications, named list[OnboardSpec] like the other lists (see
// signature_casters.hpp); included by every binder that converts them.

#include <kestrun/master/vda5050_master.hpp>
#include <vector>

#include "signature_casters.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::vector<kestrun::master::VDA5050Master::OnboardSpec>>
    : typing_list_caster<std::vector<kestrun::master::VDA5050Master::OnboardSpec>> {};

}  // namespace pybind11::detail
