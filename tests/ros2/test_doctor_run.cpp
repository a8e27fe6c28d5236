// One doctor run end to end: the robot name, the files it writes, the inputs
// it refuses without throwing, the physics-check record, and the shared
// corpus checked by urdfdom.
#include <gtest/gtest.h>

#include <sdf/sdf.hh>
#include <urdf_parser/urdf_parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "doctor_fixtures.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "kinemora/xacro/detect.hpp"
#include "support/temp_dir.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::ros2::doctor {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::TempDir;

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool urdfdom_accepts(const fs::path& file) { return urdf::parseURDFFile(file.string()) != nullptr; }

// What sdformat (Gazebo's reader of a URDF) reports loading the file, and
// "no model" when it builds none; its console stays quiet, the errors are
// returned.
std::vector<std::string> sdformat_errors(const fs::path& file) {
  sdf::Console::Instance()->SetQuiet(true);
  sdf::Root root;
  std::vector<std::string> out;
  for (const sdf::Error& e : root.Load(file.string())) out.push_back(e.Message());
  sdf::Console::Instance()->SetQuiet(false);
  if (out.empty() && root.Model() == nullptr) out.push_back("no model");
  return out;
}

TEST(DoctorRun, PackageNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Robot-2", "my_robot_2"}, {"2WD Rover", "robot_2wd_rover"}, {"a__b", "a_b"},     {"___", "robot"},
      {"", "robot"},                {"!?", "robot"},                  {"\xC3\x9cn\xC3\xAF", "n"}, {"_x_", "x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_pkg_name(in), out) << in;
  EXPECT_EQ(robot_name_of(formats::parse_xml("<robot name=\"\"/>", "t"), "arm.v2"), "arm_v2");
  EXPECT_EQ(robot_name_of(formats::parse_xml("<model name=\"Arm\"/>", "t"), "x"), "arm");
}

TEST(DoctorRun, XacroDetection) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"robot.urdf", "<robot><!-- ${wheel_radius} --></robot>", true},
      {"robot.urdf", "<mesh filename=\"$(find pkg)/m.stl\"/>", true},
      {"robot.urdf", "<robot><xacro:property name=\"a\"/></robot>", true},
      {"ROBOT.XACRO", "<robot/>", true},
      {"dir.xacro/robot.urdf", "<robot/>", false},
      {"robot.urdf", "<robot name=\"$ {x}\"/>", false}};
  for (const auto& [path, text, expected] : cases) EXPECT_EQ(xacro::is_xacro(path, text), expected) << path << " " << text;
}

// Inputs that cannot be read, expanded or parsed return a report and write
// nothing but the output folder.
// A description package keeps its URDF in a folder below package.xml, and
// the URDF's $(find) names the package: it is found from there.
TEST(DoctorRun, XacroFindsThePackageAboveTheFilesFolder) {
  TempDir dir;
  dir.write("ws/bot_description/package.xml", "<package><name>bot_description</name></package>");
  const auto urdf = dir.write("ws/bot_description/urdf/bot.urdf", "<robot name=\"bot\"/>");
  const auto in = xacro_inputs_for(urdf);
  ASSERT_EQ(in.packages.count("bot_description"), 1u);
  EXPECT_TRUE(fs::equivalent(in.packages.find("bot_description")->second, dir / "ws/bot_description"));
}

