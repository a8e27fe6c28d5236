/*
 * Traces each joint's source tag back to the producer that decided it and sums this up in a
 * manifest. build_manifest classifies the tags through one fixed table, and to_dict, manifest_text
 * and write_manifest turn the result into JSON, text and a file in turn. The table and its search
 * order are built once and then only read, so the Producer references handed out stay valid until
 * the program ends.
 */
#include "kinemora/pipeline/provenance.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"
#include "kinemora/version.hpp"

namespace kinemora::pipeline {
namespace {

// The table's prefixes, longest first; equal lengths keep table order.
const std::vector<std::size_t>& longest_first() {
  // Sorts indices and not entries, so the table keeps its own order. Without the length order
  // "ml:" could take a tag meant for "ml:gnn": "ml:gnn-x" must give ml-gnn, while "ml:x" falls
  // through to ml-tier1.
  static const std::vector<std::size_t> order = [] {
    const auto& table = producer_table();
    std::vector<std::size_t> idx(table.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return table[a].first.size() > table[b].first.size(); });
    return idx;
  }();
  return order;
}

}  // namespace

// Two entries are tied to code below. "default" has to stay last, because classify_source returns
// the last entry as its fallback, and the license text "hosted-api" is what build_manifest
// compares to choose the hosted note.
const std::vector<std::pair<std::string, Producer>>& producer_table() {
  static const std::vector<std::pair<std::string, Producer>> table = {
      {"onshape:", {"onshape-mate", "Explicit Onshape assembly mate (no inference)", false, "MIT-client"}},
      {"step:", {"step-ap242", "Native STEP/AP242 kinematic mate or fastener", false, "proprietary"}},
      {"human:", {"human-review", "Human correction / measured motion (review or gizmo)", false, "proprietary"}},
      {"multipose:", {"multipose-solver", "Kabsch+screw solve from 2/N poses (measured)", false, "proprietary"}},
      {"library:",
       {"standard-part-library", "Catalog datasheet match (servo/bearing/fastener/gear)", false, "proprietary"}},
      {"brep:",
       {"brep-geometry", "Deterministic B-Rep axis/fit analysis (OCCT cylinders/planes)", false, "proprietary"}},
      {"fastener:", {"fastener-rule", "Deterministic fastener/screw demotion", false, "proprietary"}},
      {"servo:", {"servo-rule", "Deterministic servo-case/output rule", false, "proprietary"}},
      {"geometric:", {"mesh-heuristic", "Deterministic mesh contact/symmetry heuristic", false, "proprietary"}},
      {"sim:", {"sim-screen", "MuJoCo physics-screen demotion", false, "proprietary"}},
      {"gripper:", {"gripper-rule", "Deterministic gripper-mimic coupling", false, "proprietary"}},
      {"gear:", {"gear-rule", "Deterministic meshing-gear mimic coupling", false, "proprietary"}},
      // The vision second opinion: a hosted model that saw pictures of the assembly.
      {"vlm:", {"vlm-hosted", "Hosted vision-model second opinion (opt-in; images sent to the provider)", true,
                "hosted-api"}},
      {"ml:gnn", {"ml-gnn", "Assembly GNN (own/clean corpus, opt-in)", true, "proprietary"}},
      {"ml:pointnet", {"ml-pointnet", "PointNet shape encoder (own/clean corpus, opt-in)", true, "proprietary"}},
      {"ml:", {"ml-tier1", "Tier-1 tabular classifier (own/clean corpus, opt-in)", true, "proprietary"}},
      {"default", {"default", "Conservative fixed default (no signal)", false, "proprietary"}},
  };
  return table;
}

const Producer& classify_source(const std::optional<std::string>& source) {
  const auto& table = producer_table();
  std::string tag;
  if (source) {
    // Unicode white space can be stripped only from valid UTF-8; a tag that does not decode loses
    // just its ASCII white space and is still matched.
    if (auto decoded = decode_utf8(*source)) {
      tag = encode_utf8(strip_unicode(*decoded));
    } else {
      tag = strip_ascii_whitespace(*source);
    }
  }
  for (std::size_t i : longest_first()) {
    const std::string& key = table[i].first;
    if (key == "default") continue;
    // compare clamps the range to the tag's length, so a tag shorter than the key simply does not
    // match. An empty tag therefore reaches the fallback.
    if (tag.compare(0, key.size(), key) == 0) return table[i].second;
  }
  return table.back().second;
}

std::string utc_timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent calls share no buffer. The result is UTC, which is
  // why the offset in the format can be a literal.
  gmtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// Sources "step:a", "ml:x", "step:b" give engine counts of step-ap242 2 and ml-tier1 1, with
// used_ml true and kMlNote as the note.
ProvenanceManifest build_manifest(const std::string& robot_name, const std::vector<JointPrediction>& joints) {
  ProvenanceManifest m;
  m.robot_name = robot_name;
  m.kinemora_version = version();
  bool hosted = false;
  for (const auto& j : joints) {
    const Producer& p = classify_source(j.source);
    if (p.ml) m.used_ml = true;
    if (p.license == "hosted-api") hosted = true;
    // The counter is created at 0 first, because get<int>() on the null value of a new key would
    // throw.
    if (!m.engine_counts.contains(p.engine)) m.engine_counts[p.engine] = 0;
    m.engine_counts[p.engine] = m.engine_counts[p.engine].get<int>() + 1;
    Json row = Json::object();
    row["parent"] = j.parent;
    row["child"] = j.child;
    row["kind"] = std::string(to_string(j.kind));
    row["source"] = j.source;
    row["engine"] = p.engine;
    row["ml"] = p.ml;
    row["confidence"] = round_half_even(j.confidence, 4);
    m.joints.push_back(std::move(row));
  }
  // Hosted is tested first: the hosted producer also sets used_ml, so the other order would pick
  // kMlNote for it.
  m.notes.push_back(hosted ? kHostedNote : m.used_ml ? kMlNote : kNoMlNote);
  m.generated_utc = utc_timestamp();
  return m;
}

Json ProvenanceManifest::to_dict() const {
  Json out = Json::object();
  out["schema"] = kProvenanceSchema;
  out["robot_name"] = robot_name;
  out["kinemora_version"] = kinemora_version;
  out["generated_utc"] = generated_utc;
  out["used_ml"] = used_ml;
  out["engine_counts"] = engine_counts;
  out["joints"] = Json(joints);
  out["notes"] = Json(notes);
  // These two keys are left out entirely when unset, not written as null.
  if (rotation) out["rotation"] = *rotation;
  if (transform) out["transform"] = *transform;
  // With no joints the key still appears, as an empty array.
  if (joints.empty()) out["joints"] = Json::array();
  return out;
}

std::string manifest_text(const ProvenanceManifest& manifest) {
  return dump_json(manifest.to_dict(), JsonStyle::Indent2, /*ensure_ascii=*/true);
}

// Writes exactly what manifest_text returns, so a caller can compare or embed the same text
// without reading the file.
std::filesystem::path write_manifest(const ProvenanceManifest& manifest, const std::filesystem::path& path) {
  write_text_atomic(path, manifest_text(manifest));
  return path;
}

}  // namespace kinemora::pipeline
