// The statistics robot index built from corpus tables made here: spans and
// medians, tokens, the licence gate, the exact bytes, read back by python3.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/retrieval/robot_index.hpp"
#include "python_json_check.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {
namespace fs = std::filesystem;

// Writes one record per line, each ended by a newline; an empty list gives an empty file.
// Returning the path lets a call stand directly as an argument of build_robot_index.
fs::path write_table(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_text_atomic(path, text);
  return path;
}

// The extra text goes in verbatim before the closing brace, so it must start with a comma. Names
// are not escaped. The permissive label gets the row through the licence gate by default.
std::string robot_line(const std::string& robot, const std::string& repo = "r", const std::string& extra = "") {
  return R"({"robot": ")" + robot + R"(", "repo": ")" + repo + R"(", "license_class": "permissive")" + extra + "}";
}

// The limit is raw JSON text, which allows cases such as null or an empty object. An empty repo
// leaves the key out altogether, and that selects grouping by robot name alone.
std::string revolute(const std::string& robot, const std::string& limit, const std::string& repo = "") {
  const std::string repo_field = repo.empty() ? "" : R"(, "repo": ")" + repo + "\"";
  return R"({"robot": ")" + robot + R"(", "type": "revolute", "limit": )" + limit + repo_field + "}";
}

// The row of `robot` (first one) in the index.
Json row_of(const Json& index, const std::string& robot) {
  for (const Json& r : index["robots"])
    if (r["robot"] == robot) return r;
  // ADD_FAILURE records the failure without leaving the function, so a null value is returned and
  // the caller's own checks still run.
  ADD_FAILURE() << "no row " << robot;
  return Json();
}

TEST(RobotIndex, RevoluteSpanMedians) {
  testing::TempDir dir;
  const fs::path robots = write_table(
      dir / "robots.jsonl", {robot_line("three"), robot_line("four"), robot_line("single"), robot_line("unusable"),
                             robot_line("none")});
  // The spans of "three" are 3.0, 3.14159 and 4.0, so the median is the middle one. Those of
  // "four" are 1, 4, 3 and 2, so it is the mean of 2 and 3. The "unusable" joints each fail in one
  // way: equal or reversed bounds, a missing or non-numeric bound, no limit, or a type other than
  // revolute.
  const fs::path joints = write_table(
      dir / "joints.jsonl",
      {revolute("three", R"({"lower": -1.5, "upper": 1.5})"), revolute("three", R"({"lower": 0, "upper": 3.14159})"),
       revolute("three", R"({"lower": -2.0, "upper": 2.0, "effort": 5.0})"),
       revolute("four", R"({"lower": 0.0, "upper": 1.0})"), revolute("four", R"({"lower": 0.0, "upper": 4.0})"),
       revolute("four", R"({"lower": 0.0, "upper": 3.0})"), revolute("four", R"({"lower": 1.0, "upper": 3.0})"),
       revolute("single", R"({"lower": 0, "upper": 2})"),
       revolute("unusable", R"({"lower": 1.0, "upper": 1.0})"), revolute("unusable", R"({"upper": 1.0})"),
       revolute("unusable", R"({"lower": "0", "upper": 1.0})"), revolute("unusable", "null"),
       revolute("unusable", "{}"), revolute("unusable", R"({"lower": 2.0, "upper": 1.0})"),
       R"({"robot": "unusable", "type": "revolute"})",
       R"({"robot": "unusable", "type": "continuous", "limit": {"lower": 0.0, "upper": 1.0}})",
       R"({"robot": "unusable", "type": "prismatic", "limit": {"lower": 0.0, "upper": 1.0}})"});
  const Json index = build_robot_index(robots, joints);
  // The median 3.14159 is rounded to four decimals.
  EXPECT_EQ(row_of(index, "three")["rev_span_median"], 3.1416);
  EXPECT_EQ(row_of(index, "four")["rev_span_median"], 2.5);
  // Integer bounds still give a real number, so the written text is 2.0 and not 2.
  const Json single = row_of(index, "single")["rev_span_median"];
  EXPECT_TRUE(single.is_number_float()) << single;
  EXPECT_EQ(single.dump(), "2.0");
  EXPECT_TRUE(row_of(index, "unusable")["rev_span_median"].is_null());
  EXPECT_TRUE(row_of(index, "none")["rev_span_median"].is_null());
  // Without a joints table every median is null and nothing fails.
  for (const Json& r : build_robot_index(robots, dir / "absent.jsonl")["robots"])
    EXPECT_TRUE(r["rev_span_median"].is_null()) << r;
}

