// Nearest-robot search over index records, the cached loader, the warm start
// of a converted assembly and the retrieval answer.
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>

#include "kinemora/fs.hpp"
#include "kinemora/retrieval/nearest.hpp"
#include "kinemora/retrieval/signature.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {
namespace fs = std::filesystem;

// Rows share one dof, type_hist and span, so only tokens and class move their score against a
// given query. The keys stand in the same order as in a built index, seven in all, and the
// position check on "score" below relies on that count.
Json row(const std::string& robot, const std::vector<std::string>& tokens, const std::string& cls = "arm") {
  return Json{{"robot", robot},
              {"repo", "repo_" + robot},
              {"robot_class", cls},
              {"dof", Json{{"movable", 2}, {"revolute", 2}, {"prismatic", 0}, {"continuous", 0}}},
              {"type_hist", Json{{"revolute", 2}}},
              {"tokens", tokens},
              {"rev_span_median", 3.0}};
}

Json index_of(std::vector<Json> rows) { return Json{{"version", 1}, {"robots", std::move(rows)}}; }

// A row whose name is null yields an empty string, so the list keeps one entry per row and the
// positions still line up.
std::vector<std::string> robots_of(const std::vector<Json>& scored) {
  std::vector<std::string> out;
  for (const Json& r : scored) out.push_back(r["robot"].is_string() ? r["robot"].get<std::string>() : "");
  return out;
}

// The query leaves out prismatic and continuous. A missing count scores as zero, so a row with
// explicit zeros can still match in full.
const Json kQuery = Json::parse(R"({"dof": {"movable": 2, "revolute": 2}, "type_hist": {"revolute": 2},
  "tokens": ["arm", "panda"], "robot_class": "arm"})");

TEST(NearestRobots, RanksStablyAndCutsAtK) {
  // All four rows earn 0.35 + 0.25 = 0.6 from equal dof and type_hist. "best" adds 0.3 for equal
  // tokens and 0.1 for the class, giving 1.0. Each tie row shares one token of two, so it adds
  // 0.15 + 0.1 and gets 0.85. "far" stays at 0.6.
  const Json index = index_of({row("far", {"wheel"}, "wheeled"), row("tie1", {"arm"}), row("best", {"arm", "panda"}),
                               row("tie2", {"arm"})});
  const auto all = nearest_robots(kQuery, 10, &index);
  // Equal scores keep their index order, tie1 before tie2, even though "best" stands between them
  // in the index.
  EXPECT_EQ(robots_of(all), (std::vector<std::string>{"best", "tie1", "tie2", "far"}));
  EXPECT_EQ(all[0]["score"], 1.0);
  EXPECT_EQ(all[1]["score"], all[2]["score"]);
  // The score is the last key; every key of the row is kept.
  EXPECT_EQ(std::prev(all[0].end()).key(), "score");
  EXPECT_EQ(all[0]["repo"], "repo_best");
  EXPECT_EQ(robots_of(nearest_robots(kQuery, 2, &index)), (std::vector<std::string>{"best", "tie1"}));
  EXPECT_TRUE(nearest_robots(kQuery, 0, &index).empty());
  EXPECT_TRUE(nearest_robots(kQuery, -3, &index).empty());
  // An index without a "robots" key counts as having no rows; it is not an error.
  const Json no_rows = Json{{"version", 1}};
  EXPECT_TRUE(nearest_robots(kQuery, 5, &no_rows).empty());
}

TEST(NearestRobots, ScoreReplacedInPlaceAndIndexUntouched) {
  Json r = row("scored", {"arm"});
  // The stale score is followed by another key, which lets the test tell overwriting in place from
  // erasing and appending.
  r["score"] = 99;
  r["extra"] = true;
  const Json index = index_of({r});
  const Json before = index;
  auto out = nearest_robots(kQuery, 1, &index);
  ASSERT_EQ(out.size(), 1u);
  auto it = out[0].begin();
  // Seven keys come before the old score, so it stands at offset 7. A score that was erased and
  // appended again would land after "extra", at offset 8.
  std::advance(it, 7);
  EXPECT_EQ(it.key(), "score");
  EXPECT_EQ(*it, similarity(kQuery, r));
  // One edit is at the top level and one inside a nested object, so a result that shared either
  // with the index would show up in the comparison.
  out[0]["robot"] = "changed";
  out[0]["dof"]["movable"] = 100;
  EXPECT_EQ(index, before);
}

