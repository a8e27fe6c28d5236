// The gate's static stage, failure taxonomy and deterministic repairs. Launch
// files are judged by python3's own compiler, rewritten manifests are read
// back by catkin_pkg and built by colcon, the repaired URDF by check_urdf.
#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "kinemora/ros2/verify/repair.hpp"
#include "kinemora/ros2/verify/static_stage.hpp"
#include "kinemora/ros2/verify/taxonomy.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::verify {
namespace {
namespace fs = std::filesystem;

// Plain, case-sensitive substring test.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// str(SyntaxError) as python3 itself gives it for the file.
std::string python_error_text(const fs::path& file) {
  // compile() checks syntax without running the file, so missing imports and undefined names go
  // unnoticed. The path is given as the file name because the error text quotes its last
  // component. A file that compiles yields an empty string.
  const auto r = testing::run_command(
      {"/usr/bin/python3", "-c",
       "import sys\ntry:\n    compile(open(sys.argv[1], encoding='utf-8').read(), sys.argv[1], 'exec')\n"
       "except SyntaxError as e:\n    sys.stdout.write(str(e))\n",
       file.string()});
  return r.out;
}

// The extra text lands between the buildtool dependency and the export block, so it must consist
// of whole, indented lines. The XML comment near the top lets a test tell a rewritten manifest
// from an untouched one, since rewriting drops it.
std::string manifest(const std::string& name, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?>\n<!-- generated -->\n<package format=\"3\">\n  <name>" + name +
         "</name>\n  <version>0.1.0</version>\n  <description>d</description>\n"
         "  <maintainer email=\"m@example.com\">m</maintainer>\n  <license>Apache-2.0</license>\n"
         "  <buildtool_depend>ament_cmake</buildtool_depend>\n" +
         extra + "  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
}

// The body goes before ament_package(), which has to be the last ament call in the file.
std::string cmakelists(const std::string& name, const std::string& body = "") {
  return "cmake_minimum_required(VERSION 3.8)\nproject(" + name + ")\nfind_package(ament_cmake REQUIRED)\n" + body +
         "ament_package()\n";
}

// Sets just the name and the package list. With an empty list the static stage falls back to the
// robot's description package.
StackPlan plan_named(const std::string& robot, std::vector<std::string> packages = {}) {
  StackPlan p;
  p.robot_name = robot;
  p.packages = std::move(packages);
  return p;
}

// Runs colcon on the workspace; the exit status and the whole output.
testing::CommandResult colcon_build(const fs::path& ws) {
  // The status is saved in s before cat runs, because cat would replace it with its own. Putting
  // /usr/bin first on PATH makes the system tools win over others. Build, install and log
  // directories stay inside the workspace, so they vanish with the temporary directory.
  const std::string script =
      "cd \"$1\" && PATH=/usr/bin:$PATH colcon --log-base log build --base-paths src --build-base build "
      "--install-base install --merge-install --event-handlers console_direct- >colcon.out 2>&1; s=$?; "
      "cat colcon.out; exit $s";
  // The extra "sh" fills $0, which makes the workspace path $1. Passing it as an argument instead
  // of splicing it into the script keeps spaces in the path harmless.
  return testing::run_command({"/bin/sh", "-c", script, "sh", ws.string()});
}

// --- failure taxonomy ----------------------------------------------------------

TEST(FailureTaxonomy, OneSnippetPerRowAndTheOrderThatDecides) {
  // Matching ignores case, and where a text fits several rows the earlier row decides. The text
  // with both "into the future" and "lookup would require extrapolation" is a clock problem, while
  // the lookup phrase alone is a tf problem. Empty, blank and unrelated texts give no class.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"xacro: in file robot.urdf.xacro", "xacro/parse"},
      {"Error: not well-formed (invalid token)", "xacro/parse"},
      {"CMake Error: Could not find a package configuration file provided by \"x\"", "missing dep/plugin"},
      {"NOT FOUND", "missing dep/plugin"},
      {"ModuleNotFoundError: No module named 'yaml'", "missing dep/plugin"},
      {"[controller_manager]: loading", "controller not loaded"},
      {"Failed to load controller diff_drive", "controller not loaded"},
      {"waiting for service /spawn_entity", "launch order"},
      {"timed out waiting for the action server", "launch order"},
      {"New publisher discovered on topic, offering INCOMPATIBLE QoS", "qos mismatch"},
      {"TF_OLD_DATA ignoring data from the past", "use_sim_time"},
      {"extrapolation into the future; lookup would require extrapolation", "use_sim_time"},
      {"Lookup would require extrapolation at time 3", "tf broken"},
      {"frame does not exist", "tf broken"},
      {"link base has an unphysical inertia", "bad inertia/collision"},
      {"Negative mass on link arm", "bad inertia/collision"},
      {"header.stamp.nanosec: 12", "tip-over/instability"},
      {"roll/pitch exceeded 1.2 rad", "tip-over/instability"},
      {"Self Collision between arm and base", "self-collision"},
      {"global costmap is empty", "empty/wrong costmap"},
      {"occupancy grid empty after 30 s", "slam no map"},
      {"goal timed out after 60 s", "goal unreached"},
      {"Aborting because a valid control could not be found", "goal unreached"},
      // Row 2's "not found" comes before row 3, and "xacro" before everything.
      {"resource not found: joint_state_broadcaster", "missing dep/plugin"},
      {"xacro: package 'foo' not found", "xacro/parse"},
      {"", std::nullopt},
      {"  \n\t\n", std::nullopt},
      {"build finished cleanly", std::nullopt},
  };
  for (const auto& [text, cls] : cases) EXPECT_EQ(classify(text), cls) << text;

