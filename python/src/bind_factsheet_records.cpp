// Classes for the small records of factsheets and of loads and trajectories.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

void bind_BoundingBoxReference(py::module_& types) {
  MessageClass<BoundingBoxReference>(types, "BoundingBoxReference")
      .property("x", &BoundingBoxReference::x)
      .property("y", &BoundingBoxReference::y)
      .property("z", &BoundingBoxReference::z)
      .property("theta", &BoundingBoxReference::theta)
      .finish();
}

void bind_ControlPoint(py::module_& types) {
  MessageClass<ControlPoint>(types, "ControlPoint")
      .property("x", &ControlPoint::x)
      .property("y", &ControlPoint::y)
      .property("weight", &ControlPoint::weight)
      .finish();
}

void bind_LoadDimensions(py::module_& types) {
  MessageClass<LoadDimensions>(types, "LoadDimensions")
      .property("length", &LoadDimensions::length)
      .property("width", &LoadDimensions::width)
      .property("height", &LoadDimensions::height)
      .finish();
}

}  // namespace kestrun_py
