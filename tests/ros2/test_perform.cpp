// The humanoid performance package: motion library, URDF analysis, pinning and
// ground lift, and the package read back by its consumers (sdformat, check_urdf,
// colcon, catkin_pkg, py_compile, and the players run under stub ROS and
// gz-transport modules).
#include <gtest/gtest.h>

#include <sdf/sdf.hh>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/perform/humanoid_urdf.hpp"
#include "kinemora/ros2/perform/motions.hpp"
#include "kinemora/ros2/perform/package.hpp"
#include "support/run_command.hpp"
#include "support/humanoid_export.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::ros2::perform {
namespace {

namespace fs = std::filesystem;
using formats::parse_xml;

using testing::HumanoidFixture;
using testing::kLimbJoints;
using testing::write_humanoid_export;

// Splits names with the same `base_side` the generator library offers, so the tests feed
// `joint_angles` roles derived from real joint names. The output keeps the input order, which lets
// callers index the resulting angles by position.
std::vector<JointRole> roles(const std::vector<std::string>& names) {
  std::vector<JointRole> out;
  for (const std::string& n : names) {
    const auto [base, side] = base_side(n);
    out.push_back({n, base, side});
  }
  return out;
}

// Compares raw text as well as parsed values, because key order, indentation and number formatting
// vanish once the JSON is parsed.
TEST(PerformMotions, LibraryAndItsFile) {
  EXPECT_EQ(known_motions(), (std::vector<std::string>{"arms_up_down", "wave", "squat", "march", "walk"}));
  const std::string text = motions_json();
  const Json doc = parse_json(text);
  // Alphabetical order would put "default" ahead of "motions", so this holds the document to
  // insertion order.
  EXPECT_EQ(doc.begin().key(), "motions");
  EXPECT_EQ(doc.at("default"), "wave");
  EXPECT_NE(text.back(), '\n');
  // One string fixes three things at once: 1.2 and 0.45 print in short form, the keys stay in this
  // order, and nested objects indent by two spaces per level.
  EXPECT_NE(text.find("\"period\": 1.2,\n      \"advance\": 0.45,\n      \"description\""), std::string::npos);
  // A whole-number period keeps its decimal point, so it reads back as a float and not as an
  // integer.
  EXPECT_NE(text.find("\"period\": 3.0,"), std::string::npos);
  // A track without a right-side offset omits the key altogether; a null or zero entry would fail
  // here.
  EXPECT_EQ(doc.at("motions").at("wave").at("tracks").at(0).contains("right_phase"), false);
  EXPECT_EQ(doc.at("motions").at("march").at("tracks").at(3).contains("right_phase"), false);
  EXPECT_EQ(doc.at("motions").at("march").at("tracks").at(0).at("right_phase"), 0.5);
}

// Phase is a fraction of one cycle and each key is a [phase, value] pair. Between two keys the
// value is linear: `wave_elbow` at 0.25 is halfway from 0.4 to 1.5, which gives 0.95.
TEST(PerformMotions, SamplingTable) {
  struct Case {
    Json keys;
    double phase;
    double want;
  };
  const Json tri = Json::parse("[[0.0, 0.0], [0.5, 1.0], [1.0, 0.0]]");
  const Json wave_elbow = Json::parse("[[0.0, 0.4], [0.5, 1.5], [1.0, 0.4]]");
  // These keys cover just part of the cycle. Before the first and after the last the nearest key's
  // value holds, so 0.1 gives 1.0 and 0.9 gives 3.0; nothing is blended across the wrap from 0.6
  // round to 0.2.
  const Json inner = Json::parse("[[0.2, 1.0], [0.6, 3.0]]");
  // Two keys share phase 0.5 to make a step. At exactly 0.5 the earlier one wins (1.0); just after
  // it the later one starts the next segment, so 0.6 gives 2.0 - 2.0 * 0.1 / 0.5 = 1.6.
  const Json jump = Json::parse("[[0.0, 0.0], [0.5, 1.0], [0.5, 2.0], [1.0, 0.0]]");
  // Phases outside the unit range wrap in both directions: 1.25 and -0.75 both land on 0.25. The
  // row with keys listed 0.6 before 0.2 must match its sorted twin, so callers need not order
  // their keys. A lone key is a constant.
  const std::vector<Case> cases = {
      {tri, 0.25, 0.5},         {tri, 0.5, 1.0},          {tri, 1.0, 0.0},
      {wave_elbow, 0.25, 0.95}, {wave_elbow, 1.25, 0.95}, {wave_elbow, -0.75, 0.95},
      {inner, 0.1, 1.0},        {inner, 0.9, 3.0},        {inner, 0.4, 2.0},
      {Json::parse("[[0.6, 3.0], [0.2, 1.0]]"), 0.4, 2.0}, {jump, 0.5, 1.0}, {jump, 0.6, 1.6},
      {Json::parse("[[0.3, 0.7]]"), 0.9, 0.7}};
  for (const Case& c : cases) EXPECT_NEAR(sample_track(c.keys, c.phase), c.want, 1e-12) << c.keys << " @ " << c.phase;
  // No keys means no value to hold, so the call throws instead of returning a neutral angle.
  EXPECT_THROW(sample_track(Json::array(), 0.3), std::out_of_range);
}

TEST(PerformMotions, JointAnglesBySideAndPhase) {
  // The position in this list is the index used in the checks below: even limb entries up to 3 are
  // left, odd are right, 4 is the torso, 5 and 6 the elbows, 7 and 8 the shoulder rolls.
  const auto joints = roles({"j_left_hip_pitch", "j_right_hip_pitch", "j_left_knee", "j_right_knee", "j_torso",
                             "j_left_elbow", "j_right_elbow", "j_left_shoulder_roll", "j_right_shoulder_roll"});
  // With a `right_phase` of 0.5 the right leg is read half a cycle away from the left: at phase
  // 0.25 it samples its track at 0.75. That is why the left hip is at 0.7 while the right is at 0.
  const auto march = joint_angles(motions().at("march"), joints, 0.25);
  EXPECT_NEAR(march[0].second, 0.7, 1e-12);
  EXPECT_NEAR(march[1].second, 0.0, 1e-12);
  EXPECT_NEAR(march[2].second, 1.1, 1e-12);
  EXPECT_NEAR(march[3].second, 0.1, 1e-12);
  // Joints without a matching track still get an entry, with angle 0.0, so the result lines up
  // with the input list.
  const auto wave = joint_angles(motions().at("wave"), joints, 0.3);
  EXPECT_EQ(wave[4].second, 0.0);   // torso: no motion names it
  EXPECT_EQ(wave[5].second, 0.0);   // the elbow track is right-only
  EXPECT_NEAR(wave[7].second, -0.15, 1e-12);
  EXPECT_NEAR(wave[8].second, -1.4, 1e-12);
  // `mirror` negates the value for the right side, so one key of 0.5 yields 0.5 on the left knee
  // and -0.5 on the right. It is an alternative to the phase shift used by the march.
  const Json mirrored = Json::parse(R"({"tracks": [{"base": "knee", "mirror": true, "keys": [[0.0, 0.5]]},
                                                   {"base": "torso", "sides": "right", "keys": [[0.0, 9.0]]}]})");
  const auto m = joint_angles(mirrored, joints, 0.0);
  EXPECT_EQ(m[2].second, 0.5);
  EXPECT_EQ(m[3].second, -0.5);
  EXPECT_EQ(m[4].second, 0.0);  // a one-sided track never moves a centre joint
  // A track that matches a joint but has no "keys" is an error, not a joint left at zero.
  EXPECT_THROW(joint_angles(Json::parse(R"({"tracks": [{"base": "knee"}]})"), joints, 0.0), std::exception);
}

