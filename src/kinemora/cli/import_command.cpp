// The `import` command: an existing URDF or xacro goes through the doctor, its
// report is printed, and the doctor's fixed URDF is compiled into the formats
// that need no meshes rebuilt from CAD (MJCF and Drake model directives). The
// MJCF is compiled by MuJoCo in a child process (validate/isolated_check.hpp),
// as the doctor's physics check runs: an engine crash on an outside file is a
// "skipped" line, never the end of the command.
//
// Exit codes: 0 the report is ok; 3 it ran but an error finding is left
// unresolved; 2 the description cannot be read, expanded or parsed, or is no
// robot: another root than <robot>, or no link (the report's xacro_error,
// printed as "error: <reason>"); 1 the doctor raised
// ("error: import failed: <reason>"). A format that cannot be written is
// reported on its "skipped" line and changes nothing else.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/export/drake.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "kinemora/validate/isolated_check.hpp"
#include "kinemora/validate/mjcf_export.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using ros2::doctor::DoctorReport;

std::string python_text(const Json& record, const char* key) {
  if (!record.contains(key) || record.at(key).is_null()) return "None";
  const Json& v = record.at(key);
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  return dump_json(v);
}

// The path with its last suffix replaced (or one appended).
fs::path with_suffix(fs::path p, const std::string& suffix) { return p.replace_extension(suffix); }

}  // namespace

int cmd_import(Namespace& args, Console& console) {
  const std::string input = args.text("input");
  const fs::path out_dir(args.text("output"));
  std::optional<std::vector<fs::path>> mesh_dirs;
  if (const auto dirs = args.list("mesh_dir"); dirs && !dirs->empty()) mesh_dirs.emplace(dirs->begin(), dirs->end());

  ros2::doctor::DoctorOptions options;
  options.mesh_search_paths = mesh_dirs;
  options.run_sim_check = !args.flag("no_sim_check");
  DoctorReport report;
  try {
    report = ros2::doctor::run_doctor(input, out_dir, options);
  } catch (const std::exception& e) {
    console.err << "error: import failed: " << e.what() << "\n";
    return 1;
  }
  if (report.xacro_error && !report.xacro_error->empty()) {
    console.err << "error: " << *report.xacro_error << "\n";
    return 2;
  }
  const fs::path fixed = report.fixed_urdf_path.value();
  auto& out = console.out;
  out << "[OK] Imported '" << input << "'\n";
  out << "  doctor: " << report.summary() << "\n";
  out << "  fixed URDF: " << fixed.string() << "\n";
  for (const auto& f : report.findings)
    out << "    [" << f.severity << "] " << f.category << "/" << f.code << " (" << f.target.value_or("None")
        << "): " << f.message << "\n";
  for (const auto& r : report.repairs)
    out << "    [" << (r.applied ? "applied" : "proposed") << "] " << r.action << " (" << r.target.value_or("None")
        << "): " << r.detail << "\n";

  std::vector<std::string> formats_written = {"urdf (" + fixed.filename().string() + ")"};
  if (!args.flag("no_formats")) {
    const fs::path stem = fixed.parent_path() / fixed.stem();
    const fs::path mjcf_path = with_suffix(stem, formats::format_info(formats::kMjcf).suffix);
    const fs::path drake_path = with_suffix(stem, formats::format_info(formats::kDrake).suffix);
    if (validate::mjcf_available()) {
      try {
        const fs::path written =
            validate::export_mjcf_isolated(fixed, mjcf_path, ros2::doctor::doctor_mesh_folders(input, options));
        formats_written.push_back("mjcf (" + written.filename().string() + ")");
      } catch (const std::exception& e) {
        out << "  mjcf:  skipped (" << e.what() << ")\n";
      }
    } else {
      out << "  mjcf:  skipped (install 'mujoco' to enable MJCF export)\n";
    }
    try {
      formats::DrakeOptions options;
      options.robot_name = report.robot_name;
      const fs::path written = formats::export_drake(fixed, drake_path, options);
      formats_written.push_back("drake (" + written.filename().string() + ")");
    } catch (const std::exception& e) {
      out << "  drake: skipped (" << e.what() << ")\n";
    }
  }
  out << "  formats: ";
  for (std::size_t i = 0; i < formats_written.size(); ++i) out << (i ? ", " : "") << formats_written[i];
  out << "\n";
  if (report.sim_check)
    out << "  sim check: " << python_text(*report.sim_check, "engine")
        << " available=" << python_text(*report.sim_check, "available") << "\n";
  if (report.sim_check)
    if (const std::string why = ros2::doctor::sim_check_error(*report.sim_check); !why.empty()) out << "  sim check error: " << why << "\n";
  return report.ok() ? 0 : 3;
}

}  // namespace kinemora::cli
