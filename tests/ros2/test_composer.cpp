// Composition from a mission: class defaults, seeds, the payload's prefix and
// port, sensor mounting, and the written robot read back by urdfdom,
// sdformat and MuJoCo.
#include <gtest/gtest.h>

#include <mujoco/mujoco.h>
#include <sdf/sdf.hh>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/compose/composer.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/stacks/nav2.hpp"
#include "kinemora/ros2/generate/stacks/stack_package.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::compose {
namespace {

// A file that cannot be opened yields an empty string, which the parsers then fail on.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Supplies only the robot and its sensors; other mission fields are left to from_dict.
MissionSpec mission_of(const Json& robot, const Json& sensors = Json::array()) {
  return MissionSpec::from_dict(Json{{"robot", robot}, {"sensors", sensors}});
}

TEST(ComposeDefaults, StatedDimensionsLayOverTheStandardOnes) {
  Json a = defaults_for("arm");
  // Compact text compares the keys' order along with their values.
  EXPECT_EQ(dump_json(a, JsonStyle::Compact), R"({"dof":6,"reach_m":0.85,"payload_kg":5.0})");
  a["dof"] = 3;
  EXPECT_EQ(defaults_for("arm")["dof"], 6) << "a result is a copy";
  // A stated 0 counts as not given, so dof stays 6, while the stated reach replaces the standard
  // one.
  EXPECT_EQ(dump_json(defaults_for("arm", Json{{"reach_m", 1.2}, {"dof", 0}}), JsonStyle::Compact),
            R"({"dof":6,"reach_m":1.2,"payload_kg":5.0})");
  // A dimension without a standard value is kept and follows the standard ones.
  EXPECT_EQ(dump_json(defaults_for("diff_drive", Json{{"length_m", 1.0}}), JsonStyle::Compact),
            R"({"wheelbase_m":0.5,"track_m":0.45,"wheel_radius_m":0.1,"length_m":1.0})");
  // The omni class has no standard dimensions here, so the result holds just what was stated.
  EXPECT_EQ(dump_json(defaults_for("omni", Json{{"wheelbase_m", 0.6}}), JsonStyle::Compact), R"({"wheelbase_m":0.6})");
  EXPECT_TRUE(defaults_for("unknown").empty());
  EXPECT_EQ(CLASS_DRIVE()["legged"], "none");
}

TEST(ComposeSeeds, ClassBeforeDriveAndAckermannBeforeDiff) {
  struct Case {
    std::string cls, drive;
    Json dims;
    std::string module_class;
    size_t parts;
    size_t movable;   // of the seed and its parts
  };
  // An arm stays an arm whatever the drive says, and an ackermann drive wins over a diff_drive
  // class. Movable joints add up over seed and parts: dof 4.7 gives 4 joints plus 2 fingers, and
  // ackermann gives 4 front plus 2 rear. A class without wheels, or "Arm" with its capital, falls
  // back to a bare chassis.
  const std::vector<Case> cases = {
      {"arm", "diff_drive", defaults_for("arm"), "arm", 0, 8},
      {"arm", "none", Json{{"dof", 4.7}}, "arm", 0, 6},
      {"diff_drive", "none", defaults_for("diff_drive"), "chassis", 1, 2},
      {"ackermann", "none", defaults_for("ackermann"), "chassis", 2, 6},
      {"diff_drive", "ackermann", defaults_for("diff_drive"), "chassis", 2, 6},
      {"unknown", "diff_drive", Json::object(), "chassis", 1, 2},
      {"legged", "none", defaults_for("legged"), "chassis", 0, 0},
      {"Arm", "none", Json::object(), "chassis", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls + "/" + c.drive);
    const auto [seed, parts] = seed_for(c.cls, c.drive, c.dims);
    EXPECT_EQ(seed.module_class, c.module_class);
    EXPECT_EQ(parts.size(), c.parts);
    size_t movable = seed.movable.size();
    for (const Part& p : parts) movable += p.movable.size();
    EXPECT_EQ(movable, c.movable);
  }
  // A number with a fraction is cut to an integer, but the text "4.5" is refused with an error.
  EXPECT_THROW(seed_for("arm", "none", Json{{"dof", "4.5"}}), ConversionError);
}

TEST(ComposePayload, NamespacingAndPortOffsets) {
  // The prefix goes onto name, link and reference attributes, since both a definition and its uses
  // must change together. An empty name stays empty, the topic's text is left alone, and the
  // fragments are joined in order.
  EXPECT_EQ(namespace_fragments("p1_", {"<link name=\"base_link\"/>", "<child link=\"link_1\"/><x name=\"\"/>",
                                        "<gazebo reference=\"l\"><topic>/a/b</topic></gazebo>"}),
            "<link name=\"p1_base_link\"/><child link=\"p1_link_1\"/><x name=\"\"/>"
            "<gazebo reference=\"p1_l\"><topic>/a/b</topic></gazebo>");
  EXPECT_EQ(namespace_fragments("p1_", {}), "");

  const AttachPort port{"payload_top", {0, 0, 0.06}, {0, 0, 1.5708}};
  // No offset and an empty one both return the port unchanged; any other offset tested needs three
  // numbers, so two throw.
  EXPECT_EQ(offset_port(port, std::nullopt), port);
  EXPECT_EQ(offset_port(port, std::vector<double>{}), port);
  // The offset is added in the parent's axes. The port is turned by 1.5708, yet 0.1 still goes
  // into x, not y.
  EXPECT_EQ(offset_port(port, std::vector<double>{0.1, 0, 0}).origin_xyz, (Vec3{0.1, 0, 0.06}));
  EXPECT_EQ(offset_port(port, std::vector<double>{0.1, 0, 0}).origin_rpy, port.origin_rpy);
  EXPECT_THROW(offset_port(port, std::vector<double>{0.1, 0}), ArgumentError);

  const Module base = build_chassis(0.5, 0.45, 0.1);
  const MountedPayload arm = mount_payload(Json{{"class", "arm"}}, base);
  // A search from position 0 that returns 0 means the text starts with the mount joint. It ties
  // the payload's prefixed root to the base's own base_link, at payload_top as no mount is named.
  EXPECT_EQ(arm.joints_xml.rfind(joint_xml("p1_mount", "fixed", "base_link", "p1_base_link",
                                           {.xyz = base.port("payload_top").origin_xyz}),
                                 0),
            0u);
  // No payload link may keep the plain name, as it would clash with the link of the base.
  EXPECT_EQ(arm.links_xml.find("name=\"base_link\""), std::string::npos);
  EXPECT_TRUE(arm.gazebo_xml.empty());
  ASSERT_EQ(arm.movable.size(), 8u);
  EXPECT_EQ(arm.movable[0].name, "p1_joint_1");

  const MountedPayload front = mount_payload(Json{{"class", "arm"}, {"mount", "sensor_front"}, {"mount_offset", {0.1, 0, 0}}}, base);
  const Vec3 at = base.port("sensor_front").origin_xyz;
  // The expected joint is built by the same emitter, so this checks the position, port plus 0.1 in
  // x, rather than the format.
  EXPECT_NE(front.joints_xml.find(joint_xml("p1_mount", "fixed", "base_link", "p1_base_link",
                                            {.xyz = {at[0] + 0.1, at[1], at[2]}})),
            std::string::npos);
  // A mount naming a port the base lacks is refused, not moved elsewhere.
  EXPECT_THROW(mount_payload(Json{{"class", "arm"}, {"mount", "mast"}}, base), ComposeError);
  // A wheeled payload's chassis has no movable joints; both wheels come from its drive part, so
  // parts must be gathered and prefixed too.
  const MountedPayload rover = mount_payload(Json{{"class", "diff_drive"}}, build_arm());
  ASSERT_EQ(rover.movable.size(), 2u);
  EXPECT_EQ(rover.movable[0].name.rfind("p1_", 0), 0u);
}

TEST(ComposeNames, ByClassThenByDrive) {
  // Arm, drone and humanoid are named by class even when a drive is given. Legged and omni take
  // their name from the drive, and a diff_drive class is recognised even with drive "none".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"arm", "diff_drive", "arm_bot"},         {"drone", "none", "drone_bot"},
      {"humanoid", "none", "humanoid_bot"},     {"legged", "ackermann", "ackermann_bot"},
      {"omni", "diff_drive", "diffdrive_bot"},  {"unknown", "none", "composed_bot"},
      {"diff_drive", "none", "diffdrive_bot"}};
  for (const auto& [cls, drive, name] : cases)
    EXPECT_EQ(robot_name(mission_of(Json{{"class", cls}, {"drive", drive}})), name) << cls;
}