// One small robot carries a counterexample for each rule: a continuous joint with limits, a
// revolute joint lacking `lower`, a fixed joint, and a joint element nested inside a transmission.
TEST(PerformUrdf, AnalysisTable) {
  const auto root = parse_xml(R"(<robot>
    <link name="loose"/><link name="pelvis"/><link name="a"/><link name="b"/><link name="c"/>
    <joint name="j_c" type="continuous"><parent link="pelvis"/><child link="c"/><limit lower="-1" upper="1"/></joint>
    <joint name="j_a" type="revolute"><parent link="pelvis"/><child link="a"/><limit lower="-1.57" upper="1.57"/></joint>
    <joint name="j_b" type="revolute"><parent link="pelvis"/><child link="b"/><limit upper="1"/></joint>
    <joint name="f" type="fixed"><parent link="a"/><child link="loose2"/></joint>
    <transmission><joint name="j_t" type="revolute"><child link="pelvis"/></joint></transmission>
  </robot>)", "t");
  // Document order is kept, not name order. The fixed joint and the one inside the transmission
  // are left out; the latter is a reference to a joint, not a definition.
  EXPECT_EQ(movable_joints(root), (std::vector<std::string>{"j_c", "j_a", "j_b"}));
  const auto limits = joint_limits(root);
  // `j_a` alone qualifies: `j_c` is continuous, so its limit element is ignored, and `j_b` has an
  // upper bound but no lower one. An incomplete range is dropped, not completed with a default.
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].first, "j_a");
  EXPECT_EQ(limits[0].second, (std::pair{-1.57, 1.57}));
  // The root is the first link in document order that no joint names as its child. Both "loose"
  // and "pelvis" meet that here, and "loose" comes first. The child "loose2" is a different name
  // and does not disqualify it.
  EXPECT_EQ(root_link(root), "loose");
  // With no links at all the answer falls back to the name "pelvis" instead of failing.
  EXPECT_EQ(root_link(parse_xml("<robot/>", "t")), "pelvis");

  // Prefixes come off in a fixed order: at most one leading "j_", then "left_" or "right_" with
  // its underscore. So "j_leftknee" is a centre joint, "j_j_left_arm" keeps its second "j_" and
  // hence its "left" is not seen, and a capital "J_" is not a prefix. An empty base is allowed, as
  // in "j_right_".
  const std::vector<std::tuple<std::string, std::string, std::string>> names = {
      {"j_left_hip_pitch", "hip_pitch", "left"}, {"j_right_knee", "knee", "right"}, {"j_torso", "torso", "center"},
      {"left_knee", "knee", "left"},             {"j_leftknee", "leftknee", "center"}, {"j_right_", "", "right"},
      {"j_", "", "center"},                      {"J_left_knee", "J_left_knee", "center"},
      {"j_j_left_arm", "j_left_arm", "center"}};
  for (const auto& [name, base, side] : names) EXPECT_EQ(base_side(name), (std::pair{base, side})) << name;

  // A quarter turn about z must carry the x axis onto the y axis. The tolerance covers the
  // shortened decimal for half of pi.
  const std::string quarter = "0 0 1.5707963";
  EXPECT_TRUE((rpy_matrix(&quarter) * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-6));
  const std::string blanks = "   ", two = "0 1";
  // A null pointer stands for an absent attribute and means no rotation. An attribute that is
  // present but blank or short of three numbers throws, so malformed input is not mistaken for the
  // default.
  EXPECT_TRUE(rpy_matrix(nullptr).isIdentity());
  EXPECT_THROW(rpy_matrix(&blanks), std::invalid_argument);
  EXPECT_THROW(rpy_matrix(&two), std::invalid_argument);
}