  // Every signature on its own names its own row, save the one row 2 takes.
  const auto& table = failure_taxonomy();
  // Fixing the row count makes an added or dropped row show up here, so that the cases above get
  // extended with it.
  ASSERT_EQ(table.size(), 13u);
  for (const auto& row : table) {
    for (const auto& signature : row.signatures) {
      // This signature contains "not found", which the dependency row claims before its own row is
      // tried. It shows that a general phrase in an early row can hide a more specific one further
      // down.
      const std::string expected = signature == "resource not found: joint" ? "missing dep/plugin" : row.cls;
      EXPECT_EQ(classify(signature), expected) << signature;
    }
  }
  EXPECT_EQ(repair_handler_name("missing dep/plugin"), "repair_missing_dependency");
  EXPECT_EQ(repair_handler_name("bad inertia/collision"), "repair_bad_inertia");
  EXPECT_EQ(repair_handler_name("tf broken"), std::nullopt);
  // Class names are matched exactly, unlike log text: a capital letter is enough to find no
  // handler.
  EXPECT_EQ(repair_handler_name("Missing dep/plugin"), std::nullopt);
  // An absent class is accepted and gives no handler, so the result of classify can be passed on
  // without a check.
  EXPECT_EQ(repair_handler_name(std::nullopt), std::nullopt);
  // The table of repairs is keyed by exactly the classes that name a handler.
  for (const auto& row : table) EXPECT_EQ(deterministic_repair_for(row.cls) != nullptr, row.repair_handler.has_value());
}

// --- static stage ----------------------------------------------------------------

