#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

#include <kestrun/types/enums.hpp>

#include "binders.hpp"
#include "enum_view.hpp"

namespace kestrun_py {

namespace {

namespace py = pybind11;
using namespace kestrun::types;

// The enum class under its C++ name, one member per enumerator in value order; the members
// stay on the class (not exported into the module), since NONE and MANUAL occur twice. Enum
// objects read from message properties are views (enum_view.hpp).
template <class E>
void bind_enum(py::module_& types) {
  py::enum_<E> enum_class(types, std::string(EnumInfo<E>::type_name).c_str(),
                          py::custom_type_setup(make_enum_collectable<E>));
  const auto& names = EnumInfo<E>::texts;
  for (std::size_t value = 0; value < names.size(); ++value) {
    enum_class.value(std::string(names[value]).c_str(), static_cast<E>(value));
  }
}

}  // namespace

void bind_enums(py::module_& types) {
  bind_enum<ActionStatus>(types);
  bind_enum<EStop>(types);
  bind_enum<ErrorLevel>(types);
  bind_enum<InfoLevel>(types);
  bind_enum<OperatingMode>(types);
  bind_enum<BlockingType>(types);
  bind_enum<ConnectionState>(types);
  bind_enum<OrientationType>(types);
  bind_enum<ValueDataType>(types);
  bind_enum<ActionScope>(types);
  bind_enum<Support>(types);
  bind_enum<AGVKinematic>(types);
  bind_enum<AGVClass>(types);
  bind_enum<WheelDefinitionType>(types);
}

}  // namespace kestrun_py
