/*
 * Mends two classes of build failure in a workspace by rewriting its files.
 * deterministic_repair_for maps a failure class to a handler, and each handler returns one
 * RepairAction saying whether anything was changed. The dependency repair takes a package name
 * from the log and adds it to manifests under src; the inertia repair runs the URDF Doctor in a
 * folder beside src and writes the result over the original URDF. An expected dead end becomes an
 * action with `applied` false, while unreadable text and failed file operations throw.
 */
#include "kinemora/ros2/verify/repair.hpp"

#include <algorithm>
#include <array>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMissingDependency = "repair_missing_dependency";
constexpr const char* kBadInertia = "repair_bad_inertia";

// Tried in this order over the whole log, so a match of an earlier pattern wins even if a later
// pattern matches nearer the top. Each captures the name as group 1: "No module named 'foo.bar'"
// gives "foo.bar", which repair_missing_dependency then has to judge.
const std::array<Regex, 3>& missing_package_patterns() {
  static const std::array<Regex, 3> patterns = {
      Regex(R"re(package '([\w-]+)' not found)re", RegexFlags::unicode | RegexFlags::ignore_case),
      Regex(R"re(no module named '?([\w.\-]+)'?)re", RegexFlags::unicode | RegexFlags::ignore_case),
      // CMake wraps its message at any blank, the name often on a line of its own.
      Regex(R"re(could\s+not\s+find\s+a\s+package\s+configuration\s+file\s+provided\s+by\s+"([\w-]+)")re",
            RegexFlags::unicode | RegexFlags::ignore_case),
  };
  return patterns;
}

// Stops before text that is not UTF-8 can be parsed and written back over the file it came from.
std::string read_utf8(const fs::path& path) {
  std::string text = read_text_file(path);
  if (!decode_utf8(text)) throw std::runtime_error(path.string() + " is not valid UTF-8");
  return text;
}

