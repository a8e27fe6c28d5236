/*
 * Passes the catalog's robot records through filters, joint extraction and classification, and
 * writes table rows for those that remain. build_catalog_tables drives the pass: the joints of a
 * record supply the type counts and name tokens for the classifier, and the resulting class is
 * repeated in the robot's row and in its joint rows. tokenize_names and clean_limit prepare the
 * values for those rows. The report and the two pending files are the state carried from one
 * record to the next, and the files are committed only after the loop.
 */
#include "kinemora/corpus/catalog_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>

#include "kinemora/corpus/joint_formats.hpp"
#include "kinemora/corpus/pending_file.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/schema/classify.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// A record's text field; `fallback` when it is missing or not a text.
std::string text_field(const Json& record, const char* key, const std::string& fallback) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool kept_type(const std::string& type) {
  return std::find(kKeepTypes.begin(), kKeepTypes.end(), type) != kKeepTypes.end();
}

// The final path component without its last extension.
std::string robot_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  // A leading dot belongs to the name, so ".urdf" stays whole, while "arm.urdf.xacro" becomes
  // "arm.urdf".
  return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

// The set both sorts and removes repeats, so the result does not depend on the order in which
// tokens were met: {"b", "a"} with {"a"} gives ["a", "b"].
Json sorted_distinct(const std::vector<std::string>& a, const std::vector<std::string>& b = {}) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  Json out = Json::array();
  for (const std::string& t : all) out.push_back(t);
  return out;
}

// Indexing creates a null slot for a new key, and null is read as zero, so the first call for a
// key stores 1.
void count(Json& tally, const std::string& key) {
  Json& slot = tally[key];
  slot = slot.is_null() ? std::int64_t{1} : slot.get<std::int64_t>() + 1;
}

}  // namespace

std::vector<std::string> tokenize_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::vector<std::string> tokens = names::tokenize(name);
    out.insert(out.end(), std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
  }
  return out;
}

Json clean_limit(const Json& limit) {
  if (!limit.is_object()) return nullptr;
  Json out = Json::object();
  for (const char* key : {"lower", "upper", "effort", "velocity"}) {
    const auto it = limit.find(key);
    if (it == limit.end() || !it->is_number() || it->is_boolean()) continue;
    const double v = it->get<double>();
    // The comparison is strict on the magnitude: 1e6 and -1e6 are dropped, -999999 is kept. A
    // limit that holds only dropped values therefore ends as null, which callers tell from a real
    // one with is_object.
    if (std::isfinite(v) && std::fabs(v) < kLimitSentinel) out[key] = v;
  }
  return out.empty() ? Json(nullptr) : out;
}

