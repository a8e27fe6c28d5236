#pragma once
// Conversions shared by every binding file. Include this first in each one:
// the opaque list types must be declared identically everywhere, so that list
// fields of records mutate in place from Python
// (`part.mesh.collision_paths.append(x)` is seen by C++).
#include <pybind11/eval.h>
#include <pybind11/eigen.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/stl_bind.h>

#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/doctor/finding.hpp"
#include "kinemora/ros2/doctor/repair_action.hpp"
#include "kinemora/ros2/sensor.hpp"
#include "kinemora/ros2/verdict.hpp"

PYBIND11_MAKE_OPAQUE(std::vector<std::string>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::Json>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::VisualComponent>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::PrimitiveCollision>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::CylinderFeature>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::PlaneFeature>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::SphereFeature>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::JointPrediction>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::ros2::SensorSpec>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::ros2::GateCheck>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::ros2::doctor::Finding>)
PYBIND11_MAKE_OPAQUE(std::vector<kinemora::ros2::doctor::RepairAction>)

namespace kinemora::python {

namespace py = pybind11;

// JSON values as plain Python objects (dict keeps key order).
py::object json_to_python(const Json& value);
Json python_to_json(py::handle value);

// The Python class of JointKind (a str enumeration), set at module init.
py::object joint_kind_class();
void set_joint_kind_class(py::object cls);

// Creates `kinemora.<name>` and registers it in sys.modules so that
// `import kinemora.<name>` works for submodules of the one extension.
py::module_ submodule(py::module_& parent, const char* name, const char* doc);

// Binds an opaque list type as `name` in `m`; a Python list or tuple
// converts to it implicitly.
template <class V>
void bind_list(py::module_& m, const char* name) {
  py::bind_vector<V>(m, name, py::module_local(false));
  py::implicitly_convertible<py::list, V>();
  py::implicitly_convertible<py::tuple, V>();
}

}  // namespace kinemora::python

namespace pybind11::detail {

// Json is a container of Json: stop pybind11's recursive comparability probe.
template <>
struct is_comparable<kinemora::Json> : std::true_type {};

template <>
struct type_caster<kinemora::Json> {
  PYBIND11_TYPE_CASTER(kinemora::Json, const_name("object"));
  bool load(handle src, bool) {
    try {
      value = kinemora::python::python_to_json(src);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  static handle cast(const kinemora::Json& src, return_value_policy, handle) {
    return kinemora::python::json_to_python(src).release();
  }
};

// JointKind travels as the members of the Python str enumeration; any str
// holding one of the seven values is accepted.
template <>
struct type_caster<kinemora::JointKind> {
  PYBIND11_TYPE_CASTER(kinemora::JointKind, const_name("JointKind"));
  bool load(handle src, bool) {
    if (!PyUnicode_Check(src.ptr())) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
    if (data == nullptr) {
      PyErr_Clear();
      return false;
    }
    try {
      value = kinemora::joint_kind_from_string(std::string_view(data, static_cast<size_t>(size)));
      return true;
    } catch (const std::invalid_argument&) {
      return false;
    }
  }
  static handle cast(kinemora::JointKind src, return_value_policy, handle) {
    return kinemora::python::joint_kind_class()(std::string(kinemora::to_string(src))).release();
  }
};

}  // namespace pybind11::detail