bool has_suffix(const std::string& s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Immediate subdirectories of `src` (links followed), by name.
std::vector<fs::path> package_dirs(const fs::path& src) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  // A workspace without src yields an empty list, which the handlers report as nothing to repair.
  if (!fs::is_directory(src, ec)) return dirs;
  for (const auto& entry : fs::directory_iterator(src)) {
    std::error_code kind;
    if (entry.is_directory(kind)) dirs.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting fixes which URDF is repaired and the order
  // of folders in the detail text.
  std::sort(dirs.begin(), dirs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return dirs;
}

// A manifest without a name gives an empty string, which cannot equal a missing package, since the
// log patterns capture at least one character.
std::string manifest_name(const formats::XmlElement& root) {
  const formats::XmlElement* name = root.find("name");
  return name ? strip_utf8(name->text) : std::string();
}

// Whether the manifest already needs `pkg` at run time in any spelling: a
// second declaration would make catkin_pkg refuse the manifest (a generic
// <depend> is "redundant with exec_depend", a repeated one a duplicate).
bool declares_run_dependency(const formats::XmlElement& root, const std::string& pkg) {
  for (const auto& child : root.children)
    if ((child.name == "depend" || child.name == "exec_depend" || child.name == "run_depend") &&
        child.children.empty() && strip_utf8(child.text) == pkg)
      return true;
  return false;
}

// `path` relative to `base` when it lies inside it (both canonical).
std::optional<fs::path> inside(const fs::path& path, const fs::path& base) {
  // Purely textual, which is why both paths must be normalised beforehand: /ws/src/arm/a.stl
  // against /ws/src gives arm/a.stl, while /ws/other/a.stl gives ../other/a.stl and is rejected.
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

struct MeshMapping {
  fs::path src_root;      // canonical <ws>/src
  fs::path doctor_dir;    // canonical doctor output folder
  fs::path description;   // the description package folder
  std::string description_pkg;
};

// Host paths the doctor wrote, turned back into package URIs; generated
// hulls are copied into the description package first.
void map_mesh_paths(formats::XmlElement& element, const MeshMapping& m) {
  if (element.name == "mesh") {
    for (auto& [key, value] : element.attributes) {
      if (key != "filename" || value.empty() || value.front() != '/') continue;
      const fs::path file = fs::path(value).lexically_normal();
      if (const auto hull = inside(file, m.doctor_dir)) {
        fs::create_directories(m.description / "meshes");
        // The copy keeps only the file name, so a hull from any depth of the doctor's folder lands
        // directly in meshes, where the URI below expects it.
        const fs::path target = m.description / "meshes" / file.filename();
        // Without overwrite_existing, a second repair would fail on the hull left by the first.
        fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        value = "package://" + m.description_pkg + "/meshes/" + file.filename().string();
      } else if (const auto rel = inside(file, m.src_root)) {
        value = "package://" + rel->generic_string();
      }
    }
  }
  for (auto& child : element.children) map_mesh_paths(child, m);
}

RepairAction record(std::string target, const char* action, bool applied, std::string detail) {
  return RepairAction{std::move(target), action, applied, std::move(detail)};
}

}  // namespace

Json RepairAction::to_dict() const {
  Json d = Json::object();
  d["target"] = target;
  d["action"] = action;
  d["applied"] = applied;
  d["detail"] = detail;
  return d;
}

std::optional<std::string> extract_missing_package(std::string_view log_text) {
  for (const auto& pattern : missing_package_patterns())
    if (const auto m = pattern.search(log_text)) return std::string(m->group(1));
  return std::nullopt;
}

// The robot name goes unused; the parameter is there so that both handlers share the RepairHandler
// signature.
RepairAction repair_missing_dependency(const fs::path& ws_dir, std::string_view, std::string_view log_text) {
  const auto missing = extract_missing_package(log_text);
  if (!missing) return record("<workspace>", kMissingDependency, false, "could not extract a package name from the build log");
  // A dotted module path or a name with capitals is no package a manifest
  // can depend on; writing it would only break the manifest.
  if (!model::is_package_name(*missing))
    return record(*missing, kMissingDependency, false, "'" + *missing + "' is not a ROS package name; no manifest changed");
  const std::string declaration = "<exec_depend>" + *missing + "</exec_depend>";
  std::vector<std::string> rewritten;
  bool names_itself = false;
  // The log does not decide which package lacks the dependency, so every manifest that parses,
  // does not declare it and is not the package itself receives it.
  for (const auto& dir : package_dirs(ws_dir / "src")) {
    const fs::path manifest = dir / "package.xml";
    std::error_code ec;
    if (!fs::is_regular_file(manifest, ec)) continue;
    const std::string text = read_utf8(manifest);
    // A cheap text test that skips parsing for the exact spelling this repair writes;
    // declares_run_dependency covers the others after parsing.
    if (text.find(declaration) != std::string::npos) continue;
    formats::XmlElement root;
    try {
      root = formats::parse_xml(text, manifest.string());
    } catch (const formats::ExportError&) {
      continue;  // not ours to mend
    }
    // A package that fails on itself (its own name in the log) is not
    // missing a dependency; depending on itself would break the build.
    if (manifest_name(root) == *missing) {
      names_itself = true;
      continue;
    }
    if (declares_run_dependency(root, *missing)) continue;
    root.add("exec_depend", *missing);
    // The whole document is written out again from the tree, so the file's original layout is not
    // carried over as text.
    write_text_atomic(manifest, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + xml_document_text(root, false) + "\n");
    rewritten.push_back(dir.filename().string());
  }
  // An empty list has two explanations, and the package's own manifest takes precedence: if it was
  // seen, that is the reason given.
  if (rewritten.empty()) {
    if (names_itself)
      return record(*missing, kMissingDependency, false,
                    "'" + *missing + "' is a package of this workspace; not added as its own dependency");
    return record(*missing, kMissingDependency, false,
                  "'" + *missing + "' already declared everywhere, or no package.xml found");
  }
  std::string dirs;
  for (std::size_t i = 0; i < rewritten.size(); ++i) dirs += (i ? ", " : "") + rewritten[i];
  return record(*missing, kMissingDependency, true, "added " + declaration + " to: " + dirs);
}

RepairAction repair_bad_inertia(const fs::path& ws_dir, std::string_view robot_name, std::string_view) {
  const fs::path src = ws_dir / "src";
  std::vector<fs::path> urdfs;
  for (const auto& dir : package_dirs(src)) {
    if (!has_suffix(dir.filename().string(), "_description")) continue;
    std::error_code ec;
    if (!fs::is_directory(dir / "urdf", ec)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "urdf")) {
      std::error_code kind;
      if (has_suffix(entry.path().filename().string(), ".urdf") && !entry.is_directory(kind)) files.push_back(entry.path());
    }
    // Sorted within each package, with packages already in name order, so
    // a_description/urdf/z.urdf comes before b_description/urdf/a.urdf.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    urdfs.insert(urdfs.end(), files.begin(), files.end());
  }
  if (urdfs.empty()) return record("<workspace>", kBadInertia, false, "no *_description/urdf/*.urdf found to repair");
  // Only the first URDF is repaired; the others found are left untouched.
  const fs::path urdf_path = urdfs.front();
  const std::string file_name = urdf_path.filename().string();
  // The robot name becomes a folder name beside src.
  if (!model::is_package_name(robot_name))
    return record(file_name, kBadInertia, false, "robot name '" + std::string(robot_name) + "' cannot name the doctor's folder");

  // Placed outside src, so package_dirs does not list the doctor's output as a package.
  const fs::path out_dir = ws_dir / (std::string(robot_name) + "_gate_doctor_repair");
  doctor::DoctorOptions options;
  options.run_sim_check = false;
  const doctor::DoctorReport report = doctor::run_doctor(urdf_path, out_dir, options);
  if (!report.fixed_urdf_path)
    return record(file_name, kBadInertia, false,
                  "doctor could not produce a fixed URDF: " + report.xacro_error.value_or(std::string()));

  formats::XmlElement root = formats::parse_xml(read_utf8(*report.fixed_urdf_path), report.fixed_urdf_path->string());
  // Two steps up from arm_description/urdf/arm.urdf is arm_description, whose folder name also
  // serves as the package name in mesh URIs.
  const fs::path description = urdf_path.parent_path().parent_path();
  // fs::canonical throws for a path that does not exist, so the mapping is built only after the
  // doctor has reported a fixed URDF.
  const MeshMapping mapping{fs::canonical(src), fs::canonical(out_dir), description, description.filename().string()};
  map_mesh_paths(root, mapping);
  // Written last, after the hull copies, so a failed copy leaves the original URDF in place.
  write_text_atomic(urdf_path, xml_document_text(root) + "\n");

  // Counts applied inertia repairs only. The count may be 0 while the action is still `applied`,
  // because the URDF has been rewritten either way.
  const auto count = std::count_if(report.repairs.begin(), report.repairs.end(), [](const doctor::RepairAction& r) {
    return r.action == "recompute_inertia" && r.applied;
  });
  return record(file_name, kBadInertia, true,
                "re-ran the URDF Doctor: recomputed inertia for " + std::to_string(count) + " link(s)");
}

const std::vector<std::pair<std::string, RepairHandler>>& deterministic_repairs() {
  static const std::vector<std::pair<std::string, RepairHandler>> table = {
      {"missing dep/plugin", &repair_missing_dependency},
      {"bad inertia/collision", &repair_bad_inertia},
  };
  return table;
}

// Matches the class text exactly, including case. A class outside the table gives a null handler,
// which the caller must test before calling.
RepairHandler deterministic_repair_for(std::string_view taxonomy_class) {
  for (const auto& [cls, handler] : deterministic_repairs())
    if (cls == taxonomy_class) return handler;
  return nullptr;
}

}  // namespace kinemora::ros2::verify