TEST(RobotIndex, SpansGroupedByRepositoryAndRobot) {
  testing::TempDir dir;
  const fs::path robots = write_table(dir / "robots.jsonl", {robot_line("robot", "a"), robot_line("robot", "b"),
                                                             robot_line("pooled", "x"), robot_line("pooled", "y")});
  // Pooled by name alone, "robot" would have spans 1, 3 and 3 and a median of 3.0 in both rows.
  // Only grouping by repository gives the first row 1.0.
  const fs::path joints = write_table(
      dir / "joints.jsonl", {revolute("robot", R"({"lower": 0.0, "upper": 1.0})", "a"),
                             revolute("robot", R"({"lower": 0.0, "upper": 3.0})", "b"),
                             revolute("robot", R"({"lower": 0.0, "upper": 3.0})", "b"),
                             // A joints table that names no repository pools by robot name.
                             revolute("pooled", R"({"lower": 0.0, "upper": 1.0})"),
                             revolute("pooled", R"({"lower": 0.0, "upper": 2.0})")});
  const Json rows = build_robot_index(robots, joints)["robots"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["rev_span_median"], 1.0);
  EXPECT_EQ(rows[1]["rev_span_median"], 3.0);
  // Both "pooled" rows take the median of the same two spans, (1.0 + 2.0) / 2, whatever their own
  // repository is.
  EXPECT_EQ(rows[2]["rev_span_median"], 1.5);
  EXPECT_EQ(rows[3]["rev_span_median"], 1.5);
}

TEST(RobotIndex, RowFieldsTokensAndLicenceGate) {
  testing::TempDir dir;
  std::string thirty;
  // Makes thirty distinct names: tokaa, tokba and so on to tokza, then tokab to tokdb. They are
  // deliberately not in alphabetical order, so sorting them before the cut would change which ones
  // survive.
  for (int i = 0; i < 30; ++i) thirty += std::string(i ? ", " : "") + "\"tok" + char('a' + i % 26) + char('a' + i / 26) + "\"";
  // Nine lines, two of them blank. Of the seven records, three carry the exact label "permissive":
  // panda, many and the one without a name. A missing label, an unknown one or a capital P does
  // not pass.
  const fs::path robots = write_table(
      dir / "robots.jsonl",
      {robot_line("panda", "franka",
                  R"(, "robot_class": "arm", "dof": {"movable": 7, "revolute": 7, "prismatic": 0, "continuous": 0},)"
                  R"( "joint_type_hist": {"revolute": 7, "fixed": 2}, "tokens": ["arm", "base", "link", "panda"])"),
       "", "   \t ",
       robot_line("many", "r", ", \"tokens\": [" + thirty + "]"),
       R"({"robot": "closed", "license_class": "nonpermissive"})", R"({"robot": "unknown", "license_class": "unknown"})",
       R"({"robot": "unlabelled"})", R"({"robot": "odd", "license_class": "Permissive"})",
       R"({"license_class": "permissive", "tokens": null, "dof": null})"});
  const Json index = build_robot_index(robots, std::nullopt);
  EXPECT_EQ(index["version"], 1);
  EXPECT_EQ(index["n_robots"], 3);
  const Json& rows = index["robots"];
  ASSERT_EQ(rows.size(), 3u);
  // joint_type_hist in the table becomes type_hist in the index, and the tokens "base" and "link"
  // are dropped.
  EXPECT_EQ(rows[0].dump(),
            R"({"robot":"panda","repo":"franka","robot_class":"arm","dof":{"movable":7,"revolute":7,"prismatic":0,)"
            R"("continuous":0},"type_hist":{"revolute":7,"fixed":2},"tokens":["arm","panda"],"rev_span_median":null})");
  ASSERT_EQ(rows[1]["tokens"].size(), 24u);
  // The list is cut to 24 in table order. Index 23 is the letter x followed by a; in sorted order
  // tokta would stand here.
  EXPECT_EQ(rows[1]["tokens"][23], "tokxa");
  EXPECT_EQ(rows[1]["dof"], Json::object());
  EXPECT_EQ(rows[1]["type_hist"], Json::object());
  EXPECT_EQ(rows[1]["robot_class"], nullptr);
  // A null tokens or dof field is treated like a missing one and becomes an empty list or object,
  // while a missing robot, repo or class becomes null.
  EXPECT_EQ(rows[2].dump(),
            R"({"robot":null,"repo":null,"robot_class":null,"dof":{},"type_hist":{},"tokens":[],"rev_span_median":null})");

  const Json all = build_robot_index(robots, std::nullopt, /*permissive_only=*/false);
  EXPECT_EQ(all["n_robots"], 7);
  // With the gate off, rows keep their table order, so the first non-permissive record follows
  // panda and many.
  EXPECT_EQ(all["robots"][2]["robot"], "closed");
}

