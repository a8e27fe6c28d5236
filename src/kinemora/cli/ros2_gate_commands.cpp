// The commands around the release gate of a generated workspace:
// `ros2-regress`, `ros2-ci-gate`, `ros2-portability`, `ros2-telemetry` and
// `ros2-sim2real`.
#include <filesystem>
#include <ostream>

#include "kinemora/aftergate/portability.hpp"
#include "kinemora/aftergate/regression.hpp"
#include "kinemora/aftergate/sim2real.hpp"
#include "kinemora/aftergate/telemetry.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/cli/ros2_commands.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/verify/cloud_runner.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {

namespace fs = std::filesystem;

namespace {

// Prints the checks in the order the verdict holds them, passing ones included. `ros2-regress
// --save` and `ros2-ci-gate` share it, so a change to the line format shows in both.
void print_checks(const ros2::VerdictReport& verdict, Console& console) {
  for (const auto& c : verdict.checks)
    console.out << "  [" << c.stage << "] passed=" << py_repr(Json(c.passed)) << " " << c.message << "\n";
}

// A workspace path that names no folder is a mistyped argument: said so
// before any gate runs, any baseline or report is written, or docker is
// asked to mount it (it would make the missing folder, as root).
bool workspace_missing(const std::string& ws_dir, Console& console) {
  // The error_code overload makes a path that cannot be examined, say for lack of permission,
  // count as missing instead of throwing. The caller then answers with exit 2.
  std::error_code ec;
  if (fs::is_directory(ws_dir, ec)) return false;
  console.err << "error: workspace " << ws_dir << " is not a folder -- generate it first (tarvell-urdf ros2)\n";
  return true;
}

}  // namespace

// Runs in one of two modes after the same checks: with --save it gates the workspace and stores
// the verdict as baseline, otherwise it gates and compares with a stored one. The plan is loaded
// first, so a bad plan file throws before the workspace is looked at.
int cmd_ros2_regress(Namespace& args, Console& console, const Ros2CommandServices& services) {
  const ros2::StackPlan plan = load_plan_file(args.text("plan"));
  const std::string ws_dir = args.text("ws_dir");
  if (workspace_missing(ws_dir, console)) return 2;
  // Empty without --live-native, so get() passes null and the gate picks its default executor. The
  // unique_ptr keeps ownership; the services get a raw pointer that is valid until this function
  // returns.
  const auto executor = live_executor_for_cli(args, plan, console, services);
  const std::string baseline = args.text("baseline");
  auto& out = console.out;
  // Saving compares nothing and returns 0 whatever the verdict says. A failed check shows only in
  // the printed lines and goes to save_baseline with the rest of the verdict.
  if (args.flag("save")) {
    const ros2::VerdictReport verdict = services.run_gate(ws_dir, plan, executor.get());
    print_checks(verdict, console);
    const fs::path written = aftergate::save_baseline(verdict, baseline);
    out << "[OK] saved baseline: " << written.string() << "\n";
    return 0;
  }
  const aftergate::RegressionReport report = services.check_regression(ws_dir, plan, baseline, executor.get());
  out << "  " << report.summary() << "\n";
  for (const auto& d : report.diffs)
    out << "    " << d.stage << ": was_passing=" << py_repr(Json(d.was_passing))
        << " now_passing=" << py_repr(Json(d.now_passing)) << "\n";
  // The status follows regressed() alone, not the number of diffs printed above.
  return report.regressed() ? 1 : 0;
}