// Pinning works on the URDF as text, so the checks look for exact fragments, including number
// formatting: four decimals for the height and six for the yaw.
TEST(PerformUrdf, PinningBlocks) {
  const std::string text = "<robot name=\"r\">\n  <link name=\"pelvis\"/>\n</robot>\n";
  const std::string fixed = pin_base_to_world(text, "pelvis", 0.91);
  EXPECT_NE(fixed.find("<origin xyz=\"0 0 0.9100\" rpy=\"0 0 0.000000\"/>"), std::string::npos);
  EXPECT_NE(fixed.find("<joint name=\"world_fixed_joint\" type=\"fixed\">"), std::string::npos);
  EXPECT_NE(pin_base_to_world(text, "pelvis", -0.49, 3.141592653589793).find("xyz=\"0 0 -0.4900\" rpy=\"0 0 3.141593\""),
            std::string::npos);
  // In walk mode the fixed joint no longer holds the pelvis itself. The chain is an anchor joint,
  // then `base_carriage`, then the prismatic `j_base_forward`, whose child is the pelvis, so the
  // robot can travel along one axis.
  const std::string walk = pin_base_to_world(text, "pelvis", 0.5, 0.0, true);
  for (const char* part : {"<link name=\"base_carriage\">", "<joint name=\"world_anchor_joint\" type=\"fixed\">",
                           "<gazebo reference=\"world_anchor_joint\">",
                           "<joint name=\"j_base_forward\" type=\"prismatic\">\n  <parent link=\"base_carriage\"/>\n"
                           "  <child link=\"pelvis\"/>"})
    EXPECT_NE(walk.find(part), std::string::npos) << part;
  // The added elements go inside the robot element, so the text must still end with its closing
  // tag and newline, nine characters in all.
  EXPECT_EQ(walk.substr(walk.size() - 9), "</robot>\n");
  // Pinning a pinned robot returns it unchanged, even with another height or with walk mode on. A
  // second fixed joint would give the pelvis two parents, which a URDF tree does not allow.
  for (bool w : {false, true}) EXPECT_EQ(pin_base_to_world(fixed, "pelvis", 1.0, 0.0, w), fixed);

  // The line count catches stray or missing lines in the block, and the topic check ties it to the
  // name the gz player publishes on: /robot/cmd/joint.
  const std::string one = joint_position_controllers({"j_left_knee"}, "demo");
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 12);
  EXPECT_NE(one.find("    <topic>/demo/cmd/j_left_knee</topic>\n    <p_gain>4000</p_gain>\n    <i_gain>30</i_gain>"),
            std::string::npos);
  // An empty joint list still yields a well-formed element.
  EXPECT_EQ(joint_position_controllers({}, "demo"), "<gazebo>\n</gazebo>");
  // The rail joint gets its own command bound, because it pushes the robot's whole weight along
  // and does not turn a single limb.
  EXPECT_NE(joint_position_controllers({"j_base_forward"}, "demo").find("<cmd_min>-200000</cmd_min>"),
            std::string::npos);
}

