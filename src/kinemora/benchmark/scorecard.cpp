/*
 * Collects scored robots into buckets and renders the tallies as JSON or Markdown. Scorecard::add
 * feeds the same score to the bucket of its input type and to the overall bucket, so the overall
 * figures come from the robots themselves and not from averaging the buckets. Both renderings go
 * through ScorecardBucket::report, a list of keys and values: to_dict passes it on whole, while
 * the table picks its columns from it by key.
 */
#include "kinemora/benchmark/scorecard.hpp"

#include <array>
#include <numeric>
#include <utility>

#include "kinemora/number_format.hpp"

namespace kinemora::benchmark {
namespace {

// Table columns: header label and the report key each reads.
constexpr std::array<std::pair<const char*, const char*>, 8> kFigureColumns = {{
    {"robots", "robots"},
    {"struct_recall", "structure_recall"},
    {"struct_prec", "structure_precision"},
    {"type_acc", "type_accuracy_on_matched"},
    {"rotary_recall", "rotary_recall"},
    {"axis_med_deg", "axis_median_deg"},
    {"hinge_med_m", "hinge_median_m"},
    {"corr/robot", "corrections_per_robot"},
}};

constexpr std::array<const char*, 5> kLegend = {
    "* **struct_recall/prec** - kinematic structure (contact tree) vs ground truth.",
    "* **type_acc** - joint family correct among structurally-matched joints.",
    "* **rotary_recall** - fraction of true revolute/continuous joints recovered.",
    "* **axis_med_deg / hinge_med_m** - median axis-direction & hinge-location error.",
    "* **corr/robot** - joints the confidence gate routes to human review (the per-robot human-touch cost; "
    "limits/intent are never geometry-recoverable).",
};

// Tells counts from reals by the variant's held type, so a count prints without a decimal point;
// whatever is neither, such as std::monostate, becomes "n/a".
std::string cell_text(const ReportValue& value) {
  if (const auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return shortest_repr(*d);
  return "n/a";
}

// Linear search in which the first match wins. An unknown key gives an absent value, not an error,
// so a kFigureColumns key that the report lacks shows as "n/a" in its whole column.
ReportValue figure(const Report& report, const std::string& key) {
  for (const auto& [k, v] : report)
    if (k == key) return v;
  return std::monostate{};
}

std::string table_line(const std::vector<std::string>& cells) {
  std::string line = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? " | " : "") + cells[i];
  return line + " |";
}

// Cells follow the order of kFigureColumns, which to_markdown also walks for the header, so labels
// and figures stay aligned when a column is added there.
std::string table_row(const std::string& label, const Report& report) {
  std::vector<std::string> cells{label};
  for (const auto& [header, key] : kFigureColumns) cells.push_back(cell_text(figure(report, key)));
  return table_line(cells);
}

}  // namespace

void ScorecardBucket::add(const RobotScore& score, long long num_corrections) {
  agg.add(score);
  corrections.push_back(num_corrections);
}

ReportValue ScorecardBucket::corrections_per_robot() const {
  if (corrections.empty()) return std::monostate{};
  // The 0LL start value makes accumulate sum in long long; a plain 0 would sum in int. Corrections
  // of 2, 3 and 3 give 8 / 3, reported as 2.667.
  const long long sum = std::accumulate(corrections.begin(), corrections.end(), 0LL);
  return round_half_even(static_cast<double>(sum) / static_cast<double>(corrections.size()), 3);
}

Report ScorecardBucket::report() const {
  Report r = agg.report();
  r.emplace_back("corrections_per_robot", corrections_per_robot());
  return r;
}

void Scorecard::add(const ScorecardCase& c, const RobotScore& score, long long num_corrections) {
  by_type[c.input_type].add(score, num_corrections);
  overall.add(score, num_corrections);
  Json row = Json::object();
  row["name"] = c.name;
  row["input_type"] = c.input_type;
  row["license"] = c.license_spdx;
  row["parts"] = score.num_parts;
  row["gt_joints"] = score.num_gt_joints;
  // Rounding touches this row only; the buckets above received the unrounded score.
  row["structure_recall"] = round_half_even(score.structure_recall(), 3);
  row["type_acc"] = round_half_even(score.type_accuracy(), 3);
  row["rotary_detected"] = score.rotary_detected;
  row["rotary_gt"] = score.rotary_gt;
  row["corrections"] = num_corrections;
  per_robot.push_back(std::move(row));
}

Json Scorecard::to_dict() const {
  Json doc = Json::object();
  doc["schema"] = "kinemora.scorecard/1";
  doc["overall"] = report_json(overall.report());
  Json types = Json::object();
  for (const auto& [type, bucket] : by_type) types[type] = report_json(bucket.report());
  doc["by_input_type"] = std::move(types);
  doc["per_robot"] = per_robot;
  return doc;
}

std::string Scorecard::to_markdown() const {
  std::vector<std::string> header{"input"}, separator{"---"};
  for (const auto& [label, key] : kFigureColumns) {
    header.emplace_back(label);
    separator.emplace_back("---");
  }
  std::string text = "# kinemora accuracy scorecard\n\n" + table_line(header) + "\n" + table_line(separator) + "\n";
  for (const auto& [type, bucket] : by_type) text += table_row(type, bucket.report()) + "\n";
  // The blank line after this last row ends the Markdown table, keeping the legend's bullet list
  // out of it.
  text += table_row("**all**", overall.report()) + "\n\n";
  for (const char* line : kLegend) text += std::string(line) + "\n";
  return text;
}

}  // namespace kinemora::benchmark
