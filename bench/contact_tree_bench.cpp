// Contact tree build time for generated assemblies of 50, 200 and 800 parts:
// boxes of slightly varying size stacked in a 10 x 10 grid of layers, each
// touching its grid neighbours, so the work is dominated by cloud sampling,
// KD-tree building and the bounded pair queries. After the runs it prints
// the growth ratio of each size step. With the box-gap pruning and the
// per-part caches the time follows the number of contacts (the deeper stacks
// of the larger assemblies give each part more neighbours, so contacts grow
// somewhat faster than parts), far below the pair-count ratio (16x per step).
#include <benchmark/benchmark.h>

#include "bench_args.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::Faces;
using kinemora::Vertices;
using kinemora::geometry::TriMesh;

TriMesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Vertices v(8, 3);
  v << x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1;
  Faces f(12, 3);
  f << 0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7;
  return kinemora::geometry::make_mesh(v, f);
}

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<TriMesh> meshes;
};

Assembly generated(int n) {
  Assembly a;
  for (int k = 0; k < n; ++k) {
    const int x = k % 10, y = (k / 10) % 10, z = k / 100;
    const double s = 1.0 + 0.02 * ((k * 7) % 5);  // sizes vary; neighbours still touch or overlap
    TriMesh m = box(1.1 * x, 1.1 * y, z, 1.1 * x + s * 1.1, 1.1 * y + 1.1, z + 1);
    AssemblyPart p;
    p.mesh.name = "part_" + std::to_string(k);
    p.mesh.vertices = m.vertices;
    p.mesh.faces = m.faces;
    a.parts.push_back(std::move(p));
    a.meshes.push_back(std::move(m));
  }
  return a;
}

std::map<int, double> g_seconds;
std::map<int, double> g_contacts;

void BM_BuildContactTree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Assembly a = generated(n);
  std::size_t edges = 0;
  for (auto _ : state) {
    const auto tree = kinemora::features::build_contact_tree(a.parts, a.meshes, {0.02, true});
    edges = tree.edges.size() + tree.loops.size();
    benchmark::DoNotOptimize(edges);
  }
  state.counters["contacts"] = static_cast<double>(edges);
}
BENCHMARK(BM_BuildContactTree)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records the mean real time of each size for the growth summary.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const int n = std::stoi(name.substr(name.find('/') + 1));
      g_seconds[n] = r.GetAdjustedRealTime() / 1e3;  // reported in ms
      const auto c = r.counters.find("contacts");
      if (c != r.counters.end()) g_contacts[n] = c->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  kinemora::bench::initialize_or_exit(&argc, argv);
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double prev_n = 0, prev_t = 0;
  for (const auto& [n, t] : g_seconds) {
    std::printf("parts %4d: %8.3f s, %6.0f contacts, %.1f us per contact", n, t, g_contacts[n],
                g_contacts[n] > 0 ? 1e6 * t / g_contacts[n] : 0.0);
    if (prev_t > 0) std::printf("  growth x%.2f for x%.0f parts", t / prev_t, n / prev_n);
    std::printf("\n");
    prev_n = n;
    prev_t = t;
  }
  return 0;
}
