// The signature, drive type and measured size of one URDF, over documents
// generated here: joint counts and token rules, the drive-type ladder with
// the steering-knuckle test, and the dims keys and their rounding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/retrieval/urdf_signature.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::retrieval {
namespace {

// Holds the parsed tree beside the joints read from it, because the functions under test take both
// and the two must describe the same document.
struct Doc {
  formats::XmlElement root;
  std::vector<JointPrediction> joints;
};

// Wraps the body in a robot root, so callers pass only link and joint elements. The joints are
// read from the stored root, so the parse has to come first.
Doc parse(const std::string& body) {
  Doc d;
  d.root = formats::parse_xml("<robot name=\"r\">" + body + "</robot>", "test.urdf");
  d.joints = ros2::joints_from_urdf(d.root, false);
  return d;
}

// Without geometry the link is a bare element that gives a name but no shape to measure. Otherwise
// the shape goes into a collision element only.
std::string link(const std::string& name, const std::string& geometry = "") {
  if (geometry.empty()) return "<link name=\"" + name + "\"/>";
  return "<link name=\"" + name + "\"><collision><geometry>" + geometry + "</geometry></collision></link>";
}

// The joint is named parent_child, so names stay unique as long as no pair is repeated. Every
// joint gets the z axis and limits of -1 to 1, fixed and continuous ones included; only the type,
// the links and the origin vary.
std::string joint(const std::string& type, const std::string& parent, const std::string& child,
                  const std::string& xyz = "0 0 0") {
  return "<joint name=\"" + parent + "_" + child + "\" type=\"" + type + "\"><parent link=\"" + parent +
         "\"/><child link=\"" + child + "\"/><origin xyz=\"" + xyz + "\"/><axis xyz=\"0 0 1\"/>" +
         "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
}

// The radius comes back as wheel_radius_m in the dims test, and it also widens the bounding box
// there.
const std::string kWheel = "<cylinder radius=\"0.05\" length=\"0.02\"/>";

// A four-wheeled base (wheels at x +-0.2, y +-0.15); `steer` puts a knuckle
// joint of that type above the front ("front") or rear ("rear") wheels.
Doc car(const std::string& steer_type = "", const std::string& steered = "front") {
  std::string body = link("base_link", "<box size=\"0.5 0.3 0.1\"/>");
  // The x offsets of +-0.2 give a wheelbase of 0.4 and the y offsets of +-0.15 a track of 0.3, the
  // numbers the dims test expects.
  const struct {
    const char* name;
    const char* xyz;
    bool front;
  } corners[] = {{"fl", "0.2 0.15 0", true}, {"fr", "0.2 -0.15 0", true},
                 {"rl", "-0.2 0.15 0", false}, {"rr", "-0.2 -0.15 0", false}};
  for (const auto& c : corners) {
    const std::string wheel = std::string(c.name) + "_wheel";
    // Comparing two booleans picks the front corners for "front" and the rear corners for any
    // other text. An empty steer_type turns knuckles off at all four corners.
    const bool knuckle = !steer_type.empty() && c.front == (steered == "front");
    if (knuckle) {
      const std::string k = std::string(c.name) + "_knuckle";
      // The knuckle joint takes the corner offset and the wheel joint stays at zero below it, so
      // the wheel lands where it would without a knuckle.
      body += link(k) + joint(steer_type, "base_link", k, c.xyz) + link(wheel, kWheel) +
              joint("continuous", k, wheel);
    } else {
      body += link(wheel, kWheel) + joint("continuous", "base_link", wheel, c.xyz);
    }
  }
  return parse(body);
}

TEST(UrdfSignature, CountsAndTokens) {
  std::string arm = link("base_link") + link("world") + link("dummy_link") + joint("fixed", "world", "base_link");
  std::string parent = "base_link";
  for (int i = 0; i < 6; ++i) {
    const std::string child = std::string("shoulder_") + static_cast<char>('a' + i);
    arm += link(child) + joint("revolute", parent, child);
    // Each link hangs from the one before it, so after the loop parent is shoulder_f and the tool
    // sits at the end of the chain.
    parent = child;
  }
  arm += link("tool") + joint("fixed", parent, "tool") + link("slider") + joint("planar", "tool", "slider");
  const Doc d = parse(arm);
  const Json sig = urdf_signature(d.root, d.joints, "acme__arms");
  // The planar joint is missing from movable, which stays at 6, yet it appears in type_hist below.
  // Comparing dumped text also pins the order of the keys.
  EXPECT_EQ(sig["dof"].dump(), R"({"movable":6,"revolute":6,"prismatic":0,"continuous":0})");
  EXPECT_EQ(sig["type_hist"].dump(), R"({"fixed":2,"revolute":6,"planar":1})");
  // base, world, dummy and link never become tokens; repeats are kept once.
  EXPECT_EQ(sig["tokens"].dump(), R"(["acme","arms","shoulder","slider","tool"])");

  // No joints at all: dof still lists its keys with zeros, while type_hist is an empty object. Of
  // left_wheel_mount, "left" gives no token and the other two words come out sorted.
  const Doc empty = parse(link("base_link") + link("left_wheel_mount"));
  const Json none = urdf_signature(empty.root, empty.joints, "");
  EXPECT_EQ(none["dof"].dump(), R"({"movable":0,"revolute":0,"prismatic":0,"continuous":0})");
  EXPECT_EQ(none["type_hist"].dump(), "{}");
  EXPECT_EQ(none["tokens"].dump(), R"(["mount","wheel"])");
}

TEST(UrdfSignature, KeepsTheFirst24TokensButVotesOnAll) {
  // 24 filler links aaax..aaxx sort before the leg words, which the cut drops
  // but the class vote still sees.
  const std::string legs = link("fl_hip") + link("fl_thigh") + link("fl_calf");
  std::string body;
  for (int i = 0; i < 24; ++i) body += link(std::string("aa") + static_cast<char>('a' + i) + "x");
  const Doc d = parse(body + legs);
  const Json sig = urdf_signature(d.root, d.joints, "");
  ASSERT_EQ(sig["tokens"].size(), 24u);
  EXPECT_EQ(sig["tokens"][23], "aaxx");
  const Doc only_legs = parse(legs);
  const Json leg_sig = urdf_signature(only_legs.root, only_legs.joints, "");
  // Without this check the comparison below would also hold if neither document gathered any votes
  // and both ended as "other".
  EXPECT_NE(leg_sig["robot_class"], "other");
  EXPECT_EQ(sig["robot_class"], leg_sig["robot_class"]);
}

TEST(UrdfSignature, DriveTypes) {
  // All wheels sit at x = 0 and alternate between y = 0.1 and y = -0.1, so even four of them form
  // no front and rear pairs. The name goes into the child link, which lets a case test words such
  // as mecanum or propeller.
  const auto wheels = [](int n, const std::string& name = "wheel", const std::string& type = "continuous") {
    std::string body = link("base_link");
    for (int i = 0; i < n; ++i) {
      const std::string child = name + "_" + std::to_string(i);
      body += link(child) + joint(type, "base_link", child, i % 2 ? "0 -0.1 0" : "0 0.1 0");
    }
    return parse(body);
  };
  // The class is passed in by hand instead of being taken from a signature, so each row tests the
  // ladder alone. The same car() gives arm, legged or diff_drive depending only on that class.
  const struct {
    Doc doc;
    std::string robot_class;
    std::string want;
    const char* what;
  } cases[] = {
      {car(), "arm", "arm", "arm class wins over four wheels"},
      {car(), "gripper", "arm", "gripper"},
      {car(), "quadruped", "legged", "quadruped"},
      {car(), "humanoid", "legged", "humanoid"},
      {car(), "leg", "legged", "leg"},
      {parse(link("base_link")), "other", "none", "no joints"},
      {wheels(2), "wheeled", "diff_drive", "two wheels, no geometry test"},
      {wheels(1), "wheeled", "none", "one wheel"},
      {wheels(3), "wheeled", "none", "three wheels"},
      {wheels(6), "wheeled", "none", "six wheels"},
      {wheels(2, "wheel", "fixed"), "wheeled", "none", "fixed joints are no wheels"},
      {wheels(2, "propeller"), "drone", "none", "propellers are no wheels"},
      {wheels(4, "mecanum_wheel"), "wheeled", "omni", "mecanum"},
      {wheels(2, "Omni_Roller"), "other", "omni", "omni in any case"},
      {wheels(4), "wheeled", "diff_drive", "four wheels without a layout"},
      {car(), "wheeled", "diff_drive", "skid steer"},
      {car("revolute"), "wheeled", "ackermann", "revolute knuckles in front"},
      {car("continuous"), "wheeled", "diff_drive", "continuous steering joints are no knuckles"},
      {car("revolute", "rear"), "other", "diff_drive", "knuckles above the rear wheels only"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_drive_type(c.doc.root, c.doc.joints, c.robot_class), c.want) << c.what;
}

TEST(UrdfSignature, SteeringKnuckleNeedsARevoluteJointAbove) {
  const Doc d = car("revolute");
  // Returns a copy of the joint, and throws when no joint has that child, so a misspelt name fails
  // the test instead of yielding an empty joint.
  const auto find = [&](const std::string& child) {
    for (const JointPrediction& j : d.joints)
      if (j.child == child) return j;
    throw std::runtime_error(child);
  };
  // The parent of fl_wheel is fl_knuckle, itself the child of a revolute joint. The parent of
  // rl_wheel is base_link, which no joint has as its child.
  EXPECT_TRUE(has_steering_knuckle(d.joints, find("fl_wheel")));
  EXPECT_FALSE(has_steering_knuckle(d.joints, find("rl_wheel")));
  // The wheel joint's own kind plays no part.
  JointPrediction fixed_wheel = find("fr_wheel");
  fixed_wheel.kind = JointKind::FIXED;
  EXPECT_TRUE(has_steering_knuckle(d.joints, fixed_wheel));
}

TEST(UrdfSignature, MeasuredDims) {
  const Doc ackermann = car("revolute");
  // The drive type is an argument, so it alone decides which keys appear for the same geometry.
  // The box is 0.3 wide, but the wheels reach y = 0.15 + 0.05 = 0.2 on each side, hence 0.4 in y;
  // in x they end at 0.25, level with the box.
  EXPECT_EQ(measured_dims(ackermann.root, ackermann.joints, "ackermann", {}).dump(),
            R"({"bbox_m":[0.5,0.4,0.1],"wheelbase_m":0.4,"track_m":0.3,"wheel_radius_m":0.05})");
  // The same base as an omni robot keeps only its box.
  EXPECT_EQ(measured_dims(ackermann.root, ackermann.joints, "omni", {}).dump(), R"({"bbox_m":[0.5,0.4,0.1]})");
  // Two wheels: no four-corner layout, the left/right groups instead.
  const Doc two = parse(link("base_link", "<box size=\"0.4 0.2 0.1\"/>") + link("left_wheel", kWheel) +
                        link("right_wheel", kWheel) + joint("continuous", "base_link", "left_wheel", "0 0.12 0") +
                        joint("continuous", "base_link", "right_wheel", "0 -0.12 0"));
  // The track is 0.12 + 0.12 = 0.24, and the wheel radius widens y to 2 * (0.12 + 0.05) = 0.34.
  // With both wheels at the same x there is no wheelbase_m key.
  EXPECT_EQ(measured_dims(two.root, two.joints, "diff_drive", {}).dump(),
            R"({"bbox_m":[0.4,0.34,0.1],"track_m":0.24,"wheel_radius_m":0.05})");
  // Rounding to 4 decimals, an exact tie to the even digit.
  const Doc box = parse(link("base_link", "<box size=\"0.123456 1.5 0.03125\"/>"));
  // 0.03125 is 1/32 and exact in binary, so it is a true tie between 0.0312 and 0.0313 and goes to
  // the even 0.0312. 0.123456 is no tie and rounds up to 0.1235.
  EXPECT_EQ(measured_dims(box.root, box.joints, "none", {}).dump(), R"({"bbox_m":[0.1235,1.5,0.0312]})");
  // Nothing to place: no bbox_m key at all.
  const Doc unplaced = parse("<link name=\"a\"><visual><geometry><mesh filename=\"package://gone/a.stl\"/>"
                             "</geometry></visual></link>");
  EXPECT_EQ(measured_dims(unplaced.root, unplaced.joints, "none", {}).dump(), "{}");
}

}  // namespace
}  // namespace kinemora::retrieval