TEST(DoctorRun, UnusableInputsStopBeforeAnyFile) {
  TempDir dir;
  dir.write("broken.urdf", "<robot name=\"r\"><link name=\"a\"></robot>");
  // Inputs no xacro engine can expand: an undefined macro, an undefined property.
  dir.write("arm.urdf.xacro", "<robot name=\"r\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><xacro:no_such_macro/></robot>");
  dir.write("sub.urdf", "<robot name=\"${name}\"><link name=\"a\"/></robot>");
  fs::create_directories(dir / "folder.urdf");
  // Well-formed XML of another format: nothing of it is a robot to repair.
  dir.write("scene.xml", "<mujoco model=\"m\"><worldbody><body name=\"b\"/></worldbody></mujoco>");
  dir.write("model.sdf", "<sdf version=\"1.6\"><model name=\"m\"><link name=\"a\"/></model></sdf>");
  // A robot without a link: a file of macros, or a URDF with nothing in it.
  dir.write("macros.xacro",
            "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><xacro:macro name=\"arm\" params=\"\"><link name=\"a\"/>"
            "</xacro:macro></robot>");
  dir.write("empty.urdf", "<robot name=\"r\"><joint name=\"j\" type=\"fixed\"/></robot>");
  struct Case {
    std::string input;
    std::string error;  // a regular expression
    bool was_xacro;
  };
  const std::vector<Case> cases = {
      {"missing.urdf", "could not read .*/missing\\.urdf: No such file or directory", false},
      {"folder.urdf", "could not read .*/folder\\.urdf: Is a directory", false},
      {"broken.urdf", "URDF does not parse: .*", false},
      {"arm.urdf.xacro", "xacro expansion failed: .*", true},
      {"sub.urdf", "xacro expansion failed: .*", true},
      {"scene.xml", ".*/scene\\.xml is not a URDF: its root element is <mujoco>, not <robot>.*", false},
      {"model.sdf", ".*/model\\.sdf is not a URDF: its root element is <sdf>, not <robot>.*", false},
      {"macros.xacro", ".*/macros\\.xacro describes no robot: its expansion holds no <link>; a xacro file of macros only.*", true},
      {"empty.urdf", ".*/empty\\.urdf describes no robot: it holds no <link>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path out = dir / ("out_" + c.input) / "deeper";
    const DoctorReport report = run_doctor(dir / c.input, out);
    ASSERT_TRUE(report.xacro_error.has_value());
    EXPECT_TRUE(std::regex_match(*report.xacro_error, std::regex(c.error))) << *report.xacro_error;
    EXPECT_EQ(report.was_xacro, c.was_xacro);
    EXPECT_EQ(report.source, (dir / c.input).string());
    EXPECT_EQ(report.robot_name, "");
    EXPECT_FALSE(report.fixed_urdf_path.has_value());
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(files_in(out).empty());
  }
  dir.write("latin1.urdf", "<robot name=\"caf\xE9\"/>");
  EXPECT_THROW(run_doctor(dir / "latin1.urdf", dir / "out_latin1"), std::runtime_error);
  EXPECT_TRUE(files_in(dir / "out_latin1").empty());
}

TEST(DoctorRun, WritesTheFixedFileAndTheReport) {
  TempDir dir;
  const fs::path input = dir.write("arm.v2.urdf",
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- author's note -->\r\n"
                                   "<robot>" + testing::sound_link("base") + testing::sound_link("arm") +
                                       "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/>"
                                       "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/></joint></robot>");
  const fs::path out = dir / "out";
  DoctorOptions options;
  options.run_sim_check = false;
  for (int run = 0; run < 2; ++run) {  // a second run replaces the files
    const DoctorReport report = run_doctor(input, out, options);
    EXPECT_FALSE(report.xacro_error.has_value());
    EXPECT_EQ(report.robot_name, "arm_v2");
    EXPECT_TRUE(report.ok()) << report.summary();
    EXPECT_EQ(report.fixed_urdf_path, out / "arm_v2.fixed.urdf");
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"arm_v2.doctor_report.json", "arm_v2.fixed.urdf"}));
  }
  const std::string fixed = read_text_file(out / "arm_v2.fixed.urdf");
  EXPECT_EQ(fixed.rfind("<?xml version=\"1.0\"?>\n<robot name=\"arm_v2\">\n  <link name=\"base\">\n    <visual>\n", 0),
            0u)
      << fixed;
  EXPECT_EQ(fixed.find("author"), std::string::npos);
  EXPECT_EQ(fixed.find('\r'), std::string::npos);
  EXPECT_NE(fixed.find("    <dynamics damping=\"0.1\" friction=\"0.0\" />\n"), std::string::npos) << fixed;
  EXPECT_TRUE(urdfdom_accepts(out / "arm_v2.fixed.urdf"));

  const Json saved = parse_json(read_text_file(out / "arm_v2.doctor_report.json"));
  EXPECT_TRUE(saved.at("sim_check").is_null());
  EXPECT_EQ(saved.at("fixed_urdf_path"), (out / "arm_v2.fixed.urdf").string());
  EXPECT_EQ(saved.at("ok"), true);
}

