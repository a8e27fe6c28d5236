// Robot families, query terms and candidate ranking over index records made
// here: the family and term tables, the ranking table (named robots, hard
// filters, bonuses, stable order, one row per family), the candidate fields,
// and the cached index file.
#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/retrieval/candidates.hpp"
#include "kinemora/retrieval/families.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {
namespace fs = std::filesystem;

// Builds a TermSet from string literals through its iterator constructor, so a table row can list
// its terms without spelling out the element type.
TermSet terms(std::initializer_list<const char*> t) { return TermSet(t.begin(), t.end()); }

// Whole sets are compared, so a surplus term fails a row just as a missing one does. Tokens match
// as complete words, whatever their case: "UR5" gives ur5, while "ur5e" gives nothing although it
// starts with ur5. The token "a1" yields "/a1" rather than a bare "a1"; the slash ties the match
// to the start of a path component.
TEST(Families, NameAndImpliedTerms) {
  const struct {
    std::vector<std::string> tokens;
    TermSet want;
  } named[] = {
      {{"ur5", "arm"}, terms({"ur5"})},
      {{"franka", "panda"}, terms({"panda", "franka", "emika", "fr3"})},
      {{"UR5"}, terms({"ur5"})},
      {{"ur5e"}, {}},
      {{"a1"}, terms({"unitree_a1", "/a1"})},
      {{"ur16"}, terms({"ur10", "ur16"})},
      {{"kinova"}, terms({"jaco", "kinova"})},
      {{"so-arm"}, terms({"so100", "so101", "so-arm", "so_arm"})},
      {{"so_arm"}, terms({"so100", "so101", "so-arm", "so_arm"})},
      {{"so100"}, terms({"so100", "so101", "so-arm", "so_arm"})},
      {{}, {}},
  };
  // The token list is printed on failure because the loop has no other sign of which row broke.
  for (const auto& c : named) EXPECT_EQ(name_terms(c.tokens), c.want) << ::testing::PrintToString(c.tokens);
  // Generic words map to concrete robot names, again ignoring case. "drone" maps to nothing here,
  // so that word alone cannot earn the implied-name bonus.
  EXPECT_EQ(implied_terms({"quadcopter"}), terms({"iris", "crazyflie", "cf2"}));
  EXPECT_EQ(implied_terms({"Quad"}), terms({"iris", "crazyflie", "cf2"}));
  EXPECT_TRUE(implied_terms({"drone"}).empty());
}

TEST(Families, PathHitsAndRotors) {
  // "/a1" occurs twice in this path, in "/a1_description" and in "/a1.urdf". The bonus checked
  // below is still 1.0, so it is a flat award and not a count of hits.
  const Json a1 = {{"path", "datasets/src/owner__repo/a1_description/urdf/a1.urdf"}};
  EXPECT_TRUE(path_hit(terms({"/a1"}), a1));
  // An empty term set hits nothing, which keeps queries that name no robot from matching every
  // row.
  EXPECT_FALSE(path_hit({}, a1));
  EXPECT_TRUE(path_hit(terms({"panda"}), Json{{"path", "x/Panda/p.urdf"}}));
  // A row without a path is a miss, not an error.
  EXPECT_FALSE(path_hit(terms({"panda"}), Json::object()));
  EXPECT_EQ(name_bonus(terms({"/a1"}), a1), 1.0);

  // Builds a row with just the three fields the rotor cases vary: tokens, the movable count and
  // the joint type histogram.
  const auto rotor_row = [](Json tokens, int movable, Json hist) {
    return Json{{"tokens", tokens}, {"dof", {{"movable", movable}}}, {"type_hist", hist}};
  };
  const Json rotor = Json::array({"iris", "rotor"});
  EXPECT_EQ(rotor_count(rotor_row(rotor, 4, {{"revolute", 4}})), 4);
  EXPECT_EQ(rotor_count(rotor_row(rotor, 4, {{"continuous", 4}})), 4);
  // Revolute and continuous joints are added together, 2 + 2 = 4, and the five fixed joints are
  // left out of the sum.
  EXPECT_EQ(rotor_count(rotor_row(rotor, 4, {{"revolute", 2}, {"continuous", 2}, {"fixed", 5}})), 4);
  EXPECT_EQ(rotor_count(rotor_row(rotor, 6, {{"revolute", 6}})), 6);
  // One prismatic joint spoils the count: only 4 of the 5 movable joints can spin, so the result
  // is 0 rather than 4.
  EXPECT_EQ(rotor_count(rotor_row(rotor, 5, {{"revolute", 4}, {"prismatic", 1}})), 0);
  EXPECT_EQ(rotor_count(rotor_row(rotor, 0, Json::object())), 0);
  // The joints fit, but the plural "rotors" and the word "propellers" do not stand in for the
  // token "rotor".
  EXPECT_EQ(rotor_count(rotor_row({"rotors", "propellers"}, 4, {{"revolute", 4}})), 0);
}

