// What the conversion flags write and what their help says, as one table;
// option values this build does not know; the report's list of what was
// written and its next command; the progress lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli_run.hpp"
#include "joints/wheel_fixtures.hpp"
#include "kinemora/cli/progress.hpp"
#include "support/samples.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using testing::CliFolderTest;
using testing::run_main;

// Runs of white space as one blank, so wrapped help reads as one line.
std::string one_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    // A blank is dropped at the start or after another blank, so "a \n  b" becomes "a b". One
    // trailing blank survives, which does no harm to substring searches.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The tests below mix relative arguments with paths built from dir_, so they rely on the base
// fixture making dir_ the working folder.
class ConversionFlags : public CliFolderTest {};

TEST_F(ConversionFlags, PackagesFollowTheFlagsAndTheHelpSaysSo) {
  const std::string sample = (kinemora::testing::examples_dir() / "sample_mechanism.obj").string();
  struct Case {
    std::vector<std::string> extra;
    // Whether each package folder must exist after the run; false means it must be absent, not
    // merely unmentioned.
    bool ros2, moveit;
  };
  // The sample has a hinge: welded (stationary), it gets MoveIt by default.
  const Case cases[] = {
      {{"--static-base", "false"}, false, false},
      {{"--static-base", "false", "--ros2"}, true, false},
      {{"--static-base", "false", "--moveit", "true"}, true, true},
      {{"--static-base", "true"}, true, true},
      {{"--static-base", "true", "--moveit", "false"}, true, false},
  };
  // Numbers the output folders out0, out1 and so on, so a package written for one case cannot be
  // mistaken for the output of the next.
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = "out" + std::to_string(n++);
    std::vector<std::string> argv = {"convert", sample, "-o", out, "-q", "--no-collision", "--no-zip",
                                     "--no-review", "--no-log"};
    // The flags under test go last, after the switches shared by every case.
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto r = run_main(argv);
    const std::string what = one_line(::testing::PrintToString(c.extra));
    ASSERT_EQ(r.code, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    // Both folder names start with the input's file stem, and the relative form is kept because
    // the report is expected to print the path as given to -o.
    const std::string ros2 = out + "/sample_mechanism_description", moveit = out + "/sample_mechanism_moveit_config";
    EXPECT_EQ(fs::is_directory(ros2), c.ros2) << what;
    EXPECT_EQ(fs::is_directory(moveit), c.moveit) << what;
    // The report lists every package written, and only those.
    EXPECT_EQ(r.out.find("  ros2:    " + ros2 + "\n") != std::string::npos, c.ros2) << what << r.out;
    // Comparing "found" with the expected flag checks both directions: a missing line fails where
    // a package is due, and a stray line fails where none is.
    EXPECT_EQ(r.out.find("  moveit:  " + moveit + "\n") != std::string::npos, c.moveit) << what << r.out;
  }

  // Both commands must carry the same wording about these flags, so a change to one help text has
  // to reach the other.
  for (const char* command : {"convert", "sw-build"}) {
    const auto help = run_main({command, "--help"});
    ASSERT_EQ(help.code, 0);
    // Help is wrapped to a width, so a phrase may be split by a newline and indentation; it is
    // searched only after the white space is collapsed.
    const std::string text = one_line(help.out);
    for (const char* says : {"stationary arm/manipulator", "false drops only the MoveIt config, not the ROS2 package",
                             "the package comes only with a MoveIt config and with a robot that gets one by default"})
      EXPECT_NE(text.find(says), std::string::npos) << command << ": " << says << "\n" << help.out;
  }
  const std::string convert_help = one_line(run_main({"convert", "--help"}).out);
  for (const char* says : {"--max-input-mb MB", "-q, --quiet", "an error that lists the known ones"})
    EXPECT_NE(convert_help.find(says), std::string::npos) << says;
}

TEST_F(ConversionFlags, UnknownOptionValuesAreErrorsListingTheAcceptedOnes) {
  // The input is a valid mesh, so the option value is the only reason for the run to be refused.
  const std::string input = dir_.write("box.obj", testing::three_box_obj()).string();
  struct Case {
    std::vector<std::string> extra;
    const char* says;
  };
  const Case cases[] = {
      {{"--material", "unobtanium"}, "error [unknown_option_value]: Unknown material 'unobtanium'. Accepted: pla, "},
      // The parser knows the templates, so this one is refused the argparse way, after the usage.
      {{"--material", "steel", "--template", "nope"},
       "tarvell-urdf convert: error: argument --template: invalid choice: 'nope' (choose from 'serial_arm_6dof', "
       "'serial_arm', 'parallel_gripper', 'quadruped', 'diff_drive', 'delta')\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"convert", input, "-o", "refused"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto r = run_main(argv);
    // Both routes, the conversion's own error and the parser's usage error, end with exit code 2.
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The refusal has to come before the output folder is created, so a mistyped option leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(dir_ / "refused")) << c.says;
  }
  // The table row pins only the start of the accepted list. This run looks further along it, and
  // the commas on both sides make "steel" match as a whole entry.
  const auto material = run_main({"convert", input, "-o", "refused", "--material", "unobtanium"});
  EXPECT_NE(material.err.find(", steel, "), std::string::npos) << material.err;
}