// Rows whose only overlap with a one-revolute assembly is the dof vector
// (1, 0, x, 0) against (1, 1, 0, 0), so the score is 0.35 * cos alone.
Json dof_only_row(const std::string& robot, double cos_target) {
  // Solves cos = 1 / (sqrt(2) * sqrt(1 + x * x)) for x. The target must be above zero and at most
  // 1 / sqrt(2), about 0.707, or the root gets a negative argument. For 0.2 / 0.35, about 0.571, x
  // is about 0.729.
  const double x = std::sqrt(1.0 / (2.0 * cos_target * cos_target) - 1.0);
  return Json{{"robot", robot}, {"dof", Json{{"movable", 1.0}, {"prismatic", x}}}};
}

std::vector<AssemblyPart> parts_named(const std::vector<std::string>& names) {
  std::vector<AssemblyPart> parts;
  for (const auto& n : names) {
    AssemblyPart p;
    p.mesh.name = n;
    parts.push_back(p);
  }
  return parts;
}

JointPrediction revolute(const std::string& child) {
  JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  return j;
}

TEST(WarmStart, ThresholdOnTheBestMatch) {
  // Names made only of digits give no tokens, so the token term stays zero and cannot lift the
  // score off the threshold.
  const auto parts = parts_named({"1", "2"});
  const std::vector<JointPrediction> joints = {revolute("2")};
  const Json at = index_of({dof_only_row("at", 0.2 / 0.35)});
  // Pins the score at exactly 0.2 first, so that a failure further down points at the threshold
  // and not at the row's arithmetic.
  ASSERT_EQ(nearest_robots(signature_from_joints(parts, joints), 1, &at)[0]["score"], 0.2);
  const auto ws = warm_start(parts, joints, 3, &at);
  ASSERT_TRUE(ws);
  // Comparing the dumped text checks key order too. Fields the row lacks, such as repo, must
  // appear as null and not be left out.
  EXPECT_EQ(ws->dump(),
            R"({"query_class":)" + signature_from_joints(parts, joints)["robot_class"].dump() +
            R"(,"matches":[{"robot":"at","repo":null,"robot_class":null,"score":0.2,)"
            R"("rev_span_median":null,"dof":)" + at["robots"][0]["dof"].dump() +
            R"(}],"best":"at","transfer":{"robot_class":null,"rev_span_median":null}})");
  // Scores are rounded to four decimals, so 0.1999 is the closest value under 0.2. Together with
  // the row above it shows that the limit itself still passes.
  const Json below = index_of({dof_only_row("below", 0.1999 / 0.35)});
  ASSERT_EQ(nearest_robots(signature_from_joints(parts, joints), 1, &below)[0]["score"], 0.1999);
  EXPECT_FALSE(warm_start(parts, joints, 3, &below));
  const Json empty = Json{{"robots", Json::array()}};
  EXPECT_FALSE(warm_start(parts, joints, 3, &empty));
  // With k at zero there is no best match to judge, so the answer is the same as for an empty
  // index.
  EXPECT_FALSE(warm_start(parts, joints, 0, &at));
}