TEST(PerformUrdf, GroundLiftTable) {
  struct Case {
    const char* what;
    HumanoidFixture fixture;
    bool meshes = true;
    double want;
  };
  // Vertices a thousand times larger with a scale of 0.001 describe the same body, so the lift
  // must stay 0.91. Skipping the mesh scale would give a lift of hundreds of metres.
  HumanoidFixture mm;
  mm.mesh_unit = 1000.0;
  mm.mesh_scale = "0.001 0.001 0.001";
  // The same mesh hangs 0.5 lower through the joint and 0.1 lower through the collision origin, so
  // the lift is 0.91 + 0.6 = 1.51. The half turn about z leaves heights alone. The mesh is named
  // under a package "x", yet the file is found in the export folder.
  HumanoidFixture child;  // a lower mesh under a child link, through its joint origin
  child.extra = "  <link name=\"shin\"><collision><origin xyz=\"0 0 -0.1\"/><geometry><mesh "
                "filename=\"package://x/meshes/pelvis.obj\"/></geometry></collision></link>\n"
                "  <joint name=\"j_shin\" type=\"fixed\"><parent link=\"pelvis\"/><child link=\"shin\"/>"
                "<origin xyz=\"0 0 -0.5\" rpy=\"0 0 3.14159265\"/></joint>\n";
  HumanoidFixture bad_origin = child;
  // Cuts the joint's xyz down to two numbers; the collision origin ends in -0.1 and does not
  // match. The expected result is the bare 0.05, not the pelvis's own 0.91: one unreadable origin
  // discards the whole measurement.
  bad_origin.extra.replace(bad_origin.extra.find("0 0 -0.5"), 8, "0 -0.5");
  // If the link hanging 50 below were counted, the robot would start more than 50 above the
  // ground.
  HumanoidFixture loose;  // not reachable from the pelvis: never counts
  loose.extra = "  <link name=\"far\"><collision><origin xyz=\"0 0 -50\"/><geometry><mesh "
                "filename=\"meshes/pelvis.obj\"/></geometry></collision></link>\n";
  const std::vector<Case> cases = {{"metres", {}, true, 0.91},        {"millimetres, scaled", mm, true, 0.91},
                                   {"child link", child, true, 1.51}, {"two-number xyz", bad_origin, true, 0.05},
                                   {"no meshes", {}, false, 0.05},    {"unreachable link", loose, true, 0.91}};
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's meshes from answering for another's, above all in
    // the case that deletes them.
    testing::TempDir tmp;
    const fs::path dir = write_humanoid_export(tmp.path() / "export", c.fixture);
    if (!c.meshes) fs::remove_all(dir / "meshes");
    const auto root = parse_xml(read_text_file(dir / "humanoid.urdf"), "fixture");
    EXPECT_NEAR(rest_pose_ground_lift(root, dir), c.want, 1e-6) << c.what;  // float32 mesh files
  }
}

