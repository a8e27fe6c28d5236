// The archetype schema tools on small corpus tables: kinemora-mine-schema's
// reports and summary, kinemora-ground-archetypes' dry run and --apply on the
// worked quadruped (Python's json module reads every report and diffs the
// rewritten library against its backup), their failures, and a named-class
// conversion with the shipped, refined library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "corpus/schema_fixtures.hpp"
#include "kinemora/cli/schema_commands.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/schema/match.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/six_link_arm.hpp"
#include "support/python_json_check.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using testing::capture;

// The base class gives each test a folder, dir_, that is also the working directory, so relative
// arguments such as "t/robots.jsonl" name files a test has just written. The two programs run in
// process through mine() and ground(), which hand back exit code, standard output and standard
// error. Running in process also means that an archetype library loaded by one run can still be
// cached in the next.
class SchemaCommands : public testing::CliFolderTest {
 protected:
  // A data root of the test's own, so the schema report reads this library.
  fs::path library(const std::vector<Json>& entries) {
    // Written to the folder that data_ names, so mine-schema finds it without an option.
    // ground-archetypes is given its library by --archetypes instead.
    return kinemora::testing::write_library(dir_.path() / "data" / "schema", entries);
  }
  // Initialised after the base class, so current_path() is already the test's folder and the
  // variable holds an absolute path.
  ScopedEnv data_{"KINEMORA_DATA_DIR", (fs::current_path() / "data").string()};

  static testing::Run mine(const std::vector<std::string>& argv) { return capture(mine_schema_main, argv); }
  static testing::Run ground(const std::vector<std::string>& argv) { return capture(ground_archetypes_main, argv); }
};

// One JSON object to a line, each ended by a newline, the last included. No rows give an empty
// file.
std::string table(const std::vector<Json>& rows) {
  std::string text;
  for (const auto& row : rows) text += corpus::python_json(row) + "\n";
  return text;
}

