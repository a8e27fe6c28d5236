// The bundled STEP sample mechanism (examples/sample_mechanism.step) converts
// end to end: its two declared pairs become a turning spindle and a sliding
// carriage, the package reads back, and the checked-in file is exactly what
// its generator writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kinemora/engine/engine.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::examples_dir;
fs::path sample_path() { return examples_dir() / "sample_mechanism.step"; }

using testing::joint_of;

// The joints as JSON lines, for a failure message.
std::string describe(const ConversionResult& r) {
  std::string text;
  for (const auto& j : r.joints) text += "\n  " + to_json(j).dump();
  return text;
}

TEST(SampleStep, ConvertsWithItsTurningSpindleAndSlidingCarriage) {
  ASSERT_TRUE(fs::is_regular_file(sample_path())) << sample_path();
  testing::TempDir dir;
  PipelineOptions options;
  options.record.collect_uploads = false;
  {
    // With link consolidation the parts held rigidly (arm on spindle, rail
    // and control box on the plate) join the links that hold them; the two
    // declared pairs remain, both hanging from the plate's link.
    const ConversionResult merged = convert(sample_path(), dir / "merged", options);
    SCOPED_TRACE(describe(merged));
    ASSERT_EQ(merged.joints.size(), 2u);
    for (const char* child : {"spindle", "slider"}) {
      const JointPrediction* j = joint_of(merged, child);
      ASSERT_NE(j, nullptr) << child;
      EXPECT_EQ(j->parent, "base_plate");
      EXPECT_EQ(j->source.rfind("step:ap242-", 0), 0u) << j->source;
    }
    // The plate carries two movable joints with different axes; the tall
    // spindle keeps the assembly's long axis vertical, so the plate stays
    // level and the joints keep the file's axes.
    EXPECT_FALSE(merged.report("orient")) << merged.report("orient")->dump();
    EXPECT_NEAR(std::abs((*joint_of(merged, "spindle")->axis)[2]), 1.0, 1e-9);
    EXPECT_NEAR(std::abs((*joint_of(merged, "slider")->axis)[0]), 1.0, 1e-9);
  }
  // Part by part, as the contact tree and the declared pairs give them.
  options.derivation.consolidate_rigid = false;
  options.derivation.consolidate_subassemblies = false;
  const ConversionResult r = convert(sample_path(), dir / "out", options);
  SCOPED_TRACE(describe(r));

  // The contact tree hangs every part where the mechanism has it.
  ASSERT_EQ(r.joints.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> edges = {{"base_plate", "spindle"},
                                                                  {"spindle", "arm"},
                                                                  {"base_plate", "rail"},
                                                                  {"rail", "slider"},
                                                                  {"base_plate", "control_box"}};
  for (const auto& [parent, child] : edges) {
    const JointPrediction* j = joint_of(r, child);
    ASSERT_NE(j, nullptr) << child;
    EXPECT_EQ(j->parent, parent) << child;
  }

  // Each declared pair decides its edge, with the pair's own axis and
  // origin: the spindle stands along z, the rail runs along x. The plate
  // stays level (no turn), and grounding centres the footprint and sets it
  // on z = 0, so the file's point (75, 65, 0) mm becomes the world origin.
  const Triple ground_shift{0.075, 0.065, 0.0};
  struct Expected {
    std::string child;
    JointKind kind;
    std::string source;
    int axis;       // the world axis the joint follows
    Triple origin;  // as declared in the file, metres
  };
  for (const Expected& e :
       {Expected{"spindle", JointKind::REVOLUTE, "step:ap242-revolute_pair", 2, {0.035, 0.065, 0.005}},
        Expected{"slider", JointKind::PRISMATIC, "step:ap242-prismatic_pair", 0, {0.105, 0.065, 0.025}}}) {
    const JointPrediction& j = *joint_of(r, e.child);
    EXPECT_EQ(j.kind, e.kind) << e.child;
    EXPECT_EQ(j.source, e.source) << e.child;
    ASSERT_TRUE(j.axis) << e.child;
    EXPECT_NEAR(std::abs((*j.axis)[e.axis]), 1.0, 1e-9) << e.child;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(j.origin_xyz[k], e.origin[k] - ground_shift[k], 1e-9) << e.child << " origin " << k;
  }
  // The fixed parts stay rigid.
  EXPECT_EQ(joint_of(r, "arm")->kind, JointKind::FIXED);
  EXPECT_EQ(joint_of(r, "rail")->kind, JointKind::FIXED);
  EXPECT_EQ(joint_of(r, "control_box")->kind, JointKind::FIXED);

  // The URDF reads back with one turning and one sliding joint.
  const engine::Robot robot = engine::read_urdf(r.urdf_path);
  EXPECT_EQ(static_cast<int>(robot.links.size()), r.num_links);
  EXPECT_EQ(static_cast<int>(robot.joints.size()), r.num_joints);
  const auto count = [&](engine::JointType type) {
    return std::count_if(robot.joints.begin(), robot.joints.end(),
                         [&](const engine::Joint& j) { return j.type == type; });
  };
  EXPECT_EQ(count(engine::JointType::REVOLUTE), 1);
  EXPECT_EQ(count(engine::JointType::PRISMATIC), 1);

  // The review document is written where the reviewer looks for it.
  const fs::path review = review_path_for(dir / "out", r.robot_name);
  ASSERT_TRUE(fs::is_regular_file(review)) << review;
  EXPECT_EQ(read_json_file(review)["robot_name"], r.robot_name);
}

// The generator sits beside this test binary when it has been built.
fs::path generator_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path() / "kinemora-make-sample";
}

// The checked-in sample is exactly what its generator writes, wherever it
// writes it, so the two cannot drift apart.
TEST(SampleStep, MatchesItsGenerator) {
  const fs::path tool = generator_path();
  if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "generator not built: " << tool;
  testing::TempDir dir;
  const fs::path out = dir / "sample.step";
  const std::string command = "'" + tool.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(read_text_file(out) == read_text_file(sample_path())) << "regenerate examples/sample_mechanism.step";
  EXPECT_FALSE(fs::exists(dir / "sample.step.partial"));
}

}  // namespace
}  // namespace kinemora::pipeline