TEST(Families, FamilyKeys) {
  // A key is the owner, a colon and a reduced lower-case file stem. Digits go, so ur5e and ur10e
  // both become "ure" and count as one family. robotiq_85_gripper also loses "robot" and its
  // underscores, leaving "iqgripper". Only the last extension is cut, which is why ur5e.urdf.xacro
  // ends up as "ureurdf". Without a repository name the owner comes from the third path component,
  // up to any "__"; a/b.urdf has no such folder, so its key starts with the colon.
  const struct {
    const char* path;
    const char* repo;
    const char* want;
  } cases[] = {
      {"datasets/src/acme__arms/ur_description/urdf/ur5e.urdf", "", "acme:ure"},
      {"datasets/src/acme__arms/ur_description/urdf/ur10e.urdf", "", "acme:ure"},
      {"datasets/src/acme__arms/ur_description/urdf/ur5.urdf", "", "acme:ur"},
      {"datasets/src/acme__arms/ur_description/urdf/ur5e.urdf.xacro", "", "acme:ureurdf"},
      {"datasets/src/alice__bot/model.urdf", "", "alice:model"},
      {"datasets/src/bob__other/model.urdf", "", "bob:model"},
      {"datasets/src/acme__grippers/urdf/robotiq_85_gripper.urdf", "", "acme:iqgripper"},
      {"datasets/src/x__y/iiwa14_no_collision.urdf", "", "x:iiwa"},
      {"datasets/src/x__y/left_right.urdf", "", "x:left_right"},
      {"datasets/src/x__y/UR10.urdf", "", "x:ur"},
      {"x/y/plainowner/f.urdf", "", "plainowner:f"},
      {"a/b.urdf", "", ":b"},
      // The repository names the owner wherever the catalog put the file.
      {"/data/corpus/unitree_ros/robots/go1_description/urdf/go1.urdf", "robots", "robots:go"},
      {"/data/corpus/acme__arms/ur5.urdf", "acme__arms", "acme:ur"},
  };
  for (const auto& c : cases) EXPECT_EQ(robot_family(c.path, c.repo), c.want) << c.path;
}

// One index row of the fixture repository owner__repo.
Json row(const std::string& rel, const std::string& robot_class, int movable, Json tokens,
         const std::string& drive = "none", const std::string& licence = "permissive") {
  Json r = Json::object();
  // Keys are added in the order in which CandidateFields expects to read them back, so moving a
  // line here breaks that test.
  r["repo"] = "owner__repo";
  r["rel_path"] = rel;
  r["path"] = "datasets/src/owner__repo/" + rel;
  r["license"] = "BSD";
  // The licence text stays "BSD" on every row, so the filter cases depend on license_class alone.
  r["license_class"] = licence;
  r["drive_type"] = drive;
  r["dof"] = {{"movable", movable}, {"revolute", movable}, {"prismatic", 0}, {"continuous", 0}};
  // With no movable joints the histogram is an empty object, not a revolute entry of zero.
  r["type_hist"] = movable ? Json{{"revolute", movable}} : Json::object();
  r["tokens"] = std::move(tokens);
  r["robot_class"] = robot_class;
  r["dims"] = Json::object();
  return r;
}

// Row order is kept, and the ranking tests rely on it because equal scores come back in index
// order.
Json index_of(std::vector<Json> rows) { return Json{{"version", 1}, {"robots", rows}}; }

