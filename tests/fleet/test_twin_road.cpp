// Unit twins over a real conversion of the generated pivot, its hinge tilted
// (rpy (0.3, 0, 0), axis (0, 0.6, 0.8)): a unit with a zero offset of 0.1
// sits at q = 0 where the master sits at q = 0.1, as MuJoCo reads both
// URDFs; a unit whose export fails keeps its calibration and record.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "kinemora/fleet/twins.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "pipeline/fixtures.hpp"
#include "rodudevere/pivot_fixture.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::fleet {
namespace {
namespace fs = std::filesystem;

// The world position and rotation matrix of `body` with `joint` at q.
std::array<double, 12> mujoco_pose(const fs::path& urdf, const std::string& joint, double q, const std::string& body) {
  const fs::path copy = urdf.parent_path() / "mujoco_pose.urdf";
  write_text_atomic(copy, kinemora::testing::with_full_mujoco_compiler(read_text_file(urdf)));
  char error[1000] = "";
  mjModel* m = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  fs::remove(copy);
  if (!m) throw std::runtime_error(std::string("MuJoCo refused the URDF: ") + error);
  mjData* d = mj_makeData(m);
  const int j = mj_name2id(m, mjOBJ_JOINT, joint.c_str());
  const int b = mj_name2id(m, mjOBJ_BODY, body.c_str());
  std::array<double, 12> pose{};
  if (j >= 0 && b >= 0) {
    d->qpos[m->jnt_qposadr[j]] = q;
    mj_kinematics(m, d);
    std::copy(d->xpos + 3 * b, d->xpos + 3 * b + 3, pose.begin());
    std::copy(d->xmat + 9 * b, d->xmat + 9 * b + 9, pose.begin() + 3);
  }
  mj_deleteData(d);
  mj_deleteModel(m);
  if (j < 0 || b < 0) throw std::runtime_error("MuJoCo model lacks " + joint + " or " + body);
  return pose;
}

TEST(TwinRoad, ZeroOffsetOnATiltedHingeMatchesTheMasterTurnedByIt) {
  kinemora::testing::TempDir dir;
  kinemora::testing::write_obj(dir / "cad" / "pivot.obj", kinemora::testing::pivot(0.0));
  const fs::path project = dir / "project";
  const pipeline::ConversionResult first = pipeline::convert(dir / "cad" / "pivot.obj", project, kinemora::testing::quick());
  const fs::path master_path = pipeline::review_path_for(project, first.robot_name);
  rodudevere::SyncProject::init(project, master_path);

  review::ReviewDocument master = review::ReviewDocument::load(master_path);
  const auto hinge = std::find_if(master.joints.begin(), master.joints.end(),
                                  [](const review::JointReview& j) { return j.normalized_kind() == "revolute"; });
  ASSERT_NE(hinge, master.joints.end());
  hinge->origin_rpy = {0.3, 0.0, 0.0};
  hinge->axis = std::vector<double>{0.0, 0.6, 0.8};
  hinge->limits = std::vector<double>{-1.0, 1.0};
  const std::string child = hinge->child;
  // A source written relative to the master document still reaches the
  // units, whose documents live two folders further down.
  master.source_input = (fs::path("..") / "cad" / "pivot.obj").string();
  master.save(master_path);

  pipeline::PipelineOptions options = kinemora::testing::quick();
  UnitCalibration none{"master", "", {}, {}};
  const UnitBuild nominal = build_unit(project, &none, std::nullopt, options);
  UnitCalibration cal{"SN-1", "homed", {{"j_" + child, JointCalibration{0.1}}}, {}};
  const UnitBuild unit = build_unit(project, &cal, std::nullopt, options);
  ASSERT_TRUE(unit.urdf_path && nominal.urdf_path);
  EXPECT_EQ(unit.urdf_path->filename(), first.robot_name + "_SN-1.urdf");
  EXPECT_EQ(unit.summary(), "unit SN-1: 1 calibrated joint(s) -> " + first.robot_name + "_SN-1.urdf");
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", unit.urdf_path->string()}).exit_code, 0);
  EXPECT_FALSE(fs::exists(unit.directory / ".build"));

  const auto twin = mujoco_pose(*unit.urdf_path, "j_" + child, 0.0, child);
  const auto turned = mujoco_pose(*nominal.urdf_path, "j_" + child, 0.1, child);
  const auto rest = mujoco_pose(*nominal.urdf_path, "j_" + child, 0.0, child);
  double moved = 0.0;
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(twin[i], turned[i], 1e-9) << i;
    moved = std::max(moved, std::abs(turned[i] - rest[i]));
  }
  EXPECT_GT(moved, 0.01);  // the offset is seen at all

  // The source goes away: the next build fails in its export and keeps the
  // unit's calibration, review document and record as they were.
  const std::string cal_before = read_text_file(unit.directory / "calibration.json");
  const std::string review_before = read_text_file(unit.review_path);
  const std::string registry_before = read_text_file(project / "fleet.json");
  fs::remove(dir / "cad" / "pivot.obj");
  UnitCalibration changed{"SN-1", "rehomed", {{child, JointCalibration{0.2}}}, {}};
  EXPECT_THROW(build_unit(project, &changed, std::nullopt, options), EmptyInputError);
  EXPECT_EQ(read_text_file(unit.directory / "calibration.json"), cal_before);
  EXPECT_EQ(read_text_file(unit.review_path), review_before);
  EXPECT_EQ(read_text_file(project / "fleet.json"), registry_before);
  EXPECT_FALSE(fs::exists(unit.directory / ".build"));
}

}  // namespace
}  // namespace kinemora::fleet
