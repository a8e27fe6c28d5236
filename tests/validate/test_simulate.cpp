#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "kinemora/validate/simulate.hpp"
#include "support/temp_dir.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::validate {
namespace {

using namespace simfixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shoulder (revolute) and elbow (continuous) of an arm that meets nothing.
std::string free_arm() {
  return robot({base_link(), link("upper_arm", box("0.04 0.04 0.28", "0 0 0.16")),
                link("forearm", box("0.03 0.03 0.2", "0 0 0.12")),
                joint("j_upper_arm", "revolute", "base", "upper_arm", "0 0 0", "-1.5 1.5"),
                joint("j_forearm", "continuous", "upper_arm", "forearm", "0 0 0.32")});
}

// An arm beside a stop welded to the base: they overlap by 5 mm at rest, and
// turning the arm towards +x drives it deeper into the stop.
std::string arm_beside_stop() {
  return robot({base_link(), link("stop", box("0.095 0.04 0.1", "0.0525 0 0.35")),
                link("arm", box("0.02 0.02 0.38", "0 0 0.21")), joint("j_stop", "fixed", "base", "stop"),
                joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")});
}

// An elbow on a mount fixed to the upper arm; the upper arm carries a block on
// its +x side that the folding forearm meets, while the -x side stays clear.
std::string elbow_with_block(const std::string& forearm = "forearm") {
  return robot({base_link(),
                link("upper_arm", box("0.04 0.04 0.26", "0 0 0.15") + box("0.08 0.04 0.13", "0.08 0 0.265")),
                link("elbow_mount"), link(forearm, box("0.02 0.02 0.19", "0 0 0.105")),
                joint("j_upper_arm", "revolute", "base", "upper_arm", "0 0 0", "-1 1"),
                joint("j_elbow_mount", "fixed", "upper_arm", "elbow_mount", "0 0 0.3"),
                joint("j_" + forearm, "revolute", "elbow_mount", forearm, "0 0 0", "-1.6 2.6")});
}

// A square rod turning about its own long axis through a square sleeve welded
// to the base: their boxes overlap by 52 mm at rest, and a turn either way
// swings the rod's corners outward, deeper into the sleeve's box (by 2 mm at
// the screen's small step).
std::string rod_through_sleeve() {
  return robot({base_link(), link("sleeve", box("0.11 0.1 0.11", "0 0.1 0.3")),
                link("rod", box("0.1 0.38 0.1", "0 0 0")), joint("j_sleeve", "fixed", "base", "sleeve"),
                joint("j_rod", "revolute", "base", "rod", "0 0 0.3", "-1 1")});
}

// A hip of two hinges on one line (about y) through two links without
// geometry, as the compound pass writes a hip, then the thigh on its own
// hinge. The thigh rests 5 mm into a flange of the pelvis on its +x side
// (which turning the hip negative presses it into) and swings into the other
// leg, welded to the pelvis, a quarter turn or so the positive way.
std::string compound_hip() {
  return robot({link("base", box("0.2 0.1 0.06", "0 0 0.05") + box("0.035 0.06 0.1", "0.0325 0 -0.1")),
                link("other_leg", box("0.04 0.04 0.3", "-0.12 0 -0.17")),
                joint("j_other_leg", "fixed", "base", "other_leg"), link("hip_a"), link("hip_b"),
                link("thigh", box("0.04 0.04 0.3", "0 0 -0.17")),
                joint("j_hip_a", "revolute", "base", "hip_a", "0 0 0", "-1 1"),
                joint("j_hip_b", "revolute", "hip_a", "hip_b", "0 0 0", "-1 1"),
                joint("j_thigh", "revolute", "hip_b", "thigh", "0 0 0", "-1 1")});
}

const SimJointResult& result_for(const SimReport& report, const std::string& child) {
  for (const auto& r : report.results) {
    if (r.child == child) return r;
  }
  throw std::runtime_error("no result for " + child);
}

TEST(Simulate, FreeArmPasses) {
  ASSERT_TRUE(simulate_available());
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write("arm.urdf", free_arm()));
  ASSERT_TRUE(report.available) << report.error;
  EXPECT_EQ(report.engine, "mujoco");
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(report.results[0].joint_name, "j_upper_arm");
  EXPECT_EQ(report.results[0].kind, "revolute");
  EXPECT_EQ(report.results[1].child, "forearm");
  EXPECT_EQ(report.results[1].kind, "continuous");
  for (const auto& r : report.results) {
    EXPECT_TRUE(r.passed) << r.child << ": " << r.reason;
    EXPECT_GT(r.motion, 1.0);
    EXPECT_FALSE(r.suggested_limits);
  }
  EXPECT_EQ(report.summary(), "sim validation (mujoco): 2/2 movable joint(s) physically valid, 0 flagged");
}

// One mesh file at two scales, as a URDF sizes one unit cube per link, the
// second scale used twice: the engine names its meshes by file name, and
// each scale is screened as its own.
TEST(Simulate, OneMeshFileAtTwoScalesIsScreened) {
  TempFolder dir;
  dir.write("meshes/cube.stl", binary_stl_box(1.0f, 1.0f, 1.0f, 0.0f));
  const auto cube = [](const std::string& scale, const std::string& xyz) {
    return "<collision><origin xyz=\"" + xyz + "\"/><geometry><mesh filename=\"meshes/cube.stl\" scale=\"" + scale +
           "\"/></geometry></collision>";
  };
  const SimReport report = simulate_urdf(dir.write(
      "cubes.urdf",
      robot({link("base", cube("0.1 0.1 0.1", "0 0 -0.05")), link("arm", cube("0.02 0.02 0.3", "0 0 0.2")),
             link("twin", cube("0.02 0.02 0.3", "0 0 0.2")),
             joint("j_arm", "revolute", "base", "arm", "0 0.1 0", "-1 1"),
             joint("j_twin", "revolute", "base", "twin", "0 -0.1 0", "-1 1")})));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 2u);
  for (const auto& r : report.results) EXPECT_TRUE(r.passed) << r.child << ": " << r.reason;
}

// A wheel's continuous joint written with a lower and upper, which ROS
// ignores, is screened as the continuous joint it is.
TEST(Simulate, ContinuousJointWithLimitsIsScreenedAsContinuous) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write(
      "wheel.urdf", robot({base_link(), link("wheel", box("0.05 0.05 0.05", "0 0 0.1")),
                           joint("j_wheel", "continuous", "base", "wheel", "0 0 0", "-3.1416 3.1416")})));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].kind, "continuous");
  EXPECT_TRUE(report.results[0].passed) << report.results[0].reason;
}