TEST(DoctorRun, PhysicsCheckRunsOrSaysWhyNot) {
  TempDir dir;
  struct Case {
    std::string urdf;
    std::string engine;
    std::optional<std::string> error;
  };
  const std::string joint =
      "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/><axis xyz=\"0 0 1\"/>"
      "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/></joint>";
  const std::string skipped = "skipped: unresolved structural finding(s) ";
  const std::string tail = " can crash the physics engine's URDF importer; resolve them (see repairs) before simulating.";
  const std::vector<Case> cases = {
      {"<robot name=\"r\">" + testing::sound_link("base") + testing::sound_link("arm") + joint + "</robot>", "mujoco",
       std::nullopt},
      {"<robot name=\"r\">" + testing::sound_link("a") + testing::sound_link("a") + testing::sound_link("a") +
           testing::sound_link("b") + "</robot>",
       "skipped-unsafe-structure", skipped + "['duplicate_link', 'multiple_roots']" + tail},
      // A dangling parent is a structural error, but not one the importer chokes on.
      {"<robot name=\"r\">" + testing::sound_link("base") + testing::sound_link("arm") + joint +
           "<joint name=\"k\" type=\"fixed\"><parent link=\"nowhere\"/><child link=\"arm\"/></joint></robot>",
       "mujoco", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urdf);
    const fs::path input = dir.write("r.urdf", c.urdf);
    const DoctorReport report = run_doctor(input, dir / "out");
    ASSERT_TRUE(report.sim_check.has_value());
    EXPECT_EQ(report.sim_check->at("engine"), c.engine);
    if (c.error) {
      EXPECT_EQ(dump_json(*report.sim_check, JsonStyle::Compact),
                dump_json(Json{{"available", false}, {"engine", "skipped-unsafe-structure"}, {"error", *c.error}},
                          JsonStyle::Compact));
    }
  }
}

// A wrist whose last link is a bare frame (no geometry, no inertial) with a
// bare tool frame welded on, as some arm vendors ship it, or a tool whose
// mass Gazebo's reader takes for none: before the repair the link is one a
// simulator refuses or drops; after it the check passes, the report is ok
// and the link weighs a gram.
TEST(DoctorRun, MovingFrameWithoutMassGetsATokenInertial) {
  const std::string box = "<geometry><box size=\"0.02 0.02 0.02\"/></geometry>";
  for (const std::string& end_effector :
       {std::string("<link name=\"END_EFFECTOR\"/>"),
        "<link name=\"END_EFFECTOR\"><visual>" + box + "</visual><collision>" + box +
            "</collision><inertial><mass value=\"5e-07\"/><inertia ixx=\"1e-11\" iyy=\"1e-11\" izz=\"1e-11\" "
            "ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>"}) {
    SCOPED_TRACE(end_effector);
    TempDir dir;
    const fs::path input = dir.write(
        "wrist.urdf",
        "<robot name=\"wrist\">" + testing::sound_link("base") + end_effector +
            "<link name=\"DUMMY\"/>"
            "<joint name=\"J5\" type=\"revolute\"><parent link=\"base\"/><child link=\"END_EFFECTOR\"/>"
            "<axis xyz=\"0 0 1\"/><limit lower=\"-2.6\" upper=\"2.6\" effort=\"7\" velocity=\"1.6\"/></joint>"
            "<joint name=\"END_EFFECTOR\" type=\"fixed\"><origin xyz=\"0 0 0.13\"/><parent link=\"END_EFFECTOR\"/>"
            "<child link=\"DUMMY\"/></joint></robot>");
    const DoctorReport report = run_doctor(input, dir / "out");
    EXPECT_TRUE(report.ok());
    ASSERT_TRUE(report.sim_check.has_value());
    EXPECT_EQ(report.sim_check->at("available"), true) << dump_json(*report.sim_check, JsonStyle::Compact);
    std::vector<std::string> seeded;
    for (const RepairAction& r : report.repairs) {
      if (r.action == "seed_inertial" && r.applied) seeded.push_back(r.target.value_or("-"));
    }
    EXPECT_EQ(seeded, std::vector<std::string>{"END_EFFECTOR"});

    const formats::XmlElement fixed = formats::parse_xml(read_text_file(*report.fixed_urdf_path), "fixed");
    for (const formats::XmlElement& link : fixed.children) {
      if (link.name != "link") continue;
      const formats::XmlElement* inertial = link.find("inertial");
      if (*link.attribute("name") == "DUMMY") {
        EXPECT_EQ(inertial, nullptr) << "a welded frame keeps what its author wrote";
      } else if (*link.attribute("name") == "END_EFFECTOR") {
        ASSERT_NE(inertial, nullptr);
        EXPECT_EQ(*inertial->find("mass")->attribute("value"), "0.001");
        EXPECT_EQ(*inertial->find("inertia")->attribute("izz"), "1e-06");
      }
    }
  }
}

