// The multirotor flight files: the world loaded by sdformat through model://
// (SDF), the bridge map by PyYAML (YML), the launch file compiled and run by
// CPython against recording stand-ins of the ROS launch modules (PYC).
#include "kinemora/export/multirotor_package.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sdf/Joint.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/ParserConfig.hh>
#include <sdf/Root.hh>
#include <sdf/World.hh>

#include "export/multirotor_urdf.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/safe_path.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kinemora::testing::run_command;
using kinemora::testing::TempDir;

// The sample shared by the guide and file-name tests: 1.2 kg on four rotors. The guide test
// depends on these numbers, so changing them changes the mass, rotor count and speeds it looks
// for.
MultirotorSizing quad_sizing() { return size_motors(1.2, 4); }

// Runs the script with the file's path as sys.argv[1] and parses what it prints as JSON. A failing
// script records a test failure that shows the file's text and yields a null json, so the callers'
// size checks or comparisons fail in turn instead of a parse error being thrown.
json python_json(const std::string& script, const fs::path& file) {
  const auto r = run_command({"/usr/bin/python3", "-c", script, file.string()});
  // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value and do not compile in a
  // function that returns json.
  EXPECT_EQ(r.exit_code, 0) << read_text_file(file);
  return r.exit_code == 0 ? json::parse(r.out) : json();
}

// safe_load builds plain lists, dicts and scalars, which json.dumps can print, so the result
// compares directly with a JSON literal.
json bridge_entries(const fs::path& file) {
  return python_json(
      "import json, sys, yaml\n"
      "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))\n",
      file);
}

// Compiles the launch file, then runs generate_launch_description() with
// stand-ins for the ROS modules that record every action and its arguments.
json launch_actions(const fs::path& file) {
  // The fake modules go into sys.modules before the launch file runs, so its imports find them
  // without ROS. Rec keeps keyword arguments only. Opening a path under /share/ yields '<robot/>',
  // so no installed package is needed; other paths open normally, which is why the launch file is
  // read through real_open. Of an action's env, enc keeps just the resource path and whether
  // IGN_CONFIG_PATH is present, because the rest depends on the machine. doraise=True turns a
  // syntax error into a non-zero exit.
  return python_json(R"PY(
import builtins, io, json, os, py_compile, sys, types
py_compile.compile(sys.argv[1], doraise=True)
class Rec:
    def __init__(self, *args, **kw):
        self.kw = kw
class LaunchDescription:
    def __init__(self, actions):
        self.actions = actions
def module(name, **attrs):
    m = types.ModuleType(name)
    m.__dict__.update(attrs)
    sys.modules[name] = m
module('ament_index_python')
module('ament_index_python.packages', get_package_share_directory=lambda p: '/share/' + p)
module('launch', LaunchDescription=LaunchDescription)
module('launch.actions', ExecuteProcess=type('ExecuteProcess', (Rec,), {}), TimerAction=type('TimerAction', (Rec,), {}))
module('launch_ros')
module('launch_ros.actions', Node=type('Node', (Rec,), {}))
real_open = builtins.open
builtins.open = lambda p, *a, **k: io.StringIO('<robot/>') if str(p).startswith('/share/') else real_open(p, *a, **k)
os.environ['GZ_SIM_RESOURCE_PATH'] = '/old'
os.environ['IGN_CONFIG_PATH'] = '/ign'
scope = {'__name__': 'flight'}
exec(compile(real_open(sys.argv[1], encoding='utf-8').read(), sys.argv[1], 'exec'), scope)
def enc(x):
    if isinstance(x, Rec):
        d = {'kind': type(x).__name__}
        for k, v in x.kw.items():
            env = {'GZ_SIM_RESOURCE_PATH': v.get('GZ_SIM_RESOURCE_PATH'), 'ign': 'IGN_CONFIG_PATH' in v} if k == 'env' else None
            d[k] = env if env is not None else enc(v)
        return d
    if isinstance(x, (list, tuple)):
        return [enc(v) for v in x]
    if isinstance(x, dict):
        return {k: enc(v) for k, v in x.items()}
    return x
print(json.dumps(enc(scope['generate_launch_description']().actions)))
)PY",
                     file);
}