// Reduces candidates to their relative paths, so one comparison checks both membership and order.
std::vector<std::string> rel_paths(const std::vector<Json>& candidates) {
  std::vector<std::string> out;
  for (const Json& c : candidates) out.push_back(c["rel_path"]);
  return out;
}

// The options hold a pointer to the index, not a copy. The index must outlive them, which is why
// callers keep it in a named local. The root folder is only joined into paths and is never created
// here.
CandidateOptions with(const Json& index) {
  CandidateOptions o;
  o.index = &index;
  o.repo_root = "/srv/project";
  return o;
}

TEST(Candidates, RankingTable) {
  // The five quadruped rows share class, DOF, drive and tokens, so only a name bonus or index
  // order can separate them.
  const Json legs = Json::array({"calf", "hip", "thigh", "trunk"});
  const Json index = index_of({
      row("a1_description/urdf/a1.urdf", "quadruped", 12, legs, "legged"),
      row("go1_description/urdf/go1.urdf", "quadruped", 12, legs, "legged"),
      row("go1_description/xacro/go1_description.urdf", "quadruped", 12, legs, "legged"),
      row("go1_description/urdf/go1_simple.urdf", "quadruped", 12, legs, "legged"),
      row("anymal/anymal.urdf", "quadruped", 12, legs, "legged"),
      row("ur/ur10.urdf", "arm", 6, Json::array({"shoulder", "wrist"}), "arm"),
      row("ur/ur10_limited.urdf", "arm", 6, Json::array({"shoulder", "wrist"}), "arm"),
      row("hex/hexapod.urdf", "other", 18, legs, "legged"),
  });

  // Named quadruped: go1 rows first (by their +1.0), equal scores in index order.
  CandidateOptions quad = with(index);
  quad.require_class = "quadruped";
  // Equal bounds pin the DOF to exactly 12. The 18-joint hexapod fails this as well as the class
  // filter.
  quad.min_dof = quad.max_dof = 12;
  quad.k = 10;
  const auto go1 = retrieve_candidates("quadruped", "legged", Json(), {"go1", "legs"}, quad);
  EXPECT_EQ(rel_paths(go1),
            (std::vector<std::string>{"go1_description/urdf/go1.urdf", "go1_description/xacro/go1_description.urdf",
                                      "go1_description/urdf/go1_simple.urdf", "a1_description/urdf/a1.urdf",
                                      "anymal/anymal.urdf"}));
  // Entry 3 is the first row that "go1" does not name, so the gap between it and entry 0 is the
  // name bonus by itself.
  EXPECT_DOUBLE_EQ(go1[0]["score"].get<double>() - go1[3]["score"].get<double>(), 1.0);

  // One row per family: the three go1 files share one, and others fill k.
  quad.distinct_families = true;
  // Without the family rule the three go1 files would use up all three places.
  quad.k = 3;
  const auto distinct = retrieve_candidates("quadruped", "legged", Json(), {"go1"}, quad);
  EXPECT_EQ(rel_paths(distinct), (std::vector<std::string>{"go1_description/urdf/go1.urdf",
                                                           "a1_description/urdf/a1.urdf", "anymal/anymal.urdf"}));
  EXPECT_EQ(distinct[0]["family"], "owner:go");

  // A named robot passes the class and DOF filters, with +1.0.
  const auto ur = retrieve_candidates("quadruped", "legged", Json(), {"ur10"}, quad);
  EXPECT_EQ(rel_paths(ur)[0], "ur/ur10.urdf");
  // These options carry no class or DOF filter, so the ur10 row also appears when it is not named.
  // Its score then is the baseline for the bonus check.
  CandidateOptions plain = with(index);
  plain.k = 10;
  double unnamed_ur10 = -1;
  for (const Json& c : retrieve_candidates("quadruped", "legged", Json(), {}, plain))
    if (c["rel_path"] == "ur/ur10.urdf") unnamed_ur10 = c["score"];
  EXPECT_DOUBLE_EQ(ur[0]["score"].get<double>(), unnamed_ur10 + 1.0);

  // No filter and no words: every permissive row, equal scores in index order.
  EXPECT_EQ(rel_paths(retrieve_candidates("", "", Json(), {}, plain)).size(), 8u);
  EXPECT_EQ(rel_paths(retrieve_candidates("", "", Json(), {}, plain))[0], "a1_description/urdf/a1.urdf");

  // A missing index file: an empty list, no error.
  testing::TempDir dir;
  // A missing file still gives a non-null record with an empty robot list, so callers can
  // dereference it without a check.
  const auto missing = load_urdf_index(dir / "absent.json");
  EXPECT_EQ(missing->dump(), R"({"robots":[]})");
  CandidateOptions none;
  // The options borrow the raw pointer; `missing` keeps the record alive during the call.
  none.index = missing.get();
  EXPECT_TRUE(retrieve_candidates("arm", "arm", Json(), {"ur10"}, none).empty());
}

