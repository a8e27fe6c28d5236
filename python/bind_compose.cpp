// kinemora.ros2.compose: the composition's records and primitive URDF
// emitters (kinemora.ros2.compose.ports) and its module library
// (kinemora.ros2.compose.library, which also re-exports the records and
// emitters). Triples are tuples; a missing port raises PortNotFound, a KeyError.
#include "casters.hpp"
#include "ros2_doctor_module.hpp"

#include "errors.hpp"
#include "kinemora/ros2/compose/composer.hpp"
#include "kinemora/ros2/compose/library.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::ros2::compose;
using namespace pybind11::literals;

// The tuple holds copies of the three numbers, so Python code cannot change the C++ vector through
// it.
py::tuple tuple_of(const Vec3& v) { return py::make_tuple(v[0], v[1], v[2]); }

// Accepts a Python sequence of numbers such as a list or tuple, integers included: (0, 0, 1) gives
// {0.0, 0.0, 1.0}. Two values raise ValueError with "expected 3 values, got 2". Something that is
// not a sequence of numbers fails earlier, in the cast, with pybind11's own cast error.
Vec3 vec3_of(const py::handle& h) {
  const auto values = h.cast<std::vector<double>>();
  if (values.size() != 3)
    throw py::value_error("expected 3 values, got " + std::to_string(values.size()));
  return {values[0], values[1], values[2]};
}

// Keeps "not given" apart from zero: None gives an empty optional, while 0 gives an optional
// holding 0.0.
std::optional<double> optional_real(const py::object& h) {
  if (h.is_none()) return std::nullopt;
  return h.cast<double>();
}

