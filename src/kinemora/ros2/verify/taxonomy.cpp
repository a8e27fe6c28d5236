/*
 * Names the failure behind a tool's output by searching it for known phrases, and tells which
 * repair belongs to that failure. Both lookups walk the same constant table from the top: classify
 * goes from text to class, and repair_handler_name from class to handler name.
 */
#include "kinemora/ros2/verify/taxonomy.hpp"

#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::ros2::verify {

// Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
// callers may hold the reference. Signatures must be entered in lower case, because only the log
// text is lowered before comparing.
const std::vector<TaxonomyEntry>& failure_taxonomy() {
  // Row order decides ties: a text naming xacro is a parse failure whatever
  // else it says, and row 2's "not found" takes "resource not found: joint"
  // before the controller row sees it.
  static const std::vector<TaxonomyEntry> table = {
      {"xacro/parse", {"xacro", "expansion failed", "not well-formed", "syntax error"}, std::nullopt},
      {"missing dep/plugin",
       {"package '", "not found", "no module named", "could not find a package", "unable to find library"},
       "repair_missing_dependency"},
      {"controller not loaded", {"controller_manager", "failed to load controller", "resource not found: joint"},
       std::nullopt},
      {"launch order", {"waiting for service", "timed out waiting", "service not available"}, std::nullopt},
      {"qos mismatch", {"incompatible qos", "qos incompatibility"}, std::nullopt},
      {"use_sim_time", {"tf_old_data", "extrapolation into the past", "extrapolation into the future"}, std::nullopt},
      {"tf broken",
       {"frame does not exist", "unconnected frame", "could not find a connection", "lookup would require extrapolation"},
       std::nullopt},
      {"bad inertia/collision", {"unphysical", "inertia tensor", "non-manifold", "negative mass"}, "repair_bad_inertia"},
      {"tip-over/instability", {"nan", "roll/pitch exceeded", "robot tipped"}, std::nullopt},
      {"self-collision", {"self-collision", "self collision"}, std::nullopt},
      {"empty/wrong costmap", {"costmap is empty", "all cells lethal"}, std::nullopt},
      {"slam no map", {"occupancy grid empty", "map is empty"}, std::nullopt},
      {"goal unreached", {"goal timed out", "recovery loop", "aborting because a valid"}, std::nullopt},
  };
  return table;
}

// Rows form the outer loop, so row order outranks position in the log: "controller_manager: plugin
// not found" gives "missing dep/plugin", though the controller signature stands earlier in the
// text. Empty text matches no row.
std::optional<std::string> classify(std::string_view log_text) {
  const std::string lowered = encode_utf8(lower_unicode(decode_utf8_lossy(log_text)));
  for (const auto& row : failure_taxonomy())
    for (const auto& signature : row.signatures)
      if (lowered.find(signature) != std::string::npos) return row.cls;
  return std::nullopt;
}

// Takes an optional so that the result of classify can be passed straight in. Nothing comes back
// both for an unknown class and for a known one without a repair; the caller cannot tell these
// apart.
std::optional<std::string> repair_handler_name(const std::optional<std::string>& taxonomy_class) {
  if (!taxonomy_class) return std::nullopt;
  for (const auto& row : failure_taxonomy())
    if (row.cls == *taxonomy_class) return row.repair_handler;
  return std::nullopt;
}

}  // namespace kinemora::ros2::verify
