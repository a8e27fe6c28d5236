// The records of kinemora.models, with the top-level re-exports.
#include "casters.hpp"
#include "record_binder.hpp"

#include <pybind11/stl_bind.h>

#include <sstream>

#include "kinemora/cli/convert_command.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::python {
namespace {

using pipeline::ConversionResult;

// Leaked on purpose: Python objects must not be released after the
// interpreter has finalised.
py::object* g_joint_kind_class = nullptr;

}  // namespace

// Builds the kinemora.models submodule and holds helpers that other bindings share: submodule
// creation, conversion between Json and Python objects, and the JointKind class. bind_records
// creates JointKind, stores it through set_joint_kind_class, then binds the list types and the
// records through RecordBinder. The stored class is the shared state: joint_kind_class()
// dereferences it unchecked, so it must be set first. The Json converters recurse and keep no
// state, but they build Python objects and so need the GIL.
py::object joint_kind_class() { return *g_joint_kind_class; }
// Moves the class into a heap object that holds one reference for the life of the process.
// bind_records calls this before any record is bound.
void set_joint_kind_class(py::object cls) { g_joint_kind_class = new py::object(std::move(cls)); }

// Returns the new module, so the caller can go on adding to it. The parent holds it as an
// attribute, and sys.modules holds it under its full name.
py::module_ submodule(py::module_& parent, const char* name, const char* doc) {
  py::module_ sub = parent.def_submodule(name, doc);
  // The prefix comes from the parent's own name, so nesting works: parent "kinemora" and name
  // "models" give "kinemora.models".
  const std::string full = std::string(py::str(parent.attr("__name__"))) + "." + name;
  // With this entry, `import kinemora.models` finds the module in sys.modules. The package's
  // __path__ is an empty list, so a search for a file would find nothing.
  py::module_::import("sys").attr("modules")[full.c_str()] = sub;
  return sub;
}

// Copies the whole tree into new Python objects, so later edits in Python do not reach the Json
// value. Arrays become lists, which means a tuple sent through python_to_json comes back as a
// list.
py::object json_to_python(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above 2^63 - 1 survive; read as int64 they
    // would turn negative.
    case Json::value_t::number_unsigned:
      return py::int_(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(value.get<double>());
    // Decoding is strict: bytes that are not UTF-8 raise here, unlike the text fields of
    // RecordBinder, which replace them.
    case Json::value_t::string:
      return py::str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out;
      for (const auto& item : value) out.append(json_to_python(item));
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (auto it = value.begin(); it != value.end(); ++it) {
        out[py::str(it.key())] = json_to_python(it.value());
      }
      return out;
    }
    // Reached by the remaining Json kinds, binary and discarded values, which read as None.
    default:
      return py::none();
  }
}

// The inverse of json_to_python, by type tests from the narrowest to the most general. An
// unsupported value at any depth throws out of the whole recursion, so the caller gets a complete
// tree or an exception.
Json python_to_json(py::handle value) {
  if (value.is_none()) return nullptr;
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise be
  // stored as the number 1.
  if (PyBool_Check(value.ptr())) return value.cast<bool>();
  // The cast covers the signed 64-bit range; a larger int such as 2**63 throws instead of
  // wrapping.
  if (PyLong_Check(value.ptr())) return value.cast<std::int64_t>();
  if (PyFloat_Check(value.ptr())) return value.cast<double>();
  // Subclasses of str pass too, so JointKind.REVOLUTE is stored as its value, "revolute".
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  if (py::isinstance<py::dict>(value)) {
    Json out = Json::object();
    for (const auto& item : py::reinterpret_borrow<py::dict>(value)) {
      // Json keys are text, so other keys go through str(). Keys that then coincide overwrite each
      // other: {1: "a", "1": "b"} becomes {"1": "b"}.
      out[std::string(py::str(item.first))] = python_to_json(item.second);
    }
    return out;
  }
  // Other iterables, such as sets, generators and numpy arrays, are not taken as arrays and end at
  // the type error below.
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(python_to_json(item));
    return out;
  }
  // Path objects such as pathlib.Path become their text. The test comes last, after the built-in
  // types have been handled.
  if (py::hasattr(value, "__fspath__")) return std::string(py::str(value.attr("__fspath__")()));
  throw py::type_error("value is not representable as JSON");
}