void bind_ports(py::module_& m) {
  // The variable is static because the translator below is a lambda without captures and can only
  // name objects of static storage. It is also initialised once, so the Python exception type is
  // created in the module of the first call.
  static py::exception<PortNotFound> port_not_found(m, "PortNotFound", PyExc_KeyError);
  // An exception of another type is not caught here. It leaves the translator again, and pybind11
  // then offers it to the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const PortNotFound& e) {
      // The class derives from KeyError, whose str() shows the repr of a single argument, so the
      // message appears in quotes when it is printed.
      PyErr_SetString(port_not_found.ptr(), e.what());
    }
  });

  // The properties have no setters because the hash is taken from the name: a port whose name
  // could change while it sat in a set or dict would no longer be found there. Ports that share a
  // name but differ elsewhere get the same hash and are told apart by the equality operator.
  py::class_<AttachPort>(m, "AttachPort", "A declared mount point in the frame of a module's root link (immutable).")
      .def(py::init([](std::string name, const py::object& xyz, const py::object& rpy, std::string kind,
                       const py::object& accepts) {
             // Members are filled by position, so this list must follow the order in which
             // AttachPort declares them. The empty braces stand for accepts, which the loop below
             // fills.
             AttachPort p{std::move(name), vec3_of(xyz), vec3_of(rpy), std::move(kind), {}};
             // Takes any iterable of strings. A bare string is itself iterated character by
             // character, so a single entry is passed as a one-element tuple.
             for (const auto& a : accepts) p.accepts.insert(a.cast<std::string>());
             return p;
           }),
           "name"_a, "origin_xyz"_a, "origin_rpy"_a = py::make_tuple(0.0, 0.0, 0.0), "kind"_a = "rigid",
           "accepts"_a = py::tuple())
      .def_property_readonly("name", [](const AttachPort& p) { return p.name; })
      .def_property_readonly("origin_xyz", [](const AttachPort& p) { return tuple_of(p.origin_xyz); })
      .def_property_readonly("origin_rpy", [](const AttachPort& p) { return tuple_of(p.origin_rpy); })
      .def_property_readonly("kind", [](const AttachPort& p) { return p.kind; })
      .def_property_readonly("accepts", [](const AttachPort& p) {
        // The names are gathered in a mutable set first and then frozen, so the caller gets a
        // value that cannot be edited and that can itself be hashed.
        py::set s;
        for (const auto& a : p.accepts) s.add(a);
        return py::frozenset(s);
      })
      .def(py::self == py::self)
      .def("__hash__", [](const AttachPort& p) { return py::hash(py::str(p.name)); });

  // Unlike AttachPort, the fields can be assigned from Python. The class defines equality but no
  // hash, which makes pybind11 mark it unhashable, so its objects cannot be set members or dict
  // keys. The axis has its own getter and setter so that it reads as a tuple and an assignment
  // passes the length check of vec3_of.
  py::class_<MovableJoint>(m, "MovableJoint", "One movable joint a module contributes, for the controller generator.")
      .def(py::init([](std::string name, std::string kind, const py::object& axis, std::string role) {
             return MovableJoint{std::move(name), std::move(kind), vec3_of(axis), std::move(role)};
           }),
           "name"_a, "kind"_a, "axis"_a, "role"_a = "")
      .def_readwrite("name", &MovableJoint::name)
      .def_readwrite("kind", &MovableJoint::kind)
      .def_property("axis", [](const MovableJoint& j) { return tuple_of(j.axis); },
                    [](MovableJoint& j, const py::object& v) { j.axis = vec3_of(v); })
      .def_readwrite("role", &MovableJoint::role)
      .def(py::self == py::self);

  // Bound after AttachPort and MovableJoint so that the signature pybind11 generates for the
  // constructor can show their Python names instead of the C++ ones.
  py::class_<Module>(m, "Module", "A seed module: its URDF as text, its ports and movable joints.")
      .def(py::init([](std::string id, std::string module_class, std::string root_link, std::string links_xml,
                       std::string joints_xml, std::vector<AttachPort> ports, std::vector<MovableJoint> movable,
                       std::string provenance) {
             // The eight values are matched to the members by position. The first five are all
             // strings, so swapping two of them would still compile and would silently put text
             // into the wrong field.
             return Module{std::move(id),        std::move(module_class), std::move(root_link),
                           std::move(links_xml), std::move(joints_xml),   std::move(ports),
                           std::move(movable),   std::move(provenance)};
           }),
           "id"_a, "module_class"_a, "root_link"_a, "links_xml"_a, "joints_xml"_a = "",
           "ports"_a = std::vector<AttachPort>{}, "movable"_a = std::vector<MovableJoint>{},
           "provenance"_a = std::string(kBuiltinProvenance))
      .def_readwrite("id", &Module::id)
      .def_readwrite("module_class", &Module::module_class)
      .def_readwrite("root_link", &Module::root_link)
      .def_readwrite("links_xml", &Module::links_xml)
      .def_readwrite("joints_xml", &Module::joints_xml)
      .def_readwrite("ports", &Module::ports)
      .def_readwrite("movable", &Module::movable)
      .def_readwrite("provenance", &Module::provenance)
      .def("port", [](const Module& mod, const std::string& name) { return mod.port(name); }, "name"_a);

  m.def("box_link", &box_link, "name"_a, "sx"_a, "sy"_a, "sz"_a, "mass"_a, "rgba"_a = "0.2 0.4 0.8 1");
  // The wrapper exists so that rpy can be any sequence vec3_of accepts. A URDF cylinder lies along
  // its z axis, and the default roll of 1.5708 is about a quarter turn around x, which lays it
  // along y.
  m.def("cylinder_link",
        [](const std::string& name, double radius, double length, double mass, const std::string& rgba,
           const py::object& rpy) { return cylinder_link(name, radius, length, mass, rgba, vec3_of(rpy)); },
        "name"_a, "radius"_a, "length"_a, "mass"_a, "rgba"_a = "0.1 0.1 0.1 1",
        "rpy"_a = py::make_tuple(1.5708, 0.0, 0.0));
  m.def("sphere_link", &sphere_link, "name"_a, "radius"_a, "mass"_a, "rgba"_a = "0.1 0.1 0.1 1");
  m.def("joint_xml",
        [](const std::string& name, const std::string& jtype, const std::string& parent, const std::string& child,
           const py::object& xyz, const py::object& rpy, const py::object& axis, const py::object& lower,
           const py::object& upper, double effort, double velocity) {
          // The third slot is the axis and starts empty; the line below fills it if one was given.
          // With lower=-1 and no upper, the spec holds a lower bound of -1.0 and an empty upper
          // bound.
          JointSpec spec{vec3_of(xyz), vec3_of(rpy), std::nullopt, optional_real(lower), optional_real(upper), effort,
                         velocity};
          // None has to be tested first, since vec3_of would fail to cast it. An omitted axis thus
          // reaches joint_xml as absent and not as a zero vector.
          if (!axis.is_none()) spec.axis = vec3_of(axis);
          return joint_xml(name, jtype, parent, child, spec);
        },
        "name"_a, "jtype"_a, "parent"_a, "child"_a, "xyz"_a = py::make_tuple(0, 0, 0),
        "rpy"_a = py::make_tuple(0, 0, 0), "axis"_a = py::none(), "lower"_a = py::none(), "upper"_a = py::none(),
        "effort"_a = 30.0, "velocity"_a = 10.0);
  // The two inertia emitters keep a leading underscore and are left out of the names that
  // bind_library copies, so they are reachable through the ports module only.
  m.def("_inertial_box", &inertial_box, "mass"_a, "sx"_a, "sy"_a, "sz"_a);
  m.def("_inertial_cyl", &inertial_cylinder, "mass"_a, "radius"_a, "length"_a);
}

