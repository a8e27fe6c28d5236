/*
 * Compares the mined classes with the archetype library and renders the outcome.
 * build_schema_report loads both tables, mines the classes, passes them to archetype_coverage and
 * packs everything into one JSON report. render_schema_md needs only that report and reads no
 * files, so the Markdown can be made from a stored copy. The two sides share key names and nothing
 * else: a key renamed in the builder makes the renderer's at() calls throw.
 */
#include "kinemora/corpus/schema_report.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/corpus/schema_mining.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_and_aliases(const schema::Archetype& a) {
  std::vector<std::string> names = a.names;
  names.insert(names.end(), a.aliases.begin(), a.aliases.end());
  return names;
}

double number_of(const Json& v) { return v.get<double>(); }

// Sorts largest first and leaves ties in their earlier order. Each entry must hold a number under
// key, since at() throws when it is absent.
void stable_sort_by_count(std::vector<Json>& entries, const char* key) {
  std::stable_sort(entries.begin(), entries.end(),
                   [key](const Json& a, const Json& b) { return a.at(key).get<long long>() > b.at(key).get<long long>(); });
}

Json array_of(std::vector<Json> items) {
  Json out = Json::array();
  for (auto& item : items) out.push_back(std::move(item));
  return out;
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

}  // namespace

// Maps each archetype to a data class, then sorts the archetypes into grounded and thin and checks
// the grounded ones against the measured range. Data classes that no archetype maps to are listed
// last as gaps.
Json archetype_coverage(const Json& by_class, const schema::OptPath& library) {
  const schema::Archetypes archetypes = checked_archetypes(library);
  Json to_class = Json::object();
  std::map<std::string, std::vector<std::string>> class_to_ids;  // ordered by class name
  for (const auto& a : *archetypes) {
    // The first argument is empty, so the class rests on the archetype's names, aliases and the
    // midpoints of its declared DOF ranges.
    const std::string cls = schema::classify_robot({}, names_and_aliases(a), arch_dof_point(a.dof)).name;
    to_class[a.id] = cls;
    class_to_ids[cls].push_back(a.id);
  }
  std::vector<Json> grounded, thin, mismatches;
  for (const auto& a : *archetypes) {
    const std::string cls = to_class.at(a.id).get<std::string>();
    const auto record = by_class.find(cls);
    const bool has_record = record != by_class.end();
    Json entry = {{"archetype", a.id},
                  {"mapped_class", cls},
                  {"class_robots", has_record ? record->at("n_robots").get<long long>() : 0LL}};
    // A class that is absent or has too few robots gives no reliable band, so its archetypes are
    // set aside before the range check.
    if (!has_record || record->at("thin").get<bool>()) {
      thin.push_back(std::move(entry));
      continue;
    }
    grounded.push_back(std::move(entry));
    const auto declared = declared_range(a.dof, "movable");
    // An archetype that declares no movable range stays grounded and cannot mismatch.
    if (!declared) continue;
    // A mismatch means the two ranges do not meet at all. Declared [6, 7] against a measured 7.4
    // to 12 is one, as 7 < 7.4; declared [6, 8] overlaps and passes.
    const Json& band = record->at("dof_signature").at("movable");
    const Json& p10 = band.at("p10");
    const Json& p90 = band.at("p90");
    // Touching ranges share a point and pass.
    if (declared->second < number_of(p10) || declared->first > number_of(p90))
      mismatches.push_back({{"archetype", a.id},
                            {"mapped_class", cls},
                            {"declared_movable", Json::array({declared->first, declared->second})},
                            {"measured_movable_p10_p90", Json::array({p10, p90})}});
  }
  std::vector<Json> gaps;
  for (const auto& [cls, record] : by_class.items()) {
    // Thin classes are not reported as gaps: too few robots to ground an archetype are also too
    // few to ask for one.
    if (class_to_ids.count(cls) || record.at("thin").get<bool>()) continue;
    const Json& topology = record.at("topology");
    // The topology counts are stored largest first, so the first key is the dominant label.
    gaps.push_back({{"class", cls},
                    {"n_robots", record.at("n_robots")},
                    {"dominant_topology", topology.empty() ? Json(nullptr) : Json(topology.begin().key())}});
  }
  // Only these two lists are ranked by robots; the thin and mismatch lists stay in library order.
  stable_sort_by_count(grounded, "class_robots");
  stable_sort_by_count(gaps, "n_robots");
  Json class_to_archetypes = Json::object();
  for (const auto& [cls, ids] : class_to_ids) class_to_archetypes[cls] = ids;
  return Json{{"archetype_to_class", std::move(to_class)},
              {"class_to_archetypes", std::move(class_to_archetypes)},
              {"grounded", array_of(std::move(grounded))},
              {"thin_or_unsupported", array_of(std::move(thin))},
              {"dof_range_mismatches", array_of(std::move(mismatches))},
              {"data_classes_without_archetype", array_of(std::move(gaps))}};
}