TEST(DoctorRun, ZeroMassFramesWeldedTogetherLoseTheirEmptyInertials) {
  const std::string empty =
      "<inertial><mass value=\"0\"/><inertia ixx=\"0\" ixy=\"0\" ixz=\"0\" iyy=\"0\" iyz=\"0\" izz=\"0\"/>"
      "</inertial>";
  TempDir dir;
  const fs::path input = dir.write(
      "head.urdf", "<robot name=\"head\">" + testing::sound_link("base") + "<link name=\"cam\">" + empty +
                       "</link><link name=\"cam_optical\">" + empty +
                       "</link><joint name=\"k\" type=\"fixed\"><parent link=\"base\"/><child link=\"cam\"/>"
                       "</joint><joint name=\"o\" type=\"fixed\"><origin rpy=\"-1.5708 0 -1.5708\"/>"
                       "<parent link=\"cam\"/><child link=\"cam_optical\"/></joint></robot>");
  const DoctorReport report = run_doctor(input, dir / "out");
  EXPECT_TRUE(report.ok());
  std::vector<std::string> dropped;
  for (const RepairAction& r : report.repairs)
    if (r.action == "drop_empty_inertial" && r.applied) dropped.push_back(r.target.value_or("-"));
  EXPECT_EQ(dropped, (std::vector<std::string>{"cam", "cam_optical"}));
  const formats::XmlElement fixed = formats::parse_xml(read_text_file(*report.fixed_urdf_path), "fixed");
  for (const formats::XmlElement& link : fixed.children) {
    if (link.name != "link") continue;
    SCOPED_TRACE(*link.attribute("name"));
    EXPECT_EQ(link.find("inertial") != nullptr, *link.attribute("name") == "base");
  }
  EXPECT_TRUE(urdfdom_accepts(*report.fixed_urdf_path));
  // Gazebo's reader lumps the welded frames into base and refused the
  // massless inertials they brought; the repaired file loads clean.
  EXPECT_FALSE(sdformat_errors(input).empty());
  EXPECT_EQ(sdformat_errors(*report.fixed_urdf_path), std::vector<std::string>{});
}

// The repaired file lands in another folder with absolute mesh paths into// The repaired file lands in another folder with absolute mesh paths into
// the source package: the physics check reads them there (and the hull the
// repair made beside the fixed file), but still nothing outside the folders
// the run resolved meshes from.
TEST(DoctorRun, PhysicsCheckReadsMeshesWhereTheRepairsPointed) {
  TempDir dir;
  TempDir elsewhere;
  fs::create_directories(dir / "pkg/urdf/meshes");
  dir.write("pkg/urdf/meshes/arm.stl", validate::simfixture::binary_stl_box(0.02f, 0.02f, 0.2f, 0.12f));
  elsewhere.write("secret.stl", validate::simfixture::binary_stl_box(0.02f, 0.02f, 0.2f, 0.12f));
  const auto robot = [](const std::string& arm_mesh) {
    return "<robot name=\"r\">" + testing::sound_link("base") +
           "<link name=\"arm\"><visual><geometry><mesh filename=\"" + arm_mesh +
           "\"/></geometry></visual><inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" "
           "ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>"
           "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/><axis xyz=\"0 0 1\"/>"
           "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/></joint></robot>";
  };
  const DoctorReport report = run_doctor(dir.write("pkg/urdf/r.urdf", robot("meshes/arm.stl")), dir / "out");
  ASSERT_TRUE(report.sim_check.has_value());
  EXPECT_EQ(report.sim_check->at("available"), true) << dump_json(*report.sim_check);
  EXPECT_EQ(report.sim_check->at("results").size(), 1u);
  const std::string fixed = read_text_file(*report.fixed_urdf_path);
  EXPECT_NE(fixed.find(fs::canonical(dir / "pkg/urdf/meshes/arm.stl").generic_string()), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("r_doctor_meshes/"), std::string::npos) << fixed;  // the collision hull

  const std::string outside = fs::canonical(elsewhere / "secret.stl").string();
  const DoctorReport refused = run_doctor(dir.write("pkg/urdf/s.urdf", robot(outside)), dir / "out2");
  ASSERT_TRUE(refused.sim_check.has_value());
  EXPECT_EQ(refused.sim_check->at("available"), false);
  EXPECT_NE(sim_check_error(*refused.sim_check).find("lies outside"), std::string::npos)
      << dump_json(*refused.sim_check);
}