// The loop binds the same Python objects under a second module, so a class test or an except
// clause works with the name from either one. It needs bind_ports to have filled ports already; a
// missing name raises AttributeError during import.
void bind_library(py::module_& lib, py::module_& ports) {
  for (const char* name : {"AttachPort", "Module", "MovableJoint", "PortNotFound", "box_link", "cylinder_link",
                           "sphere_link", "joint_xml"})
    lib.attr(name) = ports.attr(name);

  py::class_<Part>(lib, "Part", "A fragment that plugs onto a seed module's port.")
      .def(py::init([](std::string links_xml, std::string joints_xml, std::vector<MovableJoint> movable,
                       std::string gazebo_xml) {
             return Part{std::move(links_xml), std::move(joints_xml), std::move(movable), std::move(gazebo_xml)};
           }),
           "links_xml"_a, "joints_xml"_a, "movable"_a = std::vector<MovableJoint>{}, "gazebo_xml"_a = "")
      .def_readwrite("links_xml", &Part::links_xml)
      .def_readwrite("joints_xml", &Part::joints_xml)
      .def_readwrite("movable", &Part::movable)
      .def_readwrite("gazebo_xml", &Part::gazebo_xml);

  // The defaults written in these bindings are the ones Python callers get. Binding a function
  // pointer drops the default arguments of its C++ declaration, so changing a default there has no
  // effect here.
  lib.def("build_chassis", &build_chassis, "wheelbase"_a, "track"_a, "wheel_radius"_a, "mass"_a = 6.0);
  lib.def("_wheel_link", &wheel_link, "name"_a, "radius"_a, "mass"_a = 0.6);
  // Like the other drivetrain builders below, this one is wrapped only to pass mount positions
  // through vec3_of, so a position of the wrong length raises ValueError before anything is built.
  lib.def("build_ackermann_front",
          [](const py::object& port, double track, double radius, double limit) {
            return build_ackermann_front(vec3_of(port), track, radius, limit);
          },
          "port_xyz"_a, "track"_a, "wheel_radius"_a, "steer_limit"_a = 0.6);
  lib.def("build_fixed_rear",
          [](const py::object& port, double track, double radius) { return build_fixed_rear(vec3_of(port), track, radius); },
          "port_xyz"_a, "track"_a, "wheel_radius"_a);
  lib.def("build_diff_drive",
          [](const py::object& front, const py::object& rear, double track, double radius) {
            return build_diff_drive(vec3_of(front), vec3_of(rear), track, radius);
          },
          "front_xyz"_a, "rear_xyz"_a, "track"_a, "wheel_radius"_a);
  lib.def("build_arm", &build_arm, "dof"_a = 6, "reach"_a = 0.85, "gripper"_a = true);
  lib.def("build_drone", &build_drone, "n_rotors"_a = 4, "arm"_a = 0.25);
  lib.def("build_humanoid", &build_humanoid, "height"_a = 1.2);
  lib.def("build_lidar", &build_lidar, "port"_a, "name"_a = "lidar_link", "rate_hz"_a = 10.0, "range_m"_a = 12.0,
          "topic"_a = "scan");
  lib.def("build_camera", &build_camera, "port"_a, "name"_a = "camera_link", "rate_hz"_a = 30.0, "topic"_a = "image");
}