// All cases share one output path, and it must still not exist after each refusal. Validation
// therefore has to finish before the first directory is created.
TEST(PerformPackage, RefusalsWriteNothing) {
  testing::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  struct Case {
    const char* what;
    HumanoidFixture fixture;
    PerformanceOptions options;
  };
  HumanoidFixture all_fixed;
  all_fixed.joint_type = "fixed";
  // The extra joint makes the pelvis a child of the torso, which closes a loop and leaves that
  // chain without a root.
  HumanoidFixture cyclic;
  cyclic.extra = "  <joint name=\"j_loop\" type=\"revolute\"><parent link=\"torso_link\"/><child link=\"pelvis\"/>"
                 "</joint>\n";
  // A hyphen is legal in a URDF name but not in a ROS name, and joint names become parts of topic
  // names.
  HumanoidFixture bad_joint;
  bad_joint.extra = "  <link name=\"x\"/><joint name=\"j-bad\" type=\"revolute\"><parent link=\"pelvis\"/>"
                    "<child link=\"x\"/></joint>\n";
  // The robot name becomes part of the package name and its path, so separators and parent
  // references must be refused.
  PerformanceOptions bad_name;
  bad_name.robot_name = "../escape";
  PerformanceOptions bad_driver;
  bad_driver.driver = "ros1";
  PerformanceOptions bad_motion;
  bad_motion.default_motion = "dance";
  // A NaN or infinite yaw would be written into the pin's rpy as "nan".
  PerformanceOptions nan_yaw;
  nan_yaw.face_yaw = std::nan("");
  PerformanceOptions inf_yaw;
  inf_yaw.face_yaw = HUGE_VAL;
  const std::vector<Case> cases = {{"nan yaw", {}, nan_yaw},
                                   {"inf yaw", {}, inf_yaw},
                                   {"all fixed", all_fixed, {}},
                                   {"cyclic", cyclic, {}},
                                   {"joint name", bad_joint, {}},
                                   {"robot name", {}, bad_name},
                                   {"driver", {}, bad_driver},
                                   {"motion", {}, bad_motion}};
  for (const Case& c : cases) {
    const fs::path dir = write_humanoid_export(tmp.path() / c.what, c.fixture);
    EXPECT_ANY_THROW(generate_performance_package(dir, out, c.options)) << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // The "all fixed" row above already requires a throw; this part holds the message to its exact
  // wording.
  try {
    generate_performance_package(write_humanoid_export(tmp.path() / "fixed2", all_fixed), out);
  } catch (const PerformanceError& e) {
    EXPECT_STREQ(e.what(), "humanoid.urdf has no movable joints to perform");
  }
  // A missing export folder is reported with the package's own error type, so callers can catch
  // one type for bad input.
  EXPECT_THROW(generate_performance_package(tmp.path() / "nothing", out), PerformanceError);
}

// Stub rclpy / gz.transport13 modules, then the player run at phases 0, 0.25
// and 0.7; prints {"motion": {"joint": angle}} per phase as one JSON object.
const char* kPlayerHarness = R"PY(
import importlib.util, json, os, sys, time, types
script, motion, mode = sys.argv[1], sys.argv[2], sys.argv[3]
phases = [0.0, 0.25, 0.7]
library = json.load(open(os.path.join(os.path.dirname(os.path.dirname(script)), "config", "motions.json")))
period = library["motions"][motion]["period"]
out = {}
def mod(name, **attrs):
    m = types.ModuleType(name)
    m.__dict__.update(attrs)
    sys.modules[name] = m
    return m
class Stop(Exception):
    pass
def load_player():
    found = importlib.util.spec_from_file_location("player", script)
    player = importlib.util.module_from_spec(found)
    found.loader.exec_module(player)
    return player
if mode == "gz":
    class Double:
        data = 0.0
    class Pub:
        def __init__(self, topic): self.topic = topic
        def publish(self, msg): out.setdefault(str(len(stamps) - 1), {})[self.topic.rsplit("/", 1)[1]] = msg.data
    class Node:
        def advertise(self, topic, kind): return Pub(topic)
    mod("gz"); mod("gz.msgs10"); mod("gz.msgs10.double_pb2", Double=Double); mod("gz.transport13", Node=Node)
    stamps = []
    clock = iter([0.0] + [p * period for p in phases])
    def fake_time():
        stamps.append(1)
        return next(clock)
    def fake_sleep(s):
        if len(stamps) > len(phases): raise Stop()
    time.time, time.sleep = fake_time, fake_sleep
    sys.argv = [script, "--motion", motion]
    player = load_player()
    try:
        player.main()
    except Stop:
        pass
    result = {str(p): out[str(i + 1)] for i, p in enumerate(phases)}
else:
    published = []
    class Msg:
        def __init__(self): self.points, self.joint_names = [], []
    class Point:
        def __init__(self):
            self.positions = []
            self.time_from_start = types.SimpleNamespace(sec=0, nanosec=0)
    class Param:
        def __init__(self, v): self.value = v
    class Log:
        def info(self, m): print(m, file=sys.stderr)
        def warning(self, m): print(m, file=sys.stderr)
    class Node:
        def __init__(self, name): self.params = {}
        def declare_parameter(self, k, v): self.params[k] = motion
        def get_parameter(self, k): return Param(self.params[k])
        def create_publisher(self, kind, topic, depth):
            return types.SimpleNamespace(publish=published.append)
        def create_timer(self, period, cb): self.cb = cb
        def get_logger(self): return Log()
        def get_clock(self): return types.SimpleNamespace(now=lambda: types.SimpleNamespace(nanoseconds=0))
        def destroy_node(self): pass
    def spin(node):
        node.cb()
        raise KeyboardInterrupt()
    share = os.path.dirname(os.path.dirname(script))
    mod("rclpy", init=lambda: None, shutdown=lambda: None, spin=spin); mod("rclpy.node", Node=Node)
    mod("trajectory_msgs"); mod("trajectory_msgs.msg", JointTrajectory=Msg, JointTrajectoryPoint=Point)
    mod("ament_index_python"); mod("ament_index_python.packages", get_package_share_directory=lambda p: share)
    player = load_player()
    player.FPS, player.CYCLES = 1000.0, 1
    player.main()
    msg = published[0]
    result = {}
    for p in phases:
        point = msg.points[round(p * period * 1000.0)]
        result[str(p)] = dict(zip(msg.joint_names, point.positions))
print(json.dumps(result))
)PY";

