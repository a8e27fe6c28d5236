// The composition's emitters and module library: byte goldens of the
// primitive links and joint forms, the port lookup, and every module wrapped
// in a robot and read back by urdfdom, MuJoCo and sdformat.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>
#include <sdf/sdf.hh>
#include <urdf_parser/urdf_parser.h>

#include <functional>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/compose/library.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::compose {
namespace {

// The expected inertias are those of solid bodies. For the 2 kg box, ixx = 2 / 12 * (0.3^2 +
// 0.1^2) = 0.016667; for the 0.5 kg cylinder, ixx = 0.5 * (3 * 0.1^2 + 0.05^2) / 12 = 0.001354.
// Lengths and masses carry four decimals and inertias six, so a change of format fails here as
// much as a change of formula.
TEST(ComposePorts, EmittersWriteTheExactLines) {
  EXPECT_EQ(box_link("base_link", 0.4, 0.3, 0.1, 2.0),
            "  <link name=\"base_link\">\n"
            "    <visual><geometry><box size=\"0.4000 0.3000 0.1000\"/></geometry><material name=\"base_link_mat\">"
            "<color rgba=\"0.2 0.4 0.8 1\"/></material></visual>\n"
            "    <collision><geometry><box size=\"0.4000 0.3000 0.1000\"/></geometry></collision>\n"
            "    <inertial><mass value=\"2.0000\"/><inertia ixx=\"0.016667\" ixy=\"0\" ixz=\"0\" iyy=\"0.028333\" "
            "iyz=\"0\" izz=\"0.041667\"/></inertial>\n"
            "  </link>\n");
  // A turned cylinder carries its turn into the inertial, so a wheel's spin
  // axis gets m r^2 / 2; an upright one has no inertial origin.
  EXPECT_EQ(cylinder_link("w", 0.1, 0.05, 0.5),
            "  <link name=\"w\">\n"
            "    <visual><origin rpy=\"1.5708 0.0000 0.0000\"/><geometry><cylinder radius=\"0.1000\" "
            "length=\"0.0500\"/></geometry><material name=\"w_mat\"><color rgba=\"0.1 0.1 0.1 1\"/></material></visual>\n"
            "    <collision><origin rpy=\"1.5708 0.0000 0.0000\"/><geometry><cylinder radius=\"0.1000\" "
            "length=\"0.0500\"/></geometry></collision>\n"
            "    <inertial><origin rpy=\"1.5708 0.0000 0.0000\"/><mass value=\"0.5000\"/><inertia ixx=\"0.001354\" "
            "ixy=\"0\" ixz=\"0\" iyy=\"0.001354\" iyz=\"0\" izz=\"0.002500\"/></inertial>\n"
            "  </link>\n");
  // With a zero turn the visual still writes its origin, while the inertial starts directly with
  // the mass.
  const std::string upright = cylinder_link("post", 0.1, 0.05, 0.5, "0.1 0.1 0.1 1", {0, 0, 0});
  EXPECT_NE(upright.find("<visual><origin rpy=\"0.0000 0.0000 0.0000\"/>"), std::string::npos);
  EXPECT_NE(upright.find("<inertial><mass value=\"0.5000\"/>"), std::string::npos);

  struct Case {
    std::string jtype;
    JointSpec spec;
    std::string body;   // the lines between the origin line and the closing line
  };
  // Revolute and prismatic write both bounds, continuous writes only effort and velocity, and the
  // others write no limit. The type is matched with its case, so "Revolute" is passed through
  // without a limit. An axis appears only when the spec sets one, with one decimal: 0.7071 becomes
  // 0.7.
  const std::vector<Case> cases = {
      {"revolute", {}, "    <limit lower=\"-1.0000\" upper=\"1.0000\" effort=\"30.0\" velocity=\"10.0\"/>\n"},
      {"prismatic", {.upper = 0.2}, "    <limit lower=\"-1.0000\" upper=\"0.2000\" effort=\"30.0\" velocity=\"10.0\"/>\n"},
      {"continuous", {.axis = Vec3{0, 1, 0}},
       "    <axis xyz=\"0.0 1.0 0.0\"/>\n    <limit effort=\"30.0\" velocity=\"10.0\"/>\n"},
      {"fixed", {}, ""},
      {"Revolute", {}, ""},
      {"fixed", {.axis = Vec3{0, 0.7071, 0.7071}}, "    <axis xyz=\"0.0 0.7 0.7\"/>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joint_xml("j", c.jtype, "a", "b", c.spec),
              "  <joint name=\"j\" type=\"" + c.jtype + "\">\n    <parent link=\"a\"/><child link=\"b\"/>\n"
              "    <origin xyz=\"0.0000 0.0000 0.0000\" rpy=\"0.0000 0.0000 0.0000\"/>\n" + c.body + "  </joint>\n")
        << c.jtype;
  }
  // Negative zero keeps its sign in the text, so normalising it would alter the emitted bytes.
  EXPECT_NE(joint_xml("j", "fixed", "a", "b", {.xyz = {-0.0, -0.072, 0}}).find("xyz=\"-0.0000 -0.0720 0.0000\""),
            std::string::npos);
}

TEST(ComposePorts, PortLookupNamesWhatTheModuleHas) {
  Module base{.id = "base", .module_class = "chassis", .root_link = "base_link", .links_xml = ""};
  // The repeated name sits at z = 1 and z = 3, so the z value tells which of the two entries the
  // lookup returned.
  base.ports = {{"sensor_top", {0, 0, 1}}, {"payload_top", {0, 0, 2}}, {"sensor_top", {0, 0, 3}}};
  EXPECT_EQ(base.port("sensor_top").origin_xyz[2], 1.0) << "the first of two equal names";
  EXPECT_EQ(base.port("payload_top").kind, "rigid");
  // Turns the outcome into text: when no exception comes, "(found)" is returned and the comparison
  // fails with a readable value.
  const auto message = [](const Module& m, const char* name) -> std::string {
    try {
      m.port(name);
    } catch (const PortNotFound& e) {
      return e.what();
    }
    return "(found)";
  };
  // Removes the duplicate so the message lists two distinct names, in the order in which the ports
  // were added.
  base.ports.pop_back();
  EXPECT_EQ(message(base, "mast"), "module 'base' has no port 'mast' (has ['sensor_top', 'payload_top'])");
  // A name holding an apostrophe is put in double quotes, and a module without ports prints an
  // empty list.
  EXPECT_EQ(message(Module{.id = "x"}, "it's"), "module 'x' has no port \"it's\" (has [])");
  EXPECT_EQ(message(build_chassis(0.7, 0.5, 0.12), "x"),
            "module 'chassis_box' has no port 'x' (has ['front_axle', 'rear_axle', 'sensor_top', 'sensor_front', "
            "'payload_top'])");
}

TEST(ComposeLibrary, ModulesHoldTheirWorkedValues) {
  const Module chassis = build_chassis(0.7, 0.5, 0.12);
  // The box follows from the arguments by ratio: 0.945 = 1.35 * 0.7, 0.375 = 0.75 * 0.5 and 0.144
  // = 1.2 * 0.12. The inertia fits a mass of 6 kg: 6 / 12 * (0.375^2 + 0.144^2) = 0.080681.
  EXPECT_NE(chassis.links_xml.find("box size=\"0.9450 0.3750 0.1440\""), std::string::npos);
  EXPECT_NE(chassis.links_xml.find("ixx=\"0.080681\" ixy=\"0\" ixz=\"0\" iyy=\"0.456880\" iyz=\"0\" izz=\"0.516825\""),
            std::string::npos);
  // Ports lie on the box and the axles: half of 0.945 is 0.4725, half the wheelbase is 0.35, and
  // half the height of 0.144 is 0.072.
  EXPECT_EQ(chassis.port("sensor_front").origin_xyz, (Vec3{0.4725, 0.0, 0.0}));
  EXPECT_EQ(chassis.port("rear_axle").origin_xyz, (Vec3{-0.35, 0.0, -0.072}));
  // A wheel radius of 0.05 would give a height of 0.06; the floor lifts it to 0.1, so the top port
  // is at 0.05.
  EXPECT_EQ(build_chassis(0.7, 0.5, 0.05).port("sensor_top").origin_xyz[2], 0.05) << "the height floor is 0.1";

  // The steering joint stands half the track, 0.25, to the side of the front axle port and turns
  // about z within 0.6 rad either way.
  const Part front = build_ackermann_front(chassis.port("front_axle").origin_xyz, 0.5, 0.12);
  EXPECT_NE(front.joints_xml.find("  <joint name=\"front_right_steer\" type=\"revolute\">\n"
                                  "    <parent link=\"base_link\"/><child link=\"front_right_knuckle\"/>\n"
                                  "    <origin xyz=\"0.3500 -0.2500 -0.0720\" rpy=\"0.0000 0.0000 0.0000\"/>\n"
                                  "    <axis xyz=\"0.0 0.0 1.0\"/>\n"
                                  "    <limit lower=\"-0.6000\" upper=\"0.6000\" effort=\"30.0\" velocity=\"10.0\"/>\n"),
            std::string::npos);
  EXPECT_NE(front.links_xml.find("ixx=\"0.000065\" ixy=\"0\" ixz=\"0\" iyy=\"0.000065\" iyz=\"0\" izz=\"0.000040\""),
            std::string::npos);
  // Each side gives a steering and a wheel joint. The size is asserted first because the next
  // checks index into the vector, and their order is part of what is tested.
  ASSERT_EQ(front.movable.size(), 4u);
  EXPECT_EQ(front.movable[1], (MovableJoint{"front_left_wheel_joint", "continuous", {0, 1, 0}, "drive"}));
  EXPECT_EQ(front.movable[2].role, "steer");

  // The drive wheels sit at x = 0, midway between the axle ports at 0.35 and -0.35, while the
  // castor takes the rear port's x.
  const Part diff = build_diff_drive(chassis.port("front_axle").origin_xyz, chassis.port("rear_axle").origin_xyz, 0.5, 0.12);
  EXPECT_NE(diff.joints_xml.find("name=\"left_wheel_joint\" type=\"continuous\">\n    <parent link=\"base_link\"/>"
                                 "<child link=\"left_wheel\"/>\n    <origin xyz=\"0.0000 0.2500 -0.0720\""),
            std::string::npos);
  // The ball castor's bottom is level with the wheels' (-0.072 - 0.12).
  EXPECT_NE(diff.joints_xml.find("<origin xyz=\"-0.3500 0.0000 -0.1320\""), std::string::npos);
  // The castor ball has half the wheel's radius, so its centre is at -0.072 - 0.12 + 0.06 =
  // -0.132.
  EXPECT_NE(diff.links_xml.find("<sphere radius=\"0.0600\"/>"), std::string::npos);

  const Module arm = build_arm();
  EXPECT_EQ(arm.id, "arm_6dof");
  // The link length 0.1417 is 0.85 / 6. Its inertia fits a 0.6 kg cylinder: 0.6 * 0.035^2 / 2
  // gives izz = 0.000368.
  EXPECT_NE(arm.links_xml.find("<cylinder radius=\"0.0350\" length=\"0.1417\"/>"), std::string::npos);
  EXPECT_NE(arm.links_xml.find("ixx=\"0.001187\" ixy=\"0\" ixz=\"0\" iyy=\"0.001187\" iyz=\"0\" izz=\"0.000368\""),
            std::string::npos);
  // Six arm joints come first, then the two finger slides, so index 7 is the last finger. The
  // opposed finger axes are checked again in MuJoCo by the loading test.
  ASSERT_EQ(arm.movable.size(), 8u);
  EXPECT_EQ(arm.movable[3].axis, (Vec3{1, 0, 0}));
  EXPECT_EQ(arm.movable[7], (MovableJoint{"right_finger_joint", "prismatic", {0, -1, 0}, "gripper"}));
  // The joint count is held within 2 to 8 and its fraction dropped: 1 and -4 give 2, 12 gives 8,
  // and 6.9 gives 6.
  for (const auto& [dof, id] : std::vector<std::pair<double, std::string>>{
           {1, "arm_2dof"}, {-4, "arm_2dof"}, {12, "arm_8dof"}, {6.9, "arm_6dof"}})
    EXPECT_EQ(build_arm(dof).id, id) << dof;
  // Without the gripper, neither its mount nor the finger joints are emitted, leaving three
  // movable joints. The ports equal those of the default arm although joint count and reach
  // differ.
  const Module bare = build_arm(3, 0.9, false);
  EXPECT_EQ(bare.movable.size(), 3u);
  EXPECT_EQ(bare.joints_xml.find("gripper_mount"), std::string::npos);
  EXPECT_EQ(bare.ports, arm.ports);

  const Module drone = build_drone();
  // Rotors are spread evenly on a circle of radius 0.25. The fourth of four is at 270 degrees,
  // where the cosine comes out as a tiny negative number, hence "-0.0000".
  EXPECT_NE(drone.joints_xml.find("<origin xyz=\"-0.0000 -0.2500 0.0400\""), std::string::npos);
  // Rotor counts are held within 3 to 8. With three, the second rotor is at 120 degrees: x = 0.25
  // * -0.5 = -0.125 and y = 0.25 * 0.866 = 0.2165.
  EXPECT_EQ(build_drone(2).id, "drone_3rotor");
  EXPECT_NE(build_drone(2).joints_xml.find("<origin xyz=\"-0.1250 0.2165 0.0400\""), std::string::npos);
  EXPECT_EQ(build_drone(12).movable.size(), 8u);

  const Module humanoid = build_humanoid();
  // These moments fit a 12 kg box of 0.18 x 0.3 x 0.4: ixx = 12 / 12 * (0.3^2 + 0.4^2) = 0.25.
  EXPECT_NE(humanoid.links_xml.find("ixx=\"0.250000\" ixy=\"0\" ixz=\"0\" iyy=\"0.192400\" iyz=\"0\" izz=\"0.122400\""),
            std::string::npos);
  EXPECT_NE(humanoid.joints_xml.find("  <joint name=\"left_arm_elbow_joint\" type=\"revolute\">\n"
                                     "    <parent link=\"left_arm_shoulder\"/><child link=\"left_arm_elbow\"/>\n"
                                     "    <origin xyz=\"0.0000 0.0000 -0.2800\""),
            std::string::npos);
  EXPECT_EQ(humanoid.movable.size(), 11u);
  EXPECT_EQ(humanoid.movable[10].role, "right_leg");
  // The expected height is left as a sum because EXPECT_EQ compares doubles exactly, and a rounded
  // 0.68 need not have the same bits.
  EXPECT_EQ(build_humanoid(2.4).port("sensor_top").origin_xyz[2], 0.2 * 2 + 0.14 * 2);

  const Part lidar = build_lidar(chassis.port("sensor_top"));
  // The lidar is raised 0.05 above its port: 0.072 + 0.05 = 0.122.
  EXPECT_NE(lidar.joints_xml.find("<origin xyz=\"0.0000 0.0000 0.1220\" rpy=\"0.0000 0.0000 0.0000\"/>"),
            std::string::npos);
  EXPECT_NE(lidar.gazebo_xml.find("      <update_rate>10</update_rate>\n"), std::string::npos);
  EXPECT_NE(lidar.gazebo_xml.find("<max>12.00</max>"), std::string::npos);
  // The rate is written as a whole number, so 12.5 becomes 12.
  EXPECT_NE(build_lidar(chassis.port("sensor_top"), "l", 12.5, 30).gazebo_xml.find("<update_rate>12</update_rate>"),
            std::string::npos);
  // The camera moves 0.02 along x, from 0.4725 to 0.4925, even though the port is turned by
  // 1.5708; the shift is made in the parent's axes and the turn goes only into rpy.
  const Part camera = build_camera({"p", {0.4725, 0, 0}, {0, 0, 1.5708}});
  EXPECT_NE(camera.joints_xml.find("<origin xyz=\"0.4925 0.0000 0.0000\" rpy=\"0.0000 0.0000 1.5708\"/>"),
            std::string::npos);
  EXPECT_TRUE(camera.movable.empty());
  // Unlike the plain emitters, which escape a quote in a name, the sensor builder refuses it.
  EXPECT_THROW(build_lidar(chassis.port("sensor_top"), "a\"b"), InvalidModuleNameError);
}

// The pieces wrapped in one robot element, as composition writes them.
std::string robot_of(const std::string& links, const std::string& joints, const std::string& gazebo = "") {
  return "<?xml version=\"1.0\"?>\n<robot name=\"composed\">\n" + links + joints + gazebo + "</robot>\n";
}

struct Loaded {
  int hinges = 0;
  int slides = 0;
  mjModel* model = nullptr;
};

TEST(ComposeLibrary, EveryModuleLoadsInUrdfdomMuJoCoAndSdformat) {
  const Module chassis = build_chassis(0.7, 0.5, 0.12);
  const Vec3 front = chassis.port("front_axle").origin_xyz;
  const Vec3 rear = chassis.port("rear_axle").origin_xyz;
  const Part ackermann_front = build_ackermann_front(front, 0.5, 0.12);
  const Part ackermann_rear = build_fixed_rear(rear, 0.5, 0.12);
  const Part diff = build_diff_drive(front, rear, 0.5, 0.12);
  const Part lidar = build_lidar(chassis.port("sensor_top"));
  const Part camera = build_camera(chassis.port("sensor_front"));
  const Module arm = build_arm();
  const Module drone = build_drone();
  const Module humanoid = build_humanoid();

  struct Case {
    std::string name;
    std::string urdf;
    int hinges;
    int slides;
  };
  // Expected joints as MuJoCo counts them: revolute and continuous both become hinges, prismatic
  // becomes a slide, and a fixed joint counts as neither. Ackermann has 4 front and 2 rear hinges;
  // arm12 asks for 12 joints, gets 8, and adds the two finger slides.
  const std::vector<Case> cases = {
      {"ackermann", robot_of(chassis.links_xml + ackermann_front.links_xml + ackermann_rear.links_xml,
                             ackermann_front.joints_xml + ackermann_rear.joints_xml), 6, 0},
      {"diff_drive", robot_of(chassis.links_xml + diff.links_xml, diff.joints_xml), 2, 0},
      {"sensors", robot_of(chassis.links_xml + lidar.links_xml + camera.links_xml, lidar.joints_xml + camera.joints_xml,
                           lidar.gazebo_xml + camera.gazebo_xml), 0, 0},
      {"arm", robot_of(arm.links_xml, arm.joints_xml), 6, 2},
      {"arm12", robot_of(build_arm(12).links_xml, build_arm(12).joints_xml), 8, 2},
      {"drone", robot_of(drone.links_xml, drone.joints_xml), 4, 0},
      {"humanoid", robot_of(humanoid.links_xml, humanoid.joints_xml), 11, 0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(urdf::parseURDF(c.urdf), nullptr);

    const auto path = dir / (c.name + ".urdf");
    write_text_atomic(path, kinemora::testing::with_full_mujoco_compiler(c.urdf));
    char error[1000] = "";
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error, sizeof error);
    ASSERT_NE(m, nullptr) << error;
    int hinges = 0, slides = 0;
    for (int j = 0; j < m->njnt; ++j) {
      hinges += m->jnt_type[j] == mjJNT_HINGE;
      slides += m->jnt_type[j] == mjJNT_SLIDE;
    }
    EXPECT_EQ(hinges, c.hinges);
    EXPECT_EQ(slides, c.slides);
    // Body 0 is MuJoCo's world, which has no mass, so the check starts at 1. A link whose inertial
    // was lost or rounded to zero shows up here.
    for (int b = 1; b < m->nbody; ++b) {
      EXPECT_GT(m->body_mass[b], 0.0) << mj_id2name(m, mjOBJ_BODY, b);
      for (int k = 0; k < 3; ++k) EXPECT_GT(m->body_inertia[3 * b + k], 0.0) << mj_id2name(m, mjOBJ_BODY, b);
    }
    if (c.name == "arm") {
      // The two fingers slide along opposite directions, so the gripper closes.
      mjData* d = mj_makeData(m);
      mj_forward(m, d);
      const int left = mj_name2id(m, mjOBJ_JOINT, "left_finger_joint");
      const int right = mj_name2id(m, mjOBJ_JOINT, "right_finger_joint");
      double dot = 0;
      // Joint axes are unit vectors in world coordinates, so a dot product of -1 means exactly
      // opposite directions.
      for (int k = 0; k < 3; ++k) dot += d->xaxis[3 * left + k] * d->xaxis[3 * right + k];
      EXPECT_NEAR(dot, -1.0, 1e-9);
      mj_deleteData(d);
    }
    mj_deleteModel(m);

    sdf::Root root;
    // sdformat reads the URDF text as composed, not the copy prepared for MuJoCo.
    const sdf::Errors errors = root.LoadSdfString(c.urdf);
    // Each message becomes its own failure, so one run shows the full list.
    for (const auto& e : errors) ADD_FAILURE() << e.Message();
    EXPECT_NE(root.Model(), nullptr);
  }
}

TEST(ComposeLibrary, NamesCannotBreakTheFile) {
  // Emitters escape every name; a robot built from hostile names still parses
  // and keeps them as written.
  const std::string links = box_link("a\"b", 0.1, 0.1, 0.1, 1.0) + box_link("c<&>d", 0.1, 0.1, 0.1, 1.0);
  const std::string joints = joint_xml("j'\"", "fixed", "a\"b", "c<&>d");
  const auto model = urdf::parseURDF(robot_of(links, joints));
  ASSERT_NE(model, nullptr);
  EXPECT_NE(model->getLink("a\"b"), nullptr);
  EXPECT_NE(model->getJoint("j'\""), nullptr);
}

}  // namespace
}  // namespace kinemora::ros2::compose
