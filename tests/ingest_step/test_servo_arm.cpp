// A desktop arm of six hobby servos, written as a STEP assembly in code:
// printed brackets, each servo a case and a horn solid named alike. Each
// servo converts to one revolute about its horn's axis.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <string>
#include <vector>

#include "kinemora/pipeline/convert.hpp"
#include "pipeline/test_helpers.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kinemora;
namespace fx = kinemora::testing::step;

constexpr int kServos = 6;
constexpr double kStage = 29.0;  // bracket 4 + case 22 + horn 3, millimetres

// The horn axis of servo k: vertical, off the case centre along x for even
// k and along y for odd k (every other servo is turned a quarter turn).
std::array<double, 2> horn_centre(int k) { return k % 2 == 0 ? std::array{6.0, 0.0} : std::array{0.0, 6.0}; }

// A tower: bracket k, servo k's case on it, its horn on the case, and
// bracket k + 1 on the horn (3 mm clear of the case). The last bracket is
// the tool plate.
void write_arm(const std::filesystem::path& path) {
  fx::Doc d;
  const TDF_Label top = d.assembly("desktop_arm");
  for (int k = 0; k <= kServos; ++k) {
    const double z0 = k * kStage;
    const std::string plate = k == 0 ? "base_plate" : k == kServos ? "tool_plate" : "bracket_" + std::to_string(k);
    d.place(top, d.part(fx::box(-20, -20, z0, 40, 40, 4), plate));
    if (k == kServos) break;
    const std::string servo = "SG90_" + std::to_string(k + 1);
    const TopoDS_Shape body = k % 2 == 0 ? fx::box(-12, -6, z0 + 4, 24, 12, 22) : fx::box(-6, -12, z0 + 4, 12, 24, 22);
    d.place(top, d.part(body, servo + "_body"));
    const auto c = horn_centre(k);
    d.place(top, d.part(fx::cylinder(c[0], c[1], z0 + 26, 4.5, 3), servo + "_horn"));
  }
  d.write_step(path);
}

TEST(ServoArm, SixServosBecomeSixRevolutesAboutTheirHorns) {
  kinemora::testing::TempDir dir;
  write_arm(dir / "arm.step");
  pipeline::PipelineOptions options;
  options.orient.orient_up = false;  // keep the file's frame: horn axes stay vertical
  options.record.collect_uploads = false;
  const pipeline::ConversionResult result = pipeline::convert(dir / "arm.step", dir / "out", options);

  std::string listing;
  for (const auto& j : result.joints)
    listing += j.parent + " -> " + j.child + " " + std::string(to_string(j.kind)) + " " + j.source + "\n";
  int revolutes = 0;
  for (const auto& j : result.joints) {
    if (j.kind != JointKind::REVOLUTE) continue;
    ++revolutes;
    EXPECT_EQ(j.source, "servo:contracted") << listing;
    EXPECT_GE(j.confidence, 0.92);
    EXPECT_TRUE(j.actuated.value_or(false));
  }
  ASSERT_EQ(revolutes, kServos) << listing;

  // MuJoCo: six hinges, each vertical through its horn's centre.
  std::string error;
  mjModel* m = kinemora::testing::load_in_mujoco(result.urdf_path, error);
  ASSERT_NE(m, nullptr) << error;
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  std::vector<bool> seen(kServos, false);
  int hinges = 0;
  for (int j = 0; j < m->njnt; ++j) {
    if (m->jnt_type[j] != mjJNT_HINGE) continue;
    ++hinges;
    EXPECT_NEAR(std::abs(d->xaxis[3 * j + 2]), 1.0, 1e-6) << j;
    // The anchor's height tells the servo; its x, y must be that horn's axis.
    const double z_mm = d->xanchor[3 * j + 2] * 1000.0;
    const int k = static_cast<int>(std::floor(z_mm / kStage));
    ASSERT_GE(k, 0);
    ASSERT_LT(k, kServos);
    seen[k] = true;
    const auto c = horn_centre(k);
    EXPECT_NEAR(d->xanchor[3 * j + 0] * 1000.0, c[0], 1e-3) << "servo " << k;
    EXPECT_NEAR(d->xanchor[3 * j + 1] * 1000.0, c[1], 1e-3) << "servo " << k;
  }
  EXPECT_EQ(hinges, kServos);
  for (int k = 0; k < kServos; ++k) EXPECT_TRUE(seen[k]) << "no hinge for servo " << k;
  mj_deleteData(d);
  mj_deleteModel(m);
}

}  // namespace
