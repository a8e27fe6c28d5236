// Mesh-symmetry joint classifier: accuracy over generated mechanisms with a
// known joint, and the time it takes per contact edge.
//
// The table (printed before the timings) lists, per class, how many pairs
// were classified, how many hinges were found with the axis within 3 degrees
// and the origin within 2 % of the child's size of the true axis line, how
// many hinges were found elsewhere (wrong), and how many hinges were
// proposed on a rigid pair (false). Target: every turning pair found, no
// false hinge.
//
// Time per edge: the mean over the turning pairs and over the rigid pairs;
// the dense-collar runs show how the contact-patch test grows with the
// tessellation. Target: within twice the time of the classifier before the
// contact-patch test (measured on this machine with these fixtures at about
// 1.36 ms per turning and 1.28 ms per rigid edge).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "joints/mechanism_fixtures.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/geometric.hpp"
#include "bench_args.hpp"

namespace {

using namespace kinemora;
using namespace kinemora::joints;
using namespace kinemora::joints::testing;

const std::vector<Mechanism>& all() {
  static const std::vector<Mechanism> m = mechanisms();
  return m;
}

JointPrediction classify(const Mechanism& m) {
  return classify_joint("parent", "child", m.child, triple(m.contact), m.assembly_diag, m.parent);
}

struct Row {
  int pairs = 0, found = 0, wrong = 0, false_hinge = 0;
  std::map<std::string, int> sources;
  double worst_axis_deg = 0.0, worst_origin = 0.0;
};

void print_table() {
  std::map<std::string, Row> rows;
  std::vector<std::string> order;
  for (const Mechanism& m : all()) {
    if (!rows.count(m.cls)) order.push_back(m.cls);
    Row& row = rows[m.cls];
    ++row.pairs;
    const JointPrediction j = classify(m);
    ++row.sources[j.source];
    if (j.kind != JointKind::REVOLUTE) continue;
    if (!m.turns) {
      ++row.false_hinge;
      std::printf("  false hinge: %s (%s)\n", m.label.c_str(), j.source.c_str());
      continue;
    }
    const double cosang = std::min(1.0, std::abs(vec(*j.axis).dot(m.axis)));
    const double deg = std::acos(cosang) * 180.0 / M_PI;
    const double size = geometry::extents(m.child).norm();
    const double off = line_distance(vec(j.origin_xyz), m.on_axis, m.axis) / size;
    row.worst_axis_deg = std::max(row.worst_axis_deg, deg);
    row.worst_origin = std::max(row.worst_origin, off);
    if (deg <= 3.0 && off <= 0.02) {
      ++row.found;
    } else {
      ++row.wrong;
      std::printf("  wrong hinge: %s axis %.2f deg, origin %.3f of size (%s)\n", m.label.c_str(), deg, off,
                  j.source.c_str());
    }
  }
  std::printf("\n%-16s %6s %6s %6s %6s  %9s %9s  sources\n", "class", "pairs", "found", "wrong", "false", "max axis",
              "max orig");
  for (const std::string& cls : order) {
    const Row& r = rows[cls];
    std::printf("%-16s %6d %6d %6d %6d  %8.2fd %8.2f%%  ", cls.c_str(), r.pairs, r.found, r.wrong, r.false_hinge,
                r.worst_axis_deg, 100.0 * r.worst_origin);
    for (const auto& [s, k] : r.sources) std::printf("%s=%d ", s.substr(s.find(':') + 1).c_str(), k);
    std::printf("\n");
  }
  int turn_pairs = 0, turn_found = 0, rigid_pairs = 0, rigid_false = 0;
  for (const Mechanism& m : all()) (m.turns ? turn_pairs : rigid_pairs) += 1;
  for (const auto& [cls, r] : rows) {
    turn_found += r.found;
    rigid_false += r.false_hinge;
  }
  std::printf("turning pairs found: %d of %d; false hinges on rigid pairs: %d of %d\n\n", turn_found, turn_pairs,
              rigid_false, rigid_pairs);
}

// One classification per generated pair; time per edge is the mean.
void BM_ClassifyEdge(benchmark::State& state) {
  const auto& ms = all();
  const bool turning = state.range(0) == 1;
  std::vector<const Mechanism*> pick;
  for (const Mechanism& m : ms)
    if (m.turns == turning) pick.push_back(&m);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify(*pick[i]));
    i = (i + 1) % pick.size();
  }
  state.SetLabel(turning ? "turning pairs" : "rigid pairs");
}
BENCHMARK(BM_ClassifyEdge)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Scaling with tessellation: a collar lever on a pin (the contact-patch
// test, whose exact gaps visit the parent's triangles near the contact) with
// the given facets per circle on both parts.
void BM_ClassifyDenseCollar(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Raw raw = raw_pairs(n, n, 0.0)[4];  // the collar
  const Mechanism m = place(raw, "dense", 1e-3, Vec3::UnitZ(), 0.0, Vec3::Zero());
  for (auto _ : state) benchmark::DoNotOptimize(classify(m));
  state.counters["parent_faces"] = static_cast<double>(m.parent.faces.rows());
  state.counters["child_faces"] = static_cast<double>(m.child.faces.rows());
}
BENCHMARK(BM_ClassifyDenseCollar)->Arg(96)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  kinemora::bench::initialize_or_exit(&argc, argv);
  print_table();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
