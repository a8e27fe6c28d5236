// The real-robot benchmark's exploded assembly: every joint's child subtree
// moved rigidly along the joint's axis, the way that opens the joint, with
// the truth's lines kept.
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_explode.hpp"
#include "benchmark/obj_boxes.hpp"

namespace kinemora::bench {
namespace {

using Eigen::Vector3d;
using testing::boxes;
using testing::kBoxFaces;

// A box from `low` to `high` as one OBJ object, its vertices numbered from `first`.
std::string box(const std::string& name, const Vector3d& low, const Vector3d& high, long long& first) {
  std::ostringstream out;
  out << "o " << name << "\n";
  for (int c = 0; c < 8; ++c)
    out << "v " << ((c & 1) ? high : low).x() << " " << ((c & 2) ? high : low).y() << " "
        << ((c & 4) ? high : low).z() << "\n";
  for (const auto& f : kBoxFaces) out << "f " << first + f[0] << " " << first + f[1] << " " << first + f[2] << "\n";
  first += 8;
  return out.str();
}

double line_distance(const Vector3d& point, const Vector3d& on_line, const Vector3d& dir) {
  const Vector3d d = point - on_line;
  const Vector3d u = dir.normalized();
  return (d - d.dot(u) * u).norm();
}

// A base block with an upper link standing on its top face (j1: a turn about
// z through the face's centre, `lift` above it), and a tip sitting against
// the upper link's +x face (j2: along x through the tip's centre, written
// pointing -x, so the opening way is the axis's minus sign); the tip is
// fixed to a marker link of no object.
struct Fixture {
  std::string text;
  std::vector<PoseJoint> joints;
  std::vector<std::pair<std::string, std::string>> fixed = {{"tip", "marker"}};
  std::map<std::string, std::string> object_link = {{"base", "base"}, {"upper", "upper"}, {"tip", "tip"}};
};

Fixture two_links(const std::string& j2_type, double lift) {
  Fixture f;
  long long first = 1;
  f.text = box("base", Vector3d(-0.05, -0.05, -0.1), Vector3d(0.05, 0.05, 0), first);
  f.text += box("upper", Vector3d(-0.02, -0.02, lift), Vector3d(0.02, 0.02, lift + 0.1), first);
  f.text += box("tip", Vector3d(0.02, -0.01, lift + 0.06), Vector3d(0.06, 0.01, lift + 0.09), first);
  f.joints = {{"j1", "revolute", "base", "upper", Vector3d::UnitZ(), Vector3d::Zero()},
              {"j2", j2_type, "upper", "tip", -Vector3d::UnitX(), Vector3d(0.04, 0, lift + 0.075)}};
  return f;
}

TEST(AssemblyExplode, JointsOpenByRigidMovesAlongTheirAxesAndKeepTheirLines) {
  const double d = 0.005;
  for (const char* type : {"revolute", "prismatic"}) {
    SCOPED_TRACE(type);
    const Fixture f = two_links(type, 0.0);
    const RobotExplosion e = explode(f.text, f.joints, f.fixed, f.object_link, d);
    ASSERT_EQ(e.choices.size(), 2u);
    // Off the base's face; away from the upper link's side, against j2's written axis.
    EXPECT_EQ(e.choices[0].sign, 1);
    EXPECT_EQ(e.choices[1].sign, -1);
    for (const ExplodeChoice& c : e.choices) {
      EXPECT_FALSE(c.by_side) << c.joint;
      EXPECT_LT(c.overlap, c.other) << c.joint;
    }

    // Every part keeps its size; each joint's two sides stand the distance apart.
    const auto before = boxes(f.text), after = boxes(pose_obj(f.text, e.motion, f.object_link));
    for (const auto& [name, b] : before) EXPECT_TRUE(after.at(name).sizes().isApprox(b.sizes(), 1e-9)) << name;
    EXPECT_NEAR(after.at("upper").min().z() - after.at("base").max().z(), d, 1e-9);
    EXPECT_NEAR(after.at("tip").min().x() - after.at("upper").max().x(), d, 1e-9);
    EXPECT_TRUE(after.at("base").min().isApprox(before.at("base").min()));
    EXPECT_TRUE(after.at("tip").min().isApprox(before.at("tip").min() + Vector3d(d, 0, d), 1e-9));
    EXPECT_TRUE(e.motion.motion("marker").isApprox(e.motion.motion("tip")));

    // The truth moves with the parent, and the child's copy of each line is
    // the same line: a turn about it is still a turn of the moved parts.
    for (const PoseJoint& j : f.joints) {
      const auto [axis, anchor] = posed_axis(e.motion, j);
      EXPECT_TRUE(axis.isApprox(j.axis)) << j.name;
      const Vector3d carried = e.motion.motion(j.child) * j.anchor;
      EXPECT_LT(line_distance(carried, anchor, axis), 1e-12) << j.name;
    }
    EXPECT_TRUE(posed_axis(e.motion, f.joints[1]).second.isApprox(Vector3d(0.04, 0, 0.075 + d), 1e-12));
  }
}

TEST(AssemblyExplode, PartsAlreadyApartMoveTowardTheirOwnSide) {
  // The upper link floats 20 mm over the base: neither sign brings them
  // within reach of each other, so the side it lies on decides.
  Fixture f = two_links("revolute", 0.02);
  f.joints[0].axis = -Vector3d::UnitZ();
  const RobotExplosion e = explode(f.text, f.joints, f.fixed, f.object_link, 0.005);
  EXPECT_TRUE(e.choices[0].by_side);
  EXPECT_EQ(e.choices[0].overlap, 0u);
  EXPECT_EQ(e.choices[0].sign, -1);
  EXPECT_NEAR(boxes(pose_obj(f.text, e.motion, f.object_link)).at("upper").min().z(), 0.025, 1e-9);
  EXPECT_EQ(explode_summary(e).substr(0, 13), "j1- 0/0 side ");
}

TEST(AssemblyExplode, CompoundJointsThroughAMasslessLinkAreHeld) {
  // j1 turns about z into a link of no object, j2 about x out of it into
  // the upper link: both are read between the base and the upper link, and a
  // move along either axis would take the upper link off the other's line.
  Fixture f = two_links("revolute", 0.0);
  f.joints = {{"j1", "revolute", "base", "hub", Vector3d::UnitZ(), Vector3d::Zero()},
              {"j2", "revolute", "hub", "upper", Vector3d::UnitX(), Vector3d::Zero()},
              {"j3", "revolute", "upper", "tip", -Vector3d::UnitX(), Vector3d(0.04, 0, 0.075)}};
  const RobotExplosion e = explode(f.text, f.joints, f.fixed, f.object_link, 0.005);
  EXPECT_TRUE(e.choices[0].held);
  EXPECT_TRUE(e.choices[1].held);
  EXPECT_FALSE(e.choices[2].held);
  EXPECT_TRUE(e.motion.motion("upper").isApprox(Eigen::Isometry3d::Identity()));
  EXPECT_TRUE(e.motion.motion("tip").translation().isApprox(Vector3d(0.005, 0, 0)));
  EXPECT_EQ(explode_summary(e).substr(0, 19), "j1 held j2 held j3-");
}

TEST(AssemblyExplode, OneDistanceOneAssemblyAndNoneTheInputBack) {
  const Fixture f = two_links("revolute", 0.0);
  const auto moved = [&](double d) {
    return pose_obj(f.text, explode(f.text, f.joints, f.fixed, f.object_link, d).motion, f.object_link);
  };
  EXPECT_EQ(moved(0.004), moved(0.004));
  EXPECT_NE(moved(0.004), moved(0.008));
  const auto still = boxes(moved(0.0));
  for (const auto& [name, b] : boxes(f.text)) {
    EXPECT_TRUE(still.at(name).min().isApprox(b.min())) << name;
    EXPECT_TRUE(still.at(name).max().isApprox(b.max())) << name;
  }
}

}  // namespace
}  // namespace kinemora::bench
