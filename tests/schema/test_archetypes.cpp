// The archetype library file, its loader and cache, and retrieval by text
// (with the similarity ratio checked against CPython's difflib).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/text.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::schema {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Clears the process-wide archetype cache on entry and again on exit, so a test neither sees a
// library cached by an earlier one nor leaves its own temporary file behind as the cached entry.
struct Fresh {
  Fresh() { cache_clear_archetypes(); }
  ~Fresh() { cache_clear_archetypes(); }
};

TEST(ArchetypeLibrary, FieldDefaultsNullsAndFalseLikeValues) {
  Fresh fresh;
  TempDir dir;
  // The same fields appear absent, as null and as empty or false-like values, because the loader
  // treats these differently: an absent topology becomes "tree" and an absent type "fixed", while
  // an explicit null stays empty in both.
  const auto file = dir.write("lib.json", R"({"archetypes": [
    {"id": "bare"},
    {"id": "full", "names": ["robot arm"], "aliases": ["manipulator"], "topology": null, "notes": null,
     "dof": {"movable": [6, 7], "prismatic": null, "continuous": []}, "part_hints": ["base"], "dof_provenance": {},
     "roles": [{"role": "only"},
               {"role": "r", "tokens": ["wrist"], "type": null, "limits": [], "lateral": "yes", "order": 2},
               {"role": "s", "limits": [-1, 1.5], "actuated": false, "lateral": 0, "group": "central",
                "axis_hint": "lateral"}]}]})");
  const Archetypes lib = load_archetypes(file);
  ASSERT_EQ(lib->size(), 2u);
  const Archetype& bare = (*lib)[0];
  EXPECT_TRUE(bare.names.empty() && bare.aliases.empty() && bare.roles.empty() && bare.part_hints.empty());
  EXPECT_EQ(bare.topology, "tree");
  EXPECT_EQ(bare.notes, "");
  EXPECT_TRUE(bare.dof.empty());

  const Archetype& full = (*lib)[1];
  EXPECT_EQ(full.topology, std::nullopt);
  EXPECT_EQ(full.notes, std::nullopt);
  ASSERT_EQ(full.dof.size(), 1u);  // null and empty entries set no expectation
  EXPECT_EQ(full.dof.at("movable"), (std::pair<long long, long long>{6, 7}));
  const RoleSpec& only = full.roles[0];
  EXPECT_TRUE(only.tokens.empty());
  EXPECT_EQ(only.type, "fixed");
  EXPECT_FALSE(only.lateral || only.limits || only.actuated || only.group || only.order || only.axis_hint);
  EXPECT_EQ(full.roles[1].type, std::nullopt);
  // An empty limits list counts as no limits. That is not general leniency: a list of three or the
  // value true empties the whole library in the next test.
  EXPECT_EQ(full.roles[1].limits, std::nullopt);
  // lateral is read by truthiness, not as a strict boolean: the non-empty string "yes" gives true
  // and the number 0 gives false.
  EXPECT_TRUE(full.roles[1].lateral);
  EXPECT_EQ(full.roles[1].order, 2);
  EXPECT_FALSE(full.roles[2].lateral);
  EXPECT_EQ(full.roles[2].limits, (std::pair{-1.0, 1.5}));

  // Serialised forms keep the key order and write absent values as null.
  const Json role = to_json(full.roles[0]);
  // Collected by iterating over the object, so the comparison pins the order of the keys as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : role.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"role", "tokens", "type", "axis_hint", "limits", "actuated", "group",
                                            "order", "lateral"}));
  EXPECT_TRUE(role["limits"].is_null());
  EXPECT_EQ(to_json(full.roles[2])["limits"], Json::parse("[-1.0, 1.5]"));
  EXPECT_EQ(to_json(full)["dof"], Json::parse(R"({"movable": [6, 7]})"));
  // The id comes first, then the names, then the aliases, so an entry with nothing but an id still
  // has one phrase to match.
  EXPECT_EQ(full.all_phrases(), (std::vector<std::string>{"full", "robot arm", "manipulator"}));
  // The score is rounded to four decimals only when serialised: 0.123456 is written as 0.1235.
  EXPECT_EQ(to_json(ArchetypeMatch{full, 0.123456, "lexical", "x"})["score"].get<double>(), 0.1235);
}

