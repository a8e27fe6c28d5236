// kinemora.rodudevere.versions and kinemora.rodudevere.change_gate:
// description versions of a design-sync project and the change gate. Change
// entries, findings and decisions travel as dicts; link and joint maps as
// dicts in document order.
#include "casters.hpp"

#include "kinemora/rodudevere/change_gate.hpp"
#include "kinemora/rodudevere/versions.hpp"

namespace kinemora::python {

using namespace kinemora::rodudevere;
using namespace pybind11::literals;
namespace fs = std::filesystem;

namespace {

// Converts by way of str(), so both text and pathlib.Path arguments work. It is called with the
// GIL held, as it runs Python code.
fs::path path_arg(const py::handle& h) { return fs::path(py::str(h).cast<std::string>()); }

// Each call makes a new list, so a property built on it hands out a snapshot and not a live view
// of the vector.
py::list to_py(const std::vector<Json>& values) {
  py::list out;
  for (const Json& v : values) out.append(json_to_python(v));
  return out;
}

// Takes any iterable, a generator included, and reads it once. The whole vector is built before
// the caller assigns it, so an element that fails to convert leaves the old field value in place.
std::vector<Json> from_py(const py::iterable& values) {
  std::vector<Json> out;
  for (const py::handle& v : values) out.push_back(python_to_json(v));
  return out;
}

// Keeps the order of the entries, as Python dicts preserve insertion order. The values are copies:
// setting description.links["base"].mass changes the copy alone, so the changed dict has to be
// assigned back to links. If two entries had one name, the dict would keep the later value.
template <class T>
py::dict named_to_dict(const NamedList<T>& list) {
  py::dict out;
  for (const auto& [name, value] : list.entries) out[py::str(name)] = value;
  return out;
}

// The dict key decides the name an entry is stored under; the record's own name field is not
// consulted, so {"a": LinkInfo("b")} is filed under "a". A key that is not text, or a value of
// another type, raises an error during the cast.
template <class T>
NamedList<T> named_from_dict(const py::dict& d) {
  NamedList<T> out;
  for (auto [k, v] : d) out.put(py::cast<std::string>(k), py::cast<T>(v));
  return out;
}

// Expands to a def_property call, with the dot written where it is used. The field name serves
// both as the C++ member and, through #field, as the Python attribute, so the two cannot differ.
// Reading gives a new list: appending to it has no effect on the record, while assigning an
// iterable replaces the whole field.
#define KINEMORA_JSON_LIST(Class, field) \
  def_property(#field, [](const Class& c) { return to_py(c.field); }, [](Class& c, const py::iterable& v) { c.field = from_py(v); })

void bind_versions(py::module_& versions) {
  // These become ordinary Python floats. Assigning another value to the module attribute does not
  // change the constant the C++ code is compiled with.
  versions.attr("MASS_REL_EPS") = MASS_REL_EPS;
  versions.attr("INERTIA_REL_EPS") = INERTIA_REL_EPS;
  versions.attr("AXIS_EPS_DEG") = AXIS_EPS_DEG;
  versions.attr("ORIGIN_EPS") = ORIGIN_EPS;

  // meshes is read as a tuple, so an attempt to append fails at once instead of changing a copy
  // unnoticed. To change it, a whole new sequence is assigned.
  py::class_<LinkInfo>(versions, "LinkInfo", "The comparable content of one link.")
      .def(py::init([](std::string name, double mass, double inertia_trace, std::vector<std::string> meshes) {
             return LinkInfo{std::move(name), mass, inertia_trace, std::move(meshes)};
           }),
           "name"_a, "mass"_a = 0.0, "inertia_trace"_a = 0.0, "meshes"_a = std::vector<std::string>{})
      .def_readwrite("name", &LinkInfo::name)
      .def_readwrite("mass", &LinkInfo::mass)
      .def_readwrite("inertia_trace", &LinkInfo::inertia_trace)
      .def_property("meshes", [](const LinkInfo& l) { return py::tuple(py::cast(l.meshes)); },
                    [](LinkInfo& l, std::vector<std::string> m) { l.meshes = std::move(m); })
      .def("__eq__", [](const LinkInfo& a, const LinkInfo& b) { return a == b; });

  // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None, so these records compare
  // by value but cannot be dict keys or set members. The same holds for LinkInfo and Description.
  py::class_<JointInfo>(versions, "JointInfo", "The comparable content of one joint.")
      .def(py::init([](std::string name, std::string type, std::string parent, std::string child, Vec3 axis, Vec3 xyz,
                       Vec3 rpy, std::optional<std::pair<double, double>> limits) {
             // axis, xyz and rpy share one type and are set by position, as are the four leading
             // strings; their order must match the fields of JointInfo. None for limits gives an
             // empty optional, which is distinct from limits of (0, 0).
             return JointInfo{std::move(name), std::move(type), std::move(parent), std::move(child), axis, xyz, rpy, limits};
           }),
           "name"_a, "type"_a = "fixed", "parent"_a = "", "child"_a = "", "axis"_a = Vec3{0, 0, 0}, "xyz"_a = Vec3{0, 0, 0},
           "rpy"_a = Vec3{0, 0, 0}, "limits"_a = py::none())
      .def_readwrite("name", &JointInfo::name)
      .def_readwrite("type", &JointInfo::type)
      .def_readwrite("parent", &JointInfo::parent)
      .def_readwrite("child", &JointInfo::child)
      .def_readwrite("axis", &JointInfo::axis)
      .def_readwrite("xyz", &JointInfo::xyz)
      .def_readwrite("rpy", &JointInfo::rpy)
      .def_readwrite("limits", &JointInfo::limits)
      .def("__eq__", [](const JointInfo& a, const JointInfo& b) { return a == b; });

  // Bound after LinkInfo and JointInfo, since its maps hold them and pybind11 can convert only
  // registered types. Both maps are rebuilt at each read and replaced as a whole on assignment.
  py::class_<Description>(versions, "Description", "The comparable content of one URDF.")
      .def(py::init([](std::string robot_name, const py::dict& links, const py::dict& joints) {
             return Description{std::move(robot_name), named_from_dict<LinkInfo>(links), named_from_dict<JointInfo>(joints)};
           }),
           "robot_name"_a = "", "links"_a = py::dict(), "joints"_a = py::dict())
      .def_readwrite("robot_name", &Description::robot_name)
      .def_property("links", [](const Description& d) { return named_to_dict(d.links); },
                    [](Description& d, const py::dict& v) { d.links = named_from_dict<LinkInfo>(v); })
      .def_property("joints", [](const Description& d) { return named_to_dict(d.joints); },
                    [](Description& d, const py::dict& v) { d.joints = named_from_dict<JointInfo>(v); })
      .def_static("from_urdf", [](const py::object& path) { return Description::from_urdf(path_arg(path)); }, "path"_a)
      .def_static("from_text",
                  [](const std::string& text) { return Description::from_element(formats::parse_xml(text, "<text>")); },
                  "text"_a, "from_text(text) -> Description: the same reading of a URDF held as text.")
      .def("__eq__", [](const Description& a, const Description& b) { return a == b; });

  // Starts empty and is filled through its attributes. The two change lists hold JSON values and
  // go through the list macro; changed and kinematic_changed are computed by methods and cannot be
  // set.
  py::class_<DescriptionDiff>(versions, "DescriptionDiff", "Human-readable difference between two URDF descriptions.")
      .def(py::init<>())
      .def_readwrite("links_added", &DescriptionDiff::links_added)
      .def_readwrite("links_removed", &DescriptionDiff::links_removed)
      .KINEMORA_JSON_LIST(DescriptionDiff, link_changes)
      .def_readwrite("joints_added", &DescriptionDiff::joints_added)
      .def_readwrite("joints_removed", &DescriptionDiff::joints_removed)
      .KINEMORA_JSON_LIST(DescriptionDiff, joint_changes)
      .def_readwrite("mass_before", &DescriptionDiff::mass_before)
      .def_readwrite("mass_after", &DescriptionDiff::mass_after)
      .def_property_readonly("changed", &DescriptionDiff::changed)
      .def_property_readonly("kinematic_changed", &DescriptionDiff::kinematic_changed)
      .def("summary", &DescriptionDiff::summary)
      .def("to_dict", &DescriptionDiff::to_dict)
      .def("to_markdown", [](const DescriptionDiff& d, const std::string& title) { return d.to_markdown(title); },
           "title"_a = "Description diff");

  versions.def("diff_descriptions", &diff_descriptions, "old"_a, "new"_a,
               "Diff two parsed descriptions, ignoring numeric noise");
  versions.def("diff_urdfs", [](const py::object& a, const py::object& b) { return diff_urdfs(path_arg(a), path_arg(b)); },
               "old_urdf"_a, "new_urdf"_a);
  versions.def(
      "diff_versions",
      [](const py::object& dir, std::optional<std::int64_t> old_v, std::optional<std::int64_t> new_v) {
        // The version numbers in the tuple come from the result, not from the arguments, so a
        // caller who passed None for either still learns which versions were compared.
        VersionDiff r = diff_versions(path_arg(dir), old_v, new_v);
        return py::make_tuple(r.project, r.old_version, r.new_version, r.diff);
      },
      "project_dir"_a, "old"_a = py::none(), "new"_a = py::none(),
      "diff_versions(project_dir, old=None, new=None) -> (project, old, new, DescriptionDiff)");
}

void bind_change_gate(py::module_& gate) {
  // The loop runs over a braced list, which compiles only if all the pairs have one type; a
  // constant of another type would need converting before it could join the list.
  for (auto [name, value] : {std::pair{"CHANGES_DIR", CHANGES_DIR}, std::pair{"PENDING", PENDING},
                             std::pair{"APPROVED", APPROVED}, std::pair{"BLOCKED", BLOCKED},
                             std::pair{"REJECTED", REJECTED}, std::pair{"NO_CHANGE", NO_CHANGE}}) {
    // The conversion to std::string makes each attribute a plain Python str with its own copy of
    // the text.
    gate.attr(name) = std::string(value);
  }
  // The constructor takes only the four identifying values. Status, findings, decisions and the
  // rest begin with the defaults of the C++ struct and are set as attributes afterwards.
  py::class_<ChangeRequest>(gate, "ChangeRequest", "One proposed change to a project's description.")
      .def(py::init([](std::string id, std::string project, std::int64_t base, std::string candidate) {
             ChangeRequest cr;
             cr.change_id = std::move(id);
             cr.project = std::move(project);
             cr.base_version = base;
             cr.candidate = std::move(candidate);
             return cr;
           }),
           "change_id"_a, "project"_a, "base_version"_a, "candidate"_a)
      .def_readwrite("change_id", &ChangeRequest::change_id)
      .def_readwrite("project", &ChangeRequest::project)
      .def_readwrite("base_version", &ChangeRequest::base_version)
      .def_readwrite("candidate", &ChangeRequest::candidate)
      .def_readwrite("status", &ChangeRequest::status)
      .def_readwrite("created", &ChangeRequest::created)
      .def_readwrite("author", &ChangeRequest::author)
      .def_readwrite("title", &ChangeRequest::title)
      .def_readwrite("diff", &ChangeRequest::diff)
      .def_readwrite("diff_data", &ChangeRequest::diff_data)
      .KINEMORA_JSON_LIST(ChangeRequest, lint_errors)
      .def_readwrite("lint_warnings", &ChangeRequest::lint_warnings)
      .def_readwrite("sim", &ChangeRequest::sim)
      .def_readwrite("blockers", &ChangeRequest::blockers)
      .KINEMORA_JSON_LIST(ChangeRequest, decisions)
      .def_property_readonly("passed", &ChangeRequest::passed)
      .def("to_dict", &ChangeRequest::to_dict)
      .def_static("from_dict", [](const py::handle& d) { return ChangeRequest::from_dict(python_to_json(d)); }, "d"_a)
      .def("to_markdown", &ChangeRequest::to_markdown);

  gate.def("load_change", [](const py::object& dir, const std::string& id) { return load_change(path_arg(dir), id); },
           "project_dir"_a, "change_id"_a);
  gate.def("list_changes", [](const py::object& dir) { return list_changes(path_arg(dir)); }, "project_dir"_a);
  // The options are keyword-only, so two strings or two flags cannot be mixed up by position in a
  // Python call.
  gate.def(
      "gate_change",
      [](const py::object& dir, const py::object& candidate, std::string title, std::string author, bool run_sim,
         bool auto_approve_safe) {
        // Here the order does matter: title and author, then run_sim and auto_approve_safe, are
        // pairs of equal type matched to GateOptions by position.
        const GateOptions options{std::move(title), std::move(author), run_sim, auto_approve_safe};
        // Both paths are converted before the GIL is released, because str() on a Python object
        // needs it.
        const fs::path d = path_arg(dir);
        const fs::path c = path_arg(candidate);
        // Other Python threads can run while the gates work. The lock is taken back when the
        // lambda returns, before the result is converted for Python.
        py::gil_scoped_release release;
        return gate_change(d, c, options);
      },
      "project_dir"_a, "candidate_urdf"_a, py::kw_only(), "title"_a = "", "author"_a = "", "run_sim"_a = true,
      "auto_approve_safe"_a = true, "Runs every gate against a proposed description and records the result.");
  gate.def(
      "approve_change",
      [](const py::object& dir, const std::string& id, const std::string& who, const std::string& note, bool promote) {
        // Unlike gate_change, this runs with the GIL held throughout, so other Python threads wait
        // until it returns. promote is True unless the caller says otherwise.
        return approve_change(path_arg(dir), id, who, note, promote);
      },
      "project_dir"_a, "change_id"_a, py::kw_only(), "who"_a = "", "note"_a = "", "promote"_a = true);
  gate.def(
      "reject_change",
      [](const py::object& dir, const std::string& id, const std::string& who, const std::string& note) {
        // Takes the same who and note as an approval, but there is no promote flag to pass.
        return reject_change(path_arg(dir), id, who, note);
      },
      "project_dir"_a, "change_id"_a, py::kw_only(), "who"_a = "", "note"_a = "");
}

}  // namespace

// Called at the end of bind_rodudevere with the package module. It stands outside the unnamed
// namespace because the call comes from another source file.
void bind_rodudevere_versions(py::module_& pkg) {
  py::module_ versions = submodule(pkg, "versions", "Description versions: records read from a URDF and their diff");
  py::module_ gate = submodule(pkg, "change_gate", "Change requests and the change gate of a design-sync project");
  bind_versions(versions);
  bind_change_gate(gate);
}

}  // namespace kinemora::python