TEST(StaticStage, AbsentWorkspaceFallsBackToThePlan) {
  testing::TempDir dir;
  // The plan list is deliberately unsorted and holds a duplicate. The fallback keeps both, so
  // three names give three entries and, with two missing files each, six problems.
  const VerdictReport two = verify_stub(dir / "nowhere", plan_named("rover", {"b_pkg", "a_pkg", "b_pkg"}));
  ASSERT_EQ(two.checks.size(), 1u);
  const GateCheck& check = two.checks[0];
  EXPECT_FALSE(two.passed());
  EXPECT_EQ(check.stage, "static");
  EXPECT_EQ(check.taxonomy_class, "xacro/parse");
  EXPECT_EQ(check.message,
            "b_pkg: missing package.xml; b_pkg: missing CMakeLists.txt; a_pkg: missing package.xml; "
            "a_pkg: missing CMakeLists.txt; b_pkg: missing package.xml; b_pkg: missing CMakeLists.txt");
  // With no launch files to reject, the launch flag is true even for an absent package. There is
  // no package_xml_parses key, because there was no manifest to parse, and the whole-object
  // comparison below would notice one.
  const Json entry = Json::parse(
      R"({"package": "a_pkg", "package_xml": false, "cmakelists": false, "launch_files_valid_python": true})");
  EXPECT_EQ(check.evidence["packages_checked"].size(), 3u);
  EXPECT_EQ(check.evidence["packages_checked"][1], entry);

  // A src of plain files is no src; an empty plan list means the description.
  dir.write("ws/src/README.md", "x");
  EXPECT_EQ(verify_stub(dir / "ws", plan_named("rover")).checks[0].message,
            "rover_description: missing package.xml; rover_description: missing CMakeLists.txt");
}

// The expected order is by directory name across packages and by file name within a launch
// directory. Within one package the manifest comes first, then CMakeLists.txt, then the launch
// files.
TEST(StaticStage, ProblemsInDiscoveryOrderWithPythonsOwnSyntaxErrors) {
  testing::TempDir dir;
  const fs::path ws = dir / "ws";
  // "Zed" sorts before "a_pkg", ".dot" before both; "planned" is named by the
  // plan only and, with src holding directories, not examined.
  dir.write("ws/src/Zed/package.xml", manifest("zed"));
  dir.write("ws/src/Zed/CMakeLists.txt", cmakelists("zed"));
  // A plain file in place of the launch directory counts as having no launch files, and the
  // package keeps its valid flag.
  dir.write("ws/src/Zed/launch", "a plain file named launch");
  fs::create_directories(ws / "src/.dot");
  // The package element is left unclosed, so the manifest exists but does not parse.
  dir.write("ws/src/a_pkg/package.xml", "<package><name>a_pkg</name>");
  dir.write("ws/src/a_pkg/setup.py", "");  // no stand-in for CMakeLists.txt
  // Written before a.launch.py, so the order in the message has to come from sorting and not from
  // creation.
  const fs::path bad_b = dir.write("ws/src/a_pkg/launch/b.launch.py", "def f():\nreturn 1\n");
  const fs::path bad_a = dir.write("ws/src/a_pkg/launch/a.launch.py", "x = (1,\n");
  // Valid syntax that would fail when run. It must not be reported, because launch files are
  // compiled but not executed.
  dir.write("ws/src/a_pkg/launch/run_only.launch.py", "import no_such_module\nundefined_name()\n");
  // Broken Python that must be ignored: this name lacks the .launch.py ending, and the next file
  // sits in a subdirectory that is not searched.
  dir.write("ws/src/a_pkg/launch/notes.py", "this is not python(");
  dir.write("ws/src/a_pkg/launch/nested/c.launch.py", "this is not python(");
  // Well-formed XML is enough for this stage. Neither the root element's name nor the contents are
  // judged, and the empty CMakeLists.txt below counts as present.
  dir.write("ws/src/b_pkg/package.xml", "<any_root/>");
  dir.write("ws/src/b_pkg/CMakeLists.txt", "");

  const VerdictReport report = verify_stub(ws, plan_named("rover", {"planned"}));
  const GateCheck& check = report.checks.at(0);
  // The expected texts are taken from the installed interpreter, so the test does not depend on
  // the wording of one Python version.
  const std::string err_a = python_error_text(bad_a), err_b = python_error_text(bad_b);
  // If the interpreter could not be run, these texts would be empty and the comparison of the
  // message tail would say little. Both are therefore checked for known content first.
  ASSERT_TRUE(has(err_a, "a.launch.py")) << err_a;
  ASSERT_TRUE(has(err_b, "expected an indented block")) << err_b;
  const auto& entries = check.evidence["packages_checked"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["package"], ".dot");
  EXPECT_EQ(entries[1]["package"], "Zed");
  EXPECT_EQ(entries[2]["package_xml_parses"], false);
  EXPECT_EQ(entries[2]["launch_files_valid_python"], false);
  EXPECT_EQ(entries[3], Json::parse(R"({"package": "b_pkg", "package_xml": true, "cmakelists": true,
                                        "package_xml_parses": true, "launch_files_valid_python": true})"));
  EXPECT_TRUE(entries[1]["launch_files_valid_python"].get<bool>());
  // The XML parser's own wording follows this prefix and is not fixed by the test. The message is
  // therefore compared in two pieces, everything before the prefix and everything after the
  // parser's text.
  const std::string xml_problem = "a_pkg: package.xml does not parse (";
  const auto at = check.message.find(xml_problem);
  ASSERT_NE(at, std::string::npos) << check.message;
  const std::string expected_tail = "); a_pkg: missing CMakeLists.txt; a_pkg/launch/a.launch.py: invalid Python (" +
                                    err_a + "); a_pkg/launch/b.launch.py: invalid Python (" + err_b + ")";
  EXPECT_EQ(check.message.substr(0, at), ".dot: missing package.xml; .dot: missing CMakeLists.txt; ");
  // Guards the subtraction below, which is unsigned and would wrap around if the message were
  // shorter than the expected tail.
  ASSERT_GE(check.message.size(), expected_tail.size());
  EXPECT_EQ(check.message.substr(check.message.size() - expected_tail.size()), expected_tail);
  EXPECT_EQ(check.taxonomy_class, "xacro/parse");
}

