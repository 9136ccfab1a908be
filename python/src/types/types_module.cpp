// The `types` sub-module: the protocol enums, then the message classes in an order where every
// class comes after the enums and classes its properties name.

#include <pybind11/pybind11.h>

#include "binders.hpp"
#include "submodules.hpp"

namespace kestrun_py {

// pybind11 builds a property's signature text when the property is defined, so a C++ type
// registered later would appear there under its C++ name. Keep a new binder below the binders of
// the types it uses.
void bind_types_module(pybind11::module_& root) {
  // def_submodule stores the new module as an attribute of `root`, so it outlives this local
  // handle.
  pybind11::module_ types = root.def_submodule("types", "VDA5050 types");

  // Enums go first, so the classes bound below can name them in their properties.
  bind_enums(types);

  // Each type may be bound once: pybind11 throws when the same C++ type is registered a second
  // time in a module, which would make the import fail.
  bind_ActionState(types);
  bind_BatteryState(types);
  bind_AGVPosition(types);
  bind_Velocity(types);
  bind_SafetyState(types);
  bind_ErrorReference(types);
  bind_Error(types);
  bind_InfoReference(types);
  bind_Info(types);
  bind_ActionParameter(types);
  bind_ActionParameterFactsheet(types);
  bind_BoundingBoxReference(types);
  bind_ControlPoint(types);
  bind_PolygonPoint(types);
  bind_Position(types);
  bind_LoadDimensions(types);
  bind_MaxStringLens(types);
  bind_MaxArrayLens(types);
  bind_Timing(types);
  bind_PhysicalParameters(types);
  bind_Header(types);
  bind_Action(types);
  bind_AGVAction(types);
  bind_OptionalParameter(types);
  bind_Trajectory(types);
  bind_Envelope2d(types);
  bind_Envelope3d(types);
  bind_NodePosition(types);
  bind_Load(types);
  bind_LoadSet(types);
  bind_LoadSpecification(types);
  bind_WheelDefinition(types);
  bind_AGVGeometry(types);
  bind_EdgeState(types);
  bind_NodeState(types);
  bind_Edge(types);
  bind_Node(types);
  bind_TypeSpecification(types);
  bind_ProtocolLimits(types);
  bind_ProtocolFeatures(types);
  bind_Connection(types);
  bind_InstantActions(types);
  bind_Order(types);
  bind_Visualization(types);
  bind_Factsheet(types);
  bind_State(types);
}

}  // namespace kestrun_py
