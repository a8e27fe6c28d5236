// Monolith segmentation on real robots: each robot's link meshes are fused
// into one shell as the segmentation training set fuses bodies
// (trainsets::fuse), the shell is cut into the fragments inference uses, and
// the fragments are joined into parts by the deterministic segmenter and by
// the segmentation network. A measurement, not a gate.
//
// Usage: kinemora_bench_segments [--robots DIR] [--models DIR] [ROBOT...]
// DIR holds one folder per robot with "assembly.obj.xz" and "joints.json"
// (benchmark/assembly_sample.hpp); default $KINEMORA_ROBOTS_DIR, else
// ../shared/robots beside the repository. --models is the folder of
// "segment_gnn.pt" (default: the repository's data/models).
//
// Per robot: the true link count (links with geometry), the shell's faces
// and how it was made (exact union, or the voxel surface and why the union
// was refused), the fragment count, and for each segmenter its part count
// and the adjusted Rand index of its fragment grouping against the true
// owner of every fragment (the link nearest to most of its surface points,
// trainsets::label_fragment). A segmenter that keeps the shell whole counts
// one part. Robots are measured in folder-name order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/collision/fragments.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/ingest/segment.hpp"
#include "kinemora/ml/segment_trainer.hpp"
#include "kinemora/pipeline/learned_segmentation.hpp"
#include "kinemora/trainsets/segment_graphs.hpp"
#include "robot_folders.hpp"

#ifndef KINEMORA_SOURCE_DIR
#define KINEMORA_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using kinemora::geometry::TriMesh;

// The part of each fragment: the first part holding every vertex of it
// (parts are concatenations of whole fragments); -1 when none does.
std::vector<std::int64_t> part_of_fragments(const std::vector<TriMesh>& frags, const std::vector<TriMesh>& parts) {
  using Key = std::tuple<double, double, double>;
  std::vector<std::set<Key>> sets;
  for (const TriMesh& p : parts) {
    std::set<Key> s;
    for (Eigen::Index v = 0; v < p.vertices.rows(); ++v) s.emplace(p.vertices(v, 0), p.vertices(v, 1), p.vertices(v, 2));
    sets.push_back(std::move(s));
  }
  std::vector<std::int64_t> out;
  for (const TriMesh& f : frags) {
    std::int64_t found = -1;
    for (std::size_t b = 0; b < sets.size() && found < 0; ++b) {
      bool all = true;
      for (Eigen::Index v = 0; v < f.vertices.rows() && all; ++v)
        all = sets[b].count({f.vertices(v, 0), f.vertices(v, 1), f.vertices(v, 2)}) > 0;
      if (all) found = static_cast<std::int64_t>(b);
    }
    out.push_back(found);
  }
  return out;
}

struct Grouping {
  std::size_t parts = 1;
  double ari = 0.0;
  bool ran = false;
};

Grouping score(const std::vector<TriMesh>& frags, const std::vector<TriMesh>& parts,
               const std::vector<std::int64_t>& truth) {
  Grouping g;
  g.ran = true;
  std::vector<std::int64_t> predicted(frags.size(), 0);
  if (parts.size() >= 2) {
    g.parts = parts.size();
    predicted = part_of_fragments(frags, parts);
  }
  g.ari = kinemora::ml::adjusted_rand_index(truth, predicted);
  return g;
}

std::string cell(const Grouping& g) {
  if (!g.ran) return "      n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3zu %5.3f", g.parts, g.ari);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path robots, models = fs::path(KINEMORA_SOURCE_DIR) / "data" / "models";
  std::vector<std::string> only;
  const std::string usage = std::string("usage: ") + argv[0] + " [--robots DIR] [--models DIR] [ROBOT...]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--robots" || a == "--models") && i + 1 < argc) {
      (a == "--robots" ? robots : models) = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << usage << argv[0] << ": error: unrecognized argument: " << a << "\n";
      return 2;
    } else {
      only.push_back(a);
    }
  }
  const auto root = kinemora::bench::robots_root(robots, argv[0], KINEMORA_SOURCE_DIR);
  if (!root) return 2;
  const std::vector<fs::path> folders = kinemora::bench::robot_folders(*root, {"assembly.obj.xz"}, only);

  const kinemora::pipeline::LearnedSegmentNetwork network;
  const std::optional<std::string> model_dir = models.string();
  const bool learned = network.available(model_dir);
  if (!learned) std::cout << "segmentation network: " << network.unavailable_reason(model_dir) << "\n";
  const double threshold = kinemora::ingest::mono_same_threshold(std::getenv("KINEMORA_MONO_SAME_THRESHOLD"));

  std::cout << "robot: links, fused shell faces (route), fragments; deterministic parts, ARI; learned parts, ARI; seconds\n";
  int failed = 0;
  for (const fs::path& f : folders) {
    const std::string name = f.filename().string();
    const auto t0 = std::chrono::steady_clock::now();
    try {
      const auto sample = kinemora::benchmark::load_assembly_sample(f, name);
      std::vector<TriMesh> bodies;
      for (const auto& part : sample.parts) bodies.push_back(kinemora::geometry::mesh_of(part.mesh));
      std::string route;
      const std::optional<TriMesh> shell = kinemora::trainsets::fuse(bodies, &route);
      if (!shell) {
        std::printf("%-18s %5zu  no single shell\n", name.c_str(), bodies.size());
        continue;
      }
      const std::vector<TriMesh> frags = kinemora::trainsets::coacd_fragments(*shell);
      const auto trees = kinemora::trainsets::owner_trees(bodies);
      std::vector<std::int64_t> truth;
      for (std::size_t i = 0; i < frags.size(); ++i)
        truth.push_back(kinemora::trainsets::label_fragment(frags[i], trees, static_cast<std::int64_t>(i)).label);
      const double band = kinemora::ingest::kDetContactFraction *
                          (kinemora::geometry::extents(*shell).norm() > 0 ? kinemora::geometry::extents(*shell).norm() : 1.0);
      const Grouping det = score(frags, kinemora::ingest::bodies_from_fragments(frags, band), truth);
      Grouping ml;
      if (learned) ml = score(frags, kinemora::ingest::bodies_from_same_part(frags, network, model_dir, threshold), truth);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%-18s %5zu  %6lld %-40s %5zu  %s  %s %7.1f\n", name.c_str(), bodies.size(),
                  static_cast<long long>(shell->num_faces()), ("(" + route + ")").c_str(), frags.size(), cell(det).c_str(),
                  cell(ml).c_str(), secs);
      std::fflush(stdout);
    } catch (const std::exception& e) {
      ++failed;
      std::printf("%-18s failed: %s\n", name.c_str(), e.what());
    }
  }
  return failed == 0 ? 0 : 1;
}
