/*
 * Compares the DOF ranges curated for robot archetypes with the DOF counts of mined robot rows,
 * and writes the outcome as JSON proposals or a Markdown report. build_proposals loads both inputs
 * and gives every archetype a coarse class, and propose then picks the matching rows through
 * match_robots and judges the curated ranges key by key. Whether an archetype is alone in its
 * class steers both steps: it decides how rows are matched and whether a range may be refined.
 * render_grounding_md works from the proposals' JSON alone, so the field names and status words
 * written by propose are a contract between the two. Nothing here changes the library.
 */
#include "kinemora/corpus/archetype_grounding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>

#include "kinemora/corpus/schema_mining.hpp"
#include "kinemora/corpus/schema_report.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

namespace {

// propose reads p10, p25, p50, p75 and p90 back by name, so an entry dropped here leaves one of
// those lookups without its value.
constexpr std::array<double, 5> kGroundingQuantiles = {0.1, 0.25, 0.5, 0.75, 0.9};

// A missing, null or empty class falls into "other", so such rows can still match an archetype
// classified that way. A value that is not a string is compared by its compact JSON text: the
// number 3 becomes the class "3".
std::string robot_class_of(const Json& row) {
  const auto it = row.find("robot_class");
  if (it == row.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
    return "other";
  return it->is_string() ? it->get<std::string>() : dump_json(*it, JsonStyle::Compact);
}

// The row's count for one DOF key; false-like values count as 0.
long long dof_count(const Json& row, std::string_view key) {
  const auto dof = row.find("dof");
  // A row without DOF data counts as 0 and stays in the sample, where it pulls the percentiles
  // down; only a truthy value of the wrong type is an error.
  if (dof == row.end() || !json_truthy(*dof)) return 0;
  if (!dof->is_object()) throw std::runtime_error("robot " + robot_key(row) + ": \"dof\" is not an object");
  const auto v = dof->find(std::string(key));
  return v == dof->end() ? 0 : count_value(*v, "a DOF count");
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
long long rounded(const Json& v) { return static_cast<long long>(std::nearbyint(v.get<double>())); }

std::size_t code_points(const std::string& text) { return decode_utf8_lossy(text).size(); }

// One key with the status is enough, so the report's summary counts archetypes while its tables
// list keys.
bool has_status(const Json& proposal, const char* status) {
  for (const auto& [key, rec] : proposal.at("keys").items())
    if (rec.at("status") == status) return true;
  return false;
}

std::string table_row(const std::vector<std::string>& cells) {
  std::string out = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? " | " : "") + cells[i];
  return out + " |";
}

}  // namespace

// Words too common to tell one archetype from another. distinctive_tokens drops them; without
// that, a shared "arm" or "joint" would match nearly unrelated robots within a class.
const std::set<std::string>& generic_tokens() {
  static const std::set<std::string> words = {
      "arm",   "axis", "axis1", "axis2", "axis3", "axis4", "axis5", "axis6", "base",  "body",
      "frame", "j1",   "j2",    "j3",    "j4",    "j5",    "j6",    "joint", "left",  "link",
      "lower", "mount", "pitch", "right", "robot", "roll", "upper", "yaw"};
  return words;
}

// The result is compared for exact equality with a row's robot_class, so both must use the same
// class names.
std::string coarse_class(const schema::Archetype& arch) {
  std::vector<std::string> names = arch.names;
  names.insert(names.end(), arch.aliases.begin(), arch.aliases.end());
  return schema::classify_robot({}, names, arch_dof_point(arch.dof)).name;
}

std::set<std::string> distinctive_tokens(const schema::Archetype& arch) {
  std::vector<std::string> phrases = arch.names;
  phrases.insert(phrases.end(), arch.aliases.begin(), arch.aliases.end());
  std::string id = arch.id;
  // Underscores become spaces so that the words of an id are mined like those of a name.
  std::replace(id.begin(), id.end(), '_', ' ');
  phrases.push_back(id);
  std::set<std::string> tokens;
  for (const auto& phrase : phrases)
    for (auto& t : mining_tokens(std::string_view(phrase))) tokens.insert(std::move(t));
  // Role tokens are the library's own words for a part and are taken as written.
  for (const auto& role : arch.roles) tokens.insert(role.tokens.begin(), role.tokens.end());
  std::set<std::string> out;
  // The filter covers role tokens too: a role word such as "base", or one shorter than three code
  // points, does not count as distinctive.
  for (const auto& t : tokens)
    if (!generic_tokens().count(t) && code_points(t) >= 3) out.insert(t);
  return out;
}

// Joins the row's listed tokens with words mined from its robot name, so a row without a token
// list can still match by name. List entries that are not strings are skipped.
std::set<std::string> robot_tokens(const Json& robot) {
  std::set<std::string> out;
  if (const auto it = robot.find("tokens"); it != robot.end() && json_truthy(*it)) {
    if (!it->is_array()) throw std::runtime_error("robot " + robot_key(robot) + ": \"tokens\" is not a list");
    for (const auto& t : *it)
      if (t.is_string()) out.insert(t.get<std::string>());
  }
  if (const auto it = robot.find("robot"); it != robot.end())
    for (auto& t : mining_tokens(*it)) out.insert(std::move(t));
  return out;
}

// The returned pointers refer to elements of `robots`, which must outlive them and not be resized
// meanwhile. Rows keep their input order.
std::vector<const Json*> match_robots(const schema::Archetype& arch, const std::vector<Json>& robots,
                                      bool sole_in_class) {
  const std::string cls = coarse_class(arch);
  std::vector<const Json*> candidates;
  for (const auto& row : robots)
    if (robot_class_of(row) == cls) candidates.push_back(&row);
  if (sole_in_class) return candidates;
  // A shared class: the class alone cannot tell this archetype's robots from
  // another's, so a robot must also carry one of its own words.
  const std::set<std::string> mine = distinctive_tokens(arch);
  std::vector<const Json*> matched;
  // With no distinctive word in a shared class nothing can match, which leaves the archetype with
  // a support of 0.
  if (mine.empty()) return matched;
  for (const Json* row : candidates) {
    const std::set<std::string> theirs = robot_tokens(*row);
    if (std::any_of(theirs.begin(), theirs.end(), [&](const std::string& t) { return mine.count(t) > 0; }))
      matched.push_back(row);
  }
  return matched;
}

// Both ends are inclusive: 4 to 6 lies within 4 to 7.
bool range_subset(std::pair<double, double> inner, std::pair<double, double> outer) {
  return outer.first <= inner.first && inner.second <= outer.second;
}

Json propose(const schema::Archetype& arch, const std::vector<Json>& robots, bool sole_in_class) {
  const std::vector<const Json*> matched = match_robots(arch, robots, sole_in_class);
  const auto support = static_cast<long long>(matched.size());
  Json keys = Json::object();
  for (const auto key : kDofKeys) {
    const auto curated = declared_range(arch.dof, key);
    // A key without a curated range gets no entry at all; measured data never introduces a new
    // range.
    if (!curated) continue;
    std::vector<double> sample;
    for (const Json* row : matched) sample.push_back(static_cast<double>(dof_count(*row, key)));
    const Json pct = percentiles(std::move(sample), kGroundingQuantiles);
    const long long r10 = rounded(pct.at("p10")), r90 = rounded(pct.at("p90"));
    const Json iqr = Json::array({rounded(pct.at("p25")), rounded(pct.at("p75"))});
    const Json& median = pct.at("p50");
    // Clamp the measured span inside the curated one; on a tie the curated
    // bound stands, so a bound that did not move keeps its curated form.
    const Json lo = static_cast<double>(r10) > curated->first ? Json(r10) : Json(curated->first);
    // Curated 4 to 7 with p10 = 5 and p90 = 9 gives 5 to 7. A measured span wholly outside crosses
    // the bounds: curated 4 to 5 with 6 to 8 gives 6 and 5.
    const Json hi = static_cast<double>(r90) < curated->second ? Json(r90) : Json(curated->second);
    const double apply_lo = lo.get<double>(), apply_hi = hi.get<double>(), mid = median.get<double>();
    std::string status;
    // The order of the tests matters: too few robots outranks every other finding, so a small
    // sample can neither conflict nor refine.
    if (support < kMinSupport) {
      status = "thin";
    } else if (mid < curated->first || mid > curated->second) {
      // The median is compared unrounded, so 6.5 against an upper bound of 6 is already a
      // conflict.
      status = "conflict";
    } else if (sole_in_class && range_subset({iqr[0].get<double>(), iqr[1].get<double>()}, *curated) &&
               (apply_lo != curated->first || apply_hi != curated->second) && apply_lo <= apply_hi) {
      // The IQR only gates a refinement; the proposed bounds come from p10 and p90. Curated 4 to 7
      // with an IQR of 5 to 6 and the same p10 and p90 proposes 5 to 6, but only for an archetype
      // alone in its class.
      status = "refine";
    } else {
      // Also the outcome when the median fits but the IQR sticks out of the curated range, or when
      // the class is shared.
      status = "agree";
    }
    // measured_apply is written for every status, even with crossed bounds, so a reader must check
    // the status before using it.
    keys[std::string(key)] = Json{{"curated", Json::array({curated->first, curated->second})},
                                  {"measured_apply", Json::array({lo, hi})},
                                  {"measured_iqr", iqr},
                                  {"measured_p10_p90", Json::array({r10, r90})},
                                  {"median", median},
                                  {"n", support},
                                  {"status", status}};
  }
  return Json{{"archetype", arch.id},
              {"coarse_class", coarse_class(arch)},
              {"support", support},
              {"sole_in_class", sole_in_class},
              {"keys", std::move(keys)}};
}

Json build_proposals(const fs::path& robots_path, const schema::OptPath& library) {
  const std::vector<Json> robots = load_robots(robots_path);
  const schema::Archetypes archetypes = checked_archetypes(library);
  std::map<std::string, int> per_class;
  std::vector<std::string> classes;
  // All classes are counted before the first propose call, since being alone in a class is known
  // only after the whole library is seen. `classes` stays parallel to the archetypes for the
  // second loop.
  for (const auto& a : *archetypes) ++per_class[classes.emplace_back(coarse_class(a))];
  Json out = Json::array();
  for (std::size_t i = 0; i < archetypes->size(); ++i)
    out.push_back(propose((*archetypes)[i], robots, per_class[classes[i]] == 1));
  return out;
}

std::string render_grounding_md(const Json& proposals) {
  std::vector<std::string> lines = {"# Archetype DOF grounding (curated vs measured corpus)", ""};
  long long refine = 0, conflict = 0;
  std::vector<std::string> thin;
  for (const auto& p : proposals) {
    refine += has_status(p, "refine");
    conflict += has_status(p, "conflict");
    // Thinness is judged by support, not by key status, so an archetype without curated keys is
    // listed too.
    if (p.at("support").get<long long>() < kMinSupport) thin.push_back(p.at("archetype").get<std::string>());
  }
  const std::string dot = "  \xC2\xB7  ";
  lines.push_back("- archetypes: " + std::to_string(proposals.size()) + dot + "will refine: **" +
                  std::to_string(refine) + "**" + dot + "conflicts (flagged, not applied): " +
                  std::to_string(conflict) + dot + "thin/no-data: " + std::to_string(thin.size()));
  // The cell count must match the table header: six columns plain, eight with the class and the
  // cause.
  auto rows = [&](const char* status, bool with_class, const std::string& cause) {
    for (const auto& p : proposals)
      for (const auto& [key, rec] : p.at("keys").items()) {
        if (rec.at("status") != status) continue;
        std::vector<std::string> cells = {report_text(p.at("archetype"))};
        if (with_class) cells.push_back(report_text(p.at("coarse_class")));
        for (const std::string& c : {key, report_text(rec.at("curated")), report_text(rec.at("measured_iqr")),
                                     report_text(rec.at("median")), report_text(rec.at("n"))})
          cells.push_back(c);
        if (!cause.empty()) cells.push_back(cause);
        lines.push_back(table_row(cells));
      }
  };
  lines.insert(lines.end(),
               {"", "## Refinements \xE2\x80\x94 tighten curated range to the data's IQR cluster (applied with --apply)",
                "", "| archetype | key | curated | measured IQR (p25-p75) | median | n |", "|---|---|---|---|---|---|"});
  rows("refine", false, "");
  lines.insert(lines.end(),
               {"", "## Conflicts \xE2\x80\x94 data cluster sits OUTSIDE curation (kept curated; review)", "",
                "| archetype | class | key | curated | measured IQR | median | n | likely cause |",
                "|---|---|---|---|---|---|---|---|"});
  rows("conflict", true, "coarse class != archetype (e.g. humanoid vs biped, gripper vs linear stage)");
  // Thin archetypes are listed by name, while the tables keep the order of the proposals.
  std::sort(thin.begin(), thin.end());
  std::string thin_line;
  for (std::size_t i = 0; i < thin.size(); ++i) thin_line += (i ? ", " : "") + thin[i];
  lines.insert(lines.end(), {"", "## Thin / no matching data (kept curated)", "", thin.empty() ? "none" : thin_line});
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace kinemora::corpus
