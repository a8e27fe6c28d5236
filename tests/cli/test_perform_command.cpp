// tarvell-urdf perform: the switches reach the performance package as the
// command documents, and the report names the package, its motions and the
// launch line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_run.hpp"
#include "kinemora/fs.hpp"
#include "support/humanoid_export.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

TEST(PerformCommand, ReportsAndSwitchesTable) {
  kinemora::testing::TempDir tmp;
  const fs::path dir = kinemora::testing::write_humanoid_export(tmp.path() / "export");
  struct Case {
    std::vector<std::string> extra;
    int joints;
    std::string run_motion;
    std::string default_motion;  // as the launch file's motion argument carries it
    std::string in_urdf;         // a text the adapted URDF holds
  };
  const std::vector<Case> cases = {
      {{}, 13, "wave", "wave", "rpy=\"0 0 0.000000\""},
      {{"--walk"}, 14, "walk", "walk", "<joint name=\"j_base_forward\" type=\"prismatic\">"},
      {{"--walk", "-m", "squat"}, 14, "squat", "squat", "world_anchor_joint"},
      {{"-m", "squat"}, 13, "squat", "squat", "world_fixed_joint"},
      {{"--reverse", "--driver", "gz"}, 13, "wave", "wave", "rpy=\"0 0 3.141593\""},
      {{"--no-pin", "--walk"}, 13, "walk", "walk", "<ros2_control"},
  };
  for (const Case& c : cases) {
    const fs::path out = tmp.path() / ("out" + std::to_string(&c - cases.data()));
    std::vector<std::string> argv = {"perform", dir.string(), "-o", out.string(), "-n", "humanoid"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto r = testing::run_main(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path pkg = out / "humanoid_perform";
    EXPECT_EQ(r.out, "[perform] wrote humanoid_perform (" + std::to_string(c.joints) + " joints) -> " +
                         pkg.string() + "\n[perform] motions: arms_up_down, wave, squat, march, walk\n"
                         "[perform] run: ros2 launch humanoid_perform perform.launch.py motion:=" + c.run_motion + "\n");
    EXPECT_NE(read_text_file(pkg / "launch" / "perform.launch.py")
                  .find("DeclareLaunchArgument(\"motion\", default_value=\"" + c.default_motion + "\")"),
              std::string::npos);
    const std::string urdf = read_text_file(pkg / "urdf" / "humanoid.urdf");
    EXPECT_NE(urdf.find(c.in_urdf), std::string::npos) << c.in_urdf;
    if (!c.extra.empty() && c.extra.front() == "--no-pin") {
      EXPECT_EQ(urdf.find("name=\"world\""), std::string::npos);
    }
  }
}

TEST(PerformCommand, NameFromTheUrdfAndRefusals) {
  kinemora::testing::TempDir tmp;
  const fs::path dir = kinemora::testing::write_humanoid_export(tmp.path() / "export");
  fs::rename(dir / "humanoid.urdf", dir / "biped.urdf");
  const auto r = testing::run_main({"perform", dir.string(), "-o", (tmp.path() / "out").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "biped_perform" / "worlds" / "biped_world.sdf"));
  EXPECT_NE(read_text_file(tmp.path() / "out" / "biped_perform" / "worlds" / "biped_world.sdf")
                .find("<world name=\"biped_stage\">"),
            std::string::npos);

  EXPECT_EQ(testing::run_main({"perform", dir.string(), "--driver", "ros1"}).code, 2);
  // A misspelt motion or a missing export folder is refused before anything is written, and the
  // message says what to give instead.
  const fs::path none = tmp.path() / "none";
  try {
    testing::run_main({"perform", dir.string(), "-o", none.string(), "-m", "marhc"});
    ADD_FAILURE() << "an unknown motion was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unknown motion 'marhc': choose one of arms_up_down, wave, squat, march, walk");
  }
  try {
    testing::run_main({"perform", (tmp.path() / "nodir").string(), "-o", none.string()});
    ADD_FAILURE() << "a missing export folder was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("nodir' not found: give the folder a conversion wrote"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(none));

  // Joints named by leg and axis (FL_KFE) carry no role a motion moves: the
  // package is written, and the report warns that the robot will stand still.
  kinemora::testing::HumanoidFixture unnamed;
  unnamed.joint_type = "fixed";
  unnamed.extra = "  <link name=\"shin\"/><joint name=\"FL_KFE\" type=\"revolute\"><parent link=\"pelvis\"/>"
                  "<child link=\"shin\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" "
                  "velocity=\"1\"/></joint>\n";
  const fs::path quad = kinemora::testing::write_humanoid_export(tmp.path() / "quad", unnamed);
  const auto still = testing::run_main({"perform", quad.string(), "-o", (tmp.path() / "still").string()});
  ASSERT_EQ(still.code, 0) << still.err;
  EXPECT_TRUE(fs::exists(tmp.path() / "still" / "humanoid_perform" / "launch" / "perform.launch.py"));
  EXPECT_EQ(still.err.rfind("[perform] warning: no joint of humanoid_perform is named for a role the motions move", 0),
            0u)
      << still.err;
  kinemora::testing::HumanoidFixture fixed;
  fixed.joint_type = "fixed";
  const fs::path stiff = kinemora::testing::write_humanoid_export(tmp.path() / "stiff", fixed);
  EXPECT_ANY_THROW(testing::run_main({"perform", stiff.string(), "-o", (tmp.path() / "none").string()}));
  EXPECT_FALSE(fs::exists(tmp.path() / "none"));
}

}  // namespace
}  // namespace kinemora::cli