TEST(ArchetypeLibrary, AnyFaultEmptiesTheWholeLibrary) {
  Fresh fresh;
  TempDir dir;
  // Each text holds one defect, and the loader must answer with an empty library rather than throw
  // or keep the valid entries. In "second lacks id" the entries "a" and "c" are well formed, yet
  // they are dropped with the faulty one between them.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"top-level array", R"([{"id": "a"}])"},
      {"not json", "{archetypes"},
      {"second lacks id", R"({"archetypes": [{"id": "a"}, {"names": []}, {"id": "c"}]})"},
      {"role lacks role", R"({"archetypes": [{"id": "a", "roles": [{"tokens": ["x"]}]}]})"},
      {"null list", R"({"archetypes": [{"id": "a", "names": null}]})"},
      {"limits true", R"({"archetypes": [{"id": "a", "roles": [{"role": "r", "limits": true}]}]})"},
      {"limits of three", R"({"archetypes": [{"id": "a", "roles": [{"role": "r", "limits": [1, 2, 3]}]}]})"},
      {"dof not a pair", R"({"archetypes": [{"id": "a", "dof": {"movable": [1]}}]})"},
      {"entry not an object", R"({"archetypes": ["a"]})"},
      {"not utf-8", "{\"archetypes\": [{\"id\": \"\xff\"}]}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    // The case name doubles as the file name, which gives each case its own path. With one shared
    // path, a later case could be answered from the cache instead of from its own text.
    const auto file = dir.write(std::string(what) + ".json", text);
    EXPECT_TRUE(load_archetypes(file)->empty());
  }
  // A broken file is warned about once per process, however often it is read;
  // a missing file is silent.
  const auto broken = dir.write("broken.json", "{");
  ::testing::internal::CaptureStderr();
  // Clearing the cache forces a real read on each pass, so the single warning cannot be put down
  // to caching: the record of what was warned about has to outlive cache_clear_archetypes.
  for (int i = 0; i < 3; ++i) {
    cache_clear_archetypes();
    EXPECT_TRUE(load_archetypes(broken)->empty());
  }
  EXPECT_TRUE(load_archetypes(dir / "never.json")->empty());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Counts newlines, so the warning must also stay on one line. Three reads of the broken file and
  // one of a missing file together give exactly one.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("broken.json"), std::string::npos) << said;

  // Missing key, empty array and a missing file are empty libraries too.
  EXPECT_TRUE(load_archetypes(dir.write("nokey.json", R"({"other": 1})"))->empty());
  EXPECT_TRUE(load_archetypes(dir / "absent.json")->empty());
  // A byte-order mark is accepted.
  const auto bom = dir.write("bom.json", "\xEF\xBB\xBF{\"archetypes\": [{\"id\": \"a\"}]}");
  EXPECT_EQ(load_archetypes(bom)->size(), 1u);
}

TEST(ArchetypeLibrary, CacheKeepsOneEntryUntilCleared) {
  Fresh fresh;
  TempDir dir;
  // Two entries share the id "x" and only the second has names, so an empty names list below shows
  // that the lookup returned the first.
  const auto a = dir.write("a.json", R"({"archetypes": [{"id": "x"}, {"id": "x", "names": ["second"]}]})");
  const auto b = dir.write("b.json", R"({"archetypes": [{"id": "y"}]})");
  const Archetypes first = load_archetypes(a);
  EXPECT_EQ(load_archetypes(a), first);  // same sequence, not a copy
  dir.write("a.json", R"({"archetypes": [{"id": "z"}]})");
  EXPECT_EQ(load_archetypes(a)->front().id, "x");  // still cached
  EXPECT_TRUE(get_archetype("x", a)->names.empty());  // the first of equal ids
  EXPECT_FALSE(get_archetype("X", a));
  EXPECT_EQ(load_archetypes(b)->front().id, "y");  // replaces the entry
  // Loading b took the only cache slot, so a.json is read from disk again and its rewritten
  // content, "z", appears at last.
  EXPECT_EQ(load_archetypes(a)->front().id, "z");
  // a.json is the cached entry again, so this rewrite would go unseen without the explicit clear
  // that follows.
  dir.write("a.json", R"({"archetypes": [{"id": "w"}]})");
  cache_clear_archetypes();
  EXPECT_EQ(load_archetypes(a)->front().id, "w");
}