// The engine splits a planar joint into two slides and a hinge on one link;
// each is screened as a joint of that child.
TEST(Simulate, PlanarJointIsScreenedPerDegreeOfFreedom) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write(
      "planar.urdf", robot({base_link(), link("carriage", box("0.05 0.05 0.02", "0 0 0.05")),
                            joint("j_carriage", "planar", "base", "carriage", "0 0 0.01")})));
  ASSERT_TRUE(report.available) << report.error;
  std::vector<std::string> kinds;
  for (const auto& r : report.results) {
    EXPECT_EQ(r.child, "carriage");
    EXPECT_TRUE(r.passed) << r.joint_name << ": " << r.reason;
    kinds.push_back(r.kind);
  }
  EXPECT_THAT(kinds, ElementsAre("prismatic", "prismatic", "continuous"));
}

TEST(Simulate, AllFixedRobotHasNoResults) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write(
      "r.urdf", robot({base_link(), link("plate", box("0.05 0.05 0.01", "0 0 0.1")),
                       joint("j_plate", "fixed", "base", "plate")})));
  EXPECT_TRUE(report.available) << report.error;
  EXPECT_TRUE(report.results.empty());
}

TEST(Simulate, OverlapWithALinkWeldedToTheParentIsASelfCollision) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write("stop.urdf", arm_beside_stop()));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_FALSE(report.results[0].passed);
  EXPECT_EQ(report.results[0].reason, REASON_SELF_COLLISION);
  EXPECT_EQ(report.reason_for_child("arm"), std::optional<std::string>(REASON_SELF_COLLISION));
}

