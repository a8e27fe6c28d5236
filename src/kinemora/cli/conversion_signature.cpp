/*
 * Condenses a conversion result into a JSON record and lists how two such records differ.
 * convert_signature runs the conversion with signature_options and passes the result to signature,
 * which counts kinds and builds sorted edge texts. signature_drift reads a recorded and a fresh
 * record through read_key, so an absent key never throws, compares scalars and the histogram by
 * value, and then compares the edges as sets. The functions share no state, and their errors go to
 * the caller.
 */
#include "kinemora/cli/conversion_signature.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "kinemora/cli/report.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/convert.hpp"

namespace kinemora::cli {
namespace {

// A recorded value as a literal: None, True/False, integers, reals in
// shortest form, texts in single quotes, lists and maps in brackets.
std::string literal(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  if (v.is_string()) return single_quoted(v.get<std::string>());
  std::string out = v.is_array() ? "[" : "{";
  bool first = true;
  if (v.is_array()) {
    // The comma operator runs the append first and clears the flag after it, so the separator is
    // chosen with the old value: [1, 2] is built as "1", then ", 2".
    for (const Json& item : v) out += (first ? "" : ", ") + literal(item), first = false;
    return out + "]";
  }
  for (auto it = v.begin(); it != v.end(); ++it)
    out += (first ? "" : ", ") + single_quoted(it.key()) + ": " + literal(it.value()), first = false;
  return out + "}";
}

// Missing and null read alike; histograms compare as maps, whatever their
// entry order.
bool same_value(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    const auto as_map = [](const Json& o) {
      std::map<std::string, Json> m;
      for (auto it = o.begin(); it != o.end(); ++it) m.emplace(it.key(), it.value());
      return m;
    };
    return as_map(a) == as_map(b);
  }
  return a == b;
}

// Copies the value out. A record that is not an object, or has no such key, yields null, so an
// older record without the key can still be compared.
Json read_key(const Json& signature, const char* key) {
  if (!signature.is_object()) return nullptr;
  const auto it = signature.find(key);
  return it == signature.end() ? Json(nullptr) : *it;
}

// A null or missing topology gives an empty set, which makes each edge of the other side show up
// as new or lost. Repeated edges collapse here, so losing one of two equal edges shows only in the
// counts.
std::set<std::string> edge_set(const Json& signature) {
  const Json topology = read_key(signature, "topology");
  std::set<std::string> edges;
  if (topology.is_null()) return edges;
  if (!topology.is_array()) throw std::runtime_error("a signature's 'topology' must be a list of edge texts");
  for (const Json& e : topology) {
    if (!e.is_string()) throw std::runtime_error("a signature's 'topology' must be a list of edge texts");
    edges.insert(e.get<std::string>());
  }
  return edges;
}

}  // namespace

bool signature_counts_movable(JointKind kind) { return kind != JointKind::FIXED; }

pipeline::PipelineOptions signature_options() {
  pipeline::PipelineOptions o;
  o.collision.collision = false;
  o.output.write_zip = false;
  o.record.log_dataset = false;
  o.record.write_review = false;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.input.max_file_mb = 1024.0;
  return o;
}

Json signature(const pipeline::ConversionResult& result) {
  // An ordered map, so the histogram is filled in ascending order of kind text whatever the order
  // of the joints.
  std::map<std::string, long long> kinds;
  long long movable = 0;
  std::vector<std::string> topology;
  for (const JointPrediction& j : result.joints) {
    const std::string kind(to_string(j.kind));
    ++kinds[kind];
    if (signature_counts_movable(j.kind)) ++movable;
    // A fixed joint from base to arm gives "base->arm:fixed". A joint that changes only its kind
    // therefore drifts as one new and one lost edge.
    topology.push_back(j.parent + "->" + j.child + ":" + kind);
  }
  // Sorting removes the conversion's joint order from the record.
  std::sort(topology.begin(), topology.end());
  Json histogram = Json::object();
  for (const auto& [kind, n] : kinds) histogram[kind] = n;
  Json sig = Json::object();
  sig["num_links"] = result.num_links;
  sig["num_joints"] = result.num_joints;
  sig["num_movable"] = movable;
  sig["kinds"] = std::move(histogram);
  // Loop joints enter as a count alone; a loop that moves to other links while the count stays the
  // same causes no drift.
  sig["num_loops"] = result.loop_joints.size();
  sig["validation_clean"] = result.validation_warnings.empty();
  sig["topology"] = topology;
  return sig;
}

Json convert_signature(const std::filesystem::path& path, const std::filesystem::path& work_dir) {
  return signature(pipeline::convert(path, work_dir, signature_options()));
}

std::vector<std::string> signature_drift(const Json& golden, const Json& current) {
  std::vector<std::string> lines;
  for (const char* key : {"num_links", "num_joints", "num_movable", "num_loops", "validation_clean", "kinds"}) {
    // An absent key and a recorded null both arrive here as null and compare equal.
    const Json g = read_key(golden, key), c = read_key(current, key);
    if (!same_value(g, c)) lines.push_back(std::string("  ") + key + ": golden=" + literal(g) + " -> now=" + literal(c));
  }
  const std::set<std::string> was = edge_set(golden), now = edge_set(current);
  for (const std::string& e : now)
    if (!was.contains(e)) lines.push_back("  + new edge: " + e);
  for (const std::string& e : was)
    if (!now.contains(e)) lines.push_back("  - lost edge: " + e);
  return lines;
}

}  // namespace kinemora::cli
