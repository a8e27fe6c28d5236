// kinemora.ros2.model_from_urdf: an existing URDF read into joint records,
// joint-name normalisation, the file prepared for the doctor, the rest pose
// of the links, and the template robots.
//
// A `root` is an xml.etree.ElementTree element (the robot element of a parsed
// URDF) or URDF text. normalize_joint_names rewrites a given element in place.
#include <set>

#include "casters.hpp"
#include "kinemora/ros2/retrieval_adapt/adapt.hpp"
#include "kinemora/ros2/retrieval_adapt/scale.hpp"
#include "kinemora/ros2/retrieval_adapt/scaled_inertia.hpp"
#include "kinemora/ros2/retrieval_adapt/steering.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/ros2/urdf_import/joint_names.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"
#include "kinemora/ros2/urdf_import/template_robots.hpp"
#include "ros2_doctor_module.hpp"

namespace kinemora::python {

namespace {

using formats::XmlElement;
using ros2::AckermannAxles;
using ros2::DiffDriveWheels;
using ros2::TemplateRobot;
using namespace pybind11::literals;

py::module_ element_tree() { return py::module_::import("xml.etree.ElementTree"); }

// Gives a separate C++ tree in both cases: text is parsed directly, an element is written out as
// text and parsed again. Changes to the result do not reach the Python element until write_back
// copies them.
XmlElement tree_of(py::handle root) {
  if (py::isinstance<py::str>(root)) return formats::parse_xml(root.cast<std::string>(), "<urdf>");
  // With "unicode" ElementTree returns str and keeps non-ASCII characters; its default is ASCII
  // bytes with character references in their place.
  const std::string text = element_tree().attr("tostring")(root, "encoding"_a = "unicode").cast<std::string>();
  return formats::parse_xml(text, "<element>");
}

// Makes the Python element `root` hold what `tree` holds (its own tail kept).
void write_back(py::handle root, const XmlElement& tree) {
  py::object fresh = element_tree().attr("fromstring")(formats::serialise_document(tree, false));
  // Element.clear() drops the tail along with the text, attributes and children, and the freshly
  // parsed root has none of its own. The tail has to be saved before the clear, or the text that
  // follows this element in its parent would be lost.
  py::object tail = root.attr("tail");
  root.attr("clear")();
  root.attr("text") = fresh.attr("text");
  root.attr("tail") = tail;
  for (py::handle item : fresh.attr("attrib").attr("items")()) {
    py::tuple kv = item.cast<py::tuple>();
    root.attr("set")(kv[0], kv[1]);
  }
  // The root object keeps its identity, but its children are now the new elements. References a
  // caller took to former descendants point at detached elements and must be looked up again. The
  // root's tag is not copied.
  root.attr("extend")(py::list(fresh));
}

// Runs `change` on the tree of `root`: an element is changed in place (None
// returned), URDF text gives the changed text.
template <class F>
py::object change_tree(py::handle root, F&& change) {
  // All work is done on the copy, and the Python element is touched after `change` has returned.
  // If `change` throws, the caller's element is still as it was.
  XmlElement tree = tree_of(root);
  change(tree);
  if (py::isinstance<py::str>(root)) return py::str(formats::serialise_document(tree, false));
  write_back(root, tree);
  return py::none();
}

// Three cases count as unknown: no mapping, no such key, and a key holding None. A 0.0 is a known
// value and is passed on. A value that does not convert to a number raises an error and is not
// treated as unknown.
std::optional<double> dim_of(py::handle mapping, const char* key) {
  if (mapping.is_none() || !py::bool_(mapping.attr("__contains__")(key))) return std::nullopt;
  py::object v = mapping.attr("__getitem__")(key);
  if (v.is_none()) return std::nullopt;
  return v.cast<double>();
}

ros2::MeasuredDims measured_of(py::handle m) {
  ros2::MeasuredDims d;
  if (!m.is_none() && py::bool_(m.attr("__contains__")("bbox_m")) && !m.attr("__getitem__")("bbox_m").is_none()) {
    const auto v = m.attr("__getitem__")("bbox_m").cast<std::vector<double>>();
    // Short boxes are filled up with 0.0 and entries past the third are ignored: [0.8, 0.5] gives
    // {0.8, 0.5, 0.0}. An empty list leaves bbox_m unset, so it reads as not measured and not as a
    // box of size zero.
    if (!v.empty()) d.bbox_m = std::array<double, 3>{v.at(0), v.size() > 1 ? v[1] : 0.0, v.size() > 2 ? v[2] : 0.0};
  }
  // dim_of does its own None check, so a measured value of None passes through these calls and
  // leaves the dimensions unset.
  d.wheelbase_m = dim_of(m, "wheelbase_m");
  d.track_m = dim_of(m, "track_m");
  d.wheel_radius_m = dim_of(m, "wheel_radius_m");
  return d;
}

ros2::TargetDims target_of(py::handle t) {
  ros2::TargetDims d;
  if (t.is_none()) return d;
  // Just these five keys are looked up; others in the mapping are ignored. An unknown one gets no
  // entry, so {"length_m": 1.2, "width_m": None} gives a map with length_m alone.
  for (const char* key : {"length_m", "width_m", "height_m", "wheelbase_m", "track_m"})
    if (const auto v = dim_of(t, key)) d[key] = *v;
  return d;
}

// A tuple and not a list, because __hash__ hashes the whole field tuple and a list inside it would
// raise TypeError.
py::tuple text_tuple(const std::vector<std::string>& items) {
  py::tuple out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = py::str(items[i]);
  return out;
}

// The fields_of overloads list the values in the order of the names given to value_semantics for
// the same type; __repr__ pairs the two by position. They stand before that template because its
// unqualified call finds the overloads declared ahead of it.
py::tuple fields_of(const TemplateRobot& t) { return py::make_tuple(t.package, t.urdf_relpath, t.drive); }
py::tuple fields_of(const DiffDriveWheels& w) {
  return py::make_tuple(text_tuple(w.left_children), text_tuple(w.right_children), w.separation, w.radius);
}
py::tuple fields_of(const AckermannAxles& a) {
  return py::make_tuple(a.front_left, a.front_right, a.rear_left, a.rear_right, a.wheelbase, a.track,
                        a.wheel_radius);
}

// Equality, hashing and a dataclass-like repr over the fields, in order.
template <class T>
void value_semantics(py::class_<T>& cls, std::vector<const char*> names) {
  cls.def("__eq__", [](const T& a, py::object b) -> py::object {
    // NotImplemented lets Python try the other operand and then fall back to identity, so
    // comparing with an unrelated type gives False and no error. It is borrowed because the
    // returned object must own a reference of its own.
    if (!py::isinstance<T>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a == b.cast<const T&>());
  });
  // With __eq__ alone pybind11 would make the class unhashable. The hash covers the fields, which
  // Python can read but not set, so an object used as a dict key keeps its hash.
  cls.def("__hash__", [](const T& t) { return py::hash(fields_of(t)); });
  const std::string type_name = py::str(cls.attr("__name__"));
  // names and type_name are captured by value because the lambda outlives this call. The pointers
  // in names must therefore stay valid as well, which the string literals passed below do.
  // Example: TemplateRobot(package='a', urdf_relpath='b', drive='c').
  cls.def("__repr__", [names, type_name](const T& t) {
    const py::tuple values = fields_of(t);
    std::string out = type_name + "(";
    for (std::size_t i = 0; i < names.size(); ++i)
      out += std::string(i ? ", " : "") + names[i] + "=" + std::string(py::repr(values[i]));
    return out + ")";
  });
}

}  // namespace

void bind_model_from_urdf(py::module_& m) {
  py::module_ ros2 = existing_or_new_submodule(m, "ros2", "The ROS 2 workflow: contracts, planning and registry");
  py::module_ mod = existing_or_new_submodule(
      ros2, "model_from_urdf", "A robot model read straight from an existing URDF, and the built-in template robots");

  // Taken from the errors submodule, which must already be filled when this function runs. It is
  // the same class object, so catching it under either name works.
  mod.attr("ModelFromUrdfError") = m.attr("errors").attr("ModelFromUrdfError");

  py::class_<TemplateRobot> template_robot(mod, "TemplateRobot",
                                           "One built-in template robot: the ROS 2 package that ships its "
                                           "description, the URDF's path in its share folder, and its drive.");
  template_robot
      .def(py::init([](std::string package, std::string urdf_relpath, std::string drive) {
             return TemplateRobot{std::move(package), std::move(urdf_relpath), std::move(drive)};
           }),
           py::arg("package"), py::arg("urdf_relpath"), py::arg("drive"))
      .def_property_readonly("package", [](const TemplateRobot& t) { return t.package; })
      .def_property_readonly("urdf_relpath", [](const TemplateRobot& t) { return t.urdf_relpath; })
      .def_property_readonly("drive", [](const TemplateRobot& t) { return t.drive; })
      .def(
          "resolve", [](const TemplateRobot& t) { return t.resolve(); },
          "The path of the robot's URDF through the ROS 2 package index; ModelFromUrdfError when there is no "
          "index, the package is not installed or the file is not there.");
  value_semantics(template_robot, {"package", "urdf_relpath", "drive"});

  py::dict catalogue;
  // py::cast needs TemplateRobot to be registered, so the catalogue is filled after the class
  // above.
  for (const auto& [name, robot] : ros2::template_robots()) catalogue[py::str(name)] = py::cast(robot);
  // The proxy is a read-only view, and no other name for the dict is left once this function
  // returns, so Python code cannot add or replace templates through it.
  mod.attr("TEMPLATE_ROBOTS") = py::module_::import("types").attr("MappingProxyType")(catalogue);

  mod.def(
      "resolve_template_urdf", [](const std::string& name) { return ros2::resolve_template_urdf(name); },
      py::arg("name"), "The URDF path of the template robot of exactly that name; ModelFromUrdfError otherwise.");

  mod.def(
      "normalize_joint_names",
      [](py::handle root) {
        XmlElement tree = tree_of(root);
        const ros2::JointRenames renames = ros2::normalize_joint_names(tree);
        // Written back just when something was renamed, so an element whose names are already in
        // order keeps its descendants' identities. Text cannot be changed in place: for a str the
        // caller gets the mapping alone, not the renamed URDF.
        if (!renames.empty() && !py::isinstance<py::str>(root)) write_back(root, tree);
        py::dict out;
        for (const auto& [old_name, new_name] : renames) out[py::str(old_name)] = py::str(new_name);
        return out;
      },
      py::arg("root"),
      "Renames every joint to 'j_' + its child link, with the mimic, transmission, ros2_control and gazebo "
      "references that name it; changes the element in place and returns {old: new} for the renamed joints.");

  mod.def(
      "prepare_urdf_for_doctor",
      [](const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir) {
        // The package index is asked for on each call and not at import, so the call uses the
        // environment of that moment.
        return ros2::prepare_urdf_for_doctor(urdf_path, out_dir, ros2::AmentIndex::from_environment().xacro_inputs());
      },
      py::arg("urdf_path"), py::arg("out_dir"),
          "Expands (with $(find) over the packages of AMENT_PREFIX_PATH), parses and normalises a URDF or xacro file into <out_dir>/<base>.prepared.urdf; returns that "
          "path. ModelFromUrdfError when it does not expand or parse.");

  mod.def(
      "joints_from_urdf",
      [](py::handle root, bool infer_intent) {
        py::list out;
        // Each record is moved out of the returned sequence into its Python object, which is why
        // the loop variable is a non-const reference.
        for (JointPrediction& j : ros2::joints_from_urdf(tree_of(root), infer_intent)) out.append(py::cast(std::move(j)));
        return out;
      },
      py::arg("root"), py::kw_only(), py::arg("infer_intent") = true,
      "One JointPrediction per <joint> child of the robot element, as ground truth (source "
      "'urdf:ground-truth'), with the imported actuation intent unless infer_intent is False.");

  mod.def(
      "declared_actuated_joints",
      [](py::handle root) {
        const auto names = ros2::declared_actuated_joints(tree_of(root));
        // A set, so a joint declared by more than one block appears once and the order of
        // declaration is not kept.
        return std::set<std::string>(names.begin(), names.end());
      },
      py::arg("root"), "The joint names that <transmission> and <ros2_control> blocks declare.");

  py::class_<DiffDriveWheels> wheels(mod, "DiffDriveWheels",
                                     "The drive wheels of a differential-drive or skid-steer base, by child link.");
  // The constructor accepts lists, while the properties give tuples: left_children=["a"] reads
  // back as ("a",). That keeps a caller from changing the wheels through the returned value.
  wheels
      .def(py::init([](std::vector<std::string> left, std::vector<std::string> right, double separation,
                       double radius) { return DiffDriveWheels{std::move(left), std::move(right), separation, radius}; }),
           py::arg("left_children"), py::arg("right_children"), py::arg("separation"), py::arg("radius"))
      .def_property_readonly("left_children", [](const DiffDriveWheels& w) { return text_tuple(w.left_children); })
      .def_property_readonly("right_children", [](const DiffDriveWheels& w) { return text_tuple(w.right_children); })
      .def_property_readonly("separation", [](const DiffDriveWheels& w) { return w.separation; })
      .def_property_readonly("radius", [](const DiffDriveWheels& w) { return w.radius; });
  value_semantics(wheels, {"left_children", "right_children", "separation", "radius"});

  py::class_<AckermannAxles> axles(mod, "AckermannAxles",
                                   "The four corner wheels of an Ackermann-steered base and its axle geometry.");
  // Four strings and then three doubles in a row: a swapped pair would still compile. This order,
  // the py::arg names, fields_of and the names given to value_semantics have to change together.
  axles
      .def(py::init([](std::string fl, std::string fr, std::string rl, std::string rr, double wheelbase, double track,
                       double wheel_radius) {
             return AckermannAxles{std::move(fl), std::move(fr), std::move(rl), std::move(rr), wheelbase, track,
                                   wheel_radius};
           }),
           py::arg("front_left"), py::arg("front_right"), py::arg("rear_left"), py::arg("rear_right"),
           py::arg("wheelbase"), py::arg("track"), py::arg("wheel_radius"))
      .def_property_readonly("front_left", [](const AckermannAxles& a) { return a.front_left; })
      .def_property_readonly("front_right", [](const AckermannAxles& a) { return a.front_right; })
      .def_property_readonly("rear_left", [](const AckermannAxles& a) { return a.rear_left; })
      .def_property_readonly("rear_right", [](const AckermannAxles& a) { return a.rear_right; })
      .def_property_readonly("wheelbase", [](const AckermannAxles& a) { return a.wheelbase; })
      .def_property_readonly("track", [](const AckermannAxles& a) { return a.track; })
      .def_property_readonly("wheel_radius", [](const AckermannAxles& a) { return a.wheel_radius; });
  value_semantics(axles, {"front_left", "front_right", "rear_left", "rear_right", "wheelbase", "track",
                          "wheel_radius"});

  mod.def(
      "detect_diff_drive_wheels",
      [](py::handle root, const std::vector<JointPrediction>& joints) {
        // The tree and the joint records arrive separately, and nothing here checks that they
        // describe the same robot. Records read before normalize_joint_names still carry the
        // former joint names, so read them again after a rename.
        return ros2::detect_diff_drive_wheels(tree_of(root), joints);
      },
      py::arg("root"), py::arg("joints"),
      "The left and right drive wheels (child links), wheel separation and radius of a differential-drive or "
      "skid-steer base, or None when the continuous joints do not tell them unambiguously.");
  mod.def(
      "detect_ackermann_axles",
      [](py::handle root, const std::vector<JointPrediction>& joints) {
        return ros2::detect_ackermann_axles(tree_of(root), joints);
      },
      py::arg("root"), py::arg("joints"),
      "The four corner wheels (child links), wheelbase, track and wheel radius of an Ackermann base at its rest "
      "pose, or None.");
  mod.def(
      "_cylinder_radius",
      [](py::handle root, const std::string& link_name) { return ros2::cylinder_radius(tree_of(root), link_name); },
      py::arg("root"), py::arg("link_name"),
      "The radius of the cylinder in the first <collision> of the named link, or None.");

  // None becomes an empty list of roots, so both box functions treat it like []. The lambdas below
  // capture this helper by copy because the local variable is gone when Python calls them.
  auto roots_of = [](std::optional<std::vector<std::filesystem::path>> paths) {
    return paths ? *paths : ros2::SearchPaths{};
  };
  mod.def(
      "resolve_mesh_path",
      [](const std::string& ref, const std::vector<std::filesystem::path>& search_paths) {
        return ros2::resolve_mesh_path(ref, search_paths);
      },
      py::arg("ref"), py::arg("search_paths"),
      "The file a mesh reference names under the search roots (never outside them), or None.");
  mod.def(
      "world_aabb",
      [roots_of](py::handle root, std::optional<std::vector<std::filesystem::path>> mesh_search_paths) -> py::object {
        const auto box = ros2::world_aabb(tree_of(root), roots_of(std::move(mesh_search_paths)));
        if (!box) return py::none();
        // Plain nested tuples of floats, minimum corner first: a box reaching from -0.5 to 0.5 in
        // x, -1 to 1 in y and 0 to 0.5 in z gives ((-0.5, -1.0, 0.0), (0.5, 1.0, 0.5)).
        return py::make_tuple(py::make_tuple(box->first.x(), box->first.y(), box->first.z()),
                              py::make_tuple(box->second.x(), box->second.y(), box->second.z()));
      },
      py::arg("root"), py::arg("mesh_search_paths") = py::none(),
      "(min_xyz, max_xyz) of the robot's geometry at its rest pose, or None when nothing could be measured.");
  mod.def(
      "bounding_box_extents",
      [roots_of](py::handle root, std::optional<std::vector<std::filesystem::path>> mesh_search_paths) -> py::object {
        const auto e = ros2::bounding_box_extents(tree_of(root), roots_of(std::move(mesh_search_paths)));
        if (!e) return py::none();
        return py::make_tuple((*e)[0], (*e)[1], (*e)[2]);
      },
      py::arg("root"), py::arg("mesh_search_paths") = py::none(),
      "The robot's X, Y and Z extents in metres at its rest pose, or None.");

  py::dict type_to_kind;
  for (const auto& [type, kind] : ros2::urdf_type_to_kind())
    type_to_kind[py::str(type)] = py::cast(kind);
  mod.attr("_URDF_TYPE_TO_KIND") = py::module_::import("types").attr("MappingProxyType")(type_to_kind);
  py::list movable;
  // Walks the types, so a kind shared by several URDF types is appended more than once; the
  // frozenset below removes the repeats.
  for (const auto& [type, kind] : ros2::urdf_type_to_kind())
    if (ros2::is_movable_kind(kind)) movable.append(py::cast(kind));
  mod.attr("_MOVABLE_KINDS") = py::module_::import("builtins").attr("frozenset")(movable);

  mod.def(
      "_floats",
      [](std::optional<std::string> text, int n, double fallback) {
        // None is passed as a null pointer, which keeps a missing attribute apart from an empty
        // one. The pointer refers to the local optional and is valid for this call alone.
        const auto values = ros2::urdf_floats(text ? &*text : nullptr, n, fallback);
        return py::tuple(py::cast(values));
      },
      py::arg("text"), py::arg("n"), py::arg("default") = 0.0,
      "Exactly n numbers from whitespace-separated text; missing ones are the default.");
  mod.def("_joint_transform", &ros2::joint_transform, py::arg("j"),
          "The 4x4 pose of a joint's child frame in its parent frame at rest.");
  mod.def(
      "_link_world_transforms",
      [](py::handle root, const std::vector<JointPrediction>& joints) {
        return ros2::link_world_transforms(tree_of(root), joints);
      },
      py::arg("root"), py::arg("joints"), "Link name -> 4x4 pose in its root link's frame, every joint at zero.");

  py::module_ adapt = existing_or_new_submodule(
      ros2, "retrieval_adapt", "A robot retrieved from the corpus brought to size, steered and made a flat URDF");
  // These values are set on the module for Python to read. synthesize_ackermann_steering below
  // receives just the tree and the axles, so assigning other values here from Python does not
  // change the knuckles it makes.
  adapt.attr("_STEER_AXIS") = py::make_tuple(0.0, 0.0, 1.0);
  adapt.attr("_STEER_LIMIT_RAD") = 0.6;
  adapt.attr("_STEER_EFFORT") = 10.0;
  adapt.attr("_STEER_VELOCITY") = 1.0;
  adapt.attr("_KNUCKLE_MASS_KG") = 0.1;
  adapt.attr("_KNUCKLE_INERTIA") = 4e-06;
  adapt.def(
      "resolve_scale_factors",
      [](py::handle measured, py::handle target) {
        // Either argument may be None; the helpers then return dimensions with nothing set.
        const auto s = ros2::resolve_scale_factors(measured_of(measured), target_of(target));
        return py::make_tuple(s[0], s[1], s[2]);
      },
      py::arg("measured"), py::arg("target"),
      "(sx, sy, sz): target over measured wheelbase/track, else length/width over the extents; height over "
      "the z extent; 1.0 where either side is unknown.");
  adapt.def(
      "rescale_urdf",
      [](py::handle root, std::vector<double> scale_xyz) {
        // Checked before change_tree, so a list of the wrong length raises ValueError with the
        // element untouched, and the three indexes below are in range.
        if (scale_xyz.size() != 3) throw py::value_error("scale_xyz needs three factors");
        return change_tree(root, [&](XmlElement& t) { ros2::rescale_urdf(t, {scale_xyz[0], scale_xyz[1], scale_xyz[2]}); });
      },
      py::arg("root"), py::arg("scale_xyz"),
      "Stretches the robot along the world axes of its rest pose: origins and geometry sizes, numbers '.6g'.");
  adapt.def(
      "synthesize_ackermann_steering",
      [](py::handle root, const AckermannAxles& axles) {
        return change_tree(root, [&](XmlElement& t) { ros2::synthesize_ackermann_steering(t, axles); });
      },
      py::arg("root"), py::arg("axles"), "Hangs each front wheel that does not steer yet on a steering knuckle.");
  adapt.def(
      "recompute_scaled_inertia",
      [](py::handle root, const std::vector<std::filesystem::path>& mesh_search_paths, py::handle unscaled) {
        // Parsed before the change starts. rescale_urdf alters an element in place, so `unscaled`
        // has to be a copy or text taken before scaling; passing the scaled element itself would
        // give the scaled state as the earlier one.
        const XmlElement before = unscaled.is_none() ? XmlElement() : tree_of(unscaled);
        return change_tree(root, [&](XmlElement& t) { ros2::recompute_scaled_inertia(t, mesh_search_paths, before); });
      },
      py::arg("root"), py::arg("mesh_search_paths"), py::arg("unscaled") = py::none(),
      "Mass, centre of mass and inertia of the mesh links from their scaled meshes, at the density the stored "
      "mass gives the mesh as `unscaled` held it (the file's own coordinates without it).");
  adapt.def(
      "adapt_retrieved_urdf",
      [](py::handle candidate, py::handle robot_spec, const std::filesystem::path& out_dir) {
        ros2::RetrievedCandidate c;
        // The candidate is read as a mapping and robot_spec by attributes. resolved_path is
        // required, and a dict without it raises KeyError; repo is optional.
        c.resolved_path = candidate.attr("__getitem__")("resolved_path").cast<std::filesystem::path>();
        if (py::bool_(candidate.attr("__contains__")("repo")))
          c.repo = py::str(candidate.attr("__getitem__")("repo")).cast<std::string>();
        // A spec without dimensions gives None, which target_of turns into no targets, and one
        // without a drive counts as "none". str() is applied to the drive, so objects with a text
        // form are accepted as well as plain strings.
        py::object dims = py::getattr(robot_spec, "dimensions", py::none());
        py::object drive = py::getattr(robot_spec, "drive", py::str("none"));
        return ros2::adapt_retrieved_urdf(c, target_of(dims), py::str(drive).cast<std::string>(), out_dir);
      },
      py::arg("candidate"), py::arg("robot_spec"), py::arg("out_dir"),
      "Writes the candidate's robot, expanded, renamed, brought to the mission's size and drive, as one flat "
      "URDF in out_dir; returns its path.");
}

}  // namespace kinemora::python
