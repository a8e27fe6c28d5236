// The real-robot benchmark's re-posing of an assembly: a new value per joint
// drawn from a seed, the bodies moved down the tree and the truth with them.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_pose.hpp"

namespace kinemora::bench {
namespace {

using Eigen::Vector3d;

// A planar arm along x: base -(j1, z through the origin)- upper -(j2, z
// through x = 1, exported at 0.1 rad)- lower -(j3, a slide along x at x = 2
// that mimics j1)- finger; a tool fixed under the upper link.
std::vector<PoseJoint> arm_joints() {
  PoseJoint j1{"j1", "revolute", "base", "upper", Vector3d::UnitZ(), Vector3d::Zero()};
  j1.lower = -1.0, j1.upper = 1.0;
  PoseJoint j2{"j2", "continuous", "upper", "lower", Vector3d::UnitZ(), Vector3d(1, 0, 0), 0.1};
  PoseJoint j3{"j3", "prismatic", "lower", "finger", Vector3d::UnitX(), Vector3d(2, 0, 0), 0.002};
  j3.leader = "j1", j3.multiplier = 0.01, j3.offset = 0.002;
  return {j1, j2, j3};
}
const std::vector<std::pair<std::string, std::string>> kFixed = {{"upper", "tool"}};
const std::map<std::string, std::string> kObjects = {
    {"base", "base"}, {"upper", "upper"}, {"lower", "lower"}, {"finger", "finger"}, {"tool", "tool"}};
const std::string kAssembly =
    "o base\nv 0 0 -0.1\n"
    "o upper\nv 0.5 0 0\n"
    "o lower\nv 2 0 0\nvn 1 0 0\n"
    "o finger\nv 2.5 0 0\n"
    "o tool\nv 0.5 0 0.1\n"
    "o loose\nv 9 9 9\n";

std::vector<Vector3d> vertices(const std::string& text, const char* tag) {
  std::vector<Vector3d> out;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = std::string(tag) + " ";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream w(line.substr(prefix.size()));
      Vector3d p;
      w >> p.x() >> p.y() >> p.z();
      out.push_back(p);
    }
  return out;
}

Vector3d planar(double angle) { return {std::cos(angle), std::sin(angle), 0.0}; }

TEST(AssemblyPose, BodiesAxesAndAnchorsMoveDownTheTree) {
  const auto joints = arm_joints();
  const RobotPose pose = draw_pose(joints, kFixed, 7);
  const double v1 = pose.value.at("j1"), v2 = pose.value.at("j2");
  EXPECT_GE(v1, -0.5);
  EXPECT_LE(v1, 0.5);
  EXPECT_GE(v2, -0.5);
  EXPECT_LE(v2, 0.5);
  EXPECT_NE(v2, 0.1);
  // The mimic follows its leader.
  EXPECT_DOUBLE_EQ(pose.value.at("j3"), 0.01 * v1 + 0.002);

  // The lower link turns by the change of j2 (from its exported 0.1) on top of
  // j1's turn; the finger slides along the lower link's turned x.
  const double lower_angle = v1 + (v2 - 0.1);
  const double slide = pose.value.at("j3") - 0.002;
  const auto v = vertices(pose_obj(kAssembly, pose, kObjects), "v");
  ASSERT_EQ(v.size(), 6u);
  const std::vector<Vector3d> want = {
      {0, 0, -0.1},
      0.5 * planar(v1),
      planar(v1) + planar(lower_angle),
      planar(v1) + (1.5 + slide) * planar(lower_angle),
      0.5 * planar(v1) + Vector3d(0, 0, 0.1),
      {9, 9, 9},
  };
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(v[i].isApprox(want[i], 1e-9)) << i << ": " << v[i].transpose();
  const auto n = vertices(pose_obj(kAssembly, pose, kObjects), "vn");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].isApprox(planar(lower_angle), 1e-9));

  // Each axis and anchor moves with its joint's parent.
  const auto [axis2, anchor2] = posed_axis(pose, joints[1]);
  EXPECT_TRUE(axis2.isApprox(Vector3d::UnitZ()));
  EXPECT_TRUE(anchor2.isApprox(planar(v1), 1e-9));
  const auto [axis3, anchor3] = posed_axis(pose, joints[2]);
  EXPECT_TRUE(axis3.isApprox(planar(lower_angle), 1e-9));
  EXPECT_TRUE(anchor3.isApprox(planar(v1) + planar(lower_angle), 1e-9));
}

TEST(AssemblyPose, OneSeedOnePose) {
  const auto joints = arm_joints();
  const RobotPose a = draw_pose(joints, kFixed, 3), b = draw_pose(joints, kFixed, 3), c = draw_pose(joints, kFixed, 4);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(pose_obj(kAssembly, a, kObjects), pose_obj(kAssembly, b, kObjects));
  EXPECT_NE(a.value.at("j1"), c.value.at("j1"));
  // The draw is fixed by the seed alone, the same with every standard
  // library: the first output of mt19937_64 seeded with 3 is taken as
  // (x >> 11) / 2^53 into j1's range [-0.5, 0.5].
  std::mt19937_64 first(3);
  EXPECT_DOUBLE_EQ(a.value.at("j1"), -0.5 + static_cast<double>(first() >> 11) * 0x1.0p-53);
}

TEST(AssemblyPose, RangeIsHalfTheLimitSpanAboutTheLimitNearestZeroAtMostAQuarterTurn) {
  struct Case {
    const char* type;
    std::optional<double> lower, upper;
    double lo, hi;
  };
  const Case cases[] = {
      {"revolute", -1.0, 1.0, -0.5, 0.5},
      {"revolute", -2.0, 0.4, -1.0, 0.2},
      {"revolute", 0.2, 1.0, 0.2, 0.6},        // 0 outside the limits: about the nearest one
      {"revolute", -6.0, 9.0, -M_PI / 2, M_PI / 2},  // several turns round: a quarter turn at most
      {"prismatic", -0.4, 0.6, -0.2, 0.3},
      {"prismatic", -0.04, -0.01, -0.025, -0.01},
      {"continuous", std::nullopt, std::nullopt, -0.5, 0.5},
      {"prismatic", std::nullopt, std::nullopt, -0.02, 0.02},
      {"revolute", 0.0, std::nullopt, 0.0, 0.5},  // one limit: the modest range, clipped
      {"revolute", 0.0, 0.0, -0.5, 0.5},  // no span: placeholders, the modest range
  };
  for (const Case& c : cases) {
    PoseJoint j{"j", c.type, "a", "b"};
    j.lower = c.lower, j.upper = c.upper;
    const auto [lo, hi] = pose_range(j);
    EXPECT_DOUBLE_EQ(lo, c.lo) << c.type << " " << c.lower.value_or(NAN) << " " << c.upper.value_or(NAN);
    EXPECT_DOUBLE_EQ(hi, c.hi) << c.type << " " << c.lower.value_or(NAN) << " " << c.upper.value_or(NAN);
  }
}

}  // namespace
}  // namespace kinemora::bench
