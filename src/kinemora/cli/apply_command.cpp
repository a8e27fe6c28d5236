// The `apply` command: re-export a reviewed robot (pipeline/apply.hpp) and
// report what the person corrected.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/cli/convert_command.hpp"
#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/pipeline/apply.hpp"

namespace kinemora::cli {

// Returns 0 after the report and 1 when apply_review() throws, in which case only the error line
// is written. The try covers the apply step alone: an exception raised while printing the report
// leaves this function.
int cmd_apply(Namespace& args, Console& console) {
  const std::string review = args.text("review");
  // Stays nullopt when no output was given, and is passed on as such, so apply_review() decides
  // where the result goes.
  const auto output = args.opt_text("output");
  pipeline::ApplyResult applied;
  try {
    applied =
        pipeline::apply_review(review, output ? std::optional<std::filesystem::path>(*output) : std::nullopt);
  } catch (const std::exception& e) {
    console.err << "error: apply failed: " << e.what() << "\n";
    return 1;
  }
  const ConversionResult& r = applied.result;
  auto& out = console.out;
  out << "[OK] Applied '" << review << "' -> " << r.urdf_path.string() << "\n";
  print_counts(r, out);
  print_mass(r, out);
  print_rotation(r, out);
  print_written(r, out);
  print_roundtrip_and_loops(r, out, false);
  out << "  corrections applied: " << applied.num_joints_changed << "\n";
  for (const auto& c : applied.corrections) {
    std::vector<std::string> fields;
    for (const auto& [k, v] : c.at("changes").items()) fields.push_back(k);
    // Sorting makes the printed order independent of how the JSON object iterates: changes to
    // "type" and "axis" print as "axis, type".
    std::sort(fields.begin(), fields.end());
    std::string list;
    for (const auto& f : fields) list += (list.empty() ? "" : ", ") + f;
    out << "    - " << c.at("parent").get<std::string>() << " -> " << c.at("child").get<std::string>() << ": " << list
        << "\n";
  }
  print_validation(r, out);
  return 0;
}

}  // namespace kinemora::cli