Json build_schema_report(const fs::path& robots_path, const fs::path& joints_path, const schema::OptPath& library) {
  const std::vector<Json> robots = load_robots(robots_path);
  const JointsByRobot joints = load_joints_by_robot(joints_path);
  long long n_joint_rows = 0;
  // Summing the groups gives the number of rows in the joint table, including rows whose robot is
  // not in the robot table.
  for (const auto& [key, rows] : joints) n_joint_rows += static_cast<long long>(rows.size());
  Json by_class = mine_by_class(robots, joints);
  // Coverage reads by_class, so it must be computed before by_class is moved into the report.
  Json coverage = archetype_coverage(by_class, library);
  return Json{{"n_robots", static_cast<long long>(robots.size())},
              {"n_joint_rows", n_joint_rows},
              {"min_class_support", kMinClassSupport},
              {"by_class", std::move(by_class)},
              {"coverage", std::move(coverage)},
              {"source", robots_path.filename().string() + " + " + joints_path.filename().string()}};
}

// Prints texts bare, also inside arrays, where python_display would quote them: an array holding
// "arm" becomes [arm] and not ['arm']. Numbers, booleans, null and objects go to python_display.
std::string report_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::vector<std::string> items;
    for (const auto& v : value) items.push_back(report_text(v));
    return "[" + joined(items, ", ") + "]";
  }
  return python_display(value);
}

// Writes the sections in a fixed order from a report shaped like build_schema_report's. Names go
// into table cells unescaped, and a missing key throws from at().
std::string render_schema_md(const Json& report) {
  std::ostringstream md;
  const Json& by_class = report.at("by_class");
  const Json& cov = report.at("coverage");
  md << "# Data-grounded robot schema report\n\n";
  md << "- robots mined: **" << report_text(report.at("n_robots")) << "**  \xC2\xB7  joint rows: **"
     << report_text(report.at("n_joint_rows")) << "**\n";
  md << "- source: `" << report_text(report.at("source")) << "`  \xC2\xB7  min class support: "
     << report_text(report.at("min_class_support")) << "\n\n";
  md << "## Per-class measured DOF signature\n\n";
  md << "| class | robots | movable p10/50/90 | rev p50 | pris p50 | cont p50 | topology | thin |\n";
  md << "|---|---|---|---|---|---|---|---|\n";
  for (const auto& [cls, rec] : by_class.items()) {
    const Json& sig = rec.at("dof_signature");
    const Json& mov = sig.at("movable");
    std::vector<std::string> topology;
    for (const auto& [label, count] : rec.at("topology").items()) {
      // At most three labels are shown; as the counts are stored largest first, these are the most
      // frequent.
      if (topology.size() == 3) break;
      topology.push_back(label + ":" + report_text(count));
    }
    md << "| " << cls << " | " << report_text(rec.at("n_robots")) << " | " << report_text(mov.at("p10")) << "/"
       << report_text(mov.at("p50")) << "/" << report_text(mov.at("p90")) << " | "
       << report_text(sig.at("revolute").at("p50")) << " | " << report_text(sig.at("prismatic").at("p50")) << " | "
       << report_text(sig.at("continuous").at("p50")) << " | " << joined(topology, ", ") << " | "
       << (rec.at("thin").get<bool>() ? "yes" : "") << " |\n";
  }
  md << "\n## Coverage vs hand-curated archetypes\n\n";
  const Json& gaps = cov.at("data_classes_without_archetype");
  std::vector<std::string> gap_items;
  for (const auto& g : gaps) gap_items.push_back(report_text(g.at("class")) + " (" + report_text(g.at("n_robots")) + ")");
  // Each item contains at least its parentheses, so the joined text is empty only when there are
  // no gaps.
  const std::string gap_text = joined(gap_items, ", ");
  md << "**Data classes with no archetype (" << gaps.size() << "):** "
     << (gap_text.empty() ? "none \xE2\x80\x94 every data class has an archetype" : gap_text) << "\n\n";
  const Json& thin = cov.at("thin_or_unsupported");
  std::vector<std::string> thin_items;
  for (const auto& t : thin) thin_items.push_back(report_text(t.at("archetype")));
  const std::string thin_text = joined(thin_items, ", ");
  md << "**Thin/unsupported archetypes (" << thin.size() << "):** " << (thin_text.empty() ? "none" : thin_text)
     << "\n\n";
  const Json& mismatches = cov.at("dof_range_mismatches");
  md << "**DOF-range mismatches (" << mismatches.size()
     << ")** \xE2\x80\x94 archetype's hand-set movable range vs measured p10-p90:\n";
  if (mismatches.empty()) {
    md << "- none \xE2\x80\x94 every grounded archetype's range overlaps the data.\n";
  } else {
    // The leading line break ends the paragraph above, so that the table header starts a block of
    // its own.
    md << "\n| archetype | class | declared | measured p10-p90 |\n|---|---|---|---|\n";
    for (const auto& m : mismatches)
      md << "| " << report_text(m.at("archetype")) << " | " << report_text(m.at("mapped_class")) << " | "
         << report_text(m.at("declared_movable")) << " | " << report_text(m.at("measured_movable_p10_p90")) << " |\n";
  }
  md << "\n## Class -> archetypes (which fine classes share a coarse data bucket)\n\n";
  for (const auto& [cls, ids] : cov.at("class_to_archetypes").items()) {
    // A class that archetypes map to may have no robots in the data; it is then listed with 0.
    const auto rec = by_class.find(cls);
    std::vector<std::string> names;
    for (const auto& id : ids) names.push_back(report_text(id));
    md << "- **" << cls << "** (" << (rec == by_class.end() ? std::string("0") : report_text(rec->at("n_robots")))
       << " robots): " << joined(names, ", ") << "\n";
  }
  return md.str();
}

}  // namespace kinemora::corpus