// Every class x drive with 0, 1 or 2 lidars and cameras, an imu, a payload
// arm: the written file passes urdfdom and sdformat, and sdformat sees the
// sensors the mission asked for.
TEST(ComposeMission, TableLoadsInUrdfdomAndSdformat) {
  // The joints column counts movable joints only, so neither sensor mounts nor the payload mount
  // add to it.
  struct Case {
    std::string name;
    Json robot;
    Json sensors;
    int lidars, cameras;
    size_t joints;
  };
  const Json lidar = Json{{"type", "lidar_2d"}, {"mount", "top"}, {"rate_hz", 10}};
  const Json lidar3 = Json{{"type", "lidar_3d"}, {"mount", "top"}, {"mount_offset", {0.05, 0, 0}}};
  const Json camera = Json{{"type", "camera"}, {"mount", "front"}, {"rate_hz", 30}};
  const Json depth = Json{{"type", "depth_camera"}, {"mount", "front"}, {"mount_offset", {0, 0.05, 0}}};
  const Json imu = Json{{"type", "imu"}};
  // Where parts combine, the counts add: mobile_arm has 2 wheels, 6 arm joints and 2 fingers,
  // which makes 10. The drone's 6 joints come from its stated n_rotors.
  const std::vector<Case> cases = {
      {"diff_bare", {{"class", "diff_drive"}, {"drive", "diff_drive"}}, Json::array(), 0, 0, 2},
      {"diff_sensors", {{"class", "diff_drive"}, {"drive", "diff_drive"}}, {lidar, camera, imu}, 1, 1, 2},
      {"ackermann_two", {{"class", "ackermann"}, {"drive", "ackermann"}}, {lidar, lidar3, camera, depth}, 2, 2, 6},
      {"arm", {{"class", "arm"}}, {camera}, 0, 1, 8},
      {"drone", {{"class", "drone"}, {"dimensions", {{"n_rotors", 6}}}}, {lidar}, 1, 0, 6},
      {"humanoid", {{"class", "humanoid"}}, {lidar, camera}, 1, 1, 11},
      {"legged", {{"class", "legged"}}, {imu}, 0, 0, 0},
      {"omni_diff", {{"class", "omni"}, {"drive", "diff_drive"}}, {lidar}, 1, 0, 2},
      {"mobile_arm", {{"class", "diff_drive"}, {"drive", "diff_drive"}, {"payload", {{"class", "arm"}}}},
       {lidar, camera}, 1, 1, 10},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MissionSpec m = mission_of(c.robot, c.sensors);
    // The target is two directory levels that do not exist yet, so composing has to create them.
    const Composed out = compose_from_mission(m, dir / c.name / "deep");
    EXPECT_EQ(out.urdf_path, dir / c.name / "deep" / "composed.urdf");
    EXPECT_EQ(out.mesh_dir, dir / c.name / "deep");
    ASSERT_EQ(out.joints.size(), c.joints);
    EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", out.urdf_path.string()}).exit_code, 0);
    const std::string text = slurp(out.urdf_path);
    const auto model = urdf::parseURDF(text);
    ASSERT_NE(model, nullptr);
    // The predictions returned beside the file must agree with it: both ends of each joint are
    // looked up by name in the parsed model.
    for (const JointPrediction& j : out.joints) {
      ASSERT_NE(model->getLink(j.parent), nullptr) << j.parent;
      ASSERT_NE(model->getLink(j.child), nullptr) << j.child;
      EXPECT_EQ(j.source.rfind("composed:", 0), 0u);
    }
    sdf::Root root;
    for (const auto& e : root.LoadSdfString(text)) ADD_FAILURE() << e.Message();
    ASSERT_NE(root.Model(), nullptr);
    int lidars = 0, cameras = 0, top_2d = 0;
    // sdformat merges links held by fixed joints into their parent when it converts a URDF, so
    // sensors are searched for on every link, not by the name of their own.
    for (uint64_t l = 0; l < root.Model()->LinkCount(); ++l) {
      const sdf::Link* link = root.Model()->LinkByIndex(l);
      for (uint64_t s = 0; s < link->SensorCount(); ++s) {
        const sdf::Sensor* sensor = link->SensorByIndex(s);
        if (sensor->Type() == sdf::SensorType::GPU_LIDAR) {
          ++lidars;
          EXPECT_TRUE(sensor->Topic() == "/top/lidar_2d" || sensor->Topic() == "/top/lidar_3d") << sensor->Topic();
          top_2d += sensor->Topic() == "/top/lidar_2d";
          // lidar_3d states no rate and is still expected at 10 Hz.
          EXPECT_DOUBLE_EQ(sensor->UpdateRate(), 10.0);
        } else if (sensor->Type() == sdf::SensorType::CAMERA) {
          ++cameras;
          EXPECT_EQ(sensor->Topic().rfind("/front/", 0), 0u);
        }
      }
    }
    EXPECT_EQ(lidars, c.lidars);
    // The case with two lidars has one 2D and one 3D, whose topics differ by type, so
    // /top/lidar_2d appears once.
    EXPECT_EQ(top_2d, c.lidars > 0 ? 1 : 0);
    EXPECT_EQ(cameras, c.cameras);
  }
}

