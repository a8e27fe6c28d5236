/*
 * Refuses option values outside their ranges by throwing at the first one that fails.
 * check_options passes each value to a small helper for its kind of range, and the helpers leave
 * the wording to out_of_range, which looks up a matching command-line flag in the option tables.
 * Keys are therefore the JSON names used in those tables, such as "template" for the member
 * template_id.
 */
#include "kinemora/pipeline/option_checks.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/review/templates.hpp"

namespace kinemora::pipeline {
namespace {

// The flag that sets the field `key` on the command line ("--max-faces"),
// empty when none does; a flag's dest is its name with '_' for '-'.
std::string command_line_flag(const std::string& key) {
  // Both lists come from the same field table, so one index means the same field in each.
  const auto& names = option_field_names();
  const auto& arguments = option_field_arguments();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != key) continue;
    const std::string& dest = arguments[i];
    // Entries such as "!no_zip", "?moveit" or "collision=coacd" do not simply pass a value on, so
    // they give no flag. A plain one does: max_file_mb has "max_input_mb", which becomes
    // "--max-input-mb".
    if (dest.empty() || dest.find_first_of("!?=") != std::string::npos) return "";
    std::string flag = "--" + dest;
    std::replace(flag.begin(), flag.end(), '_', '-');
    return flag;
  }
  return "";
}

[[noreturn]] void out_of_range(const std::string& key, const std::string& expected, const Json& got) {
  const std::string flag = command_line_flag(key);
  // JSON has no NaN or infinity (it would print null): shown as nan, inf and -inf.
  std::string shown = dump_json(got, JsonStyle::Compact, true);
  if (got.is_number_float() && !std::isfinite(got.get<double>()))
    shown = std::isnan(got.get<double>()) ? "nan" : (got.get<double>() > 0 ? "inf" : "-inf");
  throw std::invalid_argument("PipelineOptions." + key + ": expected " + expected + ", got " + shown +
                              (flag.empty() ? "" : " (" + flag + " on the command line)"));
}

void at_least(const std::string& key, int value, int low) {
  if (value < low) out_of_range(key, "a whole number of " + std::to_string(low) + " or more", value);
}

// With low_open the lower bound itself is refused: 0 fails for coacd_threshold but passes for
// subassembly_gate_max_confidence. The upper bound is always allowed.
void between(const std::string& key, double value, double low, double high, bool low_open, const char* expected) {
  const bool above = low_open ? value > low : value >= low;
  // The finite test matters when high is infinite, as for max_file_mb: inf > inf is false, so
  // infinity would otherwise pass.
  if (!std::isfinite(value) || !above || value > high) out_of_range(key, expected, value);
}

void check_rotation(const std::vector<std::vector<double>>& rows) {
  const char* expected = "3 rows of 3 numbers forming a rotation (orthonormal, determinant 1)";
  if (rows.size() != 3) out_of_range("extra_rotation", expected, Json(rows));
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i) {
    // Each row's length is tested before its three numbers are read, as a shorter row would be
    // read past its end.
    if (rows[static_cast<std::size_t>(i)].size() != 3) out_of_range("extra_rotation", expected, Json(rows));
    for (int k = 0; k < 3; ++k) r(i, k) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
  }
  if (!orient::is_proper_rotation(r)) out_of_range("extra_rotation", expected, Json(rows));
}

}  // namespace

// Values are checked even when the feature they belong to is switched off, so a bad max_faces is
// refused whatever simplify_meshes says.
void check_options(const PipelineOptions& o) {
  const double inf = HUGE_VAL;
  between("coacd_threshold", o.collision.coacd_threshold, 0.0, 1.0, true, "a number above 0 and at most 1");
  at_least("max_pieces", o.collision.max_pieces, 1);
  at_least("max_faces", o.collision.max_faces, 1);
  at_least("visual_max_faces", o.collision.visual_max_faces, 1);
  between("subassembly_gate_max_confidence", o.derivation.subassembly_gate_max_confidence, 0.0, 1.0, false,
          "a number from 0 to 1");
  between("max_file_mb", o.input.max_file_mb, 0.0, inf, true, "a number above 0");
  at_least("max_parts", o.input.max_parts, 1);
  at_least("degrade_collision_above", o.input.degrade_collision_above, 0);
  at_least("fast_collision_above", o.input.fast_collision_above, 0);
  if (o.orient.extra_rotation) check_rotation(*o.orient.extra_rotation);
  // An absent or empty template id passes; the list of valid ids is put together only for the
  // error text.
  if (!is_unset(o.output.template_id) && !review::find_template(*o.output.template_id)) {
    std::string ids;
    for (const auto& t : review::robot_templates()) ids += (ids.empty() ? "" : ", ") + t.id;
    out_of_range("template", "one of " + ids, *o.output.template_id);
  }
}

}  // namespace kinemora::pipeline