TEST(StaticStage, AGeneratedWorkspacePassesAndABrokenLaunchFileFailsIt) {
  testing::TempDir dir;
  const std::string urdf =
      "<?xml version=\"1.0\"?>\n<robot name=\"rover\"><link name=\"base_link\"><collision><geometry>"
      "<box size=\"0.4 0.3 0.1\"/></geometry></collision><inertial><mass value=\"1\"/><inertia ixx=\"0.01\" "
      "ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial></link></robot>\n";
  // Takes a workspace straight from the generator, so a change in generated files that the static
  // stage would reject fails here.
  StackPlan plan = plan_named("rover");
  plan.launch_order = {"description", "gazebo", "control"};
  // The robot is a single link, so the joint list is given explicitly as empty.
  const fs::path ws = generate::generate_workspace(plan, dir / "out",
                                                   {.urdf_path = dir.write("in/rover.urdf", urdf), .joints = std::vector<JointPrediction>{}});
  const VerdictReport clean = verify_stub(ws, plan);
  ASSERT_TRUE(clean.passed()) << clean.checks[0].message;
  const GateCheck& ok = clean.checks[0];
  EXPECT_EQ(ok.message, "static check passed");
  EXPECT_EQ(ok.taxonomy_class, std::nullopt);
  // A lower bound, so the generator may add packages without breaking the test. The loop below
  // then requires all four flags for each package found.
  EXPECT_GE(ok.evidence["packages_checked"].size(), 3u);
  for (const auto& entry : ok.evidence["packages_checked"])
    for (const char* key : {"package_xml", "cmakelists", "package_xml_parses", "launch_files_valid_python"})
      EXPECT_TRUE(entry[key].get<bool>()) << entry.dump();

  const fs::path launch = ws / "src/rover_bringup/launch/bringup.launch.py";
  ASSERT_TRUE(fs::is_regular_file(launch));
  // The appended "if True" has no colon, which spoils the syntax of an otherwise valid file.
  write_text_atomic(launch, read_text_file(launch) + "\nif True\n    pass\n");
  const VerdictReport broken = verify_stub(ws, plan);
  EXPECT_FALSE(broken.passed());
  EXPECT_EQ(broken.checks[0].taxonomy_class, "xacro/parse");
  // The whole message is compared, so damage to one launch file must not bring up problems in
  // other packages.
  EXPECT_EQ(broken.checks[0].message,
            "rover_bringup/launch/bringup.launch.py: invalid Python (" + python_error_text(launch) + ")");
}