// The cart's drive file and description package are in the report, and the
// next command names the program as it was invoked.
TEST_F(ConversionFlags, ReportListsTheDriveFileAndRunsAsPrinted) {
  {
    // The enclosing block closes the stream, so the whole file is on disk before the conversion
    // reads it.
    std::ofstream obj(dir_ / "cart.obj");
    // Seventeen significant digits let a double survive the trip through text unchanged.
    obj.precision(17);
    // OBJ numbers vertices from 1 and across all objects, while each mesh counts its own from 0.
    // If the first part has 8 vertices, vertex 0 of the second is written as 9.
    long offset = 1;
    for (const auto& p : joints::testing::cart()) {
      obj << "o " << p.mesh.name << "\n";
      for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
        obj << "v " << p.mesh.vertices(i, 0) << " " << p.mesh.vertices(i, 1) << " " << p.mesh.vertices(i, 2) << "\n";
      for (Eigen::Index i = 0; i < p.mesh.faces.rows(); ++i)
        obj << "f " << p.mesh.faces(i, 0) + offset << " " << p.mesh.faces(i, 1) + offset << " "
            << p.mesh.faces(i, 2) + offset << "\n";
      // Moves on only after the part's faces are written, since they still need the offset of
      // their own first vertex.
      offset += p.mesh.vertices.rows();
    }
  }
  std::ostringstream out, err;
  // The blank in the program path makes the quoting in the printed "then:" command observable.
  Console console{out, err, "build dir/bin/tarvell-urdf"};
  // Calls main directly because the console carries the program name. Zip and review stay enabled
  // here, as the report lines for both are expected below, and -q must not suppress the report.
  ASSERT_EQ(main({"convert", "cart.obj", "-o", "out", "--ros2", "-q", "--no-log"}, console), 0) << err.str();
  const std::string report = out.str();
  for (const char* line : {"  ros2:    out/cart_description\n",
                           "  diff-drive: out/cart_diff_drive.yaml (also out/cart_description/config/cart_diff_drive.yaml)\n",
                           "  package: out/cart.zip\n",
                           "then: 'build dir/bin/tarvell-urdf' apply out/cart.review.json\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "---\n" << report;
  // Asking for --ros2 alone must not bring a MoveIt line with it.
  EXPECT_EQ(report.find("  moveit:"), std::string::npos) << report;
}

TEST(Progress, SectionsAfterTheQuietTimeAndABarOnATerminal) {
  for (const bool terminal : {false, true}) {
    std::ostringstream err;
    {
      // A quiet time of zero lets output start at once, so the test need not outlast the default
      // delay.
      ProgressReporter p(err, terminal, std::chrono::milliseconds(0));
      p.tell("load", 0, 0);
      // Leaves the reporter time to show "load" before the next section replaces it.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      p.tell("finalize/collision", 0, 0);
      p.tell("finalize/collision", 3, 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Read after the inner block has destroyed the reporter, so the text includes whatever it
    // writes while shutting down.
    const std::string text = err.str();
    if (terminal) {
      EXPECT_NE(text.find("\r\033[K[progress] load"), std::string::npos) << text;
      // The bar has 20 cells: 3 of 4 parts fills 20 * 3 / 4 = 15 and leaves 5 dots.
      EXPECT_NE(text.find("[progress] finalize/collision [###############.....] 3/4 parts"), std::string::npos)
          << text;
      // Carriage return, escape, "[" and "K" are the four characters that return to the line start
      // and erase it.
      EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");  // the status line is gone at the end
    } else {
      // Exact equality shows that without a terminal a section is printed once: the 3/4 update
      // adds no line, and no control codes appear.
      EXPECT_EQ(text, "[progress] load\n[progress] finalize/collision\n");
    }
  }
  // A conversion shorter than the quiet time shows nothing.
  std::ostringstream quiet;
  {
    // Leaves out the third argument, so the default quiet time applies, and the block ends without
    // sleeping.
    ProgressReporter p(quiet, true);
    p.tell("load", 0, 0);
  }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace kinemora::cli