TEST(Candidates, FiltersAndBonuses) {
  // A row without "dof" counts as having 0 movable joints, so it passes a minimum of 0 and fails a
  // minimum of 1.
  Json no_dof = row("plate/plate.urdf", "other", 0, Json::array());
  no_dof.erase("dof");
  const Json index = index_of({
      row("a/closed.urdf", "arm", 6, Json::array(), "arm", "nonpermissive"),
      row("a/upper.urdf", "arm", 6, Json::array(), "arm", "Permissive"),
      no_dof,
      row("arm/six.urdf", "arm", 6, Json::array({"wrist"}), "arm"),
      row("arm/seven.urdf", "arm", 7, Json::array({"wrist"}), "arm"),
      row("iris/iris.urdf", "drone", 4, Json::array({"iris", "rotor"}), "none"),
      row("drone/other_drone.urdf", "drone", 4, Json::array({"rotor"}), "none"),
  });
  CandidateOptions o = with(index);
  o.k = 10;
  // Licences other than exactly "permissive" never appear, even when named.
  for (const Json& c : retrieve_candidates("arm", "arm", Json(), {"closed", "upper"}, o))
    EXPECT_EQ(c["license_class"], "permissive");
  o.min_dof = 0;
  // Seven rows less the two whose licence class is not exactly "permissive" leave five; the
  // minimum of 1 below also drops the plate and leaves four.
  EXPECT_EQ(retrieve_candidates("", "", Json(), {}, o).size(), 5u);
  o.min_dof = 1;
  EXPECT_EQ(retrieve_candidates("", "", Json(), {}, o).size(), 4u);
  o.min_dof = o.max_dof = 6;
  EXPECT_EQ(rel_paths(retrieve_candidates("", "", Json(), {}, o)), (std::vector<std::string>{"arm/six.urdf"}));
  o.min_dof = o.max_dof = std::nullopt;
  o.require_class = "";  // an empty class is no filter
  EXPECT_EQ(retrieve_candidates("", "", Json(), {}, o).size(), 5u);

  // Quad: implied iris (+0.5) and four rotors (+0.3); plural words give nothing.
  o.require_class = "drone";
  const auto quad = retrieve_candidates("drone", "", Json(), {"Quad"}, o);
  // "quads" is the zero point for the differences below. Comparing by position works because the
  // iris row leads both lists: by score in one, by index order in the other.
  const auto quads = retrieve_candidates("drone", "", Json(), {"quads"}, o);
  ASSERT_EQ(quad.size(), 2u);
  EXPECT_EQ(quad[0]["rel_path"], "iris/iris.urdf");
  // 0.5 + 0.3 = 0.8 for the iris row. The other drone is not an implied name and gets only the
  // 0.3. The comparison is approximate because these decimals have no exact binary form.
  EXPECT_NEAR(quad[0]["score"].get<double>() - quads[0]["score"].get<double>(), 0.8, 1e-9);
  EXPECT_NEAR(quad[1]["score"].get<double>() - quads[1]["score"].get<double>(), 0.3, 1e-9);
  // The drive "none" earns the bonus on rows of drive "none"; an empty drive never.
  const auto drive_none = retrieve_candidates("drone", "none", Json(), {"quads"}, o);
  EXPECT_NEAR(drive_none[0]["score"].get<double>() - quads[0]["score"].get<double>(), 0.15, 1e-9);
}

