// A box humanoid mesh converted with the class "humanoid" is fitted onto the
// canonical skeleton: 23 movable joints under one root, which urdfdom and
// MuJoCo read back.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cstdlib>
#include <set>
#include <string>

#include "kinemora/pipeline/convert.hpp"
#include "kinemora/schema/match.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

TEST(TransplantRoad, BoxHumanoidGets23MovableJointsAndOneRoot) {
  // Starts from an empty archetype cache, so nothing loaded by an earlier test in the same process
  // is reused.
  schema::cache_clear_archetypes();
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "humanoid.obj", testing::box_humanoid());
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.derivation.robot_class = "humanoid";
  const ConversionResult r = convert(input, dir / "out", o);

  int movable = 0;
  std::set<std::string> children, parents;
  for (const auto& j : r.joints) {
    // The comparison adds 1 for each joint that is not fixed.
    movable += j.kind != JointKind::FIXED;
    children.insert(j.child);
    parents.insert(j.parent);
  }
  EXPECT_EQ(movable, 23);
  std::set<std::string> roots;
  // A root is a link that appears as a parent but never as a child; a second one would mean the
  // tree had split.
  for (const auto& p : parents)
    if (!children.count(p)) roots.insert(p);
  EXPECT_EQ(roots.size(), 1u);
  const JointPrediction* knee = testing::joint_of(r, "left_knee");
  ASSERT_NE(knee, nullptr);
  // The source string shows that the knee came from the skeleton through the transplant, not from
  // contact inference.
  EXPECT_EQ(knee->source, "skeleton:humanoid(knee)/transplant");

  // Both output streams go to one file, so a failed check can print what the tool said.
  const std::string command = "check_urdf '" + r.urdf_path.string() + "' > '" + (dir / "cu.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(dir / "cu.txt");
  const std::string cu = read_text_file(dir / "cu.txt");
  const auto pos = cu.find("root Link: ");
  ASSERT_NE(pos, std::string::npos) << cu;
  // Searching again from just past the first match proves that the tool names a single root.
  EXPECT_EQ(cu.find("root Link: ", pos + 1), std::string::npos) << cu;

  std::string error;
  mjModel* model = testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(model, nullptr) << error;
  int hinges = 0;
  // Only hinges count, since njnt would also include a free joint on a floating base.
  for (int j = 0; j < model->njnt; ++j) hinges += model->jnt_type[j] == mjJNT_HINGE;
  EXPECT_EQ(hinges, 23);
  mj_deleteModel(model);
}

}  // namespace
}  // namespace kinemora::pipeline