// An arm hanging beside a leg it reaches into and a hand welded into the
// arm's end touch in the home pose; a flap drawn into a post starts at its
// lower bound, its range leaving 0 out, clear of the post.
TEST(Simulate, HomeContactsAreTheLinksOverlappingInTheHomePose) {
  TempFolder dir;
  const std::string hanging = box("0.04 0.04 0.3", "0 0 -0.15");
  const auto urdf = dir.write(
      "r.urdf", robot({base_link(), link("leg", hanging), link("arm", hanging),
                       link("hand", box("0.02 0.02 0.02", "0 0 0")), link("flap", hanging),
                       link("post", box("0.02 0.02 0.1", "0 0 -0.25")),
                       joint("j_leg", "revolute", "base", "leg", "0.2 0 0", "-1 1"),
                       joint("j_arm", "revolute", "base", "arm", "0.23 0 0", "-1 1"),
                       joint("j_hand", "fixed", "arm", "hand", "0.01 0 -0.3"),
                       joint("j_flap", "revolute", "base", "flap", "-0.2 0 0", "0.5 1"),
                       joint("j_post", "fixed", "base", "post", "-0.2 0 0")}));
  EXPECT_EQ(home_contacts(urdf),
            (std::vector<std::pair<std::string, std::string>>{{"arm", "hand"}, {"arm", "leg"}}));
  EXPECT_FALSE(home_contacts(dir.path() / "missing.urdf"));
}

// A rod standing inside its sleeve's collision box deepens into it whichever
// way it turns and meets nothing: the screen passes it, while the arm resting
// against its stop above is still flagged.
TEST(Simulate, ShapesStandingInsideEachOtherAreNoSelfCollision) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write("sleeve.urdf", rod_through_sleeve()));
  ASSERT_TRUE(report.available) << report.error;
  const SimJointResult& rod = result_for(report, "rod");
  EXPECT_TRUE(rod.passed) << rod.reason;
  EXPECT_EQ(rod.reason, "");
}

TEST(Simulate, JointWithoutRangeIsNoMotion) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write(
      "still.urdf",
      robot({base_link(), link("arm", box("0.02 0.02 0.2", "0 0 0.12")), link("slider", box("0.02 0.02 0.02", "0 0 0.05")),
             joint("j_arm", "revolute", "base", "arm", "0 0 0", "0.3 0.3"),
             joint("j_slider", "prismatic", "arm", "slider", "0 0 0.3", "0 0")})));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(report.results[1].kind, "prismatic");
  for (const auto& r : report.results) {
    EXPECT_EQ(r.reason, REASON_NO_MOTION) << r.child;
    EXPECT_EQ(r.motion, 0.0);
  }
}

TEST(Simulate, NonFiniteJointPlacementIsInstability) {
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write(
      "nan.urdf", robot({base_link(), link("arm", box("0.02 0.02 0.2", "0 0 0.12")),
                         joint("j_arm", "revolute", "base", "arm", "0 0 nan", "-1 1")})));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].reason, REASON_INSTABILITY);
}

TEST(Simulate, ElbowSweepStopsAtTheUpperArmOnlyOnThatSide) {
  TempFolder dir;
  const auto path = dir.write("elbow.urdf", elbow_with_block());
  const SimReport plain = simulate_urdf(path);
  ASSERT_TRUE(plain.available) << plain.error;
  const SimJointResult& elbow = result_for(plain, "forearm");
  EXPECT_TRUE(elbow.passed) << elbow.reason;
  EXPECT_FALSE(elbow.suggested_limits);

  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{"forearm", "no_such_link"};
  const SimReport swept = simulate_urdf(path, options);
  ASSERT_TRUE(swept.available) << swept.error;
  const SimJointResult& est = result_for(swept, "forearm");
  ASSERT_TRUE(est.suggested_limits);
  EXPECT_TRUE(est.limits_bounded);
  EXPECT_EQ(est.suggested_limits->first, -1.6);  // the clear side keeps its full extent
  EXPECT_GT(est.suggested_limits->second, 0.4);  // the block is met well before the declared 2.6
  EXPECT_LT(est.suggested_limits->second, 1.4);
  EXPECT_FALSE(result_for(swept, "upper_arm").suggested_limits);  // not named
}