// --- deterministic repairs ------------------------------------------------------

TEST(MissingPackage, ThreeFormsInTheirOrder) {
  // The order of the forms decides, not the position in the log: in the first case the module line
  // comes earlier in the text, yet the package form wins. Matching ignores case but the name keeps
  // its spelling. An unquoted module name runs to the next whitespace, so a trailing dot stays in
  // it. The CMake form needs quotes and accepts a line break before the name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"No module named 'yaml'\nPackage 'nav2_bringup' not found", "nav2_bringup"},
      {"PACKAGE 'My_Pkg' NOT FOUND", "My_Pkg"},
      {"no module named foo.bar", "foo.bar"},
      {"no module named foo.bar.\n", "foo.bar."},
      {"Could not find a package configuration file provided by \"gz_ros2_control\" with", "gz_ros2_control"},
      {"  Could not find a package configuration file provided by\n  \"kinemora_missing_pkg\" with", "kinemora_missing_pkg"},
      {"could not find a package configuration file provided by gz_ros2_control", std::nullopt},
      {"everything is fine", std::nullopt},
  };
  for (const auto& [log, name] : cases) EXPECT_EQ(extract_missing_package(log), name) << log;
}

TEST(MissingDependency, DeclaresItOnceInEveryOtherWellFormedManifest) {
  testing::TempDir dir;
  const fs::path ws = dir / "ws";
  const std::string log = "Package 'gate_extra' not found";
  // With no name to extract, the action targets the workspace as a whole. Once a name is known it
  // becomes the target, even when nothing is changed, as the next check shows.
  EXPECT_EQ(repair_missing_dependency(ws, "r", "nothing to see").to_dict(),
            Json::parse(R"({"target": "<workspace>", "action": "repair_missing_dependency", "applied": false,
                            "detail": "could not extract a package name from the build log"})"));
  EXPECT_EQ(repair_missing_dependency(ws, "r", log),
            (RepairAction{"gate_extra", "repair_missing_dependency", false,
                          "'gate_extra' already declared everywhere, or no package.xml found"}));

  dir.write("ws/src/b_pkg/package.xml", manifest("b_pkg"));
  // A build dependency does not stand in for a run dependency, so this manifest still receives an
  // exec_depend.
  dir.write("ws/src/a_pkg/package.xml", manifest("a_pkg", "  <build_depend>gate_extra</build_depend>\n"));
  const std::string declared = manifest("c_pkg", "  <exec_depend>gate_extra</exec_depend>\n");
  dir.write("ws/src/c_pkg/package.xml", declared);
  // Does not parse, so it has to be skipped and left byte for byte as it is.
  dir.write("ws/src/d_pkg/package.xml", "<package><name>d_pkg");
  // Sits one level too deep. Only manifests directly inside a child directory of src are
  // considered, so it must be missing from the list of changed packages.
  dir.write("ws/src/e_pkg/nested/package.xml", manifest("nested"));
  // Declared in another spelling: one more would make catkin_pkg refuse it.
  const std::string generic = manifest("f_pkg", "  <depend>gate_extra</depend>\n");
  const std::string spaced = manifest("g_pkg", "  <exec_depend> gate_extra </exec_depend>\n");
  dir.write("ws/src/f_pkg/package.xml", generic);
  dir.write("ws/src/g_pkg/package.xml", spaced);
  const RepairAction first = repair_missing_dependency(ws, "r", log);
  // The changed packages are listed by name, although b_pkg was written to disk first.
  EXPECT_EQ(first, (RepairAction{"gate_extra", "repair_missing_dependency", true,
                                 "added <exec_depend>gate_extra</exec_depend> to: a_pkg, b_pkg"}));
  EXPECT_EQ(read_text_file(ws / "src/c_pkg/package.xml"), declared);
  EXPECT_EQ(read_text_file(ws / "src/d_pkg/package.xml"), "<package><name>d_pkg");
  EXPECT_EQ(read_text_file(ws / "src/f_pkg/package.xml"), generic);
  EXPECT_EQ(read_text_file(ws / "src/g_pkg/package.xml"), spaced);
  const std::string b = read_text_file(ws / "src/b_pkg/package.xml");
  // The manifest is written anew from its parsed form: the XML declaration gains an encoding and
  // the comment is lost. Searching backwards from position 0 makes rfind a test for a prefix.
  EXPECT_EQ(b.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package format=\"3\">\n", 0), 0u) << b;
  EXPECT_FALSE(has(b, "<!--"));
  // The new element becomes the last child of package, after export, with the same two-space
  // indentation as its neighbours.
  EXPECT_TRUE(has(b, "  </export>\n  <exec_depend>gate_extra</exec_depend>\n</package>")) << b;
  // CKP: both rewritten manifests still parse as package manifests.
  EXPECT_EQ(testing::run_command({"/usr/bin/python3", "-c",
                                  "import sys\nfrom catkin_pkg.package import parse_package\n"
                                  "for d in sys.argv[1:]:\n"
                                  "    p = parse_package(d)\n"
                                  "    assert 'gate_extra' in [e.name for e in p.exec_depends], d\n",
                                  (ws / "src/a_pkg").string(), (ws / "src/b_pkg").string()})
                .exit_code,
            0);
  // Running the repair twice must change nothing, since the first run's entry now counts as a
  // declaration.
  const RepairAction again = repair_missing_dependency(ws, "r", log);
  EXPECT_FALSE(again.applied);
  EXPECT_EQ(read_text_file(ws / "src/b_pkg/package.xml"), b);

  // Names no manifest can take: a module path, capitals.
  for (const char* bad : {"No module named 'launch_ros.actions'", "PACKAGE 'My_Pkg' NOT FOUND"}) {
    // The name is extracted as usual but then rejected, for the dot in the first case and the
    // capitals in the second. No manifest is touched, because such an entry would make it invalid.
    const RepairAction refused = repair_missing_dependency(ws, "r", bad);
    EXPECT_FALSE(refused.applied) << bad;
    EXPECT_TRUE(has(refused.detail, "is not a ROS package name")) << refused.detail;
  }
  EXPECT_EQ(read_text_file(ws / "src/b_pkg/package.xml"), b);
}

