// The bundled sample mechanism (examples/sample_mechanism.obj, the mesh twin
// of the STEP sample) converts end to end: its hinge and its slide are both
// found from the geometry, and the package it gives reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kinemora/engine/engine.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::examples_dir;
fs::path sample_path() { return examples_dir() / "sample_mechanism.obj"; }

using testing::joint_of;

TEST(Sample, ConvertsWithItsHingeAndItsSlide) {
  ASSERT_TRUE(fs::is_regular_file(sample_path())) << sample_path();
  testing::TempDir dir;
  PipelineOptions options;
  options.record.collect_uploads = false;
  const ConversionResult r = convert(sample_path(), dir / "out", options);

  // The spindle turns in its bore about its own axis, the plate normal
  // (vertical in the file; the orientation pass keeps a flat plate level).
  const JointPrediction* hinge = joint_of(r, "spindle");
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->parent, "base_plate");
  EXPECT_EQ(hinge->kind, JointKind::REVOLUTE) << hinge->source;
  EXPECT_EQ(hinge->source, joints::kSourceWholeSymmetry);
  ASSERT_TRUE(hinge->axis);
  EXPECT_NEAR(std::abs((*hinge->axis)[2]), 1.0, 1e-3);

  // The carriage slides along the rail, as far as the rail's length lets it
  // (20 mm either way from where it stands).
  const JointPrediction* slide = joint_of(r, "slider");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide->kind, JointKind::PRISMATIC) << slide->source;
  EXPECT_EQ(slide->source, joints::kSourceLinearGuide);
  ASSERT_TRUE(slide->axis && slide->limits);
  EXPECT_NEAR(std::abs((*slide->axis)[2]), 0.0, 1e-3);
  EXPECT_NEAR(slide->limits->second - slide->limits->first, 0.04, 1e-6);

  // Everything else is rigid: the arm turns with the spindle, the rail and
  // the housing are fastened to the plate.
  for (const JointPrediction& j : r.joints)
    if (j.child != "spindle" && j.child != "slider") {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.child;
    }

  // The URDF reads back with the result's links and joints.
  const engine::Robot robot = engine::read_urdf(r.urdf_path);
  EXPECT_EQ(static_cast<int>(robot.links.size()), r.num_links);
  EXPECT_EQ(static_cast<int>(robot.joints.size()), r.num_joints);
  const auto count = [&](engine::JointType type) {
    return std::count_if(robot.joints.begin(), robot.joints.end(), [&](const engine::Joint& j) { return j.type == type; });
  };
  EXPECT_EQ(count(engine::JointType::REVOLUTE), 1);
  EXPECT_EQ(count(engine::JointType::PRISMATIC), 1);

  // The review document is written where the reviewer looks for it.
  const fs::path review = review_path_for(dir / "out", r.robot_name);
  ASSERT_TRUE(fs::is_regular_file(review)) << review;
  EXPECT_EQ(read_json_file(review)["robot_name"], r.robot_name);
}

// The checked-in sample is exactly what its generator writes, so the two
// cannot drift apart.
TEST(Sample, MatchesItsGenerator) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
  testing::TempDir dir;
  const fs::path out = dir / "sample.obj";
  const std::string command =
      python.string() + " '" + (examples_dir() / "generate_sample.py").string() + "' '" + out.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(read_text_file(out) == read_text_file(sample_path())) << "regenerate examples/sample_mechanism.obj";
}

}  // namespace
}  // namespace kinemora::pipeline