TEST(WarmStart, ListsEveryMatchOnceTheBestPasses) {
  const auto parts = parts_named({"base", "shoulder", "forearm"});
  const std::vector<JointPrediction> joints = {revolute("shoulder"), revolute("forearm")};
  Json nameless = row("", {"wheel"}, "wheeled");
  nameless.erase("robot");
  // With dof and type_hist emptied, and neither its token nor its class shared with the query,
  // this row scores exactly 0.0.
  nameless["dof"] = Json::object();
  nameless["type_hist"] = Json::object();
  // The nameless row stands first in the index but must come out last. "cart" still earns at least
  // 0.6 from its equal dof and type_hist.
  const Json index = index_of({nameless, row("arm7", {"forearm", "shoulder"}), row("cart", {"wheel"}, "wheeled")});
  const auto ws = warm_start(parts, joints, 3, &index);
  ASSERT_TRUE(ws);
  EXPECT_EQ((*ws)["best"], "arm7");
  EXPECT_EQ((*ws)["transfer"], Json::parse(R"({"robot_class": "arm", "rev_span_median": 3.0})"));
  ASSERT_EQ((*ws)["matches"].size(), 3u);
  // The threshold is applied to the best match alone; a match at 0.0 stays in the list once the
  // best has passed.
  EXPECT_EQ((*ws)["matches"][2]["score"], 0.0);
  EXPECT_EQ((*ws)["matches"][2]["robot"], nullptr);
  // A best row without a name gives a null best.
  const Json only_nameless = index_of({row("x", {"shoulder", "forearm"})});
  Json unnamed = only_nameless;
  unnamed["robots"][0].erase("robot");
  EXPECT_EQ((*warm_start(parts, joints, 3, &unnamed))["best"], nullptr);
  // A malformed row is the caller's error, not a silent empty answer.
  Json broken = index;
  // A null dof is an error, whereas an empty one, as in the nameless row, simply scores zero.
  broken["robots"][1]["dof"] = nullptr;
  EXPECT_THROW(warm_start(parts, joints, 3, &broken), std::invalid_argument);
}

class IndexFiles : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // Names may hold folders, as in data/retrieval/robot_index.json, so the parents are made
    // before the write.
    fs::create_directories(p.parent_path());
    write_text_atomic(p, text);
    return p;
  }
};

TEST_F(IndexFiles, UnusableFilesAreTheEmptyIndex) {
  const Json empty = Json{{"robots", Json::array()}};
  EXPECT_EQ(*load_index(dir / "missing.json"), empty);
  EXPECT_EQ(*load_index(write("list.json", "[1, 2]")), empty);
  EXPECT_EQ(*load_index(write("norobots.json", R"({"version": 1})")), empty);
  EXPECT_EQ(*load_index(write("broken.json", R"({"robots": [)")), empty);
  // The byte e9 on its own is Latin-1 and not valid UTF-8, so the whole file is unusable although
  // its structure is fine.
  EXPECT_EQ(*load_index(write("latin1.json", "{\"robots\": [], \"x\": \"caf\xe9\"}")), empty);
  // The n_robots key tells this result from the fallback, which holds nothing but an empty robots
  // list.
  EXPECT_EQ(*load_index(write("good.json", R"({"n_robots": 0, "robots": []})")),
            Json::parse(R"({"n_robots": 0, "robots": []})"));
}

TEST_F(IndexFiles, CacheHoldsOneEntryKeyedByPath) {
  const fs::path a = write("a.json", index_of({row("a", {"arm"})}).dump());
  const fs::path b = write("b.json", index_of({row("b", {"arm"})}).dump());
  const auto first = load_index(a);
  write_text_atomic(a, index_of({row("rebuilt", {"arm"})}).dump());
  EXPECT_EQ(load_index(a), first);  // same record, file not read again
  // Loading b takes over the single cache entry, which is what forces the next load of a to read
  // the file again.
  EXPECT_EQ((*load_index(b))["robots"][0]["robot"], "b");
  EXPECT_EQ((*load_index(a))["robots"][0]["robot"], "rebuilt");  // the entry was replaced
  // A missing file is cached too: writing it later is not seen.
  const fs::path late = dir / "late.json";
  EXPECT_TRUE((*load_index(late))["robots"].empty());
  write_text_atomic(late, index_of({row("late", {"arm"})}).dump());
  EXPECT_TRUE((*load_index(late))["robots"].empty());
}

