#pragma once
// Input triage: which ingest path an upload should take, decided from its
// suffix and geometry alone (no learned model), before any segmentation work.
//
//   "multi_solid"  STEP/IGES that the B-rep reader reads into one or more
//                  solids (n_components: their count); a file it cannot read
//                  (garbage, empty, missing) is "empty" with "could not load: "
//   "multi_shell"  a mesh of two or more disjoint connected components
//   "monolith"     a mesh that is one connected shell
//   "empty"        no usable geometry, an unsupported suffix, or a file that
//                  cannot be loaded
//
// A mesh is loaded as one combined mesh (every node's triangles placed in the
// world frame, vertices welded). Components are face-connected; a component
// with fewer faces than max(1, 0.001 x the largest component's faces) is a
// sliver and not counted. Triage reports through its result: a load failure
// is an "empty" result whose recommendation carries the reason. The accepted
// mesh suffixes are exactly those load_assembly reads (".3mf" included).
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ingest {

inline constexpr double kMinComponentFraction = 0.001;

struct TriageResult {
  std::string kind;
  int n_components = 0;
  bool watertight = false;                          // the whole loaded mesh
  std::array<double, 3> extents{0.0, 0.0, 0.0};     // box size, rounded to 4 decimals
  std::string recommendation;
  std::vector<std::string> notes;

  bool is_monolith() const { return kind == "monolith"; }
};

// Fields in order; "is_monolith" is not stored.
Json to_json(const TriageResult& result);

TriageResult triage_path(const std::filesystem::path& path);

// A mesh without faces is "empty" ("no usable geometry").
TriageResult triage_mesh(const geometry::TriMesh& mesh);

// The components counted by triage (slivers left out), split order; the
// whole mesh alone when the split leaves one component or none.
std::vector<geometry::TriMesh> component_meshes(const geometry::TriMesh& mesh);

struct TriageReport {
  std::vector<std::pair<std::string, int>> counts;             // by kind, first occurrence first
  std::vector<std::pair<std::string, TriageResult>> results;   // by path text; a repeat replaces in place
  int n() const { return static_cast<int>(results.size()); }
};

TriageReport triage_report(const std::vector<std::filesystem::path>& paths);

// {"counts": {...}, "n": ..., "results": {path: result}}.
Json to_json(const TriageReport& report);

}  // namespace kinemora::ingest