// Plays each known motion through the generated Python script and compares it with `joint_angles`,
// so the two implementations of sampling cannot drift apart. In gz mode a fake clock supplies a
// start time and then phase times period. In ros mode the whole trajectory is published once at
// 1000 points per second, so with a period of 1.2 the phase 0.25 is point 300.
void expect_player_matches(const fs::path& script, const std::vector<std::string>& joints, const std::string& mode) {
  for (const std::string& motion : known_motions()) {
    const auto run = testing::run_command({"/usr/bin/python3", "-c", kPlayerHarness, script.string(), motion, mode});
    // The assertion leaves this helper at the first failed run, since there would be no result
    // line to parse. The harness output goes into the failure message.
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // The report line of the gz player comes first; the harness prints last.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    const Json got = parse_json(last);
    for (double phase : {0.0, 0.25, 0.7}) {
      // These keys must match what Python's `str` gives for the same floats, "0.0" included.
      // Comparing doubles with == works because both sides come from the same literals.
      const std::string key = phase == 0.0 ? "0.0" : phase == 0.25 ? "0.25" : "0.7";
      // The rail is a sliding joint whose position is a distance, so it is kept out of the
      // comparison of angles.
      std::vector<std::string> limbs;
      for (const std::string& j : joints)
        if (j != kWalkRailJoint) limbs.push_back(j);
      // `at` throws on an absent name, so a joint the player fails to command fails the test too,
      // not just one with a wrong angle.
      for (const auto& [name, angle] : joint_angles(motions().at(motion), roles(limbs), phase))
        EXPECT_NEAR(got.at(key).at(name).get<double>(), angle, 1e-9) << mode << " " << motion << " " << name;
    }
  }
}

