#pragma once
// `kinemora.ros2.doctor`, made by whichever binding file reaches it first and
// shared by every file that adds to it.
#include "casters.hpp"

namespace kinemora::python {

// `parent.<name>` when it already is a module, else a new registered submodule.
inline py::module_ existing_or_new_submodule(py::module_& parent, const char* name, const char* doc) {
  if (py::hasattr(parent, name)) {
    py::object existing = parent.attr(name);
    if (py::isinstance<py::module_>(existing)) return existing.cast<py::module_>();
  }
  return submodule(parent, name, doc);
}

inline py::module_ ros2_doctor_module(py::module_& m) {
  py::module_ ros2 = existing_or_new_submodule(m, "ros2", "The ROS 2 workflow: contracts, planning and registry");
  return existing_or_new_submodule(ros2, "doctor", "The URDF doctor: audit, repair and diagnosis of existing URDFs");
}

}  // namespace kinemora::python
