// The `doctor` command: one doctor run on a URDF or xacro file, its
// diagnosis on the console, and the verdict as the exit code: 0 healthy after
// repair, 3 problems a person must settle, 2 an input that cannot be read,
// expanded or parsed, or that is no robot (another root than <robot>, or no
// link), 1 the doctor failed.
#include <filesystem>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"

namespace kinemora::cli {

namespace {

namespace fs = std::filesystem;
namespace doctor = ros2::doctor;

// A value of the sim-check record as the console shows it.
std::string plain(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return "None";
  const Json& v = record.at(key);
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return v.dump();
}

}  // namespace

int cmd_doctor(Namespace& args, Console& console) {
  doctor::DoctorOptions options;
  if (const auto dirs = args.list("mesh_dir")) {
    options.mesh_search_paths.emplace(dirs->begin(), dirs->end());
  }
  options.distro = args.text("distro");
  options.sim = args.text("sim");
  options.run_sim_check = !args.flag("no_sim_check");

  doctor::DoctorReport report;
  try {
    report = doctor::run_doctor(args.text("urdf"), args.text("output"), options);
  } catch (const KinemoraError& e) {
    console.err << "error: doctor failed: " << e.message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    console.err << "error: doctor failed: " << e.what() << "\n";
    return 1;
  }
  if (report.xacro_error && !report.xacro_error->empty()) {
    console.err << "error: " << *report.xacro_error << "\n";
    return 2;
  }

  auto& out = console.out;
  out << "[OK] fixed URDF: " << (report.fixed_urdf_path ? report.fixed_urdf_path->string() : "None") << "\n";
  out << "  " << report.summary() << "\n";
  for (const doctor::Finding& f : report.findings) {
    out << "    [" << f.severity << "] " << f.category << "/" << f.code << " (" << f.target.value_or("None")
        << "): " << f.message << "\n";
  }
  for (const doctor::RepairAction& r : report.repairs) {
    out << "    [" << (r.applied ? "applied" : "proposed") << "] " << r.action << " (" << r.target.value_or("None")
        << "): " << r.detail << "\n";
  }
  if (report.sim_check) {
    out << "  sim check: " << plain(*report.sim_check, "engine") << " available=" << plain(*report.sim_check, "available")
        << "\n";
    if (const std::string why = doctor::sim_check_error(*report.sim_check); !why.empty()) out << "  sim check error: " << why << "\n";
  }
  return report.ok() ? 0 : 3;
}

}  // namespace kinemora::cli