TEST(ArchetypeLibrary, ShippedLibraryLoadsAndListsAsJsonPythonReads) {
  Fresh fresh;
  const Archetypes lib = load_archetypes();
  ASSERT_GE(lib->size(), 8u);
  EXPECT_EQ(load_archetypes(fs::path()), lib);  // an empty path is the default file
  // ShippedLibraryNamesTheCommonClasses expects the same six ids, so renaming one in the library
  // breaks both tests.
  for (const char* id : {"serial_arm_6dof", "humanoid", "quadruped", "parallel_gripper", "diff_drive", "quadrotor"})
    EXPECT_TRUE(get_archetype(id)) << id;
  EXPECT_EQ(get_archetype("serial_arm_6dof")->topology, "serial");

  const Json listed = list_archetypes();
  ASSERT_EQ(listed.size(), lib->size());
  TempDir dir;
  const auto file = dir.write("listed.json", dump_json(listed));
  // Python keeps object keys in document order when it loads JSON, so comparing list(r) checks the
  // order of the role keys too, not just that the file parses.
  const auto read = testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
       "print(len(d), ','.join(a['id'] for a in d), all(list(r) == ['role','tokens','type','axis_hint','limits',"
       "'actuated','group','order','lateral'] for a in d for r in a['roles']))",
       file.string()});
  ASSERT_EQ(read.exit_code, 0);
  std::string ids;
  for (const auto& a : *lib) ids += (ids.empty() ? "" : ",") + a.id;
  EXPECT_EQ(read.out, std::to_string(lib->size()) + " " + ids + " True\n");
  EXPECT_TRUE(list_archetypes(dir / "missing.json").empty());
}

// Pairs of texts, generated: short words, repeated letters, non-ASCII, and
// second texts of 200 characters or more (where popular characters drop out).
std::vector<std::pair<std::string, std::string>> ratio_pairs() {
  // "ab" and "bacb" appear in both orders because difflib's ratio can depend on which text comes
  // first.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"robot arm", "arm"}, {"robot arm", "gripper"}, {"ab", "bacb"}, {"bacb", "ab"}, {"", "abc"},
      {"6-axis manipulator", "serial arm 6dof"}, {"quadruped", "quadruped robot"}, {"robot dog", "robot arm"},
      {"café gripper", "cafe gripper"}, {"Ωmega arm", "ωmega arm"}, {"aaaa", "aa"}, {"abcabcabc", "cbacbacba"},
  };
  // A linear congruential generator with a fixed seed, so a build repeats the same texts on every
  // run. The state wraps modulo 2^64 by design, and the shift keeps the top 31 bits because the
  // low bits of such a generator have short periods.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  auto random_text = [&](std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[next() % alphabet.size()]);
    return s;
  };
  // C++ does not fix the order in which the two arguments are evaluated, so another compiler may
  // produce other pairs. That does no harm, since both implementations are given the same list.
  for (int i = 0; i < 10; ++i) pairs.emplace_back(random_text(5 + next() % 30, "abcde "), random_text(5 + next() % 40, "abcdef "));
  // Second texts run from 200 to 349 characters. At 200, difflib ignores a character that occurs
  // more than 200 / 100 + 1 = 3 times, which letters drawn from such small alphabets easily
  // exceed.
  for (int i = 0; i < 8; ++i)
    pairs.emplace_back(random_text(20 + next() % 60, "abcxyz"), random_text(200 + next() % 150, i % 2 ? "aab" : "abcdefghij"));
  return pairs;
}

