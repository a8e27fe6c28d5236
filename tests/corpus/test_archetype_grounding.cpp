// Grounding archetype DOF ranges in the corpus: matching robots to
// archetypes, the verdict of every declared range, the decision report
// (golden files) and the refinements written into a library, which Python's
// json module reads back and compares with the backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kinemora/corpus/archetype_grounding.hpp"
#include "kinemora/corpus/archetype_refine.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "schema_fixtures.hpp"
#include "support/python_json_check.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::robot_row;
using testing::TempDir;

// Sets just the fields that matching and grounding are tested on; the rest of the archetype and of
// each role keeps its default.
schema::Archetype arch(std::string id, std::vector<std::string> names, schema::DofRanges dof = {},
                       std::vector<std::vector<std::string>> roles = {}) {
  schema::Archetype a;
  a.id = std::move(id);
  a.names = std::move(names);
  a.dof = std::move(dof);
  for (auto& tokens : roles) {
    schema::RoleSpec r;
    r.tokens = std::move(tokens);
    a.roles.push_back(std::move(r));
  }
  return a;
}

// Robots of one class whose movable counts are `counts`.
std::vector<Json> robots_with(const std::string& cls, const std::vector<long long>& counts) {
  std::vector<Json> rows;
  // Names run r0, r1 and so on and carry no word of the class, so a test that needs a token match
  // has to set "tokens" itself.
  for (std::size_t i = 0; i < counts.size(); ++i) rows.push_back(robot_row("r" + std::to_string(i), cls, counts[i]));
  return rows;
}

// The worked quadruped sample: p10 11.6, p25 12, p50 14, p75 16, p90 16.4.
std::vector<long long> quadruped_counts() {
  std::vector<long long> c;
  // The 40 values are appended in ascending order. Percentiles interpolate between neighbours: p10
  // sits at position 0.1 * 39 = 3.9, between the last 8 and the first 12, which gives 8 + 0.9 * 4
  // = 11.6.
  for (const auto& [value, times] : std::vector<std::pair<long long, int>>{{8, 4}, {12, 8}, {14, 14}, {16, 10}, {20, 4}})
    c.insert(c.end(), times, value);
  return c;
}

// The pointers refer to rows in the caller's vector, so that vector must outlive this call. The
// order of the matches is kept, and the tests compare it.
std::vector<std::string> names_of(const std::vector<const Json*>& rows) {
  std::vector<std::string> out;
  for (const Json* r : rows) out.push_back(r->at("robot").get<std::string>());
  return out;
}

TEST(ArchetypeMatching, DistinctiveTokens) {
  // From the id alone; role tokens as written (link1 is no generic "link",
  // Wrist keeps its capital); two-letter and generic words never count.
  EXPECT_EQ(distinctive_tokens(arch("linear_stage", {})), (std::set<std::string>{"linear", "stage"}));
  // The id gives nothing here: "xy" is too short and "arm" is generic. The words of the names are
  // not used either, so both results come from the role tokens.
  EXPECT_EQ(distinctive_tokens(arch("xy_arm", {"XY Arm", "base yaw"}, {}, {{"link1", "Wrist", "yaw", "ab", "link"}})),
            (std::set<std::string>{"Wrist", "link1"}));
  EXPECT_TRUE(distinctive_tokens(arch("j1", {"robot arm"})).empty());
  // The robot's name is split at the underscore and joined with its token list, so "delta" counts
  // although the list holds just "delta2". Null fields add nothing.
  EXPECT_EQ(robot_tokens(Json{{"robot", "mini_delta"}, {"tokens", {"delta2"}}}),
            (std::set<std::string>{"delta", "delta2", "mini"}));
  EXPECT_TRUE(robot_tokens(Json{{"robot", nullptr}, {"tokens", nullptr}}).empty());
}

