// `twin-check`: a twin URDF against a recorded joint-state log. The findings
// on the console, optionally the report ("kinemora.fleet.twin_check/1",
// ASCII JSON) and the suggested calibration as files, and the verdict as the
// exit status: 1 when any finding is an error. Only the check is guarded;
// a file that cannot be written ends the program after the lines printed.
#include <exception>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/fleet/twin_check.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int cmd_twin_check(Namespace& args, Console& console) {
  fleet::TwinCheckReport report;
  try {
    report = fleet::check_twin(args.text("urdf"), args.text("log"), args.opt_text("topic"));
  } catch (const std::exception& e) {
    console.err << "error: twin-check failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  out << "Twin check: " << report.summary() << "\n";
  for (const fleet::TwinFinding& f : report.findings) {
    std::string severity = f.severity;
    for (char& c : severity) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out << "  [" << ljust(severity, 7) << "] " << f.code << ": " << f.message << "\n";
  }
  if (const auto json_path = args.opt_text("as_json"); json_path && !json_path->empty()) {
    const fs::path path = *json_path;
    if (path.has_parent_path()) make_directories(path.parent_path());
    write_text_atomic(path, dump_json(report.to_dict(), JsonStyle::Indent2, true));
    out << "  report -> " << *json_path << "\n";
  }
  if (const auto cal_path = args.opt_text("suggest_calibration"); cal_path && !cal_path->empty()) {
    if (!report.suggested) {
      out << "  (no calibration suggested \u2014 the twin's limits already contain the log)\n";
    } else {
      report.suggested->save(*cal_path);
      out << "  suggested calibration -> " << *cal_path << "  (review it, then: " << console.program
          << " unit-create <project> <this file>)\n";
    }
  }
  out << (report.ok() ? "[OK] twin consistent with the log" : "[FAIL] the twin disagrees with the machine") << "\n";
  return report.ok() ? 0 : 1;
}

}  // namespace kinemora::cli