TEST(Candidates, CandidateFields) {
  Json r = row("urdf/ur5.urdf.xacro", "arm", 7, Json::array({"wrist"}), "arm");
  // The path now disagrees with rel_path, so the resolved path expected below can only come from
  // joining the root with "path".
  r["path"] = "datasets/example/urdf/ur5.urdf.xacro";
  // The first bounding box value is the length. Deltas are candidate minus request: 0.62 - 0.5 =
  // 0.12 and 0.25 - 0.3 = -0.05.
  r["dims"] = {{"bbox_m", {0.62, 0.4, 0.3}}, {"wheelbase_m", 0.25}};
  Json escaping = row("../../../etc/passwd", "arm", 7, Json::array({"wrist"}), "arm");
  const Json index = index_of({r, escaping});
  const auto out = retrieve_candidates("arm", "arm", Json{{"length_m", 0.5}, {"wheelbase_m", 0.3}}, {}, with(index));
  ASSERT_EQ(out.size(), 1u);  // the row that climbs out of its repository is dropped
  const Json& c = out[0];
  // Vector equality depends on order: the index fields come first as stored, then the five added
  // by retrieval. "dof" keeps its place although its value changes.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "rel_path", "path", "license", "license_class", "drive_type", "dof",
                                            "type_hist", "tokens", "robot_class", "dims", "score", "resolved_path",
                                            "name", "family", "dims_delta"}));
  EXPECT_EQ(c["resolved_path"], "/srv/project/datasets/example/urdf/ur5.urdf.xacro");
  // Only ".xacro" is removed from the name.
  EXPECT_EQ(c["name"], "ur5.urdf");
  // The nested dof object is flattened to its movable count.
  EXPECT_EQ(c["dof"], 7);
  // Comparing the dumped text requires rounded values, since 0.25 - 0.3 in doubles is not exactly
  // -0.05.
  EXPECT_EQ(c["dims_delta"].dump(), R"({"length_m":0.12,"wheelbase_m":-0.05})");

  // A bounding box of two values gives no length, so only the wheelbase is compared.
  EXPECT_EQ(dims_delta(Json{{"length_m", 0.5}, {"wheelbase_m", 0.3}},
                       Json{{"bbox_m", {0.62, 0.4}}, {"wheelbase_m", 0.25}})
                .dump(),
            R"({"wheelbase_m":-0.05})");
  // With nothing to compare, the result is null and not an empty object.
  EXPECT_TRUE(dims_delta(Json(), r["dims"]).is_null());
  EXPECT_TRUE(dims_delta(Json{{"length_m", 0.5}}, Json::object()).is_null());
  EXPECT_EQ(movable_count(Json::object()), 0);

  // The drive type decides only when the class itself is not recognised: "unknown" with diff_drive
  // becomes wheeled, while "arm" stays arm despite ackermann.
  EXPECT_EQ(index_class_for("legged"), "quadruped");
  EXPECT_EQ(index_class_for("unknown", "diff_drive"), "wheeled");
  EXPECT_EQ(index_class_for("arm", "ackermann"), "arm");
  EXPECT_EQ(index_class_for("gripper"), std::nullopt);
}

TEST(Candidates, IndexFileIsCachedForItsPath) {
  testing::TempDir dir;
  const fs::path file = dir.write("urdf_index.json", index_of({row("a/a.urdf", "arm", 6, Json::array())}).dump());
  const auto first = load_urdf_index(file);
  // The file now holds different JSON, so a second read would give a different record.
  write_text_atomic(file, "[]");
  EXPECT_EQ(load_urdf_index(file), first);  // the same record, the file not read again
  EXPECT_EQ((*first)["robots"].size(), 1u);
  // Loading another path displaces the cached record, which forces the next load of the first path
  // back to the disk.
  EXPECT_EQ(load_urdf_index(dir / "other.json")->dump(), R"({"robots":[]})");
  EXPECT_EQ(load_urdf_index(file)->dump(), R"({"robots":[]})");  // re-read: a list is no index
}

}  // namespace
}  // namespace kinemora::retrieval