// One export goes through both drivers, with and without the walking rail, giving four packages.
// Each is then read by the tools that would load it in use.
TEST(PerformPackage, BothDriversReadBackByTheirConsumers) {
  testing::TempDir tmp;
  const fs::path dir = write_humanoid_export(tmp.path() / "export");
  for (const std::string driver : {"ros2_control", "gz"}) {
    for (bool walk : {false, true}) {
      // A separate workspace per combination, with the package under "src", gives colcon the
      // layout it expects and keeps packages of the same name from colliding.
      const fs::path ws = tmp.path() / (driver + (walk ? "_walk" : "")) ;
      PerformanceOptions o;
      o.driver = driver;
      o.walk = walk;
      o.default_motion = walk ? "walk" : "wave";
      const PerformancePackage made = generate_performance_package(dir, ws / "src", o);
      EXPECT_EQ(made.package_name, "humanoid_perform");
      // The fixture has 13 movable joints. Walking adds the rail as a fourteenth, at the end, so
      // the limb positions in the list do not shift.
      EXPECT_EQ(made.joints.size(), walk ? 14u : 13u);
      EXPECT_EQ(made.joints.back() == kWalkRailJoint, walk);
      const fs::path pkg = made.path;
      const std::string urdf = read_text_file(pkg / "urdf" / "humanoid.urdf");
      // Relative mesh paths must become URIs of the new package, or they would stop resolving once
      // it is installed.
      EXPECT_NE(urdf.find("package://humanoid_perform/meshes/pelvis.obj"), std::string::npos);
      // The same 0.91 as the "metres" row of the lift table, here showing that the computed lift
      // reaches the pin's origin.
      EXPECT_NE(urdf.find("xyz=\"0 0 0.9100\""), std::string::npos);
      // Masking with `perms::all` compares the full mode, so a stray execute bit or a private mode
      // carried over from the source would fail.
      EXPECT_EQ(fs::status(pkg / "meshes" / "pelvis.obj").permissions() & fs::perms::all, fs::perms(0644));

      // SDF: the world and the pinned URDF load without errors; CU on the URDF.
      for (const fs::path& f : {pkg / "worlds" / "humanoid_world.sdf", pkg / "urdf" / "humanoid.urdf"}) {
        // Loading returns a list of errors and does not throw, so each one is reported as its own
        // failure along with the file.
        sdf::Root root;
        const sdf::Errors errors = root.Load(f.string());
        for (const auto& e : errors) ADD_FAILURE() << f << ": " << e.Message();
      }
      EXPECT_NE(urdf::parseURDF(urdf), nullptr);
      EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", (pkg / "urdf" / "humanoid.urdf").string()}).exit_code, 0);

      const std::string player = driver == "gz" ? "motion_player_gz.py" : "motion_player.py";
      EXPECT_EQ(testing::py_compile({(pkg / "launch" / "perform.launch.py").string(), (pkg / "scripts" / player).string()}),
                0);
      EXPECT_EQ(testing::parse_packages({pkg.string()}), 0);
      // Every ROS package the launch file and the player import, start or
      // look up is declared, so rosdep installs it.
      EXPECT_EQ(testing::python_check(
                    "import re, sys, xml.etree.ElementTree as ET\n"
                    "root = ET.parse(sys.argv[1] + '/package.xml').getroot()\n"
                    "deps = {e.text for e in root if e.tag.endswith('depend')} | {root.find('name').text}\n"
                    "bad = []\n"
                    "for f in sys.argv[2:]:\n"
                    "    t = open(f).read()\n"
                    "    used = set(re.findall(r'(?:package=|get_package_(?:share_directory|prefix)\\()\"(\\w+)\"', t))\n"
                    "    used |= set(re.findall(r'^\\s*(?:from|import) (launch_ros|launch|ament_index_python|rclpy|"
                    "trajectory_msgs)\\b', t, re.M))\n"
                    "    bad += [(f, u) for u in sorted(used - deps)]\n"
                    "assert not bad, bad\n",
                    {pkg.string(), (pkg / "launch" / "perform.launch.py").string(), (pkg / "scripts" / player).string()}),
                0);
      // The player is filled in from a template, and a token left inside a string literal would
      // still compile. Hence the text search on top of `py_compile`.
      const std::string player_text = read_text_file(pkg / "scripts" / player);
      for (const char* placeholder : {"__PKG__", "__ROBOT__", "__DEFAULT__", "__JOINTS__", "__LIMITS__", "__RAIL__",
                                      "__RULES__"})
        EXPECT_EQ(player_text.find(placeholder), std::string::npos) << placeholder;
      // The controller configuration belongs to ros2_control alone; the gz driver takes its
      // commands from topics written into the URDF.
      EXPECT_EQ(fs::exists(pkg / "config" / "controllers.yaml"), driver == "ros2_control");
      if (driver == "ros2_control") {
        // The name is closed by "> straight away, so this matches the entry in the control block
        // and not the joint's own definition, which goes on with a type attribute.
        EXPECT_NE(urdf.find("<joint name=\"j_left_knee\">"), std::string::npos);
        // The `$(find ...)` form is not expanded when the URDF is read as plain text, so the
        // launch file has to put the share path in itself.
        EXPECT_NE(read_text_file(pkg / "launch" / "perform.launch.py").find("replace(\"$(find %s)\" % pkg, share)"),
                  std::string::npos);
      } else {
        EXPECT_NE(urdf.find("<topic>/humanoid/cmd/j_left_knee</topic>"), std::string::npos);
      }
      // The helper goes through every known motion, walk included, so the packages without a rail
      // are enough to compare limb angles.
      if (!walk) expect_player_matches(pkg / "scripts" / player, made.joints, driver == "gz" ? "gz" : "ros");

      // The build runs just where colcon is installed; elsewhere the checks above still stand.
      if (!walk && testing::colcon_installed()) {
        const auto built = testing::colcon_build(ws);
        EXPECT_EQ(built.exit_code, 0) << built.out;
        // The paths have no package folder directly under "install", which is colcon's merged
        // layout. The script must land in lib/<package>, where `ros2 run` and launch files look
        // for executables.
        EXPECT_TRUE(fs::exists(ws / "install" / "lib" / "humanoid_perform" / player));
        EXPECT_TRUE(fs::exists(ws / "install" / "share" / "humanoid_perform" / "config" / "motions.json"));
      }
    }
  }
}

