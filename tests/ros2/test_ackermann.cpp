// Ackermann bases: the four corner wheels read off a URDF at its rest pose,
// and steering knuckles added to the front wheels, judged by MuJoCo.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/retrieval_adapt/steering.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// The three equal moments meet the triangle rule for a rigid body (0.01 <= 0.01 + 0.01). MuJoCo
// refuses a moving body without mass and inertia, so base_link and each wheel carry this.
const std::string kInertial =
    "<inertial><mass value='1'/><inertia ixx='0.01' ixy='0' ixz='0' iyy='0.01' iyz='0' izz='0.01'/></inertial>";

// Wheel centre relative to base_link, in metres: x grows to the front and y to the left, as the
// signs in kFour show.
struct Corner {
  std::string name;
  double x, y;
};

// A car on a footprint: base_footprint -fixed-> base_link, the wheels turned
// a quarter about x (their axles along y), each with a collision cylinder.
std::string car(const std::vector<Corner>& wheels, const std::string& wheel_type = "continuous") {
  // The fixed joint puts a step between the root link and the wheels' parent, so a wheel's pose is
  // only found by following the chain.
  std::string s = "<robot name='car'><link name='base_footprint'/><link name='base_link'>" + kInertial +
                  "</link><joint name='foot' type='fixed'><parent link='base_footprint'/><child link='base_link'/>"
                  "<origin xyz='0 0 0.1'/></joint>";
  for (const Corner& w : wheels) {
    s += "<link name='" + w.name + "'><collision><geometry><cylinder radius='0.05' length='0.02'/></geometry>"
         "</collision>" + kInertial + "</link>";
    // A roll of -pi/2 takes the joint's local z axis onto +y of base_link, which makes the axle
    // lie across the car. URDF requires a limit on a revolute joint, so that type gets one here.
    s += "<joint name='" + w.name + "_joint' type='" + wheel_type + "'><parent link='base_link'/><child link='" +
         w.name + "'/><origin xyz='" + std::to_string(w.x) + " " + std::to_string(w.y) +
         " 0' rpy='-1.5707963267948966 0 0'/><axis xyz='0 0 1'/>" +
         (wheel_type == "revolute" ? "<limit lower='-1' upper='1' effort='1' velocity='1'/>" : "") + "</joint>";
  }
  return s + "</robot>";
}

// Listed as rear left, front right, front left, rear right, so taking the corners in document
// order would give wrong answers.
const std::vector<Corner> kFour = {
    {"wheel_rl", -0.3, 0.25}, {"wheel_fr", 0.3, -0.25}, {"wheel_fl", 0.3, 0.25}, {"wheel_rr", -0.3, -0.25}};

std::optional<AckermannAxles> axles_of(const std::string& text) {
  const XmlElement root = formats::parse_xml(text, "t");
  return detect_ackermann_axles(root, joints_from_urdf(root, false));
}

TEST(AckermannAxles, CornersAtTheRestPoseOrNothing) {
  const auto a = axles_of(car(kFour));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->front_left, "wheel_fl");
  EXPECT_EQ(a->front_right, "wheel_fr");
  EXPECT_EQ(a->rear_left, "wheel_rl");
  EXPECT_EQ(a->rear_right, "wheel_rr");
  // The front pair is at x = 0.3 and the rear at -0.3, so the wheelbase is 0.6; y = 0.25 and -0.25
  // give a track of 0.5.
  EXPECT_NEAR(a->wheelbase, 0.6, 1e-12);
  EXPECT_NEAR(a->track, 0.5, 1e-12);
  EXPECT_EQ(a->wheel_radius, 0.05);
  EXPECT_TRUE(axles_of(car(kFour, "revolute")));

  // Three layouts without four distinct corners: a fifth wheel midway, all wheels at x = 0 so that
  // none is in front, and two front wheels at the same point so that neither is left.
  std::vector<Corner> five = kFour;
  five.push_back({"wheel_mid", 0.0, 0.25});
  std::vector<Corner> one_x = {{"wheel_a", 0, 0.2}, {"wheel_b", 0, -0.2}, {"wheel_c", 0, 0.3}, {"wheel_d", 0, -0.3}};
  std::vector<Corner> same_y = {{"wheel_a", 0.3, 0.2}, {"wheel_b", 0.3, 0.2}, {"wheel_c", -0.3, 0.2},
                                      {"wheel_d", -0.3, -0.2}};
  for (const auto* layout : {&five, &one_x, &same_y}) EXPECT_FALSE(axles_of(car(*layout)));
  EXPECT_FALSE(axles_of(car(kFour, "fixed")));
}

TEST(AckermannSteering, KnucklesTurnAboutTheVerticalInMuJoCo) {
  XmlElement root = formats::parse_xml(car(kFour), "t");
  const auto axles = detect_ackermann_axles(root, joints_from_urdf(root, false));
  ASSERT_TRUE(axles);
  synthesize_ackermann_steering(root, *axles);
  const std::string once = formats::xml_document_text(root);
  // The first call changed root in place; repeating it with the same axles must leave the text
  // identical.
  synthesize_ackermann_steering(root, *axles);
  EXPECT_EQ(formats::xml_document_text(root), once) << "a wheel on a knuckle is not given a second";
  EXPECT_NE(once.find("front_left_steer_knuckle_joint"), std::string::npos);
  EXPECT_NE(once.find("front_right_steering_knuckle"), std::string::npos);

  testing::TempDir dir;
  const auto path = dir / "car.urdf";
  write_text_atomic(path, kinemora::testing::with_full_mujoco_compiler(once));
  char error[1000] = "";
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  mjData* d = mj_makeData(m);
  // mj_makeData does not compute world poses; xaxis and xpos hold usable values only after
  // mj_forward.
  mj_forward(m, d);
  for (const char* name : {"front_left_steer_knuckle_joint", "front_right_steer_knuckle_joint"}) {
    // mj_name2id gives -1 for an unknown name, so the index is checked before it is used in xaxis,
    // which holds three numbers per joint.
    const int j = mj_name2id(m, mjOBJ_JOINT, name);
    ASSERT_GE(j, 0) << name;
    EXPECT_NEAR(d->xaxis[3 * j + 0], 0.0, 1e-9) << name;
    EXPECT_NEAR(d->xaxis[3 * j + 1], 0.0, 1e-9) << name;
    EXPECT_NEAR(d->xaxis[3 * j + 2], 1.0, 1e-9) << name;
  }
  // The front wheels still sit where they sat and spin about the world y axis.
  const int fl = mj_name2id(m, mjOBJ_BODY, "wheel_fl");
  EXPECT_NEAR(d->xpos[3 * fl + 0], 0.3, 1e-9);
  EXPECT_NEAR(d->xpos[3 * fl + 1], 0.25, 1e-9);
  const int spin = mj_name2id(m, mjOBJ_JOINT, "wheel_fl_joint");
  // Either sign is a valid axle. If moving the wheel onto its knuckle lost the quarter turn, the
  // axis would point along z and this would read 0.
  EXPECT_NEAR(std::abs(d->xaxis[3 * spin + 1]), 1.0, 1e-9);
  mj_deleteData(d);
  mj_deleteModel(m);
}

}  // namespace
}  // namespace kinemora::ros2
