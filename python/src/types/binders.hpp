/*
 * Gives the module entry one list of functions to call, while their definitions can sit in
 * separate source files. Each takes the module it adds to and returns nothing, so what one binder
 * leaves for the next is found through pybind11's type registry. The order of the declarations has
 * no effect; only the order of the calls counts. A new message class needs a declaration here, a
 * definition and a call placed after its dependencies.
 */
#pragma once
// Registration of the protocol enums and message classes of the `types` sub-module. Each binder
// registers one class; the module entry calls them in an order where every class comes after
// the enums and classes its properties name, so generated signatures show Python class names.

#include <pybind11/pybind11.h>

namespace kestrun_py {

// Enum views and enum setters look up the registered enum class and throw if it is missing, so
// this has to run before such a property is used.
void bind_enums(pybind11::module_& types);

void bind_ActionState(pybind11::module_& types);
void bind_BatteryState(pybind11::module_& types);
void bind_AGVPosition(pybind11::module_& types);
void bind_Velocity(pybind11::module_& types);
void bind_SafetyState(pybind11::module_& types);
void bind_ErrorReference(pybind11::module_& types);
void bind_Error(pybind11::module_& types);
void bind_InfoReference(pybind11::module_& types);
void bind_Info(pybind11::module_& types);
void bind_ActionParameter(pybind11::module_& types);
void bind_ActionParameterFactsheet(pybind11::module_& types);
void bind_BoundingBoxReference(pybind11::module_& types);
void bind_ControlPoint(pybind11::module_& types);
void bind_PolygonPoint(pybind11::module_& types);
void bind_Position(pybind11::module_& types);
void bind_LoadDimensions(pybind11::module_& types);
void bind_MaxStringLens(pybind11::module_& types);
void bind_MaxArrayLens(pybind11::module_& types);
void bind_Timing(pybind11::module_& types);
void bind_PhysicalParameters(pybind11::module_& types);
void bind_Header(pybind11::module_& types);
void bind_Action(pybind11::module_& types);
void bind_AGVAction(pybind11::module_& types);
void bind_OptionalParameter(pybind11::module_& types);
void bind_Trajectory(pybind11::module_& types);
void bind_Envelope2d(pybind11::module_& types);
void bind_Envelope3d(pybind11::module_& types);
void bind_NodePosition(pybind11::module_& types);
// casters.hpp also names this record in list[Load] signatures of other sub-modules; a function
// defined before this call would show the C++ type name instead.
void bind_Load(pybind11::module_& types);
void bind_LoadSet(pybind11::module_& types);
void bind_LoadSpecification(pybind11::module_& types);
void bind_WheelDefinition(pybind11::module_& types);
void bind_AGVGeometry(pybind11::module_& types);
void bind_EdgeState(pybind11::module_& types);
void bind_NodeState(pybind11::module_& types);
void bind_Edge(pybind11::module_& types);
void bind_Node(pybind11::module_& types);
void bind_TypeSpecification(pybind11::module_& types);
void bind_ProtocolLimits(pybind11::module_& types);
void bind_ProtocolFeatures(pybind11::module_& types);
void bind_Connection(pybind11::module_& types);
void bind_InstantActions(pybind11::module_& types);
void bind_Order(pybind11::module_& types);
void bind_Visualization(pybind11::module_& types);
void bind_Factsheet(pybind11::module_& types);
void bind_State(pybind11::module_& types);

}  // namespace kestrun_py
