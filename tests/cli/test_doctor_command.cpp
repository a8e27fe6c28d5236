// The doctor command: its console diagnosis and its four exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli_run.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

using testing::run_main;

// Files are written through dir_, yet the command gets bare names such as arm.urdf, so the tests
// rely on the fixture making its folder the working directory.
class DoctorCommand : public testing::CliFolderTest {};

// Gives each link a collision box, a mass and an inertia, so that the exact output expected below
// has no finding about the links themselves.
std::string link(const std::string& name) {
  return "<link name=\"" + name +
         "\"><collision><geometry><box size=\"0.1 0.1 0.1\"/></geometry></collision>"
         "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>";
}

// Has a limit but no dynamics element, which is what the missing_dynamics finding needs. Parent
// and child must match the names passed to link().
const std::string kJoint =
    "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/><axis xyz=\"0 0 1\"/>"
    "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/></joint>";

TEST_F(DoctorCommand, HealthyAfterRepairPrintsTheDiagnosis) {
  dir_.write("arm.urdf", "<robot name=\"Arm\">" + link("base") + link("arm") + kJoint + "</robot>");
  const auto r = run_main({"doctor", "arm.urdf", "--no-sim-check", "--sim", "classic"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared, so an extra finding or a changed order fails here. The brackets
  // count only errors and warnings: 2 findings with 0 errors and 1 warning leave the one info
  // line.
  EXPECT_EQ(r.out,
            "[OK] fixed URDF: out/arm.fixed.urdf\n"
            "  2 finding(s) (0 error, 1 warning) -- 2 repair(s) applied, 0 proposed for human review\n"
            "    [warning] sim_readiness/missing_ros2_control (<robot>): 1 movable joint(s) but no <ros2_control> block "
            "-- nothing can command them in ros2_control-based sim\n"
            "    [info] sim_readiness/missing_dynamics (j): joint 'j' has no <dynamics damping=.../> -- may "
            "drift/vibrate in sim\n"
            "    [applied] add_dynamics_defaults (j): seeded damping=0.1 friction=0.0 (not measured)\n"
            "    [applied] add_ros2_control (<robot>): injected <ros2_control> for 1 joint(s) (gazebo_ros2_control)\n");

  const auto checked = run_main({"doctor", "arm.urdf"});
  EXPECT_EQ(checked.code, 0);
  EXPECT_NE(checked.out.find("\n  sim check: mujoco available=True\n"), std::string::npos) << checked.out;
}

TEST_F(DoctorCommand, ExitCodesTellTheOutcomesApart) {
  dir_.write("no_limit.urdf", "<robot name=\"r\">" + link("base") + link("arm") +
                                  "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/>"
                                  "<dynamics/></joint><ros2_control/></robot>");
  const auto open = run_main({"doctor", "no_limit.urdf", "--no-sim-check"});
  EXPECT_EQ(open.code, 3) << open.out;
  // The output is named after the robot, not the input: robot r in no_limit.urdf gives
  // r.fixed.urdf. The [OK] line is printed although the exit code is 3.
  EXPECT_EQ(open.out.rfind("[OK] fixed URDF: out/r.fixed.urdf\n", 0), 0u);
  EXPECT_NE(open.out.find("    [proposed] proposed:missing_limit (j): joint 'j' (revolute) has no <limit> element\n"),
            std::string::npos)
      << open.out;

  // Two roots only a person can reconnect: the run passes, the check is refused.
  dir_.write("two_roots.urdf", "<robot name=\"r\">" + link("base") + link("arm") + "</robot>");
  const auto roots = run_main({"doctor", "two_roots.urdf"});
  // A proposal alone does not lead to exit 3: this run leaves one open too, yet ends with 0.
  EXPECT_EQ(roots.code, 0) << roots.out;
  EXPECT_NE(roots.out.find("[proposed] proposed:multiple_roots"), std::string::npos) << roots.out;
  EXPECT_NE(roots.out.find("\n  sim check: skipped-unsafe-structure available=False\n"), std::string::npos);

  dir_.write("arm.xacro", "<robot name=\"${undefined_name}\"/>");
  // A regular file cannot hold a folder, so the output plain/out fails although two_roots.urdf was
  // read without trouble above.
  dir_.write("plain", "x");
  for (const auto& [argv, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"doctor", "missing.urdf"}, "error: could not read missing.urdf: No such file or directory\n"},
           {{"doctor", "arm.xacro"}, "error: xacro expansion failed: "},
           {{"doctor", "two_roots.urdf", "-o", "plain/out"}, "error: doctor failed: "}}) {
    SCOPED_TRACE(argv[1]);
    const auto r = run_main(argv);
    // The code is derived from the expected text, not from what the program printed: 2 for input
    // that cannot be read or expanded, 1 for a failure later in the run.
    EXPECT_EQ(r.code, err.rfind("error: doctor failed", 0) == 0 ? 1 : 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace kinemora::cli
