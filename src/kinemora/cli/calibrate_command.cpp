/*
 * Recomputes the per-source calibration from the two logs and saves it, or reports the totals seen
 * when no source has enough samples. The standalone program and the calibrate subcommand share one
 * path: cmd_calibrate rebuilds an argument list, calibrate_main parses it, and run computes, saves
 * and prints. Exceptions from run are caught in calibrate_main and become status 1.
 */
#include "kinemora/cli/calibrate_command.hpp"

#include <iostream>
#include <sstream>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/joints/calibration_logs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {
namespace {

// Left-aligned in a field of `width` characters (code points), never cut.
std::string pad_right(const std::string& text, std::size_t width) {
  // Counting code points instead of bytes keeps columns aligned for non-ASCII names. The length
  // test comes before the subtraction because both values are unsigned, and a longer text would
  // wrap to a huge count.
  const std::size_t length = decode_utf8_lossy(text).size();
  return length >= width ? text : text + std::string(width - length, ' ');
}

int run(const std::string& conversions, const std::string& corrections, const std::string& out_path,
        Console& console) {
  const auto computed = joints::compute_log_calibration(conversions, corrections);
  const joints::Calibration& cal = computed.calibration;
  auto& out = console.out;
  // Returning before the save leaves a calibration already stored at out_path as it was.
  if (cal.reliability.empty()) {
    std::string totals;
    for (const auto& [prefix, count] : computed.totals.entries()) {
      totals += (totals.empty() ? "" : ", ") + single_quoted(prefix) + ": " + std::to_string(count);
    }
    out << "No source reached the minimum sample floor; no calibration written.\n";
    out << "  observed totals: {" << totals << "}\n";
    return 0;
  }
  // Saving comes before printing, so "Calibrated" is never shown for a save that threw.
  joints::save_calibration(cal, out_path);
  out << "Calibrated " << cal.reliability.size() << " source(s) -> " << out_path << "\n";
  for (const auto& [prefix, reliability] : cal.reliability) {
    // A prefix missing from either map counts as 0: one with 8 conversions and no corrected entry
    // prints "(0/8 corrected)".
    const auto bad = cal.corrected.find(prefix);
    const auto total = cal.totals.find(prefix);
    out << "  " << pad_right(prefix, 14) << " reliability=" << format_fixed(reliability, 3) << "  ("
        << (bad == cal.corrected.end() ? 0 : bad->second) << "/" << (total == cal.totals.end() ? 0 : total->second)
        << " corrected)\n";
  }
  return 0;
}

}  // namespace

int calibrate_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser(kCalibrateProgram, kCalibrateDescription);
  parser.value({"--conversions"}, joints::kDefaultConversions.string(), "");
  // This default is asked for on each run, through a call, where the other two come from
  // constants.
  parser.value({"--corrections"}, joints::configured_corrections_log().string(), "");
  parser.value({"--out"}, joints::kDefaultCalibration.string(), "");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  try {
    return run(args.text("conversions"), args.text("corrections"), args.text("out"), console);
  } catch (const std::exception& e) {
    console.err << "error: calibrate failed: " << e.what() << "\n";
    return 1;
  }
}

int calibrate_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return calibrate_main(argv, console);
}

// Joined "--name=value" forms, so that a value beginning with "-" reaches
// the program as a value.
int cmd_calibrate(Namespace& args, Console& console) {
  return calibrate_main({"--conversions=" + args.text("conversions"), "--corrections=" + args.text("corrections"),
                         "--out=" + args.text("out")},
                        console);
}

}  // namespace kinemora::cli