TEST(ArchetypeMatching, ClassThenTokensWhenTheClassIsShared) {
  // The dog carries the token "delta" but has another class, which shows that the class filter
  // comes before the tokens.
  const std::vector<Json> robots = {
      robot_row("kinova_arm", "arm", 7, {"kinova", "gen3"}),
      robot_row("mini_delta", "arm", 3),  // the token is in its name only
      robot_row("plain", "arm", 6),
      robot_row("dog", "quadruped", 12, {"delta"}),
      Json{{"robot", "stray"}, {"robot_class", nullptr}},
  };
  const auto delta = arch("delta", {"delta robot", "parallel manipulator"}, {{"revolute", {3, 4}}});
  // A precondition of the matches below: if the words of the names led to another class, the arm
  // rows would not be candidates at all.
  ASSERT_EQ(coarse_class(delta), "arm");
  // With the last argument true, the class alone decides and all three arms match. With false, a
  // shared distinctive token is needed too, which leaves the one robot with "delta" in its name.
  EXPECT_EQ(names_of(match_robots(delta, robots, true)), (std::vector<std::string>{"kinova_arm", "mini_delta", "plain"}));
  EXPECT_EQ(names_of(match_robots(delta, robots, false)), (std::vector<std::string>{"mini_delta"}));
  // An archetype without distinctive tokens matches nothing in a shared class.
  const auto generic = arch("arm", {"robot arm"});
  ASSERT_EQ(coarse_class(generic), "arm");
  EXPECT_TRUE(match_robots(generic, robots, false).empty());
  // A row without a class belongs to "other".
  const auto other = arch("thing", {"widget"});
  ASSERT_EQ(coarse_class(other), "other");
  EXPECT_EQ(names_of(match_robots(other, robots, true)), (std::vector<std::string>{"stray"}));
}

// Both ends are inclusive, so a range equal to the outer one is a subset, and one step past either
// end is not.
TEST(ArchetypeMatching, RangeSubset) {
  EXPECT_TRUE(range_subset({6, 7}, {6.0, 7.0}));
  EXPECT_FALSE(range_subset({5, 7}, {6.0, 7.0}));
  EXPECT_FALSE(range_subset({6, 8}, {6.0, 7.0}));
}

TEST(GroundingProposals, TheWorkedQuadruped) {
  const auto quad = arch("quadruped", {"quadruped"}, {{"movable", {8, 18}}});
  std::vector<Json> robots = robots_with("quadruped", quadruped_counts());
  // The second call below treats the class as shared and then matches by token. Without this token
  // no robot would match and the verdict would be "thin".
  for (auto& r : robots) r["tokens"] = {"quadruped"};
  const Json sole = propose(quad, robots, true);
  // The text is compared, so number types count as well: curated bounds print as 8.0 and 18.0,
  // measured ones as integers. The rounded p10 and p90, 11.6 and 16.4, happen to give the same
  // [12, 16] as the quartiles.
  EXPECT_EQ(python_json(sole),
            R"({"archetype": "quadruped", "coarse_class": "quadruped", "support": 40, "sole_in_class": true, )"
            R"("keys": {"movable": {"curated": [8.0, 18.0], "measured_apply": [12, 16], "measured_iqr": [12, 16], )"
            R"("measured_p10_p90": [12, 16], "median": 14.0, "n": 40, "status": "refine"}}})");
  // The measurements are the same as above; sharing the class is enough to turn "refine" into
  // "agree".
  EXPECT_EQ(propose(quad, robots, false).at("keys").at("movable").at("status"), "agree");
  // Every robot has 20 movable joints, so the median of 20 lies above the curated upper bound of
  // 18.
  std::vector<long long> high(40, 20);
  EXPECT_EQ(propose(quad, robots_with("quadruped", high), true).at("keys").at("movable").at("status"), "conflict");
}

