// kinemora-catalog run in process: the six summary lines, roots that are no
// folders skipped, the usage errors and an output folder that cannot be made.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/catalog_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

testing::Run catalog(const std::vector<std::string>& argv) { return testing::capture(catalog_main, argv); }

TEST(CatalogProgram, SummaryLines) {
  kinemora::testing::TempDir dir;
  const std::string robot = "<robot name='r'><link name='a'/><link name='b'/>"
                            "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>";
  // Both files hold the same text, so they collapse into one entry: 3 files, 2 unique, 1
  // duplicate.
  dir.write("src/repo/a.urdf", robot);
  dir.write("src/repo/b.urdf", robot);
  // Has a macro and no link of its own, yet it counts as a robot: it is the second one in
  // robots=2.
  dir.write("src/repo/m.xacro", "<robot><xacro:macro name='m'/></robot>");
  dir.write("src/README.txt", "not a root");
  // The text file among the roots and the missing folder for --verified-flat-dataset must both be
  // passed over without an error. The slash after the output folder must be gone in the last
  // summary line.
  const auto r = catalog({"--roots", (dir / "src").string(), (dir / "src/README.txt").string(), "--out",
                          (dir / "out").string() + "/", "--verified-flat-dataset", (dir / "none").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  // The figures after the first line describe the unique entries: one urdf instead of two and one
  // revolute joint instead of two. No licence is found for either robot, and unknown does not
  // count as permissive.
  EXPECT_EQ(r.out, "[catalog] 3 model files -> 2 unique (1 dups collapsed)\n"
                   "[catalog] robots=2 objects=0 permissive_robots=0\n"
                   "[catalog] formats={'urdf': 1, 'xacro': 1}\n"
                   "[catalog] licenses={'unknown': 2}\n"
                   "[catalog] joint mix={'revolute': 1}\n"
                   "[catalog] wrote catalog.json / CATALOG.md / catalog_stats.json -> " +
                       (dir / "out").string() + "\n");
  EXPECT_TRUE(fs::exists(dir / "out/CATALOG.md"));
}

TEST(CatalogProgram, Failures) {
  kinemora::testing::TempDir dir;
  // In order: --roots missing altogether, --roots without a value, an unknown option and --out
  // without a value.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{}, {"--roots"}, {"--roots", "x", "--bogus"}, {"--roots", "x", "--out"}}) {
    const auto r = catalog(argv);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: kinemora-catalog"), std::string::npos);
  }
  dir.write("file", "x");
  // No src folder was made in this test, and a root that is no folder is passed over, so the
  // output path is what fails. The empty standard output shows that the summary waits until the
  // files are written.
  const auto r = catalog({"--roots", (dir / "src").string(), "--out", (dir / "file/out").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

}  // namespace
}  // namespace kinemora::cli