TEST(ArchetypeRetrieval, RatioMatchesPythonDifflib) {
  const auto pairs = ratio_pairs();
  // The 12 written pairs, 10 short random ones and 8 long ones make exactly 30, so dropping one
  // fails here.
  ASSERT_GE(pairs.size(), 30u);
  Json data = Json::array();
  for (const auto& [a, b] : pairs) data.push_back(Json::array({a, b}));
  TempDir dir;
  const auto file = dir.write("pairs.json", dump_json(data));
  // repr prints enough digits to restore the same double, so the tolerance of 1e-12 only has to
  // cover differences in the arithmetic.
  const auto py = testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys,difflib\n"
       "for a,b in json.load(open(sys.argv[1], encoding='utf-8')):\n"
       "    print(repr(difflib.SequenceMatcher(None, a, b).ratio()))",
       file.string()});
  ASSERT_EQ(py.exit_code, 0);
  std::istringstream lines(py.out);
  for (const auto& [a, b] : pairs) {
    double expected = 0.0;
    ASSERT_TRUE(lines >> expected);
    // Python compares code points, so the texts are decoded first. Compared as UTF-8 bytes, a
    // letter such as "Ω" would count as two elements and shift the ratio.
    EXPECT_NEAR(similarity_ratio(decode_utf8_lossy(a), decode_utf8_lossy(b)), expected, 1e-12) << a << " | " << b;
  }
}

TEST(ArchetypeRetrieval, TokensScoresAndRanking) {
  EXPECT_EQ(retrieval_tokens("6-axis manipulator"), (std::set<std::string>{"axis", "manipulator"}));
  EXPECT_TRUE(retrieval_tokens("my final robot").empty());
  const auto q = retrieval_tokens("robot arm");
  // The values fit a weight of 0.8 for shared tokens and 0.2 for the similarity ratio. "arm"
  // shares its token and has ratio 2*3/12 = 0.5, giving 0.8 + 0.1; "gripper" shares no token and
  // has ratio 2*2/16 = 0.25, giving 0.05.
  EXPECT_NEAR(phrase_score("robot arm", q, "arm"), 0.9, 1e-12);
  EXPECT_NEAR(phrase_score("robot arm", q, "robot arm"), 1.0, 1e-12);
  EXPECT_NEAR(phrase_score("robot arm", q, "gripper"), 0.05, 1e-12);

  Fresh fresh;
  TempDir dir;
  const auto file = dir.write("lib.json", R"({"archetypes": [
    {"id": "arm_a", "names": ["arm"]}, {"id": "arm_b", "names": ["arm"]},
    {"id": "gripper"}, {"id": "g2", "names": ["gripper"]}, {"id": "g3", "names": ["grip"]},
    {"id": "g4", "names": ["grab"]}, {"id": "qqq"}]})");
  EXPECT_TRUE(rank_archetypes("   ", file).empty());
  const auto [best, ranked] = match_archetype("  robot arm ", file);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->archetype.id, "arm_a");  // equal scores keep library order
  EXPECT_EQ(best->matched_phrase, "arm");
  EXPECT_TRUE(best->confident());
  // Entries such as "gripper" get in on a few common letters alone, so a hit is not yet a good
  // match. The default list stops at five, which cuts one of the six.
  ASSERT_EQ(ranked.size(), 5u);  // six hits, "qqq" shares nothing
  for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].score, ranked[i].score);
  // No phrase in the library contains a "z". The result is then no best match and an empty list,
  // not a best match with score zero.
  const auto none = match_archetype("zzz", file);
  EXPECT_FALSE(none.first);
  EXPECT_TRUE(none.second.empty());
  // The confidence threshold of 0.45 is inclusive.
  EXPECT_TRUE(ArchetypeMatch({{}, 0.45}).confident());
  EXPECT_FALSE(ArchetypeMatch({{}, 0.4499}).confident());
}

TEST(ArchetypeRetrieval, ShippedLibraryNamesTheCommonClasses) {
  Fresh fresh;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"robot arm", "serial_arm_6dof"},     {"6-axis manipulator", "serial_arm_6dof"},
      {"humanoid robot", "humanoid"},       {"robot dog", "quadruped"},
      {"2-finger gripper", "parallel_gripper"}, {"quadcopter drone", "quadrotor"},
      {"differential drive robot", "diff_drive"},
  };
  // First place alone is not enough, since a weak score can still rank first, so each query must
  // also reach the confidence threshold. No path is passed, so the shipped library is searched.
  for (const auto& [text, id] : cases) {
    const auto best = match_archetype(text).first;
    ASSERT_TRUE(best) << text;
    EXPECT_EQ(best->archetype.id, id) << text;
    EXPECT_TRUE(best->confident()) << text << " " << best->score;
  }
}

}  // namespace
}  // namespace kinemora::schema