void bind_composer(py::module_& errors, py::module_& compose, py::module_& composer, py::module_& defaults) {
  // Registration comes first because the next statement reads the ComposeError class back from the
  // errors module.
  register_error<ComposeError, KinemoraError>();
  py::object error = errors.attr("ComposeError");
  error.attr("__doc__") = "A mission that cannot be composed from the module library.";
  // All three modules refer to one class object, so an except clause naming any of them catches
  // the same error.
  composer.attr("ComposeError") = error;
  compose.attr("ComposeError") = error;

  // Both tables are converted once, at import. Editing the resulting Python objects does not reach
  // the C++ tables.
  defaults.attr("CLASS_DEFAULTS") = json_to_python(CLASS_DEFAULTS());
  defaults.attr("CLASS_DRIVE") = json_to_python(CLASS_DRIVE());
  defaults.def(
      "defaults_for", [](const std::string& cls, const Json& stated) { return defaults_for(cls, stated); }, "cls"_a,
      "stated"_a = py::none(), "The class's standard dimensions with the stated ones on top (a new dict).");
  defaults.attr("__all__") = py::make_tuple("CLASS_DEFAULTS", "CLASS_DRIVE", "defaults_for");

  composer.def(
      "compose_from_mission",
      [](const ros2::MissionSpec& mission, const py::object& out_dir) {
        // Wrapping out_dir in pathlib.Path lets callers pass a string or a path object and get
        // Path objects back either way. The path is not made absolute, so a relative folder stays
        // relative in the result.
        const py::object path_type = py::module_::import("pathlib").attr("Path");
        const py::object dir = path_type(out_dir);
        // Declared outside the block below so that the result outlives the released section and
        // its joints can be converted with the GIL held.
        Composed c;
        {
          // Calling os.fspath and reading the string both use Python objects, so they must finish
          // before the release on the next line. The copy in text is what the C++ call reads.
          const std::string text = py::str(py::module_::import("os").attr("fspath")(dir));
          py::gil_scoped_release release;
          c = compose_from_mission(mission, text);
        }
        // The GIL is held again here, as building paths and tuples requires. For out_dir
        // "build/r1" the result is Path("build/r1/composed.urdf"), Path("build/r1") and the
        // joints. The file name is spelled out here and not taken from the composer, so the two
        // must be kept in step.
        return py::make_tuple(dir / py::str("composed.urdf"), dir, c.joints);
      },
      "mission"_a, "out_dir"_a,
      "Writes <out_dir>/composed.urdf from the mission; returns (urdf_path, mesh_dir, joints).");
  compose.attr("compose_from_mission") = composer.attr("compose_from_mission");
  composer.attr("__all__") = py::make_tuple("compose_from_mission", "ComposeError");
  compose.attr("__all__") = py::make_tuple("compose_from_mission", "ComposeError");
}

}  // namespace

// The order of the steps matters: ports is filled before library, which copies names from it. The
// ros2 and compose modules are looked up before being created, so that this function can add to
// ones that other bindings have already set up.
void bind_compose(py::module_& m) {
  py::module_ ros2 = existing_or_new_submodule(m, "ros2", "The ROS 2 workflow: contracts, planning and registry");
  py::module_ compose = existing_or_new_submodule(ros2, "compose", "Robots composed from parametric primitive modules");
  py::module_ ports = submodule(compose, "ports", "Attach ports, modules and the primitive URDF emitters");
  bind_ports(ports);
  py::module_ library = submodule(compose, "library", "The parametric module library: chassis, drivetrains, arm, drone, humanoid, sensors");
  bind_library(library, ports);
  py::module_ defaults = submodule(compose, "defaults", "Standard dimensions per robot class and the drive each implies");
  py::module_ composer = submodule(compose, "composer", "A mission composed into one URDF of library modules");
  // The errors module must already be on m when this runs; otherwise the attribute lookup raises
  // and the import fails.
  py::module_ errors = m.attr("errors").cast<py::module_>();
  bind_composer(errors, compose, composer, defaults);
}

}  // namespace kinemora::python