TEST(FlightFiles, FlightWorldLoadsTheSplicedAircraftThroughModelUri) {
  TempDir tmp;
  const fs::path share = tmp.path() / "share";
  const fs::path pkg = share / "quad_description";
  const FlightPlugins spliced =
      inject_multirotor_gazebo(kinemora::testing::quad_urdf(), kinemora::testing::quad_predictions(),
                               {.robot_name = "quad"});
  // The sizing is dereferenced below, so the test must stop here if the injection produced none.
  ASSERT_TRUE(spliced.sizing);
  // The URDF goes under urdf/ because model.config names it as urdf/quad.urdf, and the world
  // reaches it only through that file.
  write_file_under(tmp.path(), "share/quad_description/urdf/quad.urdf", spliced.text);
  const auto written = write_flight_files(pkg, "quad", "quad.urdf", *spliced.sizing);
  // The comparison is ordered: the returned list must name these five files in this sequence.
  const std::vector<fs::path> want{pkg / "worlds/quad_world.sdf", pkg / "model.config", pkg / "config/gz_bridge.yaml",
                                   pkg / "launch/flight.launch.py", pkg / "FLIGHT.md"};
  EXPECT_EQ(written, want);

  sdf::ParserConfig config;
  config.AddURIPath("model://", share.string());
  sdf::Root root;
  const sdf::Errors errors = root.Load((pkg / "worlds/quad_world.sdf").string(), config);
  std::string messages;
  for (const auto& e : errors) messages += e.Message() + "\n";
  EXPECT_TRUE(errors.empty()) << messages;
  ASSERT_EQ(root.WorldCount(), 1u);
  const sdf::World* world = root.WorldByIndex(0);
  EXPECT_EQ(world->Name(), "quad_world");
  ASSERT_TRUE(world->ModelNameExists("quad"));
  const sdf::Model* model = world->ModelByName("quad");
  EXPECT_TRUE(model->LinkNameExists("frame"));
  // Rotor joints count from 1, so the loop runs from j_rotor_1 to j_rotor_4, each hanging directly
  // from the frame link.
  for (int i = 1; i <= 4; ++i) {
    const sdf::Joint* j = model->JointByName("j_rotor_" + std::to_string(i));
    ASSERT_NE(j, nullptr) << i;
    EXPECT_EQ(j->ParentLinkName(), "frame");
  }
  int plugins = 0;
  // Walks the raw elements, stepping from one plugin to its next sibling of that name, so only
  // plugins directly under the model are counted.
  for (auto p = model->Element()->GetElement("plugin"); p; p = p->GetNextElement("plugin")) ++plugins;
  EXPECT_EQ(plugins, 6);
  EXPECT_NEAR(model->RawPose().Z(), 0.15, 1e-12);
}

// Compares the whole parsed array, so an extra entry, a lost key or a changed order fails as
// surely as a wrong topic. Commands flow from ROS to the simulator; odometry and the clock flow
// back. Only some names carry the robot's name: /cmd_vel, /odom and /clock do not.
TEST(FlightFiles, BridgeMapRoutesTheFourTopics) {
  TempDir tmp;
  const json entries = [&] {
    write_text_atomic(tmp.path() / "b.yaml", bridge_config("quad"));
    return bridge_entries(tmp.path() / "b.yaml");
  }();
  const json want = json::parse(R"([
    {"ros_topic_name": "/cmd_vel", "gz_topic_name": "/quad/gazebo/command/twist",
     "ros_type_name": "geometry_msgs/msg/Twist", "gz_type_name": "gz.msgs.Twist", "direction": "ROS_TO_GZ"},
    {"ros_topic_name": "/quad/enable", "gz_topic_name": "/quad/enable",
     "ros_type_name": "std_msgs/msg/Bool", "gz_type_name": "gz.msgs.Boolean", "direction": "ROS_TO_GZ"},
    {"ros_topic_name": "/odom", "gz_topic_name": "/model/quad/odometry",
     "ros_type_name": "nav_msgs/msg/Odometry", "gz_type_name": "gz.msgs.Odometry", "direction": "GZ_TO_ROS"},
    {"ros_topic_name": "/clock", "gz_topic_name": "/clock",
     "ros_type_name": "rosgraph_msgs/msg/Clock", "gz_type_name": "gz.msgs.Clock", "direction": "GZ_TO_ROS"}])");
  EXPECT_EQ(entries, want);
}

