// Screen time of the physics screen for generated robots: a 6-joint arm and a
// 30-joint robot (a trunk with branches), box collision geometry. Each
// iteration is one full simulate_urdf call, loading included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kinemora/validate/simulate.hpp"
#include "validate/urdf_text.hpp"

namespace {

using namespace kinemora::validate;
using namespace kinemora::validate::simfixture;

// `joints` revolute joints: a trunk of `trunk` links, the rest spread as
// two-link branches off the trunk.
std::string generated_robot(int joints, int trunk) {
  std::vector<std::string> parts = {base_link()};
  int made = 0;
  std::string parent = "base";
  for (int i = 0; i < trunk && made < joints; ++i, ++made) {
    const std::string name = "t" + std::to_string(i);
    parts.push_back(link(name, box("0.04 0.04 0.1", "0 0 0.07")));
    parts.push_back(joint("j_" + name, "revolute", parent, name, i == 0 ? "0 0 0" : "0 0 0.13", "-1.5 1.5"));
    parent = name;
  }
  for (int b = 0; made < joints; ++b) {
    const std::string at = "t" + std::to_string(b % trunk);
    const std::string side = (b % 2 == 0) ? "0.1 0 0.07" : "-0.1 0 0.07";
    std::string up = at;
    for (int k = 0; k < 2 && made < joints; ++k, ++made) {
      const std::string name = "b" + std::to_string(b) + "_" + std::to_string(k);
      parts.push_back(link(name, box("0.02 0.02 0.06", "0 0 0.04")));
      parts.push_back(joint("j_" + name, "revolute", up, name, k == 0 ? side : "0 0 0.09", "-1 1"));
      up = name;
    }
  }
  return robot(parts);
}

void screen(benchmark::State& state, int joints, int trunk) {
  TempFolder dir;
  const auto path = dir.write("robot.urdf", generated_robot(joints, trunk));
  for (auto _ : state) {
    const SimReport report = simulate_urdf(path);
    if (!report.available || report.results.size() != static_cast<std::size_t>(joints)) {
      state.SkipWithError(report.error.empty() ? "unexpected result count" : report.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(report);
  }
}

void BM_ScreenSixJointArm(benchmark::State& state) { screen(state, 6, 6); }
void BM_ScreenThirtyJointRobot(benchmark::State& state) { screen(state, 30, 10); }

BENCHMARK(BM_ScreenSixJointArm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenThirtyJointRobot)->Unit(benchmark::kMillisecond);

}  // namespace
