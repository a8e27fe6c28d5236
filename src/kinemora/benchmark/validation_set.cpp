/*
 * Turns a JSON manifest into scorecard cases. load_validation_cases() drives the work:
 * read_validation_manifest() filters the entries and picks the root, each input is then resolved
 * and loaded, and case_from_entry() joins the loaded parts with the entry's labels. Shape errors
 * in the manifest leave as exceptions and end the whole load, while an unusable input costs only
 * its own entry. No state is kept between calls.
 */
#include "kinemora/benchmark/validation_set.hpp"

#include <stdexcept>
#include <system_error>

#include "kinemora/ingest/loader.hpp"

namespace kinemora::benchmark {
namespace {

namespace fs = std::filesystem;

// The text under `key`, or an error naming the entry when it is missing or
// not text.
std::string required_text(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(where + ": missing key '" + key + "'");
  if (!it->is_string()) throw std::runtime_error(where + ": '" + key + "' must be text");
  return it->get<std::string>();
}

// Only a missing key gives the fallback. A key that is present with another type, null included,
// is an error, so a mistyped field is not hidden behind the default.
std::string optional_text(const Json& object, const char* key, const std::string& fallback, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_string()) throw std::runtime_error(where + ": '" + key + "' must be text");
  return it->get<std::string>();
}

// A missing or non-text name gives empty quotes instead of an error, so the label can also be used
// in the message that complains about the name.
std::string entry_label(const Json& entry) {
  const auto it = entry.find("name");
  return "validation entry '" + (it != entry.end() && it->is_string() ? it->get<std::string>() : std::string()) + "'";
}

GroundTruthJoint joint_from(const Json& j, const std::string& where) {
  if (!j.is_object()) throw std::runtime_error(where + ": every joint must be an object");
  GroundTruthJoint gt;
  gt.parent = required_text(j, "parent", where);
  gt.child = required_text(j, "child", where);
  gt.joint_type = required_text(j, "type", where);
  const auto axis = j.find("axis");
  // An empty value (null, [], false, 0, "") means no axis; the numbers of a
  // given axis are kept as written.
  if (axis != j.end() && json_truthy(*axis)) {
    // size() is tested before the elements are read, so short-circuiting keeps [0] to [2] inside
    // the array. [0, 0, 1] passes, [0, 1] throws.
    if (!axis->is_array() || axis->size() != 3 || !(*axis)[0].is_number() || !(*axis)[1].is_number() ||
        !(*axis)[2].is_number())
      throw std::runtime_error(where + ": the axis of joint " + gt.parent + "->" + gt.child +
                               " must be three numbers");
    gt.world_axis = Eigen::Vector3d((*axis)[0].get<double>(), (*axis)[1].get<double>(), (*axis)[2].get<double>());
  }
  return gt;
}

}  // namespace

ValidationManifest read_validation_manifest(const fs::path& manifest_path) {
  const Json doc = read_json_file(manifest_path);
  if (!doc.is_object()) throw std::runtime_error(manifest_path.string() + ": the manifest must be a JSON object");
  ValidationManifest manifest;
  const fs::path cwd = fs::current_path();
  if (const auto robots = doc.find("robots"); robots != doc.end()) {
    if (!robots->is_array()) throw std::runtime_error(manifest_path.string() + ": 'robots' must be a list");
    for (const Json& entry : *robots) {
      if (!entry.is_object()) throw std::runtime_error(manifest_path.string() + ": every robot entry must be an object");
      // Read ahead of both skip rules, so a name that is not text throws even in a disabled entry.
      const std::string name = optional_text(entry, "name", "", manifest_path.string());
      if (name.starts_with("_")) continue;
      if (const auto off = entry.find("_disabled"); off != entry.end() && json_truthy(*off)) continue;
      manifest.entries.push_back(entry);
    }
  }
  std::error_code ec;
  // absolute() comes before parent_path() because a bare file name has an empty parent.
  // canonical() needs an existing path, which holds since the manifest was read above.
  manifest.root = fs::exists(cwd / "tests", ec) ? cwd : fs::canonical(fs::absolute(manifest_path).parent_path());
  return manifest;
}

fs::path resolve_validation_input(const fs::path& root, const std::string& rel) {
  const fs::path p(rel);
  if (p.is_absolute()) return p;
  std::error_code ec;
  if (fs::exists(root / p, ec)) return root / p;
  return fs::current_path() / p;
}

std::vector<ScorecardCase> load_validation_cases(const fs::path& manifest_path) {
  const ValidationManifest manifest = read_validation_manifest(manifest_path);
  std::vector<ScorecardCase> cases;
  for (const Json& entry : manifest.entries) {
    // Entries meant for count mode alone leave here, before "input" is required of them.
    if (!entry.contains("joints")) continue;
    const fs::path input = resolve_validation_input(manifest.root, required_text(entry, "input", entry_label(entry)));
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) continue;
    std::vector<AssemblyPart> parts;
    try {
      parts = ingest::load_assembly(input);
    } catch (const std::exception&) {
      continue;  // an input that does not load is passed over, like a missing one
    }
    // This call stands outside the try, so a badly shaped entry throws to the caller and is not
    // mistaken for an input that does not load.
    cases.push_back(case_from_entry(entry, std::move(parts)));
  }
  return cases;
}

ScorecardCase case_from_entry(const Json& entry, std::vector<AssemblyPart> parts) {
  const std::string where = entry_label(entry);
  ScorecardCase c;
  c.parts = std::move(parts);
  const auto joints = entry.find("joints");
  if (joints == entry.end()) throw std::runtime_error(where + ": missing key 'joints'");
  if (!joints->is_array()) throw std::runtime_error(where + ": 'joints' must be a list");
  // Joints are read before the name is required, so a bad joint in an unnamed entry is the error
  // reported.
  for (const Json& j : *joints) c.gt_joints.push_back(joint_from(j, where));
  c.name = required_text(entry, "name", where);
  c.input_type = optional_text(entry, "input_type", "mesh", where);
  c.license_spdx = optional_text(entry, "license", "", where);
  return c;
}

}  // namespace kinemora::benchmark