TEST(FlightFiles, LaunchStartsTheSimulatorArmsAndTakesOff) {
  TempDir tmp;
  write_text_atomic(tmp.path() / "flight.launch.py", flight_launch("quad_description", "quad", "quad.urdf"));
  const json a = launch_actions(tmp.path() / "flight.launch.py");
  // The indexing below reaches a[5], and reading past the end of a const json array is undefined,
  // so a wrong count has to end the test here.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0]["kind"], "ExecuteProcess");
  EXPECT_EQ(a[0]["cmd"],
            json::parse(R"(["gz", "sim", "-r", "-v", "2", "/share/quad_description/worlds/quad_world.sdf"])"));
  EXPECT_EQ(a[0]["env"]["GZ_SIM_RESOURCE_PATH"], "/old:/share:/share/quad_description");
  // The script sets IGN_CONFIG_PATH before running the launch file, so false means the launch file
  // took it out of the simulator's environment.
  EXPECT_EQ(a[0]["env"]["ign"], false);
  EXPECT_EQ(a[1]["package"], "ros_gz_bridge");
  EXPECT_EQ(a[1]["parameters"][0]["config_file"], "/share/quad_description/config/gz_bridge.yaml");
  EXPECT_EQ(a[2]["package"], "robot_state_publisher");
  EXPECT_EQ(a[2]["parameters"][0]["use_sim_time"], true);
  struct Timer {
    double period;
    json cmd;
  };
  // The timers form one flight. At 5 s the motors are enabled with 10 messages at 2 Hz. At 8 s a 1
  // m/s climb is sent 20 times at 5 Hz, which lasts 4 s and so ends at 12 s, just when the zero
  // twist begins. Changing a count or rate without the next period would leave a gap or an
  // overlap.
  const std::vector<Timer> timers{
      {5.0, json::parse(R"(["ros2", "topic", "pub", "--times", "10", "--rate", "2", "/quad/enable",
                           "std_msgs/msg/Bool", "{data: true}"])")},
      {8.0, json::parse(R"(["ros2", "topic", "pub", "--times", "20", "--rate", "5", "/cmd_vel",
                           "geometry_msgs/msg/Twist", "{linear: {x: 0.0, y: 0.0, z: 1.0}}"])")},
      {12.0, json::parse(R"(["ros2", "topic", "pub", "--times", "5", "--rate", "5", "/cmd_vel",
                            "geometry_msgs/msg/Twist", "{linear: {x: 0.0, y: 0.0, z: 0.0}}"])")}};
  for (std::size_t i = 0; i < timers.size(); ++i) {
    // The first three actions are the simulator, the bridge and the state publisher, so timer i
    // sits at index 3 + i.
    const json& t = a[3 + i];
    EXPECT_EQ(t["kind"], "TimerAction");
    EXPECT_EQ(t["period"], timers[i].period);
    EXPECT_EQ(t["actions"][0]["cmd"], timers[i].cmd);
    EXPECT_FALSE(t["actions"][0].contains("env"));
  }
}

TEST(FlightFiles, GuideExplainsTheSizing) {
  // The figures follow from 1.2 kg: at 1000 rad/s a rotor gives 5.88396e-06 * 1000^2 = 5.88 N,
  // four give 23.5 N, twice the weight of 11.8 N. Thrust grows with the square of speed, so hover
  // needs 1000 * sqrt(1/2) = 707 rad/s.
  const std::string g = flight_readme("quad_description", "quad", "quad.urdf", quad_sizing());
  // Each string must appear exactly, line breaks included: rewrapping the guide between "for" and
  // "4 s" fails this test.
  for (const char* want : {"# Flying quad\n", "**measured mass (1.200 kg)**", "| rotors | 4 |",
                           "| motorConstant | 5.88396e-06 (thrust = motorConstant * w^2) |",
                           "| max rotor speed | 1000 rad/s |", "| hover speed | 707 rad/s (71% throttle) |",
                           "| thrust/weight | 2.0 |", "climbing at 1 m/s for\n4 s",
                           "ros2 launch quad_description flight.launch.py",
                           "gz sim -r quad_description/worlds/quad_world.sdf",
                           "gz topic -t /quad/gazebo/command/twist -m gz.msgs.Twist -p \"linear: {z: 0.5}\"",
                           "`urdf/quad.urdf`"})
    EXPECT_NE(g.find(want), std::string::npos) << want;
}

TEST(FlightFiles, ModelDescriptionAndWorldNameThePackage) {
  const XmlElement config = parse_xml(model_config("quad_description", "quad", "quad.urdf"), "model.config");
  EXPECT_EQ(config.find("name")->text, "quad_description");
  EXPECT_EQ(config.find("sdf")->text, "urdf/quad.urdf");
  EXPECT_EQ(*config.find("sdf")->attribute("version"), "1.9");
  EXPECT_EQ(config.find("description")->text, "quad \xE2\x80\x94 auto-generated by kinemora.");
}

// A name with characters XML, YAML, Python and the shell treat specially is
// substituted everywhere and reads back as itself.
TEST(FlightFiles, AwkwardNamesReadBackAsThemselves) {
  // Both quote kinds test Python and YAML quoting, <&> tests XML, and $(touch x) would create a
  // file if a shell expanded it. The doubled backslash leaves a backslash and an n, not a newline;
  // a space before # starts a YAML comment; the last two bytes are one UTF-8 letter.
  const std::string robot = "q'\"<&> $(touch x)\\n-- #\xC3\xA9";
  const std::string pkg = robot + "_description";
  TempDir tmp;
  const XmlElement world = parse_xml(world_sdf(pkg, robot), "world");
  const XmlElement& w = *world.find("world");
  EXPECT_EQ(*w.attribute("name"), robot + "_world");
  EXPECT_EQ(w.find("include")->find("uri")->text, "model://" + pkg);
  EXPECT_EQ(w.find("include")->find("name")->text, robot);
  EXPECT_EQ(parse_xml(model_config(pkg, robot, "a&b.urdf"), "config").find("sdf")->text, "urdf/a&b.urdf");

  write_text_atomic(tmp.path() / "b.yaml", bridge_config(robot));
  const json entries = bridge_entries(tmp.path() / "b.yaml");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["gz_topic_name"], "/" + robot + "/gazebo/command/twist");
  EXPECT_EQ(entries[1]["ros_topic_name"], "/" + robot + "/enable");
  EXPECT_EQ(entries[2]["gz_topic_name"], "/model/" + robot + "/odometry");

  write_text_atomic(tmp.path() / "f.launch.py", flight_launch(pkg, robot, "a'b.urdf"));
  const json a = launch_actions(tmp.path() / "f.launch.py");
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0]["cmd"][5], "/share/" + pkg + "/worlds/" + robot + "_world.sdf");
  EXPECT_EQ(a[3]["actions"][0]["cmd"][7], "/" + robot + "/enable");
  // Looks in the test's own working directory, where an expanded $(touch x) would have left its
  // file.
  EXPECT_FALSE(fs::exists("x"));
}

// One call has a bad robot name, the other a bad URDF name. The folder must still be empty
// afterwards, so both names have to be checked before the first file or subfolder is created.
TEST(FlightFiles, UnsafeFileNamesAreRefused) {
  TempDir tmp;
  EXPECT_THROW(write_flight_files(tmp.path(), "../up", "quad.urdf", quad_sizing()), UnsafePathError);
  EXPECT_THROW(write_flight_files(tmp.path(), "quad", "../quad.urdf", quad_sizing()), UnsafePathError);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kinemora::formats
