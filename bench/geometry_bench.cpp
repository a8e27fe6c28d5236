// Speed of the geometry toolkit's hot paths: the contact measurement between
// two parts (surface sampling, KD-tree build, bounded nearest queries both
// ways) and exact mass properties of a large mesh.
#include <benchmark/benchmark.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::geometry {
namespace {

// A UV sphere of 2 * segments * (segments + 1 - 1) triangles.
TriMesh sphere_of(int segments, const Vec3& centre) {
  return shapes::translated(shapes::uv_sphere(0.1, segments + 1, segments), centre);
}

Points cloud_of(const TriMesh& mesh) {
  const SurfaceSample sample = sample_surface(mesh, 1500, 0);
  Points cloud(sample.points.rows() + mesh.num_vertices(), 3);
  cloud << sample.points, mesh.vertices;
  return cloud;
}

void BM_SampleSurface20k(benchmark::State& state) {
  const TriMesh mesh = sphere_of(100, Vec3::Zero());
  for (auto _ : state) benchmark::DoNotOptimize(sample_surface(mesh, 1500, 0));
}
BENCHMARK(BM_SampleSurface20k)->Unit(benchmark::kMillisecond);

void BM_PairContact20k(benchmark::State& state) {
  const TriMesh a = sphere_of(100, Vec3::Zero());
  const TriMesh b = sphere_of(100, Vec3(0.199, 0, 0));
  for (auto _ : state) {
    const Points pa = cloud_of(a);
    const Points pb = cloud_of(b);
    const KdTree ta(pa), tb(pb);
    benchmark::DoNotOptimize(tb.nearest(pa, 0.01));
    benchmark::DoNotOptimize(ta.nearest(pb, 0.01));
  }
}
BENCHMARK(BM_PairContact20k)->Unit(benchmark::kMillisecond);

void BM_NearestUnbounded20k(benchmark::State& state) {
  const Points pa = cloud_of(sphere_of(100, Vec3::Zero()));
  const KdTree tb(cloud_of(sphere_of(100, Vec3(1.0, 0, 0))));
  for (auto _ : state) benchmark::DoNotOptimize(tb.nearest(pa));
}
BENCHMARK(BM_NearestUnbounded20k)->Unit(benchmark::kMillisecond);

void BM_MassProperties200k(benchmark::State& state) {
  const TriMesh mesh = sphere_of(316, Vec3(3, 4, 5));
  state.counters["faces"] = static_cast<double>(mesh.num_faces());
  for (auto _ : state) benchmark::DoNotOptimize(mass_properties(mesh, 2700.0));
}
BENCHMARK(BM_MassProperties200k)->Unit(benchmark::kMillisecond);

// The repair path of a 200k-triangle STL-style soup: weld, clean, orient.
void BM_CleanAndFixNormals200k(benchmark::State& state) {
  const TriMesh soup = shapes::soup(sphere_of(316, Vec3::Zero()));
  for (auto _ : state) {
    const TriMesh fixed = fix_normals(clean_mesh(soup));
    benchmark::DoNotOptimize(is_watertight(fixed));
  }
}
BENCHMARK(BM_CleanAndFixNormals200k)->Unit(benchmark::kMillisecond);

// The edge topology of a 200k-triangle mesh: computed afresh (the table of
// remembered answers emptied first) and remembered (a digest of the faces).
void BM_EdgeTopology200k(benchmark::State& state) {
  const TriMesh mesh = sphere_of(316, Vec3::Zero());
  const bool fresh = state.range(0) != 0;
  for (auto _ : state) {
    if (fresh) clear_topology_cache();
    benchmark::DoNotOptimize(is_watertight(mesh));
  }
}
BENCHMARK(BM_EdgeTopology200k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kinemora::geometry