TEST(GroundingProposals, Verdicts) {
  struct Case {
    const char* what;
    std::pair<long long, long long> curated;
    std::vector<long long> counts;
    bool sole;
    const char* status;
    const char* apply;
  };
  const std::vector<long long> ten_6_7 = {6, 6, 6, 6, 6, 7, 7, 7, 7, 7};  // median 6.5, IQR [6, 7], p10 6, p90 7
  // The expected span is the larger of the two lower bounds and the smaller of the two upper ones,
  // and on a tie the curated number stays, printed as a float. For curated [6, 7] and ten robots
  // with 8, the quartiles are [8, 8] and the span becomes [8, 7.0], low above high, beside the
  // verdict "conflict". For counts 6 to 8 with quartiles [6, 8], the upper bound is cut back to
  // 7.0, nothing is tightened and the verdict is "agree". Ten robots are enough for a verdict,
  // nine are not.
  const Case cases[] = {
      {"nine robots are thin", {6, 7}, {6, 6, 6, 6, 6, 7, 7, 7, 7}, true, "thin", "[6.0, 7.0]"},
      {"the clamped span equals the curated range", {6, 7}, {5, 6, 6, 6, 6, 7, 7, 7, 7, 8}, true, "agree", "[6.0, 7.0]"},
      {"a median on the bound is inside", {6, 7}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, true, "refine", "[7, 7.0]"},
      {"the cluster reaches past the range", {6, 7}, {6, 6, 6, 6, 6, 7, 8, 8, 8, 8}, true, "agree", "[6.0, 7.0]"},
      {"the median outside is a conflict", {6, 7}, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, true, "conflict", "[8, 7.0]"},
      {"a range written high first", {7, 6}, ten_6_7, true, "conflict", "[7.0, 6.0]"},
      {"a tightening keeps the curated bound that did not move", {6, 8}, ten_6_7, true, "refine", "[6.0, 7]"},
      {"a shared class never refines", {6, 8}, ten_6_7, false, "agree", "[6.0, 7]"},
  };
  for (const Case& c : cases) {
    // The id "pick" is the distinctive token that the rows get below, so the case with a shared
    // class still matches all its robots.
    const auto a = arch("pick", {"robot arm"}, {{"revolute", c.curated}});
    std::vector<Json> robots = robots_with("arm", c.counts);
    for (auto& r : robots) r["tokens"] = {"pick"};
    const Json rec = propose(a, robots, c.sole).at("keys").at("revolute");
    EXPECT_EQ(rec.at("status"), c.status) << c.what;
    // Comparing the printed text keeps 7 and 7.0 apart, which tells whether a bound was measured
    // or kept from the curated range.
    EXPECT_EQ(python_json(rec.at("measured_apply")), c.apply) << c.what;
  }
}

TEST(GroundingProposals, WhatEveryRecordHolds) {
  // No robot matched: zeros everywhere, the integer 0 as the median.
  const Json none = propose(arch("quad", {"quadruped"}, {{"movable", {6, 7}}, {"prismatic", {0, 0}}}), {}, true);
  // The applied span mixes both sources: the larger of 6.0 and 0 is the curated 6.0, the smaller
  // of 7.0 and 0 is the measured 0.
  EXPECT_EQ(python_json(none.at("keys").at("movable")),
            R"({"curated": [6.0, 7.0], "measured_apply": [6.0, 0], "measured_iqr": [0, 0], "measured_p10_p90": [0, 0], )"
            R"("median": 0, "n": 0, "status": "thin"})");
  EXPECT_EQ(none.at("keys").size(), 2u);
  // An archetype that declares no ranges still gets a record, with "keys" as an empty object and
  // not null.
  EXPECT_EQ(propose(arch("quad", {"quadruped"}), {}, true).at("keys"), Json::object());
  // Rounding halves to even: p10 12.5 gives 12, p90 15.5 gives 16.
  const auto quad = arch("quad", {"quadruped"}, {{"revolute", {0, 20}}});
  std::vector<Json> robots = robots_with("quadruped", {12, 13, 14, 14, 15, 16});
  EXPECT_EQ(python_json(propose(quad, robots, true).at("keys").at("revolute").at("measured_p10_p90")), "[12, 16]");
  // A row without "dof" counts 0 and still counts toward n.
  robots.push_back(Json{{"robot", "bare"}, {"robot_class", "quadruped"}});
  // The added 0 shifts both percentiles. Over 0, 12, 13, 14, 14, 15, 16, p10 lies at position 0.6
  // and is 7.2, rounded to 7, and p90 lies at 5.4 and is 15.4, rounded to 15.
  const Json rec = propose(quad, robots, true).at("keys").at("revolute");
  EXPECT_EQ(rec.at("n"), 7);
  EXPECT_EQ(python_json(rec.at("measured_p10_p90")), "[7, 15]");
}