// Binding order follows dependency. RecordBinder::field casts a default value to Python at once,
// to document its type and repr, so a class used as a field must be registered before the record
// that holds it; otherwise the cast throws during import.
void bind_records(py::module_& m) {
  py::module_ models = submodule(m, "models", "Records passed between the stages of a conversion");

  // A str enumeration: JointKind.REVOLUTE == "revolute".
  py::list members;
  // Builds the (member name, value) pairs that Enum's functional form takes, for example
  // ("REVOLUTE", "revolute"). The order of kAllJointKinds becomes the order in which Python
  // iterates the members.
  for (const JointKind kind : kAllJointKinds) {
    members.append(py::make_tuple(std::string(joint_kind_member_name(kind)),
                                  std::string(to_string(kind))));
  }
  py::object enum_cls = py::module_::import("enum").attr("Enum");
  // `type` mixes in str, which makes members compare equal to plain text. `module` sets
  // __module__, which pickle uses to find the class again by name.
  py::object joint_kind = enum_cls("JointKind", members, py::arg("type") = py::str().get_type(),
                                   py::arg("module") = "kinemora.models");
  // This text is written by hand, not derived from kAllJointKinds, so a new joint kind has to be
  // added here as well.
  joint_kind.attr("__doc__") =
      "Joint types, a str enumeration whose values are the URDF type names: FIXED 'fixed', REVOLUTE "
      "'revolute', CONTINUOUS 'continuous', PRISMATIC 'prismatic', SPHERICAL 'spherical', PLANAR 'planar', "
      "SCREW 'screw'. Every kind but FIXED lets the child move.";
  // From here on joint_kind_class() is usable; the fields of JointPrediction are bound further
  // down.
  set_joint_kind_class(joint_kind);
  models.attr("JointKind") = joint_kind;

  // These class names are visible to users: python_type_text reads a value's Python class name, so
  // help() shows them as the types of list fields.
  bind_list<std::vector<std::string>>(models, "StringList");
  bind_list<std::vector<Json>>(models, "MapList");
  bind_list<std::vector<VisualComponent>>(models, "VisualComponentList");
  bind_list<std::vector<PrimitiveCollision>>(models, "PrimitiveCollisionList");
  bind_list<std::vector<CylinderFeature>>(models, "CylinderFeatureList");
  bind_list<std::vector<PlaneFeature>>(models, "PlaneFeatureList");
  bind_list<std::vector<SphereFeature>>(models, "SphereFeatureList");
  bind_list<std::vector<JointPrediction>>(models, "JointPredictionList");

  // finish(4) makes all four fields required. As with the other records here that define ==,
  // instances are unhashable: pybind11 sets __hash__ to None when a class gains __eq__ without a
  // hash, so they cannot be dict keys or set members.
  RecordBinder<CylinderFeature>(models, "CylinderFeature",
                             "A cylindrical B-rep face (shaft, bore or boss): a point on its axis, the unit axis direction, radius and area in metres.")
      .field("axis_origin", &CylinderFeature::axis_origin)
      .field("axis_dir", &CylinderFeature::axis_dir)
      .field("radius", &CylinderFeature::radius)
      .field("area", &CylinderFeature::area)
      .finish(4)
      .def(py::self == py::self);
  RecordBinder<PlaneFeature>(models, "PlaneFeature",
                             "A planar B-rep face; the normal's sense is as the surface stores it.")
      .field("point", &PlaneFeature::point)
      .field("normal", &PlaneFeature::normal)
      .field("area", &PlaneFeature::area)
      .finish(3)
      .def(py::self == py::self);
  RecordBinder<SphereFeature>(models, "SphereFeature",
                             "A spherical B-rep face (ball or socket).")
      .field("center", &SphereFeature::center)
      .field("radius", &SphereFeature::radius)
      .field("area", &SphereFeature::area)
      .finish(3)
      .def(py::self == py::self);
  // Has no required field, so BRepFeatures() is valid. No == is bound either, so two instances
  // with equal contents compare by identity in Python.
  RecordBinder<BRepFeatures>(models, "BRepFeatures",
                             "The B-rep face features of one solid (STEP and IGES inputs only).")
      .field("cylinders", &BRepFeatures::cylinders)
      .field("planes", &BRepFeatures::planes)
      .field("spheres", &BRepFeatures::spheres)
      .finish(0);
  RecordBinder<VisualComponent>(models, "VisualComponent",
                             "One CAD solid's display geometry kept apart inside a merged link.")
      .field("name", &VisualComponent::name)
      .field("vertices", &VisualComponent::vertices)
      .field("faces", &VisualComponent::faces)
      .field("color", &VisualComponent::color)
      .finish(3);
  // Only shape and dims are required. The meaning of dims depends on shape, and the constructor
  // does not check that they agree.
  RecordBinder<PrimitiveCollision>(models, "PrimitiveCollision",
                             "A fitted collision proxy placed in the world frame. dims: a box's full side lengths (x, y, z); a cylinder's radius then length along its own z; a sphere's radius.")
      .field("shape", &PrimitiveCollision::shape)
      .field("dims", &PrimitiveCollision::dims)
      .field("xyz", &PrimitiveCollision::xyz)
      .field("rpy", &PrimitiveCollision::rpy)
      .finish(2)
      .def(py::self == py::self);
  RecordBinder<PortFrame>(models, "PortFrame",
                             "A named, massless connection frame fixed to a parent link (xyz in metres, rpy in radians).")
      .field("name", &PortFrame::name)
      .field("parent", &PortFrame::parent)
      .field("xyz", &PortFrame::xyz)
      .field("rpy", &PortFrame::rpy)
      .finish(2)
      .def(py::self == py::self);
  // The order of the field calls is the positional order of the constructor, so a field inserted
  // in the middle shifts the arguments of positional callers; append instead. num_triangles is
  // added after finish(), which keeps it out of the constructor and the field list, and it cannot
  // be assigned.
  RecordBinder<PartMesh>(models, "PartMesh",
                             "One rigid part's triangle mesh (vertices in metres, world frame) and everything later stages attach to it.")
      .field("name", &PartMesh::name)
      .field("vertices", &PartMesh::vertices)
      .field("faces", &PartMesh::faces)
      .field("visual_path", &PartMesh::visual_path)
      .field("visual_vertices", &PartMesh::visual_vertices)
      .field("visual_faces", &PartMesh::visual_faces)
      .field("visual_components", &PartMesh::visual_components)
      .field("collision_paths", &PartMesh::collision_paths)
      .field("collision_primitives", &PartMesh::collision_primitives)
      .field("color", &PartMesh::color)
      .field("density", &PartMesh::density)
      .field("mass", &PartMesh::mass)
      .field("is_watertight", &PartMesh::is_watertight)
      .field("brep", &PartMesh::brep)
      .field("merged_from", &PartMesh::merged_from)
      .field("assembly_path", &PartMesh::assembly_path)
      .finish(3)
      .def_property_readonly("num_triangles", &PartMesh::num_triangles);
  RecordBinder<AssemblyPart>(models, "AssemblyPart",
                             "A part as a node of the assembly; parent_index is -1 when none is recorded.")
      .field("mesh", &AssemblyPart::mesh)
      .field("parent_index", &AssemblyPart::parent_index)
      .finish(1);
  // Parent and child are enough to build one; the other fields keep their C++ defaults. finish()
  // returns the py::class_, so the calls after it add plain methods that play no part in
  // construction.
  RecordBinder<JointPrediction>(models, "JointPrediction",
                             "One predicted joint between two parts named by their part names; origin and axis in the world frame.")
      .field("parent", &JointPrediction::parent)
      .field("child", &JointPrediction::child)
      .field("kind", &JointPrediction::kind)
      .field("axis", &JointPrediction::axis)
      .field("origin_xyz", &JointPrediction::origin_xyz)
      .field("origin_rpy", &JointPrediction::origin_rpy)
      .field("limits", &JointPrediction::limits)
      .field("limits_source", &JointPrediction::limits_source)
      .field("actuated", &JointPrediction::actuated)
      .field("confidence", &JointPrediction::confidence)
      .field("source", &JointPrediction::source)
      .field("mimic", &JointPrediction::mimic)
      .field("screw_lead", &JointPrediction::screw_lead)
      .field("is_loop", &JointPrediction::is_loop)
      // How the files read the joint: a fixed joint whose child's frame sits
      // at origin_xyz, and what turns with the child at joint value zero
      // (None: the whole origin_rpy; (0, 0, 0): nothing, a frame re-oriented
      // in review).
      .field("origin_placed", &JointPrediction::origin_placed)
      .field("child_turn", &JointPrediction::child_turn)
      .finish(2)
      .def(py::self == py::self)
      .def("to_dict", [](const JointPrediction& j) { return to_json(j); })
      .def("__repr__", [](const JointPrediction& j) {
        // Shows four identifying fields instead of the full list RecordBinder::repr() would give.
        // Names are pasted between quotes without escaping, so the text is for reading, not for
        // parsing.
        return "JointPrediction(parent='" + j.parent + "', child='" + j.child + "', kind='" +
               std::string(to_string(j.kind)) + "', source='" + j.source + "')";
      });
  // Summarises a result by counts instead of printing its contents. The robot name and the URDF
  // path go through Python's repr, which quotes them and escapes backslashes and quotes.
  const auto conversion_repr = [](const ConversionResult& r) {
    // Counts the joints whose kind can move: two revolute joints and one fixed joint print as
    // "joints=3 (2 movable)".
    std::size_t movable = 0;
    for (const auto& j : r.joints) movable += is_movable(j.kind) ? 1 : 0;
    std::string outputs;
    for (const auto& [key, path] : r.format_paths()) outputs += (outputs.empty() ? "" : ", ") + key;
    return "ConversionResult(robot_name=" + py::repr(py::str(r.robot_name)).cast<std::string>() +
           ", urdf_path=" + py::repr(py::str(r.urdf_path.string())).cast<std::string>() +
           ", links=" + std::to_string(r.num_links) + ", joints=" + std::to_string(r.joints.size()) + " (" +
           std::to_string(movable) + " movable), warnings=" + std::to_string(r.validation_warnings.size()) +
           ", outputs=[" + outputs + "])";
  };
  // The fields come from one list macro that is handed three binders: for plain members, for
  // output paths and for stage reports. Output and report fields read and write r.outputs and
  // r.reports, so an attribute and the matching dict entry show the same data. finish(5) counts
  // from the front of that list, so its first five entries are the required ones and reordering
  // them changes the constructor.
  RecordBinder<ConversionResult>(models, "ConversionResult",
                             "What one conversion returns: the written files, link and joint counts, the final joints, the warnings and the reports of the stages that ran (rotation: the turn applied to the input, when there was one; transform: the turn and the grounding shift, output = rotation * input + translation).")
#define KINEMORA_BIND_FIELD(member) .field(#member, &ConversionResult::member)
#define KINEMORA_BIND_OUTPUT(name)                                                              \
  .field<std::optional<std::filesystem::path>>(                                                  \
      formats::format_info(name).result_key, [](const ConversionResult& r) { return r.output(name); }, \
      [](ConversionResult& r, const std::optional<std::filesystem::path>& p) { r.outputs.set(name, p); })
#define KINEMORA_BIND_REPORT(attribute, name)                                                   \
  .field<std::optional<Json>>(                                                                   \
      #attribute, [](const ConversionResult& r) { return r.reports.get(name); },                  \
      [](ConversionResult& r, const std::optional<Json>& v) { r.reports.set(name, v); })
      KINEMORA_CONVERSION_RESULT_FIELDS(KINEMORA_BIND_FIELD, KINEMORA_BIND_OUTPUT, KINEMORA_BIND_REPORT)
#undef KINEMORA_BIND_FIELD
#undef KINEMORA_BIND_OUTPUT
#undef KINEMORA_BIND_REPORT
      .finish(5)
      .def_property_readonly(
          "outputs",
          [](const ConversionResult& r) {
            // Each read builds a new dict, so adding a key to it leaves the result unchanged;
            // assign to the named output field instead.
            py::dict out;
            for (const auto& [name, path] : r.outputs) out[py::str(name)] = py::cast(path);
            return out;
          },
          "Every file or folder a writer made, by writer name, in the order written (a copy).")
      .def_property_readonly(
          "reports",
          [](const ConversionResult& r) {
            py::dict out;
            for (const auto& [name, report] : r.reports) out[py::str(name)] = py::cast(report);
            return out;
          },
          "Every report a stage made, by stage name (a copy).")
      .def("format_paths", [](const ConversionResult& r) {
        // Uses the same source as the outputs part of __repr__, so its keys are the ones printed
        // there.
        py::dict out;
        for (const auto& [key, path] : r.format_paths()) out[py::str(key)] = py::cast(path);
        return out;
      })
      .def("report", [](const ConversionResult& r) {
        // Gives the command's own report printer a string stream, so the text follows any change
        // made to that printer.
        std::ostringstream out;
        cli::print_conversion_report(cli::report_request(r), r, out);
        return out.str();
      }, "The text report of the conversion, as `tarvell-urdf convert` prints it: every file written, the joints "
         "with their limits as the URDF has them, the confidence and the validation lines.")
      .def("__repr__", [conversion_repr](const ConversionResult& r) { return conversion_repr(r); });

  // Puts the same class objects on the top-level module, so kinemora.JointKind is
  // kinemora.models.JointKind. This runs last because a name not yet bound in models raises
  // AttributeError and stops the import.
  for (const char* name : {"AssemblyPart", "JointPrediction", "JointKind", "ConversionResult"}) {
    m.attr(name) = models.attr(name);
  }
}

}  // namespace kinemora::python