TEST(PerformPackage, PrePinnedExportGetsNoRail) {
  testing::TempDir tmp;
  HumanoidFixture pinned;
  // The export already hangs its pelvis from a link called "world", so there is nowhere to insert
  // a rail without giving the pelvis a second parent.
  pinned.extra = "  <link name=\"world\"/>\n  <joint name=\"anchor\" type=\"fixed\"><parent link=\"world\"/>"
                 "<child link=\"pelvis\"/></joint>\n";
  PerformanceOptions o;
  o.walk = true;
  o.driver = "gz";
  const auto made = generate_performance_package(write_humanoid_export(tmp.path() / "e", pinned), tmp.path() / "out", o);
  // Walk mode was requested, yet the joint list stays at the 13 limbs. The list and the URDF must
  // agree, or the player would command a joint that does not exist.
  EXPECT_EQ(made.joints.size(), 13u);
  EXPECT_EQ(read_text_file(made.path / "urdf" / "humanoid.urdf").find("j_base_forward"), std::string::npos);
}

// A mesh the URDF names but the export lacks would dangle as a package:// URI:
// the package names each such reference once; the ones it carries are not named.
TEST(PerformPackage, NamesTheMeshReferencesItCannotCarry) {
  testing::TempDir tmp;
  HumanoidFixture f;
  std::string visuals;
  // The list mixes a duplicate, a file in a subfolder, a mesh that is carried and a URI of another
  // package.
  for (const char* file : {"meshes/torso.stl", "meshes/torso.stl", "meshes/arm/upper.stl", "meshes/pelvis.obj",
                           "package://other/meshes/x.stl"})
    visuals += std::string("<visual><geometry><mesh filename=\"") + file + "\"/></geometry></visual>";
  f.extra = "  <link name=\"a\">" + visuals + "</link>\n  <joint name=\"a_fixed\" type=\"fixed\"><parent "
            "link=\"pelvis\"/><child link=\"a\"/></joint>\n";
  const fs::path dir = write_humanoid_export(tmp.path() / "e", f);
  fs::create_directories(dir / "meshes" / "arm");
  // This file does exist in the export, but in a subfolder, and it is still expected in the
  // missing list: being on disk is not enough, it has to be carried into the package.
  write_text_atomic(dir / "meshes" / "arm" / "upper.stl", "solid x\nendsolid x\n");
  const auto made = generate_performance_package(dir, tmp.path() / "out");
  // References appear in order of first mention and as written in the URDF, with the repeated
  // torso named once. The mesh of the other package is not listed.
  EXPECT_EQ(made.missing_meshes, (std::vector<std::string>{"meshes/torso.stl", "meshes/arm/upper.stl"}));
  // An export that carries all its meshes has nothing to name.
  EXPECT_TRUE(generate_performance_package(write_humanoid_export(tmp.path() / "whole"), tmp.path() / "out2")
                  .missing_meshes.empty());
}

TEST(PerformPackage, Ros2ControlBlockNamesJointsExactlyAndOnce) {
  testing::TempDir tmp;
  // The "j_" prefix is stripped just to find a joint's role; the control block must use the full
  // URDF name, since ros2_control matches joints by that name.
  HumanoidFixture waist;  // a joint without the "j_" prefix keeps its own name in the block
  waist.extra = "  <link name=\"w\"/><joint name=\"waist\" type=\"continuous\"><parent link=\"pelvis\"/>"
                "<child link=\"w\"/></joint>\n";
  const auto made = generate_performance_package(write_humanoid_export(tmp.path() / "a", waist), tmp.path() / "o1");
  const std::string urdf = read_text_file(made.path / "urdf" / "humanoid.urdf");
  // The closing "> after the name tells the block's entry from the joint definition in the export,
  // which has a type attribute there.
  EXPECT_NE(urdf.find("  <joint name=\"waist\">"), std::string::npos);
  EXPECT_EQ(urdf.find("j_waist"), std::string::npos);

  HumanoidFixture own;  // an export that brings its own block keeps it alone
  own.extra = "  <ros2_control name=\"Mine\" type=\"system\"><hardware><plugin>x/Y</plugin></hardware>"
              "</ros2_control>\n";
  const auto kept = generate_performance_package(write_humanoid_export(tmp.path() / "b", own), tmp.path() / "o2");
  const std::string text = read_text_file(kept.path / "urdf" / "humanoid.urdf");
  // First and last match at the same position means there is no second block. The closing tag
  // starts with a slash and so does not count as a match.
  EXPECT_EQ(text.find("<ros2_control"), text.rfind("<ros2_control"));
}

}  // namespace
}  // namespace kinemora::ros2::perform