TEST(MissingDependency, ALogNamingThePackageItselfLeavesItsManifest) {
  testing::TempDir dir;
  const std::string own = manifest("gate_probe");
  dir.write("ws/src/gate_probe/package.xml", own);
  // A package must not be made to depend on itself. The name is still reported as the target, but
  // its own manifest is passed over, and no other one exists here.
  const RepairAction r = repair_missing_dependency(
      dir / "ws", "r", "Could not find a package configuration file provided by \"gate_probe\" with any");
  EXPECT_FALSE(r.applied);
  EXPECT_EQ(r.target, "gate_probe");
  EXPECT_EQ(read_text_file(dir / "ws/src/gate_probe/package.xml"), own);
}

// COL: a package whose build file asks for a package nobody declared fails to
// build; the log names the class and the package, the rewritten manifest
// reads back, and with the package in the workspace the build goes through.
TEST(MissingDependency, RealColconFailureIsClassifiedRepairedAndBuilds) {
  if (!fs::exists("/usr/bin/colcon")) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  testing::TempDir dir;
  const fs::path ws = dir / "ws";
  dir.write("ws/src/gate_probe/package.xml", manifest("gate_probe"));
  // The build file asks for gate_extra while the manifest does not mention it, and no such package
  // is in the workspace yet.
  dir.write("ws/src/gate_probe/CMakeLists.txt", cmakelists("gate_probe", "find_package(gate_extra REQUIRED)\n"));
  const auto failed = colcon_build(ws);
  // Stops the test if the build succeeds, because everything below works on the log of a failed
  // one.
  ASSERT_NE(failed.exit_code, 0) << failed.out;
  EXPECT_EQ(classify(failed.out), "missing dep/plugin") << failed.out;
  EXPECT_EQ(extract_missing_package(failed.out), "gate_extra") << failed.out;
  // The same real CMake text, kept as a fixture, reads the same way.
  const std::string fixture = read_text_file(fs::path(KINEMORA_SOURCE_DIR) / "tests/ros2/data/colcon_missing_package.log");
  EXPECT_EQ(classify(fixture), "missing dep/plugin");
  EXPECT_EQ(extract_missing_package(fixture), "gate_extra");

  // The captured log goes in unaltered, so class, package name and repair are all drawn from the
  // same real output.
  const RepairAction r = repair_missing_dependency(ws, "probe", failed.out);
  EXPECT_EQ(r, (RepairAction{"gate_extra", "repair_missing_dependency", true,
                             "added <exec_depend>gate_extra</exec_depend> to: gate_probe"}));
  EXPECT_EQ(testing::run_command({"/usr/bin/python3", "-c",
                                  "import sys\nfrom catkin_pkg.package import parse_package\n"
                                  "p = parse_package(sys.argv[1])\n"
                                  "assert [e.name for e in p.exec_depends] == ['gate_extra']\n",
                                  (ws / "src/gate_probe").string()})
                .exit_code,
            0);
  // Created only after the repair, which leaves gate_probe as the sole manifest the repair could
  // change.
  dir.write("ws/src/gate_extra/package.xml", manifest("gate_extra"));
  dir.write("ws/src/gate_extra/CMakeLists.txt", cmakelists("gate_extra"));
  // colcon orders packages by their declared dependencies, so the added entry places gate_extra
  // ahead of gate_probe, whose find_package call can then succeed.
  const auto built = colcon_build(ws);
  EXPECT_EQ(built.exit_code, 0) << built.out;
}