// Takes no executor and leaves the service table unnamed: it builds a DockerGateRunner itself, so
// replacing a member of Ros2CommandServices does not change what runs here.
int cmd_ros2_ci_gate(Namespace& args, Console& console, const Ros2CommandServices&) {
  const ros2::StackPlan plan = load_plan_file(args.text("plan"));
  if (workspace_missing(args.text("ws_dir"), console)) return 2;
  const ros2::verify::DockerGateRunner runner;
  if (!runner.available()) {
    console.err << "error: docker is not available (not installed, or the daemon is unreachable)\n";
    return 2;
  }
  // Declared outside the try block, so that printing happens only after the container run returned
  // a verdict. Both handlers leave with 2, which keeps a Docker failure apart from a gate that ran
  // and did not pass (3).
  ros2::VerdictReport verdict;
  try {
    verdict = runner.run_gate_in_container(args.text("ws_dir"), plan, args.opt_text("distro"), args.flag("rebuild"));
  } catch (const ros2::verify::DockerRunnerError& e) {
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 2;
  } catch (const ros2::verify::DockerTimeoutError& e) {
    // A docker command past its limit was killed: no verdict to report.
    console.err << "error: " << e.what() << "\n";
    return 2;
  }
  print_checks(verdict, console);
  const bool passed = verdict.passed();
  console.out << (passed ? "[OK] verdict: PASS" : "[DRAFT] verdict: " + verdict.blocker().value_or("None")) << "\n";
  return passed ? 0 : 3;
}

// Needs only the plan, no workspace folder. An unsupported pair is a finding, not a failure, so
// the status stays 0 even if an entry says NOT SUPPORTED.
int cmd_ros2_portability(Namespace& args, Console& console, const Ros2CommandServices&) {
  const ros2::StackPlan plan = load_plan_file(args.text("plan"));
  for (const auto& entry : aftergate::portability_report(plan)) {
    console.out << "  " << entry.distro << "/" << entry.sim << ": " << (entry.supported ? "supported" : "NOT SUPPORTED")
                << "\n";
    if (!entry.reason.empty()) console.out << "    " << entry.reason << "\n";
    // A side of the change without a value prints as None: a field with no current value and
    // target "x" reads "None -> x".
    for (const auto& [field, change] : entry.package_diff)
      console.out << "    " << field << ": " << change.current.value_or("None") << " -> "
                  << change.target.value_or("None") << "\n";
  }
  return 0;
}

int cmd_ros2_telemetry(Namespace& args, Console& console, const Ros2CommandServices&) {
  for (const std::string& line : aftergate::aggregate_telemetry(args.text("reports_dir")).summary_lines())
    console.out << line << "\n";
  return 0;
}

int cmd_ros2_sim2real(Namespace& args, Console& console, const Ros2CommandServices& services) {
  const ros2::StackPlan plan = load_plan_file(args.text("plan"));
  // Three states matter below: no value when --urdf is absent or empty, an empty list when the
  // URDF yields no joints, and a filled list.
  std::optional<std::vector<JointPrediction>> joints;
  const std::string urdf = args.opt_text("urdf").value_or("");
  if (!urdf.empty()) {
    const std::string text = read_text_file(urdf);
    // The URDF is checked and parsed before the gate starts, so an unreadable file costs no gate
    // run. This exception is not caught here and reaches the caller of main.
    if (!decode_utf8(text)) throw std::runtime_error(urdf + ": not valid UTF-8");
    joints = ros2::joints_from_urdf(formats::parse_xml(text, urdf));
  }
  const std::string ws_dir = args.text("ws_dir");
  if (workspace_missing(ws_dir, console)) return 2;
  const auto executor = live_executor_for_cli(args, plan, console, services);
  const ros2::VerdictReport verdict = services.run_gate(ws_dir, plan, executor.get());

  aftergate::Sim2RealReport report;
  try {
    // The driver stub needs joints to wire: without any, the report alone.
    const bool with_stub = joints && !joints->empty();
    // Two joints pass the workspace folder along. An empty list is still passed as joints but with
    // no folder, and a missing list gives neither.
    report = aftergate::build_reality_gap_report(plan, verdict, joints,
                                                 with_stub ? std::optional<fs::path>(ws_dir) : std::nullopt);
  } catch (const aftergate::MissionNotPassedError& e) {
    // Leaves before save_report, so a mission that did not pass gets no saved report from this
    // run.
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 3;
  }
  const auto [markdown, json] = aftergate::save_report(report, ws_dir);
  console.out << "[OK] sim2real report: " << markdown.string() << "\n";
  if (report.hardware_stub_path) console.out << "  hardware driver stub: " << report.hardware_stub_path->string() << "\n";
  for (const auto& item : report.items) console.out << "  [" << item.category << "] " << item.subject << "\n";
  return 0;
}

}  // namespace kinemora::cli
