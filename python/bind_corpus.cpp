// kinemora.corpus: the readers of harvested robot descriptions. The tolerant
// URDF parser with its records, and joint extraction from any catalogued
// format (kinemora.corpus.formats holds the per-format extractors,
// kinemora.corpus.analyze discovery, mesh resolution and the statistics).
#include "casters.hpp"
#include "command_main.hpp"
#include "record_binder.hpp"


#include "kinemora/cli/catalog_command.hpp"
#include "kinemora/corpus/catalog.hpp"
#include "kinemora/corpus/corpus_stats.hpp"
#include "kinemora/corpus/discovery.hpp"
#include "kinemora/corpus/joint_formats.hpp"
#include "kinemora/corpus/urdf_parse.hpp"

namespace kinemora::python {

namespace {

using namespace kinemora::corpus;

// A URDF joint's optional maps read as dicts in their fixed key order, each
// value a float (or str for the mimic's leader) or None.
template <class T>
Json optional_number(const std::optional<T>& v) {
  // An empty optional becomes null and the key is kept, so absent and zero stay distinct: 0.0
  // gives 0.0, nullopt gives null. Despite the name, T is also a string for the leader of a mimic.
  return v ? Json(*v) : Json(nullptr);
}
// Absence has two levels. A joint without limits gives None as a whole, while limits that state
// only lower = -1.5 give a dict with lower -1.5 and null for upper, effort and velocity.
std::optional<Json> limit_map(const std::optional<JointLimit>& l) {
  if (!l) return std::nullopt;
  // Each inner pair begins with a string, which is what makes Json build an object here and not an
  // array of arrays.
  return Json{{"lower", optional_number(l->lower)},
              {"upper", optional_number(l->upper)},
              {"effort", optional_number(l->effort)},
              {"velocity", optional_number(l->velocity)}};
}
std::optional<Json> dynamics_map(const std::optional<JointDynamics>& d) {
  if (!d) return std::nullopt;
  return Json{{"damping", optional_number(d->damping)}, {"friction", optional_number(d->friction)}};
}
std::optional<Json> mimic_map(const std::optional<JointMimic>& m) {
  if (!m) return std::nullopt;
  return Json{{"joint", optional_number(m->joint)},
              {"multiplier", optional_number(m->multiplier)},
              {"offset", optional_number(m->offset)}};
}
// A missing key and a null value mean the same, an empty optional. Integers are accepted and
// widened to double; a value that is not a number makes get throw.
std::optional<double> number_at(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}
// The inverse of limit_map, and more lenient: keys may be left out, and unknown ones are ignored.
// Assigning {"lower": 0} stores 0.0 and three empty values, and reading it back shows all four
// keys. An empty dict gives a limit with nothing set, which is not the same as None.
std::optional<JointLimit> limit_of(const std::optional<Json>& m) {
  if (!m) return std::nullopt;
  return JointLimit{number_at(*m, "lower"), number_at(*m, "upper"), number_at(*m, "effort"), number_at(*m, "velocity")};
}
// The members are filled by position, damping before friction. Both are optional doubles, so an
// exchanged pair would compile unnoticed.
std::optional<JointDynamics> dynamics_of(const std::optional<Json>& m) {
  if (!m) return std::nullopt;
  return JointDynamics{number_at(*m, "damping"), number_at(*m, "friction")};
}
std::optional<JointMimic> mimic_of(const std::optional<Json>& m) {
  if (!m) return std::nullopt;
  // The leader's name is text and cannot go through number_at, so its slot starts empty and the
  // next line fills it.
  JointMimic out{std::nullopt, number_at(*m, "multiplier"), number_at(*m, "offset")};
  // Applies the same rule as number_at: a missing or null joint leaves the leader empty.
  if (const auto it = m->find("joint"); it != m->end() && !it->is_null()) out.joint = it->get<std::string>();
  return out;
}

void bind_records(py::module_& c) {
  RecordBinder<Geometry>(c, "Geometry", "One visual or collision geometry of a link.")
      .field("kind", &Geometry::kind)
      .field("mesh_file", &Geometry::mesh_file)
      .field("mesh_scale", &Geometry::mesh_scale)
      .field("size", &Geometry::size)
      .repr()
      .finish(1);
  RecordBinder<Inertial>(c, "Inertial", "The inertial block of a link; inertia is (ixx, ixy, ixz, iyy, iyz, izz).")
      .field("mass", &Inertial::mass)
      .field("origin_xyz", &Inertial::origin_xyz)
      .field("origin_rpy", &Inertial::origin_rpy)
      .field("inertia", &Inertial::inertia)
      .repr()
      .finish(4);
  RecordBinder<Link>(c, "Link", "A link: its inertial block and its first visual and collision geometry.")
      .field("name", &Link::name)
      .field("inertial", &Link::inertial)
      .field("visual", &Link::visual)
      .field("collision", &Link::collision)
      .repr()
      .finish(4);
  // Most fields are bound straight to members, but limit, dynamics and mimic pass through the map
  // functions above. Each read of these three builds a new dict, so editing joint.limit["lower"]
  // in place does not reach the joint; a changed dict has to be assigned back as a whole.
  RecordBinder<Joint>(c, "Joint",
                      "A joint as written: type as written ('unknown' when missing), axis absent without an axis "
                      "element; limit, dynamics and mimic are dicts holding all their keys, or None.")
      .field("name", &Joint::name)
      .field("type", &Joint::type)
      .field("parent", &Joint::parent)
      .field("child", &Joint::child)
      .field("origin_xyz", &Joint::origin_xyz)
      .field("origin_rpy", &Joint::origin_rpy)
      .field("axis", &Joint::axis)
      .field("axis_canonical", &Joint::axis_canonical)
      .field("axis_deviation_deg", &Joint::axis_deviation_deg)
      .field<std::optional<Json>>(
          "limit", [](const Joint& j) { return limit_map(j.limit); },
          [](Joint& j, const std::optional<Json>& m) { j.limit = limit_of(m); })
      .field<std::optional<Json>>(
          "dynamics", [](const Joint& j) { return dynamics_map(j.dynamics); },
          [](Joint& j, const std::optional<Json>& m) { j.dynamics = dynamics_of(m); })
      .field<std::optional<Json>>(
          "mimic", [](const Joint& j) { return mimic_map(j.mimic); },
          [](Joint& j, const std::optional<Json>& m) { j.mimic = mimic_of(m); })
      .repr()
      .finish(12);
  // The class object that finish returns is kept because the ok property is added to it
  // afterwards.
  auto robot = RecordBinder<ParsedRobot>(c, "ParsedRobot",
                                         "One parsed URDF file; `error` says why a file was unusable (then links "
                                         "and joints are empty and name is the file stem).")
                   .field("name", &ParsedRobot::name)
                   .field("path", &ParsedRobot::path)
                   .field("links", &ParsedRobot::links)
                   .field("joints", &ParsedRobot::joints)
                   .field("error", &ParsedRobot::error)
                   .repr()
                   .finish(2);
  // ok is computed by the C++ method on each read and has no setter, so it cannot drift from
  // error.
  robot.def_property_readonly("ok", &ParsedRobot::ok, "True exactly when error is None.");

  // The next three records are the types of the limit, mimic and dynamics fields of
  // ExtractedJoint. Joint shows the same data as dicts, so code that handles both kinds of joint
  // must read attributes on one and keys on the other.
  RecordBinder<JointLimit>(c, "JointLimit", "Joint limits; angular ones in radians. Each value may be None.")
      .field("lower", &JointLimit::lower)
      .field("upper", &JointLimit::upper)
      .field("effort", &JointLimit::effort)
      .field("velocity", &JointLimit::velocity)
      .repr()
      .finish(0);
  RecordBinder<JointMimic>(c, "JointMimic", "Coupling to a leading joint.")
      .field("joint", &JointMimic::joint)
      .field("multiplier", &JointMimic::multiplier)
      .field("offset", &JointMimic::offset)
      .repr()
      .finish(0);
  RecordBinder<JointDynamics>(c, "JointDynamics", "Damping and friction.")
      .field("damping", &JointDynamics::damping)
      .field("friction", &JointDynamics::friction)
      .repr()
      .finish(0);
  // Here limit, mimic and dynamics are bound directly as records, without conversion to dicts.
  // Only to_dict flattens them, by way of the C++ to_json.
  RecordBinder<ExtractedJoint>(c, "ExtractedJoint",
                               "One joint of any robot-description format: URDF joint types, angular limits in "
                               "radians; mimic and dynamics only from URDF.")
      .field("type", &ExtractedJoint::type)
      .field("parent", &ExtractedJoint::parent)
      .field("child", &ExtractedJoint::child)
      .field("joint", &ExtractedJoint::joint)
      .field("axis", &ExtractedJoint::axis)
      .field("axis_canonical", &ExtractedJoint::axis_canonical)
      .field("axis_deviation_deg", &ExtractedJoint::axis_deviation_deg)
      .field("limit", &ExtractedJoint::limit)
      .field("mimic", &ExtractedJoint::mimic)
      .field("dynamics", &ExtractedJoint::dynamics)
      .repr()
      .finish(4)
      .def(
          "to_dict", [](const ExtractedJoint& j) { return to_json(j); },
          "The record as a dict in field order; the limit, mimic and dynamics records as dicts, absent values None.");
}

// A Python dict keeps insertion order, so copying the entries in sequence carries the map's own
// order over. The result is a detached copy.
template <class V>
py::dict to_dict(const OrderedMap<V>& map) {
  py::dict out;
  for (const auto& [key, value] : map) out[py::str(key)] = py::cast(value);
  return out;
}
// For maps whose values are maps themselves, as axis_by_type is: the outer keys are copied here
// and to_dict converts each inner map.
template <class V>
py::dict nested_dict(const OrderedMap<OrderedMap<V>>& map) {
  py::dict out;
  for (const auto& [key, value] : map) out[py::str(key)] = to_dict(value);
  return out;
}

void bind_analyze(py::module_& c) {
  py::module_ a = submodule(c, "analyze", "URDF discovery, mesh resolution, README metadata and corpus statistics");
  a.def("find_urdf_files", &find_urdf_files, py::arg("root"),
        "Every regular file below root whose suffix is '.urdf' in any case, sorted by path components; "
        "links to folders are not followed. [] for a missing root.");
  a.def("resolve_mesh", &resolve_mesh, py::arg("urdf_path"), py::arg("mesh_file"), py::arg("root") = py::none(),
        "The existing regular file a URDF mesh reference names, searched in the URDF's folder and up to five "
        "ancestors, or None. A reference with a '..' component gives None; with root, nothing outside root "
        "(links followed) is returned.");
  // The class has to be known to pybind11 by the time parse_readme_metadata is called, since
  // to_dict casts every entry of its result to this type.
  RecordBinder<ReadmeEntry>(a, "ReadmeEntry", "The README table's metadata of one linked URDF file.")
      .field("robot_name", &ReadmeEntry::robot_name)
      .field("variant", &ReadmeEntry::variant)
      .field("type", &ReadmeEntry::type)
      .field("manufacturer", &ReadmeEntry::manufacturer)
      .repr()
      .finish(4);
  a.def(
      "parse_readme_metadata", [](const std::filesystem::path& readme) { return to_dict(parse_readme_metadata(readme)); },
      py::arg("readme"),
      "The dataset README's table rows by linked relative path (backslashes as slashes); {} when unreadable.");

  // Apart from n_files, the statistics can only be read from Python, and accumulate is what
  // changes them. The map properties return a new dict on each read, so a loop over a large map
  // should fetch it once, and a dict fetched earlier does not follow later accumulate calls.
  py::class_<CorpusStats> stats(a, "CorpusStats",
                                "Statistics folded over parsed URDF robots by accumulate(); the caller keeps "
                                "n_files. Maps keep their keys in first-counted order.");
  stats.def(py::init<>()).def_readwrite("n_files", &CorpusStats::n_files, "URDF files found by the caller.");
// The macro argument serves both as the member name and, through #field, as the Python name, so
// the two cannot diverge. This form is for members that convert to Python directly.
#define KINEMORA_STATS_VALUE(field) \
  stats.def_property_readonly(#field, [](const CorpusStats& s) { return s.field; });
// The counterpart for OrderedMap members, which go through to_dict.
#define KINEMORA_STATS_MAP(field) \
  stats.def_property_readonly(#field, [](const CorpusStats& s) { return to_dict(s.field); });
  // The macros end in their own semicolon, which is why none follows the uses. axis_by_type is
  // written out by hand because neither form handles a nested map.
  KINEMORA_STATS_VALUE(n_parsed)
  KINEMORA_STATS_MAP(parse_errors)
  KINEMORA_STATS_MAP(source_counts)
  KINEMORA_STATS_MAP(joint_types)
  KINEMORA_STATS_MAP(axis_canonical)
  stats.def_property_readonly("axis_by_type", [](const CorpusStats& s) { return nested_dict(s.axis_by_type); });
  KINEMORA_STATS_VALUE(nonzero_origin_rpy)
  KINEMORA_STATS_VALUE(articulated_total)
  KINEMORA_STATS_MAP(limit_span_by_type)
  KINEMORA_STATS_MAP(effort_by_type)
  KINEMORA_STATS_MAP(velocity_by_type)
  KINEMORA_STATS_VALUE(has_dynamics)
  KINEMORA_STATS_VALUE(has_mimic)
  KINEMORA_STATS_MAP(geom_kinds_visual)
  KINEMORA_STATS_MAP(geom_kinds_collision)
  KINEMORA_STATS_MAP(mesh_formats)
  KINEMORA_STATS_VALUE(mesh_resolved)
  KINEMORA_STATS_VALUE(mesh_total)
  KINEMORA_STATS_VALUE(links_total)
  KINEMORA_STATS_VALUE(links_with_inertial)
  KINEMORA_STATS_VALUE(links_with_full_inertia)
  KINEMORA_STATS_VALUE(dof_per_robot)
#undef KINEMORA_STATS_VALUE
#undef KINEMORA_STATS_MAP
  a.def("accumulate", &accumulate, py::arg("stats"), py::arg("robot"), py::arg("source"), py::arg("urdf_path"),
        py::arg("mesh_root") = py::none(),
        "Folds one parsed robot into stats (a robot that is not ok only counts in parse_errors); meshes are "
        "resolved from urdf_path, within mesh_root when given.");
}

// The records of a Python list, copied out; after `update` changed the copies,
// duplicate_of is written back so the caller's objects see it (dedup works in
// place on the caller's list).
std::vector<AssetRecord> records_of(const py::list& records) {
  // Each element is cast by value, so later work on the vector does not touch the caller's
  // objects. An element that is not an AssetRecord makes the cast throw, and an empty list gives
  // an empty vector.
  std::vector<AssetRecord> out;
  for (const auto& r : records) out.push_back(r.cast<AssetRecord>());
  return out;
}

void bind_catalog(py::module_& c) {
  py::module_ k = submodule(c, "catalog",
                            "The dataset catalog: one record per model file under the dataset roots, duplicates "
                            "marked, statistics, catalog.json, catalog_stats.json and CATALOG.md");
  // joint_types is the one field with its own accessors: it reads as the object that to_json
  // produces, so the attribute and the to_dict entry agree.
  auto record =
      RecordBinder<AssetRecord>(k, "AssetRecord",
                                "One catalogued model file: provenance, format, kind, licence, content hash and "
                                "light counts.")
          .field("id", &AssetRecord::id)
          .field("source", &AssetRecord::source)
          .field("repo", &AssetRecord::repo)
          .field("path", &AssetRecord::path)
          .field("rel_path", &AssetRecord::rel_path)
          .field("fmt", &AssetRecord::fmt)
          .field("kind", &AssetRecord::kind)
          .field("license", &AssetRecord::license)
          .field("license_class", &AssetRecord::license_class)
          .field("license_src", &AssetRecord::license_src)
          .field("content_hash", &AssetRecord::content_hash)
          .field("duplicate_of", &AssetRecord::duplicate_of)
          .field("n_links", &AssetRecord::n_links)
          .field("n_joints", &AssetRecord::n_joints)
          .field<Json>(
              "joint_types", [](const AssetRecord& r) { return to_json(r).at("joint_types"); },
              [](AssetRecord& r, const Json& types) {
                // Clearing first makes an assignment replace the counts and not merge into them.
                // After {"revolute": 6, "fixed": 2}, assigning {"fixed": 1} leaves only the one
                // entry.
                r.joint_types = {};
                for (const auto& [type, count] : types.items()) r.joint_types[type] = count.get<std::int64_t>();
              })
          .field("n_inertial", &AssetRecord::n_inertial)
          .field("n_mesh_refs", &AssetRecord::n_mesh_refs)
          .field("n_mesh_resolved", &AssetRecord::n_mesh_resolved)
          .field("needs_xacro_expansion", &AssetRecord::needs_xacro_expansion)
          .field("parse_error", &AssetRecord::parse_error)
          .repr()
          .finish(7);
  record.def_property_readonly("is_unique", &AssetRecord::is_unique, "True exactly when duplicate_of is None.");
  record.def(
      "to_dict", [](const AssetRecord& r) { return to_json(r); }, "The record's catalog.json object.");

  k.def(
      "analyze_file",
      [](const std::filesystem::path& path, const std::string& source, const std::string& repo,
         const std::filesystem::path& repo_root, const std::optional<std::pair<std::string, std::string>>& hint,
         const std::optional<std::filesystem::path>& dataset_root) {
        // The Python arguments are gathered into an options struct. An omitted hint leaves
        // license_hint at its default.
        AnalyzeOptions options;
        // The pair supplies the licence and its class; the third value names where the label comes
        // from, so a hint passed from Python is always attributed to manifest.json.
        if (hint) options.license_hint = LicenseLabel{hint->first, hint->second, "manifest.json"};
        options.dataset_root = dataset_root;
        return analyze_file(path, source, repo, repo_root, options);
      },
      py::arg("path"), py::arg("source"), py::arg("repo"), py::arg("repo_root"), py::arg("license_hint") = py::none(),
      py::arg("dataset_root") = py::none(),
      "The catalog record of one model file, or None for a file the catalog does not know or cannot read. "
      "license_hint is the repository's (licence, class) from the root manifest. Raises ValueError when path "
      "does not lie below repo_root.");
  k.def("discover", &discover, py::arg("roots"),
        "The records of every model file of every repository folder of the roots, in root order, repository "
        "name order and sorted path order.");
  k.def("discover_verified_flat_dataset", &discover_verified_flat_dataset, py::arg("dataset_root"),
        py::arg("datasets_dir"), py::arg("existing"),
        "The robot files of a compiled flat dataset, their licences re-established per file.");
  // C++ marks copies, so the outcome has to be carried back to the Python objects by hand.
  k.def(
      "dedup",
      [](py::list records) {
        std::vector<AssetRecord> copies = records_of(records);
        dedup(copies);
        // Copy i belongs to record i, which holds only as long as the C++ dedup neither reorders
        // nor resizes the vector. Every record is written, including those with no duplicate,
        // whose duplicate_of becomes None.
        for (std::size_t i = 0; i < copies.size(); ++i)
          records[i].attr("duplicate_of") = py::cast(copies[i].duplicate_of);
      },
      py::arg("records"), "Marks exact-content duplicates in place (duplicate_of), without reordering.");
  // Works on copies and leaves the records unchanged. It does no marking itself, so dedup should
  // have run on the list first.
  k.def(
      "aggregate", [](const py::list& records) { return aggregate(records_of(records)); }, py::arg("records"),
      "The statistics map (13 keys in fixed order) of the marked records.");
  // stats is used as passed and is not recomputed from records here, so both should describe the
  // same set of records.
  k.def(
      "write_acknowledgement_md",
      [](const py::list& records, const Json& stats, const std::filesystem::path& out) {
        return write_acknowledgement_md(records_of(records), stats, out);
      },
      py::arg("records"), py::arg("stats"), py::arg("out"), "Writes CATALOG.md into out; returns its path.");
  k.def(
      "build",
      [](const std::vector<std::filesystem::path>& roots, const std::filesystem::path& out,
         const std::optional<std::filesystem::path>& flat) {
        // The roots and paths are C++ values by now, so the whole build can run while other Python
        // threads continue. The returned map is converted after the lock is taken again.
        py::gil_scoped_release release;
        return build(roots, out, flat);
      },
      py::arg("roots"), py::arg("out"), py::arg("verified_flat_dataset") = py::none(),
      "Builds catalog.json, catalog_stats.json and CATALOG.md in out; returns the statistics map.");
  k.def(
      "classify_license",
      [](const std::optional<std::string>& text) { return classify_license(text.value_or("")); }, py::arg("text"),
      "'permissive', 'nonpermissive' or 'unknown' for a licence name (None counts as empty); the nonpermissive "
      "test comes first.");
  bind_command_main(k, "kinemora-catalog", &kinemora::cli::catalog_main);
}

}  // namespace

// These declarations stand outside the unnamed namespace on purpose. Inside it they would have
// internal linkage and could not refer to functions defined in another source file.
void bind_synthetic(py::module_& corpus);
void bind_corpus_tables(py::module_& corpus);
void bind_schema_mining(py::module_& corpus);

// The records are bound first because later steps rely on them: the formats module takes
// ExtractedJoint from c, and the signatures of parse_urdf_file and accumulate name ParsedRobot.
void bind_corpus(py::module_& m) {
  py::module_ c = submodule(m, "corpus", "Readers of harvested robot descriptions (URDF, MJCF, SDF)");
  bind_records(c);
  c.def("parse_urdf_file", &parse_urdf_file, py::arg("path"),
        "Parses one URDF file into a ParsedRobot. Never raises for a file: an unreadable file, unexpanded xacro, "
        "malformed XML or a missing <robot> root comes back in `error`.");
  // One text serves both registrations of extract_joints, on the corpus module and on formats, so
  // the two cannot come to describe different behaviour.
  const char* extract_doc =
      "The joints of one catalogued file by its format name (case-insensitive): 'urdf' and 'xacro' through "
      "parse_urdf_file, 'mjcf', 'sdf' and 'world' through their extractors; any other format, '' or None gives [] "
      "without opening the file. Never raises for a file.";
  c.def("extract_joints", &extract_joints, py::arg("path"), py::arg("fmt"), extract_doc);

  py::module_ f = submodule(c, "formats", "Joint extraction from MJCF and SDF files, and by catalog format");
  // An alias for the same class and not a second binding; pybind11 refuses to register one C++
  // type twice in this way.
  f.attr("ExtractedJoint") = c.attr("ExtractedJoint");
  f.def("extract_joints", &extract_joints, py::arg("path"), py::arg("fmt"), extract_doc);
  f.def("parse_mjcf_joints", &parse_mjcf_joints, py::arg("path"),
        "The joints of a MuJoCo MJCF file (no default classes or includes applied; hinge ranges in radians). "
        "[] for an unreadable or malformed file.");
  f.def("parse_sdf_joints", &parse_sdf_joints, py::arg("path"),
        "Every joint element of an SDFormat model or world file, in document order. [] for an unreadable or "
        "malformed file.");
  // The remaining groups each receive the corpus module and add their bindings to it. They run
  // after the record types and the parser have been registered.
  bind_analyze(c);
  bind_synthetic(c);
  bind_catalog(c);
  bind_corpus_tables(c);
  bind_schema_mining(c);
}

}  // namespace kinemora::python