// The default index under the data folder, loaded on first use by eight
// threads at once: every thread's answers equal the single-thread ones.
TEST_F(IndexFiles, ConcurrentQueriesGiveTheSingleThreadAnswers) {
  std::vector<Json> rows;
  const std::vector<std::string> words = {"arm", "panda", "hand", "wheel", "leg", "cam", "gripper"};
  // Tokens and class repeat every 14 rows, so r0, r14 and r28 score alike for any query. The top
  // five therefore depend on stable ordering as well as on the scores.
  for (int i = 0; i < 60; ++i)
    rows.push_back(row("r" + std::to_string(i), {words[i % 7], words[(i * 3) % 7]}, i % 2 ? "arm" : "wheeled"));
  write("data/retrieval/robot_index.json", index_of(rows).dump());
  // The variable must be set before the first query without an explicit index, because it decides
  // which file index_path names.
  testing::ScopedEnv env("KINEMORA_DATA_DIR", (dir / "data").string());
  ASSERT_EQ(index_path(), dir / "data" / "retrieval" / "robot_index.json");
  load_index(dir / "elsewhere.json");  // the cache holds another file: the threads race on the first load

  std::vector<Json> queries;
  for (int i = 0; i < 16; ++i)
    queries.push_back(Json{{"dof", Json{{"movable", i % 4}, {"revolute", i % 3}}},
                           {"type_hist", Json{{"revolute", i % 3}, {"fixed", 1}}},
                           {"tokens", Json::array({words[i % 7]})},
                           {"robot_class", i % 3 ? "arm" : "wheeled"}});
  constexpr int kThreads = 8;
  std::vector<std::vector<std::vector<Json>>> answers(kThreads);
  // Counts only the workers; the main thread does not arrive. The last of the eight releases them
  // all, so that their first loads overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round)
        for (std::size_t q = 0; q < queries.size(); ++q) {
          // The offset t starts each thread on a different query, so different queries run side by
          // side.
          auto got = nearest_robots(queries[(q + t) % queries.size()], 5);
          // Later rounds only keep up the load. Each thread appends to its own answers[t], and the
          // outer vector was sized beforehand, so no thread moves another's slot.
          if (round == 0) answers[t].push_back(std::move(got));
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(answers[t].size(), queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const auto single = nearest_robots(queries[(q + t) % queries.size()], 5);
      // Sixty rows must fill k = 5. Without this check, two empty answers would compare equal and
      // hide a failed load.
      ASSERT_EQ(single.size(), 5u);
      EXPECT_EQ(answers[t][q], single) << "thread " << t << " query " << q;
    }
  }
}

TEST_F(IndexFiles, RetrieveBuildsTheQueryFromParameters) {
  write("data/retrieval/robot_index.json",
        index_of({row("cart", {"wheel"}, "wheeled"), row("panda", {"Panda", "arm"})}).dump());
  testing::ScopedEnv env("KINEMORA_DATA_DIR", (dir / "data").string());
  RetrieveParams p;
  p.robot_class = "arm";
  // Tokens are split on runs of spaces and tabs with no empty pieces, and their case is kept, so
  // "Panda" matches only the same spelling in the row.
  p.tokens = " Panda\tarm  ";
  p.movable = 2;
  p.revolute = 2;
  const Json answer = retrieve(p);
  EXPECT_EQ(answer["query"].dump(),
            R"({"robot_class":"arm","tokens":["Panda","arm"],"dof":{"movable":2,"revolute":2,"prismatic":0,)"
            R"("continuous":0},"type_hist":{"revolute":2,"prismatic":0,"continuous":0}})");
  ASSERT_EQ(answer["matches"].size(), 2u);
  EXPECT_EQ(answer["matches"][0]["robot"], "panda");
  EXPECT_EQ(answer["matches"][0]["score"], 1.0);
  p.k = -1;
  // A negative k gives an empty array, not null, and the answer keeps its shape.
  EXPECT_EQ(retrieve(p)["matches"], Json::array());
  p = RetrieveParams{};
  EXPECT_EQ(retrieve(p)["query"]["robot_class"], nullptr);
}

}  // namespace
}  // namespace kinemora::retrieval