TEST(GroundingProposals, FromTheFiles) {
  TempDir dir;
  std::string table;
  // The robots table is one JSON object per line, so each row must be printed without line breaks.
  for (const auto& row : robots_with("quadruped", quadruped_counts())) table += python_json(row) + "\n";
  const fs::path robots = dir.write("robots.jsonl", table);
  const fs::path lib = testing::write_library(dir / "one", {testing::archetype("quadruped", {"quadruped"}, {{"movable", {8, 18}}}),
                                                            testing::archetype("arm", {"robot arm"}, {{"movable", {6, 7}}})});
  const Json one = build_proposals(robots, lib);
  ASSERT_EQ(one.size(), 2u);
  // The two archetypes fall into different classes, so each is alone in its own. The arm has no
  // robots in the table and still gets a record, with support 0.
  EXPECT_EQ(one[0].at("sole_in_class"), true);
  EXPECT_EQ(one[0].at("keys").at("movable").at("status"), "refine");
  EXPECT_EQ(one[1].at("support"), 0);
  // Two archetypes of one class share it.
  const fs::path two = testing::write_library(dir / "two", {testing::archetype("quadruped", {"quadruped"}, {{"movable", {8, 18}}}),
                                                            testing::archetype("dog", {"walking quadruped"}, {{"movable", {8, 18}}})});
  // The second archetype reaches the class through the word "quadruped" in its name, not through
  // its id. Sharing takes the flag from both entries, not just from the later one.
  for (const auto& p : build_proposals(robots, two)) EXPECT_EQ(p.at("sole_in_class"), false) << p.at("archetype");
  EXPECT_EQ(build_proposals(robots, testing::write_library(dir / "none", {})), Json::array());
  // A library that does not parse and a robots table that does not exist both raise an error, in
  // contrast to the empty library above, which is valid and gives an empty array.
  EXPECT_THROW(build_proposals(robots, dir.write("bad.json", "{")), std::runtime_error);
  EXPECT_THROW(build_proposals(dir / "missing.jsonl", lib), std::runtime_error);
}

// Builds a record by hand so that the report and refinement tests can pick any verdict without
// finding counts that produce it. One pair serves for all three measured spans, and nothing checks
// that the status fits the numbers.
Json key_record(const char* status, double lo, double hi, Json iqr, Json median, long long n) {
  return Json{{"curated", Json::array({lo, hi})}, {"measured_apply", iqr}, {"measured_iqr", iqr},
              {"measured_p10_p90", iqr}, {"median", median}, {"n", n}, {"status", status}};
}

// The support given here is separate from the "n" of each key, and it is the number that ends up
// in the provenance written to a library.
Json proposal(const std::string& id, const char* cls, long long support, Json keys) {
  return Json{{"archetype", id}, {"coarse_class", cls}, {"support", support}, {"sole_in_class", true}, {"keys", keys}};
}

TEST(GroundingReport, MarkdownGoldens) {
  // The list covers all four verdicts, an archetype with several keys, one with no keys and
  // support 0, and two archetypes of the same class. A change to it needs a matching change in the
  // golden file.
  const Json proposals = Json::array({
      proposal("quadruped", "quadruped", 40,
               {{"movable", key_record("refine", 8, 18, {12, 16}, 14.0, 40)},
                {"revolute", key_record("refine", 8, 18, {12, 16}, 14.0, 40)},
                {"prismatic", key_record("agree", 0, 0, {0, 0}, 0.0, 40)}}),
      proposal("serial_arm", "arm", 25,
               {{"movable", key_record("conflict", 6, 7, {4, 5}, 4.5, 25)},
                {"continuous", key_record("refine", 0, 2, {0, 1}, 0.25, 25)}}),
      proposal("quadrotor", "drone", 9, {{"continuous", key_record("thin", 3, 8, {4, 4}, 4.0, 9)}}),
      proposal("delta", "arm", 0, Json::object()),
      proposal("biped", "humanoid", 10, {{"movable", key_record("conflict", 12, 44, {50, 60}, 55.0, 10)}}),
  });
  EXPECT_EQ(render_grounding_md(proposals), read_text_file(testing::golden("archetype_grounding.md")));
  EXPECT_EQ(render_grounding_md(Json::array()), read_text_file(testing::golden("archetype_grounding_empty.md")));
}

// --------------------------------------------------------------- refinement

