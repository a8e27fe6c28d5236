// The bundled sample mechanism (examples/sample_mechanism.obj) converts end
// to end: its hinge is found, its linear guide is recognised, and the
// package it gives reads back.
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

TEST(Sample, ConvertsWithItsHingeAndItsGuide) {
  ASSERT_TRUE(fs::is_regular_file(sample_path())) << sample_path();
  testing::TempDir dir;
  PipelineOptions options;
  options.collect_uploads = false;
  const ConversionResult r = convert(sample_path(), dir / "out", options);

  // The contact tree hangs every part where the mechanism has it.
  ASSERT_EQ(r.joints.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> edges = {{"base_plate", "turret"},
                                                                   {"turret", "jib"},
                                                                   {"base_plate", "rail"},
                                                                   {"rail", "slider"},
                                                                   {"base_plate", "control_box"}};
  for (const auto& [parent, child] : edges) {
    const JointPrediction* j = joint_of(r, child);
    ASSERT_NE(j, nullptr) << child;
    EXPECT_EQ(j->parent, parent) << child;
  }

  // The round turret turns about its own axis, the plate normal (vertical in
  // the file; the orientation pass keeps a flat plate level).
  const JointPrediction& hinge = *joint_of(r, "turret");
  EXPECT_EQ(hinge.kind, JointKind::REVOLUTE) << hinge.source;
  EXPECT_EQ(hinge.source, joints::kSourceWholeSymmetry);
  ASSERT_TRUE(hinge.axis);
  EXPECT_NEAR(std::abs((*hinge.axis)[2]), 1.0, 1e-3);
  EXPECT_TRUE(hinge.actuated.value_or(false));
  // The plain boxes stay rigid.
  EXPECT_EQ(joint_of(r, "jib")->kind, JointKind::FIXED);
  EXPECT_EQ(joint_of(r, "control_box")->kind, JointKind::FIXED);

  // The guide: rail and carriage read as a linear pair by name. The mesh
  // classifier never proposes a sliding joint from geometry, so this build
  // holds the carriage rigid on its rail, marked as a linear body for the
  // passes that turn such a pair into a sliding joint.
  for (const std::string child : {"rail", "slider"}) {
    const JointPrediction& j = *joint_of(r, child);
    EXPECT_EQ(j.kind, JointKind::FIXED) << child;
    EXPECT_EQ(j.source, joints::kSourceFixedLinearBody) << child;
  }

  // The URDF reads back with the result's links and joints.
  const engine::Robot robot = engine::read_urdf(r.urdf_path);
  EXPECT_EQ(static_cast<int>(robot.links.size()), r.num_links);
  EXPECT_EQ(static_cast<int>(robot.joints.size()), r.num_joints);
  EXPECT_EQ(r.num_links, 6);
  const auto revolute = std::count_if(robot.joints.begin(), robot.joints.end(),
                                      [](const engine::Joint& j) { return j.type == engine::JointType::REVOLUTE; });
  EXPECT_EQ(revolute, 1);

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
