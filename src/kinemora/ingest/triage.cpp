/*
 * Sorts input files by what has to happen before they can be used as separate parts: already
 * segmented solids, several shells, one shell, or nothing usable. triage_path picks a loader by
 * suffix and passes mesh files on to triage_mesh, which decides by the number of shells
 * component_meshes keeps. Load failures become results of kind "empty", so triage_report can go
 * through a whole list without one bad file stopping it. The to_json overloads turn single results
 * and reports into JSON.
 */
#include "kinemora/ingest/triage.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ingest {

namespace {

double round4(double x) { return round_half_even(x, 4); }

// The reason travels in `recommendation`; the other fields keep their defaults.
TriageResult empty_result(std::string recommendation) {
  TriageResult r;
  r.kind = "empty";
  r.recommendation = std::move(recommendation);
  return r;
}

}  // namespace

Json to_json(const TriageResult& r) {
  Json j = Json::object();
  j["kind"] = r.kind;
  j["n_components"] = r.n_components;
  j["watertight"] = r.watertight;
  j["extents"] = Json::array({r.extents[0], r.extents[1], r.extents[2]});
  j["recommendation"] = r.recommendation;
  j["notes"] = r.notes;
  return j;
}

// Returns at least one mesh. Shells with few faces compared with the largest are dropped, so a
// body with a tiny stray fragment can count as one component.
std::vector<geometry::TriMesh> component_meshes(const geometry::TriMesh& mesh) {
  std::vector<geometry::TriMesh> comps;
  for (auto& c : geometry::split_components(mesh))
    if (c.num_faces() > 0) comps.push_back(std::move(c));
  // A lone shell needs no comparison, and with no shell at all the whole mesh stands in for it.
  if (comps.size() == 1) return comps;
  if (comps.empty()) return {mesh};
  std::int64_t biggest = 0;
  for (const auto& c : comps) biggest = std::max(biggest, c.num_faces());
  // The threshold is relative to the largest shell but not below one face.
  const double threshold = std::max(1.0, static_cast<double>(biggest) * kMinComponentFraction);
  std::vector<geometry::TriMesh> kept;
  for (const auto& c : comps)
    if (static_cast<double>(c.num_faces()) >= threshold) kept.push_back(c);
  // Falls back to the unfiltered shells rather than returning nothing.
  return kept.empty() ? comps : kept;
}

// Empty meshes are turned away first, so the extents and the watertight test see only meshes with
// faces. Both describe the whole mesh, including shells left out of the count.
TriageResult triage_mesh(const geometry::TriMesh& mesh) {
  if (mesh.num_faces() == 0) return empty_result("no usable geometry");
  const auto n = static_cast<int>(component_meshes(mesh).size());
  const auto e = geometry::extents(mesh);
  TriageResult r;
  r.extents = {round4(e.x()), round4(e.y()), round4(e.z())};
  r.watertight = geometry::is_watertight(mesh);
  if (n >= 2) {
    r.kind = "multi_shell";
    r.n_components = n;
    r.recommendation = "split by connected component (ingest.segment.split_connected_components)";
    r.notes = {std::to_string(n) + " disjoint shells"};
    return r;
  }
  r.kind = "monolith";
  r.n_components = 1;
  r.recommendation =
      "propose cuts for human confirm (ingest.cut_proposals) or capture two poses (ingest.multipose)";
  r.notes = {"single connected shell"};
  if (!r.watertight) r.notes.push_back("not watertight (normalize.repair before inertia)");
  return r;
}

TriageResult triage_path(const std::filesystem::path& path) {
  const std::string suffix = lower_suffix(path);
  if (CAD_SUFFIXES.count(suffix)) {
    // Read before classifying: a suffix alone says nothing of a garbage,
    // empty or missing file.
    std::size_t solids = 0;
    try {
      // Only the number of solids is used. This branch does not measure, so `watertight` and
      // `extents` keep their defaults.
      solids = load_step_assembly(path).size();
    } catch (const std::exception& e) {
      return empty_result(std::string("could not load: ") + e.what());
    }
    if (solids == 0) return empty_result("could not load: no solids");
    TriageResult r;
    r.n_components = static_cast<int>(solids);
    r.kind = "multi_solid";
    r.recommendation = "ingest STEP solids directly (ingest.step) \u2014 already segmented";
    r.notes = {"B-Rep solids segmented by OCCT"};
    return r;
  }
  // Checked before reading, so an unsupported file is not opened.
  if (!SUPPORTED_SUFFIXES.count(suffix)) return empty_result("unsupported extension " + suffix);
  geometry::TriMesh mesh;
  try {
    mesh = read_combined_mesh(path);
  } catch (const std::exception& e) {
    return empty_result(std::string("could not load: ") + e.what());
  }
  return triage_mesh(mesh);
}

// Results and counts keep the order in which each path or kind first appears. A path listed again
// replaces its earlier result in place, while `counts` rises once per listed path.
TriageReport triage_report(const std::vector<std::filesystem::path>& paths) {
  TriageReport report;
  for (const auto& path : paths) {
    TriageResult r = triage_path(path);
    // Copied because `r` is moved into the results before the kind is counted.
    const std::string kind = r.kind;
    const std::string key = path.string();
    auto it = std::find_if(report.results.begin(), report.results.end(),
                           [&](const auto& e) { return e.first == key; });
    if (it != report.results.end()) it->second = std::move(r);
    else report.results.emplace_back(key, std::move(r));
    auto c = std::find_if(report.counts.begin(), report.counts.end(),
                          [&](const auto& e) { return e.first == kind; });
    if (c != report.counts.end()) ++c->second;
    else report.counts.emplace_back(kind, 1);
  }
  return report;
}

Json to_json(const TriageReport& report) {
  Json counts = Json::object();
  for (const auto& [kind, n] : report.counts) counts[kind] = n;
  Json results = Json::object();
  for (const auto& [path, r] : report.results) results[path] = to_json(r);
  Json j = Json::object();
  j["counts"] = std::move(counts);
  j["n"] = report.n();
  j["results"] = std::move(results);
  return j;
}

}  // namespace kinemora::ingest