struct stat stat_of(const fs::path& p) {
  // The word struct is required: the function stat has the same name and hides the type.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// Compares the modification time alone, down to nanoseconds, so that a rewrite within the same
// second can still be noticed.
bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

TEST(ArchetypeRefinement, TheWorkedQuadrupedChangesOnlyItsRefinedKeys) {
  TempDir dir;
  Json arm = testing::archetype("arm", {"robot \xC3\xA9lan"}, {{"movable", {6, 7}}}, {{"shoulder"}});
  // Fractional limits in an entry that is not refined must come through the rewrite with the same
  // values; the comparison by Python below would list them otherwise.
  arm["roles"][0]["limits"] = {-3.0543, 3.0543};
  const Json doc = {{"version", 1},
                    {"archetypes", {testing::archetype("quadruped", {"quadruped"}, {{"movable", {8, 18}}, {"revolute", {8, 16}}}), arm}},
                    {"notes", "kept"}};
  // A library kept in another layout comes back indented.
  const fs::path lib = dir.write("archetypes.json", dump_json(doc, JsonStyle::Compact));
  // A chosen mode makes the checks below meaningful, because both the backup and the rewritten
  // library must carry it.
  fs::permissions(lib, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string original = read_text_file(lib);
  const struct stat before = stat_of(lib);
  // Loading before the change matters. A loader that went on serving a copy from this call would
  // still give [8, 18] at the end of the test.
  ASSERT_EQ(schema::load_archetypes(lib)->at(0).dof.at("movable"), (std::pair<long long, long long>{8, 18}));

  // One key is marked "refine" and one "agree", so just the first may change. The "ghost"
  // archetype has no entry in the library and must neither fail nor be counted.
  const Json proposals = Json::array(
      {proposal("quadruped", "quadruped", 40, {{"movable", key_record("refine", 8, 18, {12, 16}, 14.0, 40)},
                                               {"revolute", key_record("agree", 8, 16, {12, 16}, 14.0, 40)}}),
       proposal("ghost", "other", 12, {{"movable", key_record("refine", 1, 9, {2, 3}, 2.0, 12)}})});
  const AppliedRefinements done = apply_proposals(proposals, lib);
  EXPECT_EQ(done.archetypes, 1);
  EXPECT_EQ(done.keys, 1);
  EXPECT_EQ(done.backup, dir / "archetypes.json.bak");

  const Json after = parse_json(read_text_file(lib));
  // The new range is written as integers, and the provenance lists the refined key but not the one
  // that merely agreed.
  EXPECT_EQ(python_json(after.at("archetypes")[0].at("dof")), R"({"movable": [12, 16], "revolute": [8, 16]})");
  EXPECT_EQ(python_json(after.at("archetypes")[0].at("dof_provenance")),
            R"({"source": "measured:corpus_v2", "support": 40, "keys": ["movable"]})");
  // The paths that differ are listed in full, so "notes", the version and the whole arm entry are
  // shown to be equal in value although the layout of the file changed.
  EXPECT_EQ(testing::python_json_diff(done.backup, lib), "/archetypes/0/dof/movable /archetypes/0/dof_provenance");
  // The writer escapes characters outside ASCII, so the two UTF-8 bytes of the accented letter
  // come back as a six-character escape.
  EXPECT_NE(read_text_file(lib).find("robot \\u00e9lan"), std::string::npos);

  // The backup is the library as it was, bytes, bits and times.
  EXPECT_EQ(read_text_file(done.backup), original);
  const struct stat backup = stat_of(done.backup);
  EXPECT_TRUE(same_times(backup, before));
  // The mask drops the file type and keeps the permission bits together with the set-id and sticky
  // bits.
  EXPECT_EQ(backup.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(stat_of(lib).st_mode & 07777, before.st_mode & 07777);
  // The loader reads the new ranges in this process.
  EXPECT_EQ(schema::load_archetypes(lib)->at(0).dof.at("movable"), (std::pair<long long, long long>{12, 16}));
}

TEST(ArchetypeRefinement, ProvenanceEntriesWithoutDofAndTwins) {
  TempDir dir;
  // This entry is put into the library twice, first and last, to show that a proposal is applied
  // to every entry with its id.
  Json twin = testing::archetype("pick", {"robot arm"}, {{"movable", {2, 9}}});
  Json earlier = testing::archetype("pan", {"pan tilt"}, {{"movable", {1, 5}}, {"revolute", {1, 4}}});
  // Names a key that the new proposal does not refine, so the test can tell replacing the
  // provenance from merging into it.
  earlier["dof_provenance"] = {{"source", "measured:corpus_v2"}, {"support", 11}, {"keys", {"revolute"}}};
  // Added after the provenance, so the key order at the end shows whether the provenance kept its
  // place.
  earlier["notes"] = "after";
  const fs::path lib = testing::write_library(dir.path(), {twin, testing::archetype("bare", {"widget"}, {}), earlier, twin});
  const Json proposals = Json::array(
      {proposal("pick", "arm", 30, {{"movable", key_record("refine", 2, 9, {3, 4}, 3.5, 30)},
                                    {"revolute", key_record("refine", 2, 9, {3, 4}, 3.5, 30)}}),
       proposal("bare", "other", 14, {{"prismatic", key_record("refine", 0, 3, {1, 2}, 1.0, 14)}}),
       proposal("pan", "other", 20, {{"movable", key_record("refine", 1, 5, {2, 3}, 2.0, 20)}})});
  const AppliedRefinements done = apply_proposals(proposals, lib);
  EXPECT_EQ(done.archetypes, 4);  // both twins count
  // Two keys in each of the two twins make four, and "bare" and "pan" add one each.
  EXPECT_EQ(done.keys, 6);
  const Json entries = parse_json(read_text_file(lib)).at("archetypes");
  // "revolute" was not declared in this entry before; a refined key that is absent is added after
  // the existing ones.
  EXPECT_EQ(python_json(entries[0].at("dof")), R"({"movable": [3, 4], "revolute": [3, 4]})");
  EXPECT_EQ(entries[0].at("dof_provenance").at("keys"), Json::parse(R"(["movable", "revolute"])"));
  EXPECT_EQ(entries[3], entries[0]);
  // A new "dof" goes last, its provenance after it.
  std::vector<std::string> bare_keys;
  for (const auto& [k, v] : entries[1].items()) bare_keys.push_back(k);
  EXPECT_EQ(bare_keys, (std::vector<std::string>{"id", "names", "aliases", "dof", "dof_provenance"}));
  // An earlier provenance is replaced in place; the earlier range stays.
  std::vector<std::string> pan_keys;
  for (const auto& [k, v] : entries[2].items()) pan_keys.push_back(k);
  EXPECT_EQ(pan_keys, (std::vector<std::string>{"id", "names", "aliases", "dof", "dof_provenance", "notes"}));
  // The old support of 11 and the old key "revolute" are gone from the record, although the range
  // itself stays in "dof".
  EXPECT_EQ(python_json(entries[2].at("dof_provenance")), R"({"source": "measured:corpus_v2", "support": 20, "keys": ["movable"]})");
  EXPECT_EQ(python_json(entries[2].at("dof").at("revolute")), "[1, 4]");
}

TEST(ArchetypeRefinement, NothingToRefineOrABrokenRecordWritesNothing) {
  TempDir dir;
  const fs::path lib = testing::write_library(dir.path(), {testing::archetype("quadruped", {"quadruped"}, {{"movable", {8, 18}}})});
  // A backup from before is in place, so the test also shows that a call with nothing to write
  // does not replace it.
  const fs::path bak = dir.write("archetypes.json.bak", "older");
  const std::string text = read_text_file(lib);
  const struct stat lib_before = stat_of(lib), bak_before = stat_of(bak);
  const Json agree = Json::array({proposal("quadruped", "quadruped", 40, {{"movable", key_record("agree", 8, 18, {12, 16}, 14.0, 40)}})});
  const AppliedRefinements none = apply_proposals(agree, lib);
  EXPECT_EQ(none.archetypes, 0);
  EXPECT_EQ(none.keys, 0);
  Json broken = Json::array({proposal("quadruped", "quadruped", 40, {{"movable", key_record("refine", 8, 18, {12, 16}, 14.0, 40)}})});
  // The verdict still says "refine" but the range to write is gone. The call must throw before it
  // touches the library or the backup, which the text and time checks below confirm.
  broken[0]["keys"]["movable"].erase("measured_apply");
  EXPECT_THROW(apply_proposals(broken, lib), std::exception);
  // The library is read even when no key is to be refined, so a missing file is still an error.
  EXPECT_THROW(apply_proposals(agree, dir / "missing.json"), std::exception);
  EXPECT_EQ(read_text_file(lib), text);
  EXPECT_EQ(read_text_file(bak), "older");
  EXPECT_TRUE(same_times(stat_of(lib), lib_before));
  EXPECT_TRUE(same_times(stat_of(bak), bak_before));

  // The extension is replaced, not extended: "d/lib" and "d/lib.txt" share the backup
  // "d/lib.json.bak", so two libraries that differ just in extension would use one backup path.
  const std::pair<const char*, const char*> names[] = {
      {"archetypes.json", "archetypes.json.bak"}, {"d/lib", "d/lib.json.bak"}, {"d/lib.txt", "d/lib.json.bak"}};
  for (const auto& [library, backup] : names) EXPECT_EQ(backup_path(library), fs::path(backup)) << library;
}

}  // namespace
}  // namespace kinemora::corpus
