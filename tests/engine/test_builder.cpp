/*
 * Drives RobotBuilder through chained calls and checks the Robot that comes out, the errors raised
 * on misuse and the exported URDF text. A finished chain starts at link() and ends in root() for
 * the root or in commit() for a child, whose parent must already be in the model. Several tests
 * edit the model in place through robot() between two chains, because the builder has to take its
 * next decisions from the edited state. The refusals form a table in which each row gets a fresh
 * builder, and the last two tests start from the ready-made two-link arm.
 */
#include "kinemora/engine/builder.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "kinemora/engine/errors.hpp"
#include "two_link.hpp"

namespace kinemora::engine {
namespace {

// Equal positive moments meet the triangle inequality (1e-9 is below 1e-9 + 1e-9), so this tiny
// tensor is accepted. It has to be: an exception thrown while a namespace-scope constant is built
// ends the program before a test can run.
const InertiaTensor kTiny({.ixx = 1e-9, .iyy = 1e-9, .izz = 1e-9});

TEST(RobotBuilder, BuildsLinksAndJointsInCommitOrder) {
  RobotBuilder b("r");
  b.link("world").mass(1e-6, {.inertia = kTiny}).root();
  b.link("base", {.parent = "world"}).fixed({.name = "j_base"}).commit();
  b.link("wheel", {.parent = "base"})
      .continuous({.axis = {0, 1, 0}, .xyz = {0.1, 0, 0}, .rpy = Triple{0, 0, 0.5}})
      .commit();
  b.link("slide", {.parent = "base"})
      .prismatic({.axis = {0, 0, 1}, .limits = std::pair{0.0, 0.1}, .effort = 50.0})
      .commit();
  // The mimic refers to j_slide, the default name of the joint committed just before, since that
  // chain passes no name. The offset is left out here and expected as 0.0 below.
  b.link("finger", {.parent = "base"})
      .revolute({.axis = {0, 0, 1}, .limits = std::pair{-3.14159, 3.14159}})
      .mimic("j_slide", {.multiplier = 2.0})
      .commit();

  const Robot robot = b.build();
  ASSERT_EQ(robot.links.size(), 5u);
  EXPECT_EQ(robot.links[4].name, "finger");
  // The root adds a link but no joint, so with five links there are four joints, and joint i moves
  // link i + 1: joints[1] belongs to wheel, which is links[2].
  ASSERT_EQ(robot.joints.size(), 4u);

  const Joint& wheel = robot.joints[1];
  EXPECT_EQ(wheel.name, "j_wheel");  // default name: "j_" + child link
  EXPECT_EQ(wheel.type, JointType::CONTINUOUS);
  EXPECT_EQ(wheel.origin, (Pose{{0.1, 0, 0}, {0, 0, 0.5}}));
  // A continuous joint carries no position range, only actuator bounds.
  ASSERT_TRUE(wheel.limits);
  EXPECT_FALSE(wheel.limits->lower);
  EXPECT_FALSE(wheel.limits->upper);
  EXPECT_EQ(wheel.limits->effort, kDefaultEffort);

  const Joint& slide = robot.joints[2];
  // The range and the effort come from the call. No velocity was passed, so the default has to
  // fill it in.
  EXPECT_EQ(slide.limits, (JointLimits{0.0, 0.1, 50.0, kDefaultVelocity}));
  EXPECT_EQ(robot.joints[3].mimic, (JointMimic{"j_slide", 2.0, 0.0}));
  EXPECT_FALSE(robot.joints[0].axis);  // fixed joints have none
}

TEST(RobotBuilder, DefaultCollisionCopiesTheVisuals) {
  RobotBuilder b("r");
  b.link("base")
      .visual(mesh("meshes/base_visual.stl"), {.xyz = {-1, -2, -3}})
      .visual(sphere(0.1), {.xyz = {0, 0, 1}, .name = "ball"})
      .collision()
      .root();
  // Reads the builder's model directly, without build(). The reference points into that model, so
  // it is usable only while b lives and its link list is not changed.
  const auto& link = b.robot().links.at(0);
  ASSERT_EQ(link.collisions.size(), 2u);
  EXPECT_EQ(link.collisions[0].geometry, mesh("meshes/base_visual.stl"));
  EXPECT_EQ(link.collisions[0].origin.xyz, (Triple{-1, -2, -3}));
  EXPECT_EQ(link.collisions[1].geometry, sphere(0.1));
}

TEST(RobotBuilder, RefusesMisuse) {
  // The field what labels the row in failure output, act makes the calls, and message is a
  // fragment that the exception text must contain.
  struct Case {
    const char* what;
    std::function<void(RobotBuilder&)> act;
    const char* message;
  };
  // Rows that need a root capture this lambda by reference, so it has to be declared before the
  // table and outlive it.
  const auto with_base = [](RobotBuilder& b) { b.link("base").root(); };
  const Case cases[] = {
      {"unknown parent", [](RobotBuilder& b) { b.link("a", {.parent = "nowhere"}); }, "not in the model"},
      {"empty name", [](RobotBuilder& b) { b.link(""); }, "must not be empty"},
      {"second root", [&](RobotBuilder& b) { with_base(b); b.link("other").root(); }, "already has root"},
      {"repeated link name",
       [&](RobotBuilder& b) { with_base(b); b.link("base", {.parent = "base"}).fixed({.name = "x"}).commit(); },
       "already in the model"},
      {"repeated joint name",
       [&](RobotBuilder& b) {
         // The two child links differ, yet the second chain must fail: a joint name can be used
         // once in the robot, whichever link it moves.
         with_base(b);
         b.link("a", {.parent = "base"}).fixed({.name = "j"}).commit();
         b.link("b", {.parent = "base"}).fixed({.name = "j"}).commit();
       },
       "joint 'j' is already"},
      {"commit without joint", [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).commit(); },
       "has no joint"},
      {"two joints",
       [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).fixed().fixed(); }, "already has a fixed"},
      {"revolute without limits",
       [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).revolute({.axis = {0, 0, 1}}); },
       "needs limits"},
      {"mimic before joint", [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).mimic("j"); },
       "before its joint"},
      {"mimic on fixed",
       [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).fixed().mimic("j"); }, "cannot follow"},
      {"root with a parent", [&](RobotBuilder& b) { with_base(b); b.link("a", {.parent = "base"}).root(); },
       "end it with commit"},
      {"commit of a root", [](RobotBuilder& b) { b.link("a").commit(); }, "end it with root"},
      {"joint on a root", [](RobotBuilder& b) { b.link("a").fixed(); }, "takes no joint"},
      {"use after commit",
       [&](RobotBuilder& b) {
         with_base(b);
         // Holding the link builder in a variable is what makes a call after commit() possible.
         auto lb = b.link("a", {.parent = "base"});
         lb.fixed().commit();
         lb.visual(sphere(1));
       },
       "after it was committed"},
      {"non-positive size", [](RobotBuilder&) { box(0.1, 0.0, 0.1); }, "box size y"},
      // Names changed through robot() count from the next link on.
      {"link renamed to a taken name",
       [&](RobotBuilder& b) {
         with_base(b);
         // No link() call ever used the name body, so only a lookup in the edited model can find
         // the clash. The parent is given as body too, which leaves the repeated name as the one
         // error.
         b.robot().links[0].name = "body";
         b.link("body", {.parent = "body"}).fixed({.name = "x"}).commit();
       },
       "link 'body' is already"},
      {"parent renamed away",
       [&](RobotBuilder& b) {
         with_base(b);
         // The reverse case: base no longer exists after the renaming, so link() itself must
         // refuse it as a parent, before a joint is added.
         b.robot().links[0].name = "body";
         b.link("a", {.parent = "base"});
       },
       "not in the model yet"},
      {"joint renamed to a taken name",
       [&](RobotBuilder& b) {
         with_base(b);
         b.link("a", {.parent = "base"}).fixed({.name = "j"}).commit();
         b.robot().joints[0].name = "k";
         b.link("b", {.parent = "base"}).fixed({.name = "k"}).commit();
       },
       "joint 'k' is already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RobotBuilder b("r");
    // An earlier call in act could throw as well, so the message fragment is what ties the error
    // to the intended misuse. An exception of another type leaves the loop and gtest reports the
    // test as failed.
    try {
      c.act(b);
      ADD_FAILURE() << "no error";
    } catch (const RobotModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(RobotBuilder, NamesFreedThroughTheModelCanBeUsedAgain) {
  RobotBuilder b("r");
  b.link("base").root();
  b.link("a", {.parent = "base"}).fixed({.name = "j"}).commit();
  b.robot().links[1].name = "arm";
  // Joints refer to links by name, so renaming the link alone would leave this joint pointing at a
  // child that is gone. Replacing the whole joint also frees the name j for the next chain.
  b.robot().joints[0] = Joint{.name = "j_arm", .parent = "base", .child = "arm"};
  b.link("a", {.parent = "arm"}).fixed({.name = "j"}).commit();
  const Robot robot = b.build();
  ASSERT_EQ(robot.links.size(), 3u);
  EXPECT_EQ(robot.joints[1].parent, "arm");
  EXPECT_EQ(robot.joints[1].name, "j");
}

TEST(RobotBuilder, BuildWithValidationRefusesJointsThatBreakTheTree) {
  auto b = testing::two_link_arm();
  // This is a copy, so the model stays intact until the list is assigned back with its broken
  // parent.
  auto joints = b.robot().joints;
  joints[0].parent = "missing";
  b.robot().joints = joints;
  EXPECT_THROW(b.build(), RobotModelError);
  EXPECT_NO_THROW(b.build({.validate = false}));
}

TEST(RobotBuilder, ReplacedJointsWithNewDynamicsReachTheUrdf) {
  auto b = testing::two_link_arm();
  std::vector<Joint> changed;
  for (const auto& j : b.robot().joints) {
    Joint copy = j.with_dynamics(JointDynamics{0.25, 1.5});
    // Only the effort changes, to 40; range and velocity are carried over. Reading through limits
    // relies on the arm's single joint having them.
    copy = copy.with_limits(JointLimits{j.limits->lower, j.limits->upper, 40.0, j.limits->velocity});
    changed.push_back(copy);
  }
  // Must be a copy: the assignment on the next line replaces the joints that a reference would
  // point to.
  const Joint before = b.robot().joints[0];
  b.robot().joints = changed;

  EXPECT_FALSE(before.dynamics);  // the copy left the original alone
  const std::string urdf = b.export_urdf();
  EXPECT_NE(urdf.find("<dynamics damping=\"0.25\" friction=\"1.5\" />"), std::string::npos) << urdf;
  EXPECT_NE(urdf.find("<limit lower=\"-1.2\" upper=\"0.8\" effort=\"40\" velocity=\"1\" />"), std::string::npos)
      << urdf;
  EXPECT_EQ(b.build().joints[0].dynamics, (JointDynamics{0.25, 1.5}));
}

}  // namespace
}  // namespace kinemora::engine