Json build_catalog_tables(const fs::path& catalog_path, const fs::path& out_dir, bool permissive_only) {
  const Json catalog = read_json_file(catalog_path);
  if (!catalog.is_array()) throw std::runtime_error(catalog_path.string() + ": the catalog is not a JSON array");
  make_directories(out_dir);
  PendingFile joints_file(out_dir / "joints.jsonl");
  PendingFile robots_file(out_dir / "robots.jsonl");

  Json report = Json::object();
  // bump reads the old value as an integer, so a counter has to be seeded here before it is used.
  // Seeding also keeps counters that stay at zero in the report.
  for (const char* key : {"robots", "joints", "skipped_dupes", "skipped_nonpermissive", "parse_empty"})
    report[key] = std::int64_t{0};
  for (const char* key : {"by_format", "by_license", "by_class", "by_joint_type"}) report[key] = Json::object();
  for (const char* key : {"limits_present", "effort_present", "velocity_present"}) report[key] = std::int64_t{0};
  const auto bump = [&](const char* key) { report[key] = report[key].get<std::int64_t>() + 1; };

  for (const Json& record : catalog) {
    if (!record.is_object()) throw std::runtime_error(catalog_path.string() + ": a catalog record is not an object");
    const auto kind = record.find("kind");
    if (kind == record.end() || *kind != "robot") continue;
    const auto dup = record.find("duplicate_of");
    // Duplicates are sorted out before the licence is looked at, so a duplicate with a
    // non-permissive licence adds to skipped_dupes only.
    if (dup != record.end() && json_truthy(*dup)) {
      bump("skipped_dupes");
      continue;
    }
    std::string license_class = text_field(record, "license_class", "unknown");
    // An empty text is treated like a missing one, so by_license has no blank key.
    if (license_class.empty()) license_class = "unknown";
    if (permissive_only && license_class != "permissive") {
      bump("skipped_nonpermissive");
      continue;
    }
    const std::string fmt = text_field(record, "fmt", "");
    const std::string path = text_field(record, "path", "");
    const auto xacro = record.find("needs_xacro_expansion");
    // These records are left without touching a counter, so robots plus the skip counters can be
    // smaller than the number of robot records in the catalog.
    if (xacro != record.end() && json_truthy(*xacro)) continue;

    std::vector<Json> joints;
    for (const ExtractedJoint& j : extract_joints(path, fmt))
      if (kept_type(j.type)) joints.push_back(to_json(j));
    // Covers both a file that gave no joints and one whose joints all had types that are not kept.
    if (joints.empty()) {
      bump("parse_empty");
      continue;
    }

    const std::string robot_name = robot_name_of(path);
    const std::string repo = text_field(record, "repo", "");
    std::vector<std::string> link_tokens;
    // Child and joint names are used but not parent names, so a root link that is no joint's child
    // adds no tokens.
    for (const Json& j : joints) {
      std::vector<std::string> t = tokenize_names({j.at("child").get<std::string>(), j.at("joint").get<std::string>()});
      link_tokens.insert(link_tokens.end(), t.begin(), t.end());
    }
    const std::vector<std::string> name_tokens = tokenize_names({robot_name, repo});

    Json type_hist = Json::object();
    for (const Json& j : joints) count(type_hist, j.at("type").get<std::string>());
    // Looks the type up with find because indexing would insert an empty entry for an absent type
    // into type_hist, which is later written into the robot's row.
    const auto of_type = [&](const char* t) {
      const auto it = type_hist.find(t);
      return it == type_hist.end() ? std::int64_t{0} : it->get<std::int64_t>();
    };
    Json dof = Json::object();
    // Six revolute, one prismatic and two fixed joints give a movable count of 7; fixed, planar,
    // floating, spherical and screw joints do not enter it.
    dof["movable"] = of_type("revolute") + of_type("continuous") + of_type("prismatic");
    dof["revolute"] = of_type("revolute");
    dof["prismatic"] = of_type("prismatic");
    dof["continuous"] = of_type("continuous");
    schema::DofSignature signature;
    for (const auto& [key, value] : dof.items()) signature[key] = static_cast<int>(value.get<std::int64_t>());

    // The robot and repository names are tried alone first. Link and joint tokens join in only
    // when that gives "other" or a confidence below 0.6, and the second answer then stands even if
    // its confidence is lower. A first answer of exactly 0.6 is kept.
    schema::RobotClass cls = schema::classify_robot(name_tokens, {}, signature);
    if (cls.name == "other" || cls.confidence < 0.6) {
      std::vector<std::string> all = name_tokens;
      all.insert(all.end(), link_tokens.begin(), link_tokens.end());
      cls = schema::classify_robot(all, {}, signature);
    }

    bump("robots");
    count(report["by_format"], fmt);
    count(report["by_license"], license_class);
    count(report["by_class"], cls.name);

    Json robot = Json::object();
    robot["robot"] = robot_name;
    robot["repo"] = repo;
    const auto source = record.find("source");
    robot["source"] = source == record.end() ? Json(nullptr) : *source;
    robot["path"] = path;
    robot["fmt"] = fmt;
    robot["license_class"] = license_class;
    robot["robot_class"] = cls.name;
    robot["class_confidence"] = cls.confidence;
    robot["n_joints"] = static_cast<std::int64_t>(joints.size());
    robot["dof"] = dof;
    robot["joint_type_hist"] = type_hist;
    robot["tokens"] = sorted_distinct(name_tokens, link_tokens);
    robots_file.line(python_json(robot));

    for (const Json& j : joints) {
      const Json limit = clean_limit(j.at("limit"));
      count(report["by_joint_type"], j.at("type").get<std::string>());
      if (limit.is_object()) {
        // Counts the joint once even when both bounds survive. The limit has been cleaned by now,
        // so a joint whose only effort is 1e9 does not raise effort_present.
        if (limit.contains("lower") || limit.contains("upper")) bump("limits_present");
        if (limit.contains("effort")) bump("effort_present");
        if (limit.contains("velocity")) bump("velocity_present");
      }
      Json row = Json::object();
      row["robot"] = robot_name;
      row["repo"] = repo;
      row["fmt"] = fmt;
      row["license_class"] = license_class;
      row["robot_class"] = cls.name;
      for (const char* key : {"type", "parent", "child", "joint", "axis", "axis_canonical"}) row[key] = j.at(key);
      row["limit"] = limit;
      row["mimic"] = j.at("mimic");
      // These tokens describe this joint alone, whereas the robot's row merges the tokens of its
      // name, repository and kept joints.
      row["tokens"] =
          sorted_distinct(tokenize_names({j.at("child").get<std::string>(), j.at("joint").get<std::string>()}));
      joints_file.line(python_json(row));
    }
    report["joints"] = report["joints"].get<std::int64_t>() + static_cast<std::int64_t>(joints.size());
  }
  joints_file.commit();
  robots_file.commit();
  write_text_atomic(out_dir / "build_report.json", python_json(report, 2));
  return report;
}

}  // namespace kinemora::corpus
