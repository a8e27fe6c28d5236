// Inverse kinematics lands the chain's tip where MuJoCo, reading the same
// URDF, puts it; limits hold; the chain is the one the contract names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/engine/errors.hpp"
#include "kinemora/kinematics/ik.hpp"
#include "support/mujoco_fk.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::kinematics {
namespace {

// The strings go into the XML attributes as they stand. An empty axis or limit leaves the whole
// element out, which is how fixed joints and the continuous joint are written.
struct JointSpec {
  std::string name, type, parent, child, xyz, rpy, axis;
  std::string limit;  // "lower upper" or empty
};

// Links with a unit inertial, centred on the link frame unless `centres`
// names another centre of mass.
std::string urdf_of(const std::vector<std::string>& links, const std::vector<JointSpec>& joints,
                    const std::map<std::string, std::string>& centres = {}) {
  std::ostringstream s;
  s << "<robot name=\"r\">\n";
  for (const auto& l : links)
    s << "  <link name=\"" << l << "\"><inertial><origin xyz=\"" << (centres.count(l) ? centres.at(l) : "0 0 0")
      << "\"/><mass value=\"0.5\"/><inertia ixx=\"0.001\" iyy=\"0.001\" "
      << "izz=\"0.001\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>\n";
  for (const auto& j : joints) {
    s << "  <joint name=\"" << j.name << "\" type=\"" << j.type << "\"><parent link=\"" << j.parent
      << "\"/><child link=\"" << j.child << "\"/><origin xyz=\"" << j.xyz << "\" rpy=\"" << j.rpy << "\"/>";
    if (!j.axis.empty()) s << "<axis xyz=\"" << j.axis << "\"/>";
    if (!j.limit.empty()) {
      // The pair is parsed and printed again at the stream's default six significant digits, so a
      // limit written with more digits than that would reach the URDF rounded.
      std::istringstream lim(j.limit);
      double lo = 0, hi = 0;
      lim >> lo >> hi;
      s << "<limit lower=\"" << lo << "\" upper=\"" << hi << "\" effort=\"10\" velocity=\"1\"/>";
    }
    s << "</joint>\n";
  }
  s << "</robot>\n";
  return s.str();
}

// A spatial arm: a turn about z, two pitches (one limited) on tilted frames,
// a slide, and a fixed tool.
std::string spatial_arm() {
  // Five joints but four movable ones: the fixed joint adds an offset and no unknown. Pose vectors
  // in the test below therefore hold j1 to j4 in that order, with j4 in metres and the others in
  // radians.
  return urdf_of({"base", "l1", "l2", "l3", "l4", "tool"},
                 {{"j1", "continuous", "base", "l1", "0 0 0.1", "0 0 0", "0 0 1", ""},
                  {"j2", "revolute", "l1", "l2", "0 0 0.2", "0.1 0 0", "0 1 0", "-2 2"},
                  {"j3", "revolute", "l2", "l3", "0.25 0 0", "0 0 0.2", "0 1 0", "-2.5 2.5"},
                  {"j4", "prismatic", "l3", "l4", "0.1 0 0", "0 0 0", "1 0 0", "0 0.1"},
                  {"tip", "fixed", "l4", "tool", "0.15 0.02 0", "0 0 0", "", ""}});
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Pairs values with joints by position, so q must not be longer than movable_joints. Passing names
// on to MuJoCo keeps the check independent of the order in which either side stores its joints.
std::map<std::string, double> named(const IkChain& chain, const std::vector<double>& q) {
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < q.size(); ++i) out[chain.movable_joints[i]] = q[i];
  return out;
}

// A round trip: MuJoCo turns a known pose into a target, the solver answers, and MuJoCo places the
// tool again from that answer. Positions are compared rather than joint values, because different
// joint settings can reach the same point.
TEST(Ik, LandsOnTargetsMuJoCoPlaces) {
  testing::TempDir dir;
  const std::string text = spatial_arm();
  const auto urdf = dir.write("arm.urdf", text);
  const IkChain chain = ik_chain(text);
  ASSERT_EQ(chain.base, "base");
  ASSERT_EQ(chain.tip, "tool");
  ASSERT_EQ(chain.movable_joints, (std::vector<std::string>{"j1", "j2", "j3", "j4"}));
  // Each pose respects the arm's limits, so its target is reachable by construction. Two poses put
  // the slide exactly on its lower bound of 0, and 0.09 comes close to the upper bound of 0.1.
  const std::vector<std::vector<double>> poses = {
      {0.0, 0.0, 0.0, 0.0}, {0.7, -0.4, 1.1, 0.05}, {-2.5, 1.2, -1.9, 0.09}, {3.0, 0.3, 0.2, 0.0}};
  for (const auto& pose : poses) {
    const auto target = testing::mujoco_link_position(urdf, "tool", named(chain, pose));
    const std::vector<double> q = solve_ik(urdf, target);
    // Stops the test before q[1] and q[3] are read from a vector of another size.
    ASSERT_EQ(q.size(), 4u);
    EXPECT_LT(distance(testing::mujoco_link_position(urdf, "tool", named(chain, q)), target), 1e-6);
    // Index 1 is j2 and index 3 is j4. The bounds are compared without slack, so a result even a
    // rounding error outside its limit fails.
    EXPECT_GE(q[1], -2.0);
    EXPECT_LE(q[1], 2.0);
    EXPECT_GE(q[3], 0.0);
    EXPECT_LE(q[3], 0.1);
    // The vectors are compared exactly, so a solver with varying random starts or other state
    // carried between calls would fail here.
    EXPECT_EQ(solve_ik(urdf, target), q) << "the same request gives the same answer";
  }
}

TEST(Ik, KeepsLimitsAndGivesTheClosestPoseOutOfReach) {
  // One hinge about z, allowed from 0 to 0.5 rad; the arm's centre of mass,
  // the tip, lies 0.5 m out.
  const std::string text = urdf_of({"base", "arm"}, {{"hinge", "revolute", "base", "arm", "0 0 0", "0 0 0", "0 0 1", "0 0.5"}},
                                   {{"arm", "0.5 0 0"}});
  // The tip link has no further joint to mark its end, so the point steered to the target is its
  // centre of mass, given here by `centres`.
  EXPECT_EQ(ik_chain(text).tip_point, (std::array<double, 3>{0.5, 0.0, 0.0}));
  // Points on the circle of radius 0.5 m that the tip sweeps about the hinge.
  const auto at_angle = [](double a) { return std::array<double, 3>{0.5 * std::cos(a), 0.5 * std::sin(a), 0.0}; };
  EXPECT_NEAR(solve_ik_text(text, at_angle(0.3))[0], 0.3, 1e-6);
  // On that circle the distance to the target grows with the angle between them, so for 1.2 rad
  // the nearest allowed pose is the limit, 0.5.
  EXPECT_NEAR(solve_ik_text(text, at_angle(1.2))[0], 0.5, 1e-9) << "held at its upper limit";
  // The target is 2 m away and the arm 0.5 m long, so 1.5 m remains at best, reached when the arm
  // points along 0.2 rad.
  EXPECT_NEAR(solve_ik_text(text, {2.0 * std::cos(0.2), 2.0 * std::sin(0.2), 0.0})[0], 0.2, 1e-5)
      << "out of reach: pointed at the target";
}

TEST(Ik, TakesTheBranchWithMostJointsUnlessTheBaseElementsSayOtherwise) {
  // The first branch in document order has fewer joints than the second.
  const std::string text = urdf_of({"world", "base", "left", "right", "left_tip"},
                                   {{"anchor", "fixed", "world", "base", "0 0 0", "0 0 0", "", ""},
                                    {"to_right", "revolute", "base", "right", "0 -0.1 0", "0 0 0", "0 0 1", "-1 1"},
                                    {"to_left", "revolute", "base", "left", "0 0.1 0", "0 0 0", "0 0 1", "-1 1"},
                                    {"left_end", "prismatic", "left", "left_tip", "0.2 0 0", "0 0 0", "1 0 0", "0 0.1"}});
  // The left branch has two movable joints against one on the right. The fixed anchor makes world
  // the base but does not appear among the movable joints.
  const IkChain first = ik_chain(text);
  EXPECT_EQ(first.base, "world");
  EXPECT_EQ(first.tip, "left_tip");
  EXPECT_EQ(first.movable_joints, (std::vector<std::string>{"to_left", "left_end"}));
  // The list names links and joints alternately from the base outwards, and it overrides the
  // choice of the longer branch.
  const IkChain right = ik_chain(text, {"base", "to_right", "right"});
  EXPECT_EQ(right.tip, "right");
  EXPECT_EQ(right.movable_joints, (std::vector<std::string>{"to_right"}));

  const std::string rigid = urdf_of({"a", "b"}, {{"weld", "fixed", "a", "b", "0 0 1", "0 0 0", "", ""}});
  // With nothing to move, the answer is an empty vector and not an error, although the target is
  // away from the fixed tip.
  EXPECT_TRUE(solve_ik_text(rigid, {1.0, 2.0, 3.0}).empty());
}

// Bad arguments give invalid_argument, while unreadable or unusable robots give parse or runtime
// errors. EXPECT_THROW also accepts types derived from the one named.
TEST(Ik, RefusesWhatItCannotSolve) {
  const std::string text = spatial_arm();
  EXPECT_THROW(ik_chain(text, {"nowhere"}), std::invalid_argument);
  EXPECT_THROW(ik_chain(text, {"base", "j3"}), std::invalid_argument) << "j3 does not leave base";
  EXPECT_THROW(solve_ik_text(text, {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}), std::invalid_argument);
  EXPECT_THROW(solve_ik_text("<robot><link", {0, 0, 0}), engine::UrdfParseError);
  // Well-formed XML, but without a link there is no chain to solve, so this fails later than the
  // broken text above.
  EXPECT_THROW(solve_ik_text("<robot name=\"empty\"/>", {0, 0, 0}), std::runtime_error);
  EXPECT_THROW(solve_ik("/nonexistent/arm.urdf", {0, 0, 0}), std::runtime_error);
}

}  // namespace
}  // namespace kinemora::kinematics