// Overlap at rest stops the sweep only where the joint presses into it: the
// arm resting against its stop is stopped towards the stop and free the other
// way, and the rod whose overlap with the sleeve deepens whichever way it
// turns keeps its whole range (it was stopped a few degrees from rest).
TEST(Simulate, RestOverlapStopsTheSweepOnlyOnTheSideThatPressesIntoIt) {
  TempFolder dir;
  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{"arm", "rod"};
  const SimReport stop = simulate_urdf(dir.write("stop.urdf", arm_beside_stop()), options);
  ASSERT_TRUE(stop.available) << stop.error;
  const SimJointResult& arm = result_for(stop, "arm");
  ASSERT_TRUE(arm.suggested_limits);
  EXPECT_TRUE(arm.limits_bounded);
  const bool towards_minus = arm.suggested_limits->first > -1.0;
  EXPECT_NE(towards_minus, arm.suggested_limits->second < 1.0) << "exactly one side meets the stop";
  EXPECT_LT(towards_minus ? -arm.suggested_limits->first : arm.suggested_limits->second, 0.2);

  const SimReport sleeve = simulate_urdf(dir.write("sleeve.urdf", rod_through_sleeve()), options);
  ASSERT_TRUE(sleeve.available) << sleeve.error;
  const SimJointResult& rod = result_for(sleeve, "rod");
  ASSERT_TRUE(rod.suggested_limits);
  EXPECT_EQ(*rod.suggested_limits, std::make_pair(-1.0, 1.0));
  EXPECT_FALSE(rod.limits_bounded);
}

// A hinge whose child carries no geometry sweeps the thigh below it, however
// many such links lie between: each hip hinge stops where the thigh meets
// the other leg and keeps its full extent the other way, where the thigh only
// presses into the pelvis the whole chain hangs from. The thigh's own hinge
// still meets the pelvis, through the bare link it hangs from.
TEST(Simulate, AHingeWithoutGeometrySweepsTheLimbBelowItAgainstAllButItsSeat) {
  TempFolder dir;
  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{"hip_a", "hip_b", "thigh"};
  const SimReport report = simulate_urdf(dir.write("hip.urdf", compound_hip()), options);
  ASSERT_TRUE(report.available) << report.error;
  for (const char* hip : {"hip_a", "hip_b"}) {
    SCOPED_TRACE(hip);
    const SimJointResult& r = result_for(report, hip);
    ASSERT_TRUE(r.suggested_limits);
    EXPECT_TRUE(r.limits_bounded);
    EXPECT_EQ(r.suggested_limits->first, -1.0);
    EXPECT_GT(r.suggested_limits->second, 0.1);
    EXPECT_LT(r.suggested_limits->second, 0.5);
  }
  const SimJointResult& thigh = result_for(report, "thigh");
  ASSERT_TRUE(thigh.suggested_limits);
  EXPECT_GT(thigh.suggested_limits->first, -0.2);
  EXPECT_EQ(thigh.suggested_limits->second, result_for(report, "hip_a").suggested_limits->second);
}

