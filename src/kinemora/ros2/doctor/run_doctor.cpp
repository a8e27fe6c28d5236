#include "kinemora/ros2/doctor/run_doctor.hpp"

#include <algorithm>
#include <set>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/ros2/doctor/mesh_resolve.hpp"
#include "kinemora/ros2/doctor/repair.hpp"
#include "kinemora/validate/isolated_check.hpp"
#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/package_index.hpp"

namespace kinemora::ros2::doctor {

namespace fs = std::filesystem;

namespace {

void remove_all_of(std::string& text, std::string_view what) {
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

// The file name without its last suffix, then without every ".urdf" and
// ".xacro": arm.urdf.xacro and arm.xacro both give arm.
std::string name_fallback(const fs::path& path) {
  std::string stem = path.stem().string();
  remove_all_of(stem, ".urdf");
  remove_all_of(stem, ".xacro");
  return stem;
}

Json skipped_sim_check(const std::set<std::string>& unsafe) {
  std::string listed;
  for (const std::string& code : unsafe) listed += (listed.empty() ? "'" : ", '") + code + "'";
  Json record = Json::object();
  record["available"] = false;
  record["engine"] = "skipped-unsafe-structure";
  record["error"] = "skipped: unresolved structural finding(s) [" + listed +
                    "] can crash the physics engine's URDF importer; resolve them (see repairs) before simulating.";
  return record;
}

}  // namespace

// What a xacro input may $(find): the package holding the file and the
// packages beside it (the repository or workspace folder above it), as a
// colcon workspace would offer them. Nothing else is visible to it.
xacro::Inputs xacro_inputs_for(const fs::path& file) {
  xacro::Inputs in;
  std::error_code ec;
  fs::path dir = fs::absolute(file, ec).parent_path();
  for (int up = 0; up < 4 && !ec && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
    // A folder without package.xml is no error: the search goes on upwards.
    std::error_code absent;
    if (fs::is_regular_file(dir / "package.xml", absent)) {
      in.packages = xacro::scan_package_index({dir.parent_path()}, 4);
      break;
    }
  }
  return in;
}

namespace {

MeshResolver resolver_for(const fs::path& urdf_path, const DoctorOptions& options) {
  return MeshResolver(urdf_path.parent_path().empty() ? fs::path(".") : urdf_path.parent_path(),
                      options.mesh_search_paths.value_or(std::vector<fs::path>{}));
}

}  // namespace

std::vector<fs::path> doctor_mesh_folders(const fs::path& urdf_path, const DoctorOptions& options) {
  return resolver_for(urdf_path, options).search_roots();
}

bool is_unsafe_for_sim_check(std::string_view code) noexcept {
  return code == "duplicate_link" || code == "no_root" || code == "multiple_roots" || code == "duplicate_joint" ||
         code == "non_finite_number";
}

std::string sanitize_pkg_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool ok = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
    // Bytes of a multi-byte character are one run, so each character gives one "_".
    if (ok) {
      out += lower;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  std::string squeezed;
  for (const char c : out) {
    if (c == '_' && (squeezed.empty() || squeezed.back() == '_')) continue;
    squeezed += c;
  }
  while (!squeezed.empty() && squeezed.back() == '_') squeezed.pop_back();
  if (squeezed.empty()) return "robot";
  if (squeezed[0] >= 'a' && squeezed[0] <= 'z') return squeezed;
  return "robot_" + squeezed;
}

std::string robot_name_of(const formats::XmlElement& root, std::string_view fallback) {
  const std::string* name = root.attribute("name");
  return sanitize_pkg_name((name != nullptr && !name->empty()) ? std::string_view(*name) : fallback);
}

DoctorReport run_doctor(const fs::path& urdf_path, const fs::path& out_dir, const DoctorOptions& options) {
  make_directories(out_dir);
  const xacro::ExpansionResult input = xacro::expand_xacro_if_needed(urdf_path, xacro_inputs_for(urdf_path));
  DoctorReport report;
  report.source = urdf_path.string();
  report.was_xacro = input.was_xacro;
  if (input.error && !input.error->empty()) {
    report.xacro_error = input.error;
    return report;
  }

  formats::XmlElement root;
  try {
    root = formats::parse_xml(input.urdf_text, urdf_path.string());
  } catch (const formats::ExportError& e) {
    report.xacro_error = "URDF does not parse: " + e.message();
    return report;
  }
  // An MJCF or SDF file parses as XML too, but repairing it as a robot would
  // write that document under a .fixed.urdf name and hand it to every export.
  if (root.name != "robot") {
    report.xacro_error = urdf_path.string() + " is not a URDF: its root element is <" + root.name +
                         ">, not <robot>; the doctor reads URDF or xacro descriptions only";
    return report;
  }
  // Without a link there is nothing to repair, and the "fixed" file would be
  // one no loader takes. The usual cause is a xacro file of macros only (or
  // one whose links all sit behind arguments), which describes no robot
  // until another file calls its macros.
  if (root.find("link") == nullptr) {
    report.xacro_error = urdf_path.string() + " describes no robot: " +
                         (input.was_xacro ? "its expansion holds no <link>; a xacro file of macros only becomes a robot "
                                            "in the file that calls them, so give that file"
                                          : "it holds no <link>");
    return report;
  }

  report.robot_name = robot_name_of(root, name_fallback(urdf_path));
  const MeshResolver resolver = resolver_for(urdf_path, options);
  report.findings = audit_urdf(root, resolver);

  RepairSettings settings;
  settings.distro = options.distro;
  settings.sim = options.sim;
  settings.robot_name = report.robot_name;
  settings.controllers_pkg_suffix = options.controllers_pkg_suffix;
  report.repairs =
      repair_urdf(root, report.findings, resolver, out_dir / (report.robot_name + "_doctor_meshes"), settings);

  formats::indent_tree(root);
  const fs::path fixed_path = out_dir / (report.robot_name + ".fixed.urdf");
  write_text_atomic(fixed_path, "<?xml version=\"1.0\"?>\n" + formats::serialise_document(root, false));
  report.fixed_urdf_path = fixed_path;

  std::set<std::string> unsafe;
  for (const Finding& f : report.findings) {
    if (is_unsafe_for_sim_check(f.code)) unsafe.insert(f.code);
  }
  if (options.run_sim_check) {
    validate::SimulateOptions sim;
    sim.mesh_folders = resolver.search_roots();
    report.sim_check = unsafe.empty() ? validate::simulate_urdf_isolated(fixed_path, sim).to_dict() : skipped_sim_check(unsafe);
  }

  report.save(out_dir / (report.robot_name + ".doctor_report.json"));
  return report;
}

}  // namespace kinemora::ros2::doctor