// Returns an ASCII STL of a closed box with one corner at the origin and edges of length x, y and
// z.
std::string box_stl(double x, double y, double z) {
  // The bits of a corner's index pick its coordinates: 1 adds x, 2 adds y and 4 adds z. Corner 5 =
  // 4 + 1 is therefore (x, 0, z).
  const double v[8][3] = {{0, 0, 0}, {x, 0, 0}, {0, y, 0}, {x, y, 0}, {0, 0, z}, {x, 0, z}, {0, y, z}, {x, y, z}};
  // Two triangles for each of the six sides, their corners ordered counter-clockwise as seen from
  // outside. Swapping two indices would turn a face inwards, which matters to code that derives
  // volume or inertia from the mesh.
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::string s = "solid box\n";
  for (const auto& t : f) {
    // A zero normal leaves the direction to the order of the vertices, as STL readers commonly
    // accept.
    s += " facet normal 0 0 0\n  outer loop\n";
    for (int k : t)
      s += "   vertex " + std::to_string(v[k][0]) + " " + std::to_string(v[k][1]) + " " + std::to_string(v[k][2]) + "\n";
    s += "  endloop\n endfacet\n";
  }
  return s + "endsolid box\n";
}

TEST(BadInertia, DoctorsFixedUrdfReplacesTheFirstWithPackagePaths) {
  testing::TempDir dir;
  const fs::path ws = dir / "ws";
  EXPECT_EQ(repair_bad_inertia(ws, "rover", "").to_dict(),
            Json::parse(R"({"target": "<workspace>", "action": "repair_bad_inertia", "applied": false,
                            "detail": "no *_description/urdf/*.urdf found to repair"})"));
  // The name ends in .xacro, so it does not count as a URDF and there is still nothing to repair.
  dir.write("ws/src/a_description/urdf/a.urdf.xacro", "<robot/>");
  EXPECT_FALSE(repair_bad_inertia(ws, "rover", "").applied);

  // A mesh body with no collision and no inertial: the doctor adds a hull
  // and recomputes the inertia.
  dir.write("ws/src/a_description/package.xml", manifest("a_description"));
  dir.write("ws/src/a_description/meshes/body.stl", box_stl(0.4, 0.3, 0.1));
  const std::string urdf =
      "<?xml version=\"1.0\"?>\n<robot name=\"rover\"><link name=\"base_link\"><visual><geometry>"
      "<mesh filename=\"package://a_description/meshes/body.stl\"/></geometry></visual></link></robot>\n";
  dir.write("ws/src/a_description/urdf/z.urdf", urdf);
  const std::string other = "<robot name=\"other\"><link name=\"x\"/></robot>";
  // This file name sorts before z.urdf, but its package sorts after a_description. The package
  // directory therefore decides which URDF is first.
  dir.write("ws/src/b_description/urdf/a.urdf", other);
  // The log has no bearing here: the file to repair is found by looking through the workspace.
  const RepairAction r = repair_bad_inertia(ws, "rover", "ignored");
  EXPECT_EQ(r.target, "z.urdf");
  EXPECT_TRUE(r.applied) << r.detail;
  EXPECT_EQ(r.detail, "re-ran the URDF Doctor: recomputed inertia for 1 link(s)");
  // Only the first URDF is repaired, and later ones stay exactly as they were.
  EXPECT_EQ(read_text_file(ws / "src/b_description/urdf/a.urdf"), other);
  // The doctor's working directory carries the robot name and lies beside src, so it is not taken
  // for a package.
  EXPECT_TRUE(fs::is_directory(ws / "rover_gate_doctor_repair"));

  const fs::path fixed = ws / "src/a_description/urdf/z.urdf";
  const std::string text = read_text_file(fixed);
  // Absolute paths from the doctor's run must not end up in the URDF, because they would stop
  // resolving once the workspace is moved. The mesh references have to be package URIs again.
  EXPECT_FALSE(has(text, dir.path().string())) << text;
  EXPECT_TRUE(has(text, "filename=\"package://a_description/meshes/body.stl\"")) << text;
  EXPECT_TRUE(has(text, "<inertial>")) << text;
  EXPECT_TRUE(has(text, "filename=\"package://a_description/meshes/base_link_hull.stl\"")) << text;
  // The hull must be copied into the package as well, or the URI checked above would point at
  // nothing.
  EXPECT_TRUE(fs::is_regular_file(ws / "src/a_description/meshes/base_link_hull.stl"));
  // CU: urdfdom's checker reads the replaced file.
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", fixed.string()}).exit_code, 0);

  // A URDF the doctor cannot parse leaves the workspace file alone.
  dir.write("ws/src/a_description/urdf/z.urdf", "<robot name=");
  // The output directory of the first run still exists at this point, so the failure also shows
  // that an earlier result is not taken for a new one.
  const RepairAction broken = repair_bad_inertia(ws, "rover", "");
  EXPECT_FALSE(broken.applied);
  // Only the start of the message is compared, since the parser's own wording follows it.
  EXPECT_EQ(broken.detail.rfind("doctor could not produce a fixed URDF: URDF does not parse: ", 0), 0u) << broken.detail;
  EXPECT_EQ(read_text_file(ws / "src/a_description/urdf/z.urdf"), "<robot name=");
}

}  // namespace
}  // namespace kinemora::ros2::verify