// The joints are screened on several copies of the engine's state at once:
// every result, in order, is the one a single state screening them one
// after the other gives.
TEST(Simulate, ResultsAreTheSameOnAnyNumberOfThreads) {
  TempFolder dir;
  const auto path = dir.write(
      "many.urdf",
      robot({base_link(), link("stop", box("0.095 0.04 0.1", "0.0525 0 0.35")),
             link("arm", box("0.02 0.02 0.38", "0 0 0.21")), joint("j_stop", "fixed", "base", "stop"),
             joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1"),
             link("upper_arm", box("0.04 0.04 0.26", "0 0 0.15") + box("0.08 0.04 0.13", "0.08 0 0.265")),
             link("elbow_mount"), link("forearm", box("0.02 0.02 0.19", "0 0 0.105")),
             joint("j_upper_arm", "revolute", "base", "upper_arm", "0.5 0 0", "-1 1"),
             joint("j_elbow_mount", "fixed", "upper_arm", "elbow_mount", "0 0 0.3"),
             joint("j_forearm", "revolute", "elbow_mount", "forearm", "0 0 0", "-1.6 2.6"),
             link("wheel", box("0.05 0.05 0.05", "0 0 0")), joint("j_wheel", "continuous", "base", "wheel", "-0.5 0 0"),
             link("stuck", box("0.02 0.02 0.1", "0 0 0.06")),
             joint("j_stuck", "revolute", "base", "stuck", "0 0.5 0", "0.3 0.3"),
             link("tip", box("0.02 0.02 0.1", "0 0 0.06")),
             joint("j_tip", "revolute", "forearm", "tip", "0 0 0.21", "-2 2")}));
  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{"forearm", "arm", "tip"};
  options.twin_state_budget = std::size_t{1} << 30;  // a state per thread
  const auto screened = [&](const char* threads) {
    const kinemora::testing::ScopedEnv env("KINEMORA_THREADS", std::string(threads));
    return simulate_urdf(path, options);
  };
  const SimReport one = screened("1");
  ASSERT_TRUE(one.available) << one.error;
  ASSERT_EQ(one.results.size(), 6u);
  for (const char* threads : {"2", "3", "8"}) {
    const SimReport many = screened(threads);
    ASSERT_EQ(many.results.size(), one.results.size()) << threads;
    for (std::size_t j = 0; j < one.results.size(); ++j) {
      const SimJointResult &a = one.results[j], &b = many.results[j];
      EXPECT_EQ(a.joint_name, b.joint_name);
      EXPECT_EQ(a.passed, b.passed) << a.joint_name;
      EXPECT_EQ(a.reason, b.reason) << a.joint_name;
      EXPECT_EQ(a.motion, b.motion) << a.joint_name;
      EXPECT_EQ(a.suggested_limits, b.suggested_limits) << a.joint_name;
      EXPECT_EQ(a.limits_bounded, b.limits_bounded) << a.joint_name;
    }
  }
  EXPECT_EQ(result_for(one, "arm").reason, REASON_SELF_COLLISION);
}