TEST(RobotIndex, EmptyTableGivesAnEmptyIndex) {
  testing::TempDir dir;
  const Json index = build_robot_index(write_table(dir / "robots.jsonl", {}));
  // The empty list is written as [] on one line, and no newline follows the last brace.
  EXPECT_EQ(index_text(index), "{\n \"version\": 1,\n \"n_robots\": 0,\n \"robots\": []\n}");
}

TEST(RobotIndex, BrokenTablesThrowAndNothingIsReturned) {
  testing::TempDir dir;
  const fs::path good = write_table(dir / "good.jsonl", {robot_line("a")});
  // The robots table must exist, unlike the joints table, whose absence only leaves the medians
  // null.
  EXPECT_THROW(build_robot_index(dir / "missing.jsonl"), std::runtime_error);
  EXPECT_THROW(build_robot_index(write_table(dir / "r1.jsonl", {robot_line("a"), "{\"robot\": "})), JsonParseError);
  // The line is valid JSON but not an object, so the error type differs from that of a syntax
  // error. The joints table follows the same split.
  EXPECT_THROW(build_robot_index(write_table(dir / "r2.jsonl", {robot_line("a"), "[1, 2]"})), std::invalid_argument);
  EXPECT_THROW(build_robot_index(good, write_table(dir / "j1.jsonl", {"not json"})), JsonParseError);
  EXPECT_THROW(build_robot_index(good, write_table(dir / "j2.jsonl", {"\"text\""})), std::invalid_argument);
  try {
    build_robot_index(write_table(dir / "r3.jsonl", {"", robot_line("a"), "{"}));
    // Reached only if nothing was thrown; without it the test would pass silently.
    FAIL();
  } catch (const JsonParseError& e) {
    EXPECT_NE(std::string(e.what()).find("r3.jsonl, line 3"), std::string::npos) << e.what();
  }
}

// The file's exact text: indent of one, insertion order, ASCII escapes, no
// final newline; and python3's json reproduces it byte for byte.
TEST(RobotIndex, WrittenTextIsGoldenAndPythonReproducesIt) {
  testing::TempDir dir;
  const fs::path robots = write_table(
      dir / "robots.jsonl",
      {"{\"robot\": \"arm_\xc3\xa9\", \"repo\": \"caf\xc3\xa9\", \"license_class\": \"permissive\", \"robot_class\": "
       "\"arm\", \"dof\": {\"movable\": 2, \"revolute\": 2, \"prismatic\": 0, \"continuous\": 0}, "
       "\"joint_type_hist\": {\"revolute\": 2, \"fixed\": 1}, \"tokens\": [\"arm\", \"base\", \"cafe\"]}",
       R"({"robot": "cart", "repo": "", "license_class": "permissive", "robot_class": "wheeled", "tokens": []})"});
  // The spans are 1.5 and 2.0, which gives the median 1.75 in the golden text. The second record
  // has its keys in another order, which must not matter.
  const fs::path joints =
      write_table(dir / "joints.jsonl", {"{\"robot\": \"arm_\xc3\xa9\", \"repo\": \"caf\xc3\xa9\", \"type\": "
                                         "\"revolute\", \"limit\": {\"lower\": 0.0, \"upper\": 1.5}}",
                                         "{\"robot\": \"arm_\xc3\xa9\", \"type\": \"revolute\", \"limit\": "
                                         "{\"lower\": -1.0, \"upper\": 1.0}, \"repo\": \"caf\xc3\xa9\"}"});
  // Neither folder exists yet, so write_robot_index has to create both.
  const fs::path out = dir / "deep" / "er" / "robot_index.json";
  write_robot_index(build_robot_index(robots, joints), out);
  // In a raw string the backslash sequences stay as typed, so the golden text holds six ASCII
  // characters where the input held a two-byte UTF-8 letter. The empty repo of "cart" stays an
  // empty string and does not turn into null.
  const std::string golden = R"({
 "version": 1,
 "n_robots": 2,
 "robots": [
  {
   "robot": "arm_\u00e9",
   "repo": "caf\u00e9",
   "robot_class": "arm",
   "dof": {
    "movable": 2,
    "revolute": 2,
    "prismatic": 0,
    "continuous": 0
   },
   "type_hist": {
    "revolute": 2,
    "fixed": 1
   },
   "tokens": [
    "arm",
    "cafe"
   ],
   "rev_span_median": 1.75
  },
  {
   "robot": "cart",
   "repo": "",
   "robot_class": "wheeled",
   "dof": {},
   "type_hist": {},
   "tokens": [],
   "rev_span_median": null
  }
 ]
})";
  EXPECT_EQ(read_text_file(out), golden);
  // The doubled backslash leaves the escape for Python to decode, so the check compares against
  // the real accented letter.
  EXPECT_EQ(testing::python_json_check(out, "doc['robots'][0]['repo'] == 'caf\\u00e9'"), "True True\n");
}

}  // namespace
}  // namespace kinemora::retrieval