// A number that is not finite is never sound: the doctor repairs it where a
// value follows from the geometry (a mass) and refuses it elsewhere, and no
// repair turns infinite bounds around.
TEST(DoctorRun, NumbersThatAreNotFiniteAreRepairedOrRefused) {
  TempDir dir;
  const auto robot = [](const std::string& arm, const std::string& joint_inner) {
    return "<robot name=\"r\">" + testing::sound_link("base") + arm +
           "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/><axis xyz=\"0 0 1\"/>" +
           joint_inner + "<dynamics damping=\"0.1\"/></joint><ros2_control name=\"r\" type=\"system\"/></robot>";
  };
  const std::string limit = "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/>";
  std::string nan_mass = testing::sound_link("arm");
  nan_mass.replace(nan_mass.find("<mass value=\"1\"/>"), 17, "<mass value=\"nan\"/>");
  std::string nan_visual = testing::sound_link("arm");
  nan_visual.replace(nan_visual.find("<visual>"), 8, "<visual><origin xyz=\"0 nan 0\"/>");
  struct Case {
    std::string name;
    std::string urdf;
    bool ok;
    std::vector<std::string> codes;   // the error findings
    std::string fixed_has;            // a text the fixed file keeps or gains
  };
  const std::vector<Case> cases = {
      {"mass", robot(nan_mass, limit), true, {"bad_mass"}, "<inertial>"},
      {"origin", robot(testing::sound_link("arm"), "<origin xyz=\"nan inf -inf\"/>" + limit), false,
       {"non_finite_number"}, "xyz=\"nan inf -inf\""},
      {"open limits", robot(testing::sound_link("arm"), "<limit lower=\"-inf\" upper=\"inf\" effort=\"5\" velocity=\"2\"/>"),
       false, {"non_finite_number", "non_finite_number"}, "lower=\"-inf\" upper=\"inf\""},
      {"inverted infinities", robot(testing::sound_link("arm"), "<limit lower=\"inf\" upper=\"-inf\" effort=\"inf\" velocity=\"2\"/>"),
       false, {"non_finite_number", "non_finite_number", "non_finite_number"}, "lower=\"inf\" upper=\"-inf\" effort=\"inf\""},
      {"visual", robot(nan_visual, limit), false, {"non_finite_number"}, "xyz=\"0 nan 0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorReport report = run_doctor(dir.write(c.name + ".urdf", c.urdf), dir / c.name);
    std::vector<std::string> errors;
    for (const Finding& f : report.findings)
      if (f.severity == "error") errors.push_back(f.code);
    EXPECT_EQ(errors, c.codes);
    EXPECT_EQ(report.ok(), c.ok) << report.summary();
    for (const RepairAction& r : report.repairs) EXPECT_NE(r.action, "fix_inverted_limit");
    const std::string fixed = read_text_file(*report.fixed_urdf_path);
    EXPECT_NE(fixed.find(c.fixed_has), std::string::npos) << fixed;
    if (c.ok) {
      EXPECT_EQ(fixed.find("nan"), std::string::npos) << fixed;
    }
    const Json saved = parse_json(read_text_file(dir / c.name / "r.doctor_report.json"));
    EXPECT_EQ(saved.at("ok"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(saved.at("sim_check").at("engine"), "skipped-unsafe-structure");
      EXPECT_EQ(saved.at("sim_check").at("available"), false);
    }
  }
}

std::optional<fs::path> corpus_dir() {
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR"); env != nullptr && *env != '\0') return fs::path(env);
  for (fs::path p = fs::absolute(KINEMORA_TEST_FIXTURES); p.has_relative_path(); p = p.parent_path()) {
    if (fs::exists(p / "shared" / "corpus" / "INDEX.tsv")) return p / "shared" / "corpus";
  }
  return std::nullopt;
}

// A nameless double pendulum without inertials: urdfdom refuses it, the doctor
// names it after its file and recomputes the inertials, and urdfdom takes
// the result.
TEST(DoctorRun, CorpusPendulumWithoutNameOrInertialsIsRepaired) {
  const auto corpus = corpus_dir();
  if (!corpus) GTEST_SKIP() << "no shared corpus";
  std::string text = read_text_file(*corpus / "example-robot-data/robots/double_pendulum_description/urdf/"
                                              "double_pendulum_simple.urdf");
  text = std::regex_replace(text, std::regex("<inertial>[\\s\\S]*?</inertial>"), "");
  text = std::regex_replace(text, std::regex("name=\"2dof_planar\""), "");
  TempDir dir;
  const fs::path input = dir.write("double_pendulum_simple.urdf", text);
  ASSERT_FALSE(urdfdom_accepts(input));
  const DoctorReport report = run_doctor(input, dir / "out");
  EXPECT_TRUE(report.ok()) << report.summary();
  ASSERT_TRUE(report.fixed_urdf_path.has_value());
  EXPECT_EQ(report.fixed_urdf_path->filename(), "double_pendulum_simple.fixed.urdf");
  const auto model = urdf::parseURDFFile(report.fixed_urdf_path->string());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getName(), "double_pendulum_simple");
  // link2: a 0.025 x 0.025 x 0.2 box 0.1 above the joint, at the default density.
  const auto link2 = model->getLink("link2");
  ASSERT_TRUE(link2 && link2->inertial);
  const double mass = 2700.0 * 0.025 * 0.025 * 0.2;
  EXPECT_NEAR(link2->inertial->mass, mass, 1e-6 * mass);
  EXPECT_NEAR(link2->inertial->origin.position.z, 0.1, 1e-12);
  const double izz = mass * (2 * 0.025 * 0.025) / 12;
  EXPECT_NEAR(link2->inertial->izz, izz, 5e-6 * izz);  // six significant digits
  ASSERT_TRUE(report.sim_check.has_value());
  EXPECT_EQ(report.sim_check->at("engine"), "mujoco");
}

// Over the whole corpus: a run either stops with a reason or writes a fixed
// file, and every fixed file of a report with `ok` true is one urdfdom takes.
TEST(DoctorRun, CorpusOkReportsWriteFilesUrdfdomAccepts) {
  const auto corpus = corpus_dir();
  if (!corpus) GTEST_SKIP() << "no shared corpus";
  TempDir dir;
  DoctorOptions options;
  options.run_sim_check = false;
  int index = 0, ok = 0, refused = 0;
  std::ifstream list(*corpus / "INDEX.tsv");
  std::string line;
  std::getline(list, line);
  while (std::getline(list, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab + 1, 5, "urdf\t") != 0) continue;
    const fs::path file = *corpus / line.substr(0, tab);
    SCOPED_TRACE(file.string());
    DoctorReport report;
    ASSERT_NO_THROW(report = run_doctor(file, dir / std::to_string(++index), options));
    if (report.xacro_error) {
      ++refused;
      continue;
    }
    ASSERT_TRUE(report.fixed_urdf_path.has_value());
    if (!report.ok()) continue;
    ++ok;
    EXPECT_TRUE(urdfdom_accepts(*report.fixed_urdf_path));
  }
  EXPECT_GT(ok, 0);
  std::cout << "[ corpus ] " << index << " URDFs: " << ok << " ok, " << refused << " not expanded or parsed\n";
  for (const char* no_link : {"example-robot-data/robots/ur_description/urdf/ur3.urdf"}) {
    const DoctorReport report = run_doctor(*corpus / no_link, dir / "no_link", options);
    EXPECT_FALSE(report.ok());
  }
}

}  // namespace
}  // namespace kinemora::ros2::doctor