TEST(Simulate, BinaryMeshesResolveFromTheUrdfFolder) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() / "meshes");
  dir.write("meshes/arm.stl", binary_stl_box(0.02, 0.02, 0.2, 0.12));
  const SimReport report = simulate_urdf(dir.write(
      "mesh.urdf", robot({base_link(), link("arm", mesh("meshes/arm.stl")),
                          joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")})));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_TRUE(report.results[0].passed) << report.results[0].reason;
}

// A mesh outside the URDF's folder is read only from a folder the caller
// named, and a link planted there that leads out is followed to where it
// leads, so it is refused.
TEST(Simulate, MeshesOutsideTheUrdfFolderOnlyFromTheCallersFolders) {
  TempFolder urdf_dir, meshes, outside;
  const std::string stl = binary_stl_box(0.02f, 0.02f, 0.2f, 0.12f);
  meshes.write("arm.stl", stl);
  outside.write("secret.stl", stl);
  std::filesystem::create_symlink(outside.path() / "secret.stl", meshes.path() / "planted.stl");
  struct Case {
    std::string mesh;
    std::vector<std::filesystem::path> folders;
    bool available;
  };
  const std::vector<Case> cases = {
      {"arm.stl", {}, false},
      {"arm.stl", {meshes.path()}, true},
      {"arm.stl", {outside.path(), meshes.path() / ""}, true},
      {"planted.stl", {meshes.path()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh + " from " + std::to_string(c.folders.size()) + " folder(s)");
    SimulateOptions options;
    options.mesh_folders = c.folders;
    const std::string file = (meshes.path() / c.mesh).string();
    const SimReport report = simulate_urdf(
        urdf_dir.write("r.urdf", robot({base_link(), link("arm", mesh(file)),
                                        joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")})),
        options);
    EXPECT_EQ(report.available, c.available) << report.error;
    if (!c.available) {
      EXPECT_THAT(report.error, HasSubstr("lies outside the URDF's folder"));
    }
  }
}

TEST(Simulate, NamesThatAreNotUtf8AreDecodedWithReplacement) {
  TempFolder dir;
  const std::string bad = "fore\xFF" "arm";
  const std::string decoded = "fore\xEF\xBF\xBD" "arm";
  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{decoded};
  const SimReport report = simulate_urdf(dir.write("bad.urdf", elbow_with_block(bad)), options);
  ASSERT_TRUE(report.available) << report.error;
  const SimJointResult& r = result_for(report, decoded);
  EXPECT_EQ(r.joint_name, "j_" + decoded);
  EXPECT_TRUE(r.suggested_limits);
}

// Inputs the engine must never see, or cannot load: each ends as an
// unavailable report carrying the reason, and the process lives on.
TEST(Simulate, UnusableUrdfGivesAnUnavailableReport) {
  TempFolder outside;
  outside.write("secret.stl", std::string(84, '\0'));
  struct Case {
    std::string name;
    std::string urdf;
    std::string error;
  };
  const std::string arm_link = link("arm", box("0.02 0.02 0.2", "0 0 0.12"));
  auto with_joint_type = [&](const std::string& type) {
    return robot({base_link(), arm_link, joint("j_arm", type, "base", "arm", "0 0 0", "-1 1")});
  };
  auto with_mesh = [&](const std::string& file) {
    return robot({base_link(), link("arm", mesh(file)), joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")});
  };
  const std::vector<Case> cases = {
      {"missing mesh", with_mesh("meshes/gone.stl"), "could not open STL file"},
      {"ascii stl", with_mesh("ascii.stl"), "not a binary STL"},
      {"escaping path", with_mesh("../secret.stl"), "outside the URDF's folder"},
      {"absolute outside", with_mesh((outside.path() / "secret.stl").string()), "outside the URDF's folder"},
      {"uri", with_mesh("package://robot/meshes/arm.stl"), "URI"},
      {"format", with_mesh("arm.dae"), "format"},
      {"spherical", with_joint_type("spherical"), "type 'spherical'"},
      {"screw", with_joint_type("screw"), "type 'screw'"},
      {"capitalised", with_joint_type("Revolute"), "type 'Revolute'"},
      {"floating below the root", with_joint_type("floating"), "free joint"},
      {"unknown link", robot({base_link(), joint("j_x", "revolute", "base", "ghost", "0 0 0", "-1 1")}),
       "unknown child link 'ghost'"},
      {"two roots", robot({base_link(), arm_link}), "one tree"},
      {"massless moving link",
       robot({base_link(), link("arm", "", false), joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")}),
       "mass and inertia"},
      {"inertia breaks the triangle inequality",
       robot({base_link(),
              link("arm", inertial(1.0, R"(ixx="1" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0")"), false),
              joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")}),
       "A + B >= C"},
      {"not xml", "<robot><link name=", "not well-formed"},
  };
  TempFolder dir;
  dir.write("ascii.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                         "endloop\nendfacet\nendsolid x\n");
  dir.write("arm.dae", "<COLLADA/>");
  dir.write("flat.stl", binary_stl_box(0.1f, 0.1f, 0.0f, 0.1f));
  for (const Case& c : cases) {
    const SimReport report = simulate_urdf(dir.write(c.name + ".urdf", c.urdf));
    EXPECT_FALSE(report.available) << c.name;
    EXPECT_EQ(report.engine, "mujoco") << c.name;
    EXPECT_THAT(report.error, HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(report.results.empty()) << c.name;
  }
  const SimReport missing = simulate_urdf(dir.path() / "absent.urdf");
  EXPECT_FALSE(missing.available);
  EXPECT_THAT(missing.error, HasSubstr("absent.urdf"));
  // A flat collision mesh (a sheet, a decal) has no hull to build; the
  // screen collides it by its vertices instead of giving up on the robot.
  const SimReport flat = simulate_urdf(dir.write("flat mesh.urdf", with_mesh("flat.stl")));
  EXPECT_TRUE(flat.available) << flat.error;
  EXPECT_EQ(flat.results.size(), 1u);
}

TEST(Simulate, EngineCopyIsRemovedOnEveryPath) {
  TempFolder tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  TempFolder dir;  // now inside tmp
  simulate_urdf(dir.write("ok.urdf", free_arm()));
  simulate_urdf(dir.write("bad.urdf", robot({base_link(), link("arm", mesh("gone.stl")),
                                              joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1")})));
  ::unsetenv("TMPDIR");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre(dir.path().filename().string()));
}

TEST(Simulate, SamplesBelowTwoMakeTheScreenUnavailable) {
  TempFolder dir;
  SimulateOptions options;
  options.samples = 1;
  const SimReport report = simulate_urdf(dir.write("arm.urdf", free_arm()), options);
  EXPECT_FALSE(report.available);
  EXPECT_THAT(report.error, HasSubstr("samples"));
}

TEST(Simulate, ConcurrentScreensAgree) {
  TempFolder dir;
  const auto path = dir.write("stop.urdf", arm_beside_stop());
  const Json want = simulate_urdf(path).to_dict();
  std::vector<std::future<Json>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return simulate_urdf(path).to_dict(); }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), want);
}

TEST(Simulate, LongChainScreensEveryJoint) {
  std::vector<std::string> parts = {base_link()};
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    const std::string name = "l" + std::to_string(i), parent = i == 0 ? "base" : "l" + std::to_string(i - 1);
    parts.push_back(link(name, box("0.02 0.02 0.02", "0 0 0.03")));
    parts.push_back(joint("j_" + name, "revolute", parent, name, i == 0 ? "0 0 0" : "0 0 0.05", "-0.5 0.5"));
  }
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write("chain.urdf", robot(parts)));
  ASSERT_TRUE(report.available) << report.error;
  EXPECT_EQ(report.results.size(), static_cast<std::size_t>(n));
}

// Thousands of welded tiles (a few more links than the engine's own contact
// pass can hold pairs for) around an arm beside a stop and a free arm: the
// screen still loads the model and tells the two arms apart.
TEST(Simulate, ThousandsOfWeldedLinksAreScreened) {
  std::vector<std::string> parts = {base_link(), link("stop", box("0.095 0.04 0.1", "0.0525 0 0.35")),
                                    link("arm", box("0.02 0.02 0.38", "0 0 0.21")),
                                    link("free_arm", box("0.02 0.02 0.2", "0 0 0.12")),
                                    joint("j_stop", "fixed", "base", "stop"),
                                    joint("j_arm", "revolute", "base", "arm", "0 0 0", "-1 1"),
                                    joint("j_free_arm", "revolute", "base", "free_arm", "-2 0 0", "-1 1")};
  const int tiles = 2000;
  for (int i = 0; i < tiles; ++i) {
    const std::string name = "tile_" + std::to_string(i);
    const std::string at = std::to_string(1.0 + 0.05 * (i % 40)) + " " + std::to_string(0.05 * (i / 40)) + " 0";
    // Each tile hangs off the previous one in its row: a tree some rows deep.
    const std::string parent = i % 40 == 0 ? "base" : "tile_" + std::to_string(i - 1);
    parts.push_back(link(name, box("0.04 0.04 0.01", "0 0 0")));
    parts.push_back(joint("j_" + name, "fixed", parent, name, i % 40 == 0 ? at : "0.05 0 0"));
  }
  TempFolder dir;
  const SimReport report = simulate_urdf(dir.write("tiles.urdf", robot(parts)));
  ASSERT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(result_for(report, "arm").reason, REASON_SELF_COLLISION);
  EXPECT_TRUE(result_for(report, "free_arm").passed) << result_for(report, "free_arm").reason;
}

}  // namespace
}  // namespace kinemora::validate