TEST_F(SchemaCommands, MineSchemaWritesBothReports) {
  // In the second id the escape \xA9 ends at the "x" because that is no hex digit. A following
  // letter from a to f would be swallowed into the escape.
  library({kinemora::testing::archetype("quad", {"quadruped"}, {{"movable", {2, 3}}}),
           kinemora::testing::archetype("h\xC3\xA9xapod", {"hexapod walker"}, {})});
  std::vector<Json> robots, joints;
  for (int i = 0; i < 9; ++i) {
    robots.push_back(kinemora::testing::robot_row("dog" + std::to_string(i), "quadruped", 12));
    joints.push_back({{"robot", "dog" + std::to_string(i)}, {"repo", "zoo"}, {"type", "revolute"}, {"child", "hip"}});
  }
  // 9 dogs and 8 bots make the 17 robots of the summary. No archetype lists "wheeled", the dogs'
  // 12 movable joints lie outside the 2 to 3 that "quad" allows, and the second archetype has no
  // range at all.
  for (int i = 0; i < 8; ++i) robots.push_back(kinemora::testing::robot_row("bot" + std::to_string(i), "wheeled", 2));
  dir_.write("t/robots.jsonl", table(robots));
  dir_.write("t/joints.jsonl", table(joints));

  // The untidy folder name is deliberate input: the summary has to print it as "rep/".
  const auto r = mine({"--robots", "t/robots.jsonl", "--joints", "t/joints.jsonl", "--out", "rep//./"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[mine_schema] 17 robots -> 2 classes; 1 uncovered, 1 DOF mismatches, 1 thin archetypes -> "
            "rep/schema_report.md\n");
  EXPECT_EQ(kinemora::testing::python_json_check("rep/schema_report.json", false), "ok");
  // The same id is written in two ways: the JSON report escapes it to plain ASCII, the Markdown
  // report keeps its UTF-8 bytes.
  EXPECT_NE(read_text_file("rep/schema_report.json").find("\"h\\u00e9xapod\""), std::string::npos);
  EXPECT_NE(read_text_file("rep/schema_report.md").find("h\xC3\xA9xapod"), std::string::npos);

  // A missing table: nothing created. A broken library: an error, never an
  // empty library. A rejected command line: status 2.
  const auto missing = mine({"--robots", "t/none.jsonl", "--joints", "t/joints.jsonl", "--out", "never"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("t/none.jsonl"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists("never"));
  // This is well-formed JSON whose id is a number, so the error has to come from reading the
  // entries and not from the parser.
  dir_.write("data/schema/archetypes.json", "{\"archetypes\": [{\"id\": 3}]}");
  // The first run loaded a valid library from this very path, so the cache is emptied to make the
  // next run read the file again.
  schema::cache_clear_archetypes();
  const auto broken = mine({"--robots", "t/robots.jsonl", "--joints", "t/joints.jsonl", "--out", "never"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("archetype library"), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists("never"));
  EXPECT_EQ(mine({"--robot-table", "x"}).code, 2);
}

TEST_F(SchemaCommands, GroundArchetypesDryRunThenApply) {
  // The worked quadruped: 40 robots with movable p10 11.6 .. p90 16.4.
  std::vector<Json> robots;
  // The counts add up to 40. In sorted order p10 sits at position 0.1 * 39 = 3.9, between an 8 and
  // a 12, which gives 8 + 0.9 * 4 = 11.6. p90 sits at 35.1, between a 16 and a 20, which gives
  // 16.4.
  for (const auto& [value, times] : std::vector<std::pair<long long, int>>{{8, 4}, {12, 8}, {14, 14}, {16, 10}, {20, 4}})
    for (int i = 0; i < times; ++i)
      robots.push_back(kinemora::testing::robot_row("dog" + std::to_string(robots.size()), "quadruped", value));
  dir_.write("t/robots.jsonl", table(robots));
  const fs::path lib = kinemora::testing::write_library(
      dir_.path() / "lib", {kinemora::testing::archetype("quadruped", {"quadruped"}, {{"movable", {8, 18}}}),
                            kinemora::testing::archetype("arm", {"robot arm"}, {{"movable", {6, 7}}})});
  const std::string before = read_text_file(lib);
  // Besides checking the start value, this load puts the library in the cache, which gives the
  // last load after --apply a stale copy to get wrong.
  ASSERT_EQ(schema::load_archetypes(lib)->at(0).dof.at("movable"), (std::pair<long long, long long>{8, 18}));

  const auto dry = ground({"--robots", "t/robots.jsonl", "--archetypes", lib.string(), "--out", "rep"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "[ground_archetypes] dry run: 1 refinements, 0 conflicts flagged -> rep/archetype_grounding.md  "
            "(re-run with --apply to write)\n");
  // A dry run still writes its two reports. Only the library and its backup are off limits.
  EXPECT_EQ(read_text_file(lib), before);
  EXPECT_FALSE(fs::exists(lib.string() + ".bak"));
  EXPECT_EQ(kinemora::testing::python_json_check("rep/archetype_grounding.json", false), "ok");
  // The row shows the old range, then 11.6 and 16.4 as the whole numbers 12 and 16, the median 14
  // and the 40 robots behind them.
  EXPECT_NE(read_text_file("rep/archetype_grounding.md").find("| quadruped | movable | [8.0, 18.0] | [12, 16] | 14.0 | 40 |"),
            std::string::npos);

  const auto applied = ground({"--robots", "t/robots.jsonl", "--archetypes", lib.string(), "--out", "rep", "--apply"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(applied.out, "[ground_archetypes] applied 1 refinements across 1 archetypes (backup: archetypes.json.bak)\n");
  EXPECT_EQ(read_text_file(lib.string() + ".bak"), before);
  // Just two paths may differ: the narrowed range and the provenance entry added beside it. The
  // arm at index 1 has no robots in the table and must come through unchanged.
  EXPECT_EQ(kinemora::testing::python_json_diff(lib.string() + ".bak", lib),
            "/archetypes/0/dof/movable /archetypes/0/dof_provenance");
  // The same process reads the refined library, not its cached copy.
  EXPECT_EQ(schema::load_archetypes(lib)->at(0).dof.at("movable"), (std::pair<long long, long long>{12, 16}));

  dir_.write("lib/broken.json", "{\"archetypes\": ");
  // Even with --apply, a library that does not parse stops the run before the report folder is
  // made.
  const auto broken = ground({"--robots", "t/robots.jsonl", "--archetypes", "lib/broken.json", "--out", "never", "--apply"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("lib/broken.json"), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists("never"));
}

TEST_F(SchemaCommands, NamedArmConvertsWithTheShippedRefinedLibrary) {
  // The shipped library carries the corpus refinements.
  const Json shipped = parse_json(read_text_file(fs::path(KINEMORA_SOURCE_DIR) / "data/schema/archetypes.json"));
  // dof_provenance is the key that --apply adds. If no entry had it, the conversion below would
  // say nothing about a refined library.
  bool refined = false;
  for (const auto& a : shipped.at("archetypes")) refined = refined || a.contains("dof_provenance");
  ASSERT_TRUE(refined);
  // Overrides the fixture's data_ for the rest of this test, since the test's own data folder
  // holds no library here.
  ScopedEnv shipped_data("KINEMORA_DATA_DIR", (fs::path(KINEMORA_SOURCE_DIR) / "data").string());
  schema::cache_clear_archetypes();

  kinemora::testing::write_obj(dir_.path() / "arm6.obj", kinemora::testing::six_link_arm());
  const auto r = testing::run_main({"convert", "arm6.obj", "-o", "out", "--no-zip", "--class", "robot arm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("schema [serial_arm_6dof]: score"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" confident\n    applied: "), std::string::npos) << r.out;
  // Needs check_urdf on the PATH. Its output is discarded, so a failure shows only the command to
  // repeat by hand.
  const std::string check = "check_urdf '" + (dir_.path() / "out" / "arm6.urdf").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

}  // namespace
}  // namespace kinemora::cli
