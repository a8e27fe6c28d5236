// What the convert report tells a user that the files alone would not: the
// robot's total mass and the density rule behind it, how to build and show a
// written ROS 2 package, the rows added to the upload corpus outside the
// output folder, and plain words for an input that is missing or has no faces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_main;

class ConversionReport : public testing::CliFolderTest {
 protected:
  // The three-box stack (base 0.2 x 0.2 x 0.05 m, arm 0.1 x 0.1 x 0.25 m,
  // tip 0.06 x 0.06 x 0.1 m) with its tip named for the density catalog.
  void SetUp() override {
    std::string obj = testing::three_box_obj();
    const std::string tip = "o tip\n";
    obj.replace(obj.find(tip), tip.size(), "o steel_tip\n");
    dir_.write("robot.obj", obj);
  }
};

// The report's "mass:" figure in kilograms.
double reported_mass(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\n  mass:    ([0-9.e+-]+) kg, the sum of the URDF's (\\d+) link")))
    throw std::runtime_error("no mass line in\n" + report);
  return std::stod(m[1]);
}

// The sum of every <mass value="..."> of a URDF.
double urdf_mass(const fs::path& urdf) {
  const std::string text = read_text_file(urdf);
  const std::regex mass("<mass value=\"([^\"]+)\"");
  double total = 0.0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), mass); it != std::sregex_iterator(); ++it)
    total += std::stod((*it)[1]);
  return total;
}

std::size_t line_count(const fs::path& file) {
  std::istringstream lines(read_text_file(file));
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += !line.empty();
  return n;
}

TEST_F(ConversionReport, TotalMassIsTheUrdfSumWithTheDensityRuleThatMadeIt) {
  // Box volumes 0.002, 0.0025 and 0.00036 m^3: aluminium's 2700 kg/m^3 for
  // the two the catalog does not name, steel's 7850 for the tip.
  struct Case {
    std::vector<std::string> extra;
    double kg;
    std::string density;
    bool hint;  // a part fell back to the default density
  };
  const std::vector<Case> cases = {
      {{}, 0.0045 * 2700.0 + 0.00036 * 7850.0,
       "           density: 1 by part name from the density catalog, 2 at the default 2700 kg/m^3 (solid "
       "aluminium) (of 3 part(s) as loaded)\n",
       true},
      {{"--material", "pla"}, 0.0045 * 1240.0 + 0.00036 * 7850.0,
       "           density: 1 by part name from the density catalog, 2 at --material 'pla' (1240 kg/m^3) (of 3 "
       "part(s) as loaded)\n",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"convert", "robot.obj", "-o", "out", "--no-zip", "--no-upload-corpus"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto run = run_main(argv);
    ASSERT_EQ(run.code, 0) << run.err;
    const double shown = reported_mass(run.out);
    EXPECT_NEAR(shown, urdf_mass("out/robot.urdf"), 0.0005) << run.out;
    EXPECT_NEAR(shown, c.kg, 0.002) << run.out;
    EXPECT_NE(run.out.find(c.density), std::string::npos) << run.out;
    const std::string hint =
        "           a part at the default density weighs as if solid metal: --material NAME sets another density "
        "for parts the catalog does not name\n";
    EXPECT_EQ(run.out.find(hint) != std::string::npos, c.hint) << run.out;
  }
}

TEST_F(ConversionReport, AWrittenRosPackageComesWithItsBuildAndLaunchCommands) {
  const auto plain = run_main({"convert", "robot.obj", "-o", "plain", "--no-zip", "--no-upload-corpus"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out.find("  next:"), std::string::npos) << plain.out;  // no package, no ROS steps

  const auto run = run_main({"convert", "robot.obj", "-o", "my out", "--ros2", "--no-zip", "--no-upload-corpus"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string steps =
      "  next:    cd 'my out' && colcon build --packages-select robot_description\n"
      "           source install/setup.bash && ros2 launch robot_description display.launch.py\n";
  ASSERT_NE(run.out.find(steps), std::string::npos) << run.out;
  // The names are those of the package on disk.
  const fs::path package = fs::path("my out") / "robot_description";
  EXPECT_NE(read_text_file(package / "package.xml").find("<name>robot_description</name>"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(package / "launch" / "display.launch.py"));
  // colcon itself finds the package the line selects, where it is installed.
  if (std::system("command -v colcon > /dev/null 2>&1") == 0) {
    const std::string listed = (dir_ / "colcon.txt").string();
    ASSERT_EQ(std::system(("cd 'my out' && colcon list --names-only > '" + listed + "' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(read_text_file(listed), "robot_description\n");
  }
}

TEST_F(ConversionReport, RowsAddedToTheUploadCorpusAreNamedWithTheirFile) {
  const auto run = run_main({"convert", "robot.obj", "-o", "out", "--no-zip"});
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path corpus = fs::current_path() / "dataset" / "upload_corpus.jsonl";
  ASSERT_TRUE(fs::is_regular_file(corpus));
  const std::string line = "  corpus:  " + corpus.string() + " (+" + std::to_string(line_count(corpus)) +
                           " joint row(s) for training the joint models, kept on this machine; --no-upload-corpus "
                           "leaves it out)\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;

  fs::remove_all("dataset");
  const auto off = run_main({"convert", "robot.obj", "-o", "off", "--no-zip", "--no-upload-corpus"});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out.find("  corpus:"), std::string::npos) << off.out;
  EXPECT_FALSE(fs::exists("dataset"));
}

TEST_F(ConversionReport, MissingAndFacelessInputsSayWhatIsWrong) {
  const auto missing = run_main({"convert", "robot.step", "-o", "out"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error [input_not_found]: Input file not found: robot.step (no such file in " +
                             fs::current_path().string() +
                             "). Check the file name and folder, or give the file's full path.\n");
  const auto nowhere = run_main({"convert", "gone/robot.step", "-o", "out"});
  EXPECT_NE(nowhere.err.find("(the folder " + (fs::current_path() / "gone").string() + " does not exist)"),
            std::string::npos)
      << nowhere.err;
  EXPECT_FALSE(fs::exists("out"));

  dir_.write("cloud.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n");
  const auto cloud = run_main({"convert", "cloud.obj", "-o", "out"});
  EXPECT_EQ(cloud.code, 2);
  EXPECT_EQ(cloud.err,
            "error [ingest_failed]: Could not read 'cloud.obj': it holds points but no faces (a point cloud), so "
            "there is no surface to convert. Give a mesh with faces (triangles or polygons): export the surface "
            "from the CAD or scanning tool, or build one from the points first.\n");
}

}  // namespace
}  // namespace kinemora::cli
