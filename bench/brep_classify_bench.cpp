// B-rep joint classification of one contact between two parts that carry
// many faces: 100, 1000 and 4000 planar faces each (a finely split, hostile
// part) plus a tenth as many cylinder faces, none of which mate, so every
// stage of the cascade runs to its end. The wall mating is a double loop over
// child x parent faces that keeps nothing per pair: time grows with the
// product of the face counts while memory stays at the two parts' records
// (a kc x kp x 3 array of centroid differences would need 384 MB at 4000
// faces each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "kinemora/joints/brep_classify.hpp"
#include "support/box_mesh.hpp"

namespace {

using namespace kinemora;

// Faces scattered on a 1 m grid so that no two parts' faces coincide.
AssemblyPart faceted(const std::string& name, int planes, double offset) {
  AssemblyPart p{kinemora::testing::box_part_mesh(name, {0, 0, 0}, {1, 1, 1})};
  BRepFeatures f;
  for (int i = 0; i < planes; ++i) {
    const double t = offset + i * 0.6180339887;
    const Triple n{std::cos(t), std::sin(t), std::cos(2.0 * t)};
    f.planes.push_back(PlaneFeature{{std::fmod(t, 1.0), std::fmod(3.0 * t, 1.0), std::fmod(7.0 * t, 1.0)}, n, 1e-4});
    if (i % 10 == 0)
      f.cylinders.push_back(CylinderFeature{{std::fmod(5.0 * t, 1.0), offset, 0.0}, n, 0.002 + 0.001 * (i % 7), 1e-4});
  }
  p.mesh.brep = std::move(f);
  return p;
}

void BM_ClassifyBrep(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  const AssemblyPart parent = faceted("parent", planes, 0.0);
  const AssemblyPart child = faceted("child", planes, 0.5);
  for (auto _ : state) benchmark::DoNotOptimize(joints::classify_brep(parent, child, {0.5, 0.5, 0.5}, 1.0));
  state.counters["face_pairs"] = static_cast<double>(planes) * planes;
}

BENCHMARK(BM_ClassifyBrep)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