// Two lidars on one mount would interleave their scans on one topic: each goes
// under its own namespace, and the bridge and nav2 name the same topics.
TEST(ComposeMission, SensorsSharingATopicEachGetTheirOwn) {
  testing::TempDir dir;
  // No mount is given, and the expected topics show that "top" is taken.
  const Json lidar = {{"type", "lidar_2d"}};
  const Json camera = {{"type", "camera"}, {"mount", "front"}};
  const MissionSpec mission =
      mission_of(Json{{"class", "diff_drive"}, {"drive", "diff_drive"}}, Json::array({lidar, camera, lidar}));
  const Composed out = compose_from_mission(mission, dir.path());
  sdf::Root root;
  for (const auto& e : root.LoadSdfString(slurp(out.urdf_path))) ADD_FAILURE() << e.Message();
  ASSERT_NE(root.Model(), nullptr);
  std::vector<std::string> composed;
  for (uint64_t l = 0; l < root.Model()->LinkCount(); ++l)
    for (uint64_t s = 0; s < root.Model()->LinkByIndex(l)->SensorCount(); ++s)
      composed.push_back(root.Model()->LinkByIndex(l)->SensorByIndex(s)->Topic());
  // Sorting removes any dependence on the order in which sdformat lists links and sensors.
  std::sort(composed.begin(), composed.end());
  // Only the repeated topic gets a numbered namespace, counted from 1; the lone camera keeps its
  // plain one.
  EXPECT_EQ(composed, (std::vector<std::string>{"/front/camera", "/lidar_2d_1/top/lidar_2d", "/lidar_2d_2/top/lidar_2d"}));

  StackPlan plan;
  // An absent mount is passed on as null, so the stack side must reach the same default and the
  // same numbering as the composer.
  for (const SensorSpec& s : mission.sensors)
    plan.perception.push_back(Json{{"sensor", s.type}, {"mount", s.mount ? Json(*s.mount) : Json()}});
  EXPECT_EQ(generate::stacks::perception_topics(plan),
            (std::vector<std::string>{"/lidar_2d_1/top/lidar_2d", "/front/camera", "/lidar_2d_2/top/lidar_2d"}));
  // The scan source is the first lidar, and its name is written without the leading slash.
  EXPECT_EQ(generate::stacks::scan_source(plan).first, "lidar_2d_1/top/lidar_2d");
}

