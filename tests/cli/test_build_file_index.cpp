// kinemora-build-file-index run in process: the missing-catalog line, the
// two summary lines with the new folder made for --out, $(find) against
// --datasets, and a broken catalog that leaves the previous index in place.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/file_index_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

testing::Run build(const std::vector<std::string>& argv) { return testing::capture(build_file_index_main, argv); }

class BuildFileIndexProgram : public ::testing::Test {
 protected:
  // Must stay first: catalog and out take their paths from it when the members are initialised.
  kinemora::testing::TempDir dir;
  fs::path catalog = dir / "catalog.json";
  // Neither new nor er exists, which makes the program create the whole chain of folders.
  fs::path out = dir / "new" / "er" / "urdf_index.json";
  void SetUp() override {
    // The name inside package.xml is what $(find pkg) has to resolve to; the file lies under
    // harvest, the folder passed as --datasets.
    dir.write("harvest/r/pkg/package.xml", "<package><name>pkg</name></package>");
    dir.write("harvest/r/pkg/leg.xacro", "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><link name=\"leg\"/>"
                                         "</robot>");
    // The link "leg" that the joint names as its child comes only from the included file. If the
    // include fails, there is no complete robot left, and this candidate becomes a skipped one.
    dir.write("project/bot.urdf.xacro", "<robot name=\"b\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">"
                                        "<xacro:include filename=\"$(find pkg)/leg.xacro\"/><link name=\"body\"/>"
                                        "<joint name=\"j\" type=\"revolute\"><parent link=\"body\"/><child link=\"leg\"/>"
                                        "<limit lower=\"0\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint></robot>");
    // The path is relative to the folder passed as --repo-root. Of the two catalog entries just
    // this one is a candidate; the second, of kind object, does not appear in the counts.
    const Json entry = {{"kind", "robot"}, {"fmt", "xacro"},          {"license_class", "permissive"},
                        {"license", "MIT"}, {"duplicate_of", nullptr}, {"path", "project/bot.urdf.xacro"},
                        {"repo", "project"}, {"rel_path", "bot.urdf.xacro"}};
    write_text_atomic(catalog, Json::array({entry, Json{{"kind", "object"}}}).dump());
  }
  std::vector<std::string> args() {
    // WritesTheIndexAndSaysSo replaces element 5, the value after --datasets, by its index. Keep
    // that position when adding or moving arguments.
    return {"--catalog", catalog.string(), "--repo-root", dir.path().string(), "--datasets",
            (dir / "harvest").string(), "--out", out.string()};
  }
};

TEST_F(BuildFileIndexProgram, WritesTheIndexAndSaysSo) {
  const auto r = build(args());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[build_file_index] 1 permissive candidates, 1 indexed, 0 skipped (parse/xacro failure or empty)\n"
            "[build_file_index] 1 robots -> " + out.string() + "\n");
  const Json index = read_json_file(out);
  // The one revolute joint of bot.urdf.xacro, seen after the include was expanded.
  EXPECT_EQ(index["robots"][0]["dof"]["revolute"], 1);
  EXPECT_NE(read_text_file(out).back(), '\n');
  // Without the datasets folder the package is unknown and the file skipped.
  std::vector<std::string> no_datasets = args();
  no_datasets[5] = (dir / "nowhere").string();
  // 77 is the length of the expected text, which ends inside the list of reasons; change the two
  // together. Only the counts matter here: the 1 indexed robot has become 1 skipped.
  EXPECT_EQ(build(no_datasets).out.substr(0, 77),
            "[build_file_index] 1 permissive candidates, 0 indexed, 1 skipped (parse/xacro");
}

TEST_F(BuildFileIndexProgram, MissingCatalogWritesNothing) {
  const auto r = build({"--catalog", (dir / "none.json").string(), "--out", out.string()});
  EXPECT_EQ(r.code, 1);
  // This message goes to standard output although the exit code is 1.
  EXPECT_EQ(r.out, "[build_file_index] catalog not found: " + (dir / "none.json").string() +
                       " -- run corpus.catalog first\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BuildFileIndexProgram, BrokenCatalogKeepsThePreviousIndex) {
  // A good index has to exist first, or the comparison at the end would prove nothing.
  ASSERT_EQ(build(args()).code, 0);
  const std::string before = read_text_file(out);
  // The text stops after a key, so it is not valid JSON, and the run must fail before it touches
  // the index.
  write_text_atomic(catalog, "[{\"kind\": ");
  const auto r = build(args());
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 tests for a prefix, so the message has to start with "error: ".
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  EXPECT_EQ(read_text_file(out), before);
  EXPECT_EQ(build({"--nope"}).code, 2);
}

}  // namespace
}  // namespace kinemora::cli