TEST(ComposeMission, BadMountsAreRefused) {
  testing::TempDir dir;
  const Json robot = {{"class", "diff_drive"}, {"drive", "diff_drive"}};
  // The mount becomes part of names and topics, so one with a quote and a slash is refused.
  EXPECT_THROW(compose_from_mission(mission_of(robot, Json::array({{{"type", "lidar_2d"}, {"mount", "a\"/b"}}})), dir.path()),
               ComposeError);
  Json with_payload = robot;
  with_payload["payload"] = {{"class", "arm"}, {"mount", "mast"}};
  EXPECT_THROW(compose_from_mission(mission_of(with_payload), dir / "p"), ComposeError);
  // The refusal must come before the file is written, so no half-finished robot is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "p" / "composed.urdf"));
}

// The composed diff-drive robot dropped on a floor on a free joint comes to
// rest level on its wheels and castor.
TEST(ComposeMission, DiffDriveSettlesLevelInMuJoCo) {
  testing::TempDir dir;
  const Composed out = compose_from_mission(
      mission_of(Json{{"class", "diff_drive"}, {"drive", "diff_drive"}}, Json::array({{{"type", "lidar_2d"}}})),
      dir.path());
  const auto urdf_path = dir / "mj.urdf";
  write_text_atomic(urdf_path, kinemora::testing::with_full_mujoco_compiler(slurp(out.urdf_path)));
  char error[1000] = "";
  mjModel* m = mj_loadXML(urdf_path.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  const auto mjcf = dir / "robot.xml";
  // mj_saveLastXML writes out the model loaded last, so it has to run before any other load. The
  // saved MJCF can then be edited, as the URDF has no floor or free joint.
  ASSERT_TRUE(mj_saveLastXML(mjcf.c_str(), m, error, sizeof error)) << error;
  mj_deleteModel(m);
  std::string xml = slurp(mjcf);
  // Free the root body, lift it just above a floor and let it drop.
  const std::string root = "<body name=\"base_link\" pos=\"0 0 0\">";
  // The search needs this exact text; if the saved form of the body differs, the assert stops here
  // and prints the XML.
  const auto body = xml.find(root);
  ASSERT_NE(body, std::string::npos) << xml;
  // A free joint is only allowed on a body directly under the world. The lift to 0.3 starts the
  // wheels clear of the floor at z = 0.
  xml.replace(body, root.size(), "<body name=\"base_link\" pos=\"0 0 0.3\"><freejoint/>");
  const std::string world = "<worldbody>";
  xml.insert(xml.find(world) + world.size(), "<geom name=\"floor\" type=\"plane\" size=\"5 5 0.1\"/>");
  write_text_atomic(mjcf, xml);
  m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error << xml;
  mjData* d = mj_makeData(m);
  while (d->time < 2.0) mj_step(m, d);
  const int b = mj_name2id(m, mjOBJ_BODY, "base_link");
  const double* q = d->xquat + 4 * b;
  // MuJoCo stores quaternions as w, x, y, z, four per body, and this is the pitch angle in
  // degrees. The clamp keeps rounding from pushing the value just past 1, where asin returns NaN.
  const double pitch = std::asin(std::clamp(2.0 * (q[0] * q[2] - q[3] * q[1]), -1.0, 1.0)) * 180.0 / M_PI;
  double speed = 0;
  // The free joint belongs to the first body, so its three linear and three angular speeds are the
  // first six entries of qvel.
  for (int k = 0; k < 6; ++k) speed = std::max(speed, std::abs(d->qvel[k]));
  std::printf("diff-drive after 2 s: pitch %.3f deg, height %.4f m, max free-joint speed %.5f\n", pitch,
              d->xpos[3 * b + 2], speed);
  EXPECT_LT(std::abs(pitch), 2.0);
  // Without a speed limit, a robot still rocking could pass the pitch check at a lucky moment.
  EXPECT_LT(speed, 0.05);
  // A base origin above the floor plane shows that the robot rests on it and has not sunk through.
  EXPECT_GT(d->xpos[3 * b + 2], 0.0);
  mj_deleteData(d);
  mj_deleteModel(m);
}

}  // namespace
}  // namespace kinemora::ros2::compose
