// Joint-state logs in every form: the same session written as a SQLite bag
// (python3's sqlite3 with CDR payloads), a bag folder, an MCAP file and JSON
// Lines summarises to the same traces; the JSON and CSV reading rules; the
// summary's NaN and pairing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kinemora/fleet/joint_log.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/rosbag/bag.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::fleet {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KINEMORA_TEST_FIXTURES) / "joint_logs";

// Traces are listed in the order they are held, so comparing this text checks their order as well
// as their values.
std::string traces_text(const JointTraces& traces) {
  Json out = Json::array();
  for (const auto& [name, t] : traces) out.push_back(t.to_dict());
  return dump_json(out, JsonStyle::Compact);
}

// Drains the stream to its end. Reading is lazy, so errors about the file's contents surface from
// next() in this loop, and the failure tests rely on that.
std::vector<JointSample> samples_of(const fs::path& path) {
  std::vector<JointSample> out;
  JointStateStream s = read_joint_states(path);
  while (auto x = s.next()) out.push_back(std::move(*x));
  return out;
}

// "j1=0.5,j2=1" per sample, samples joined by "; ".
std::string shown(const std::vector<JointSample>& samples) {
  std::string out;
  for (const JointSample& s : samples) {
    if (!out.empty()) out += "; ";
    // A name without a paired position is shown bare, and surplus positions are counted after a
    // plus sign: two names with four positions end in "+2".
    for (std::size_t i = 0; i < s.names.size(); ++i)
      out += (i ? "," : "") + s.names[i] + (i < s.positions.size() ? "=" + shortest_repr(s.positions[i]) : "");
    if (s.positions.size() > s.names.size()) out += "+" + std::to_string(s.positions.size() - s.names.size());
  }
  return out;
}

TEST(JointLog, EveryFormOfOneSessionSummarisesToTheSameTraces) {
  kinemora::testing::TempDir dir;
  // The script writes the SQLite and folder bags into the temporary directory at run time, while
  // the MCAP file is a stored fixture.
  const auto r = kinemora::testing::run_command(
      {"/usr/bin/python3", (kFixtures / "make_joint_bags.py").string(), "db3", dir.path().string()});
  // Fatal, since the comparisons below need the generated files.
  ASSERT_EQ(r.exit_code, 0);
  // j_gripper has no paired position; the NaN of j_wrist counts but moves
  // nothing; the empty-position message and the look-alike type are skipped.
  const std::string expected =
      R"([{"name":"j_shoulder","samples":3,"min":0.1,"max":0.5,"span":0.4},)"
      R"({"name":"j_elbow","samples":3,"min":-0.3,"max":-0.1,"span":0.2},)"
      R"({"name":"j_wrist","samples":2,"min":0.3,"max":0.3,"span":0.0}])";
  for (const fs::path& log : {dir / "session.jsonl", dir / "session.db3", dir / "session_bag",
                              kFixtures / "joint_states.mcap"})
    EXPECT_EQ(traces_text(summarize_log(log)), expected) << log;
  for (const fs::path& bag : {dir / "session.db3", kFixtures / "joint_states.mcap"}) {
    // The topic filter leaves just the messages of the named topic, and j_wrist is the one joint
    // carried there.
    EXPECT_EQ(traces_text(summarize_log(bag, "/arm/joint_states")),
              R"([{"name":"j_wrist","samples":2,"min":0.3,"max":0.3,"span":0.0}])");
    try {
      summarize_log(bag, "/nope");
      ADD_FAILURE() << bag;
    } catch (const InvalidJointLogError& e) {
      EXPECT_EQ(e.message(), "no sensor_msgs/JointState topic in " + bag.string() + " matching --topic /nope");
    }
  }
}

TEST(JointLog, ReaderChoiceAndFailures) {
  kinemora::testing::TempDir dir;
  // Not opened until the first sample is asked for.
  JointStateStream missing = read_joint_states(dir / "absent.jsonl");
  try {
    missing.next();
    ADD_FAILURE();
  } catch (const JointLogNotFoundError& e) {
    EXPECT_EQ(e.message(), "joint-state log not found: " + (dir / "absent.jsonl").string());
  }
  // The extension is matched without regard to case, and an unknown or absent one is read as JSON.
  dir.write("log.CSV", "t,j1\n0,0.5\n");
  dir.write("log.txt", R"({"name": ["j1"], "position": [0.5]})");
  dir.write("noext", R"({"name": ["j1"], "position": [0.5]})");
  for (const char* name : {"log.CSV", "log.txt", "noext"}) EXPECT_EQ(shown(samples_of(dir / name)), "j1=0.5") << name;
  // Being a folder outweighs the .csv ending, so this goes to the bag reader, which finds no bag
  // in it.
  fs::create_directories(dir / "folder.csv");
  EXPECT_THROW(samples_of(dir / "folder.csv"), rosbag::BagReadError);  // a folder is a bag
  dir.write("run.MCAP", "not mcap");
  EXPECT_THROW(samples_of(dir / "run.MCAP"), rosbag::BagReadError);
  dir.write("old.bag", "#ROSBAG V2.0\n");
  try {
    samples_of(dir / "old.bag");
    ADD_FAILURE();
  } catch (const UnsupportedInputError& e) {
    // A result of 0 from rfind starting at 0 means the message begins with this text; what follows
    // the parenthesis is left open.
    EXPECT_EQ(e.message().rfind("reading .bag rosbags needs the optional 'rosbags' package (", 0), 0u);
  }
  // The byte 0xff can never occur in valid UTF-8, so the log is refused instead of being read with
  // a replaced character.
  dir.write("bad.jsonl", std::string("{\"name\": [\"\xff\"], \"position\": [1]}"));
  EXPECT_THROW(samples_of(dir / "bad.jsonl"), InvalidJointLogError);
}

TEST(JointLog, JsonForms) {
  struct Case {
    const char* file;
    const char* text;
    const char* samples;  // nullptr: the read fails
  };
  // One broken line between good ones is skipped (e), but a file with nothing readable fails (n).
  // An empty msg object falls back to the outer record (i), while a msg that is a list is an error
  // (o). Positions may be numeric text, where " 1_0 " reads as 10 (h). Bare NaN and Infinity are
  // accepted as numbers, yet the word NaN inside a quoted name must stay text (p).
  const Case cases[] = {
      {"a.jsonl", "  \n\t ", ""},
      {"b.jsonl", R"([{"name": ["a"], "position": [1]}, {"name": ["b"], "position": [2]}])", "a=1.0; b=2.0"},
      {"c.json", R"({"records": [{"name": ["a"], "position": [1]}, {"names": ["b"], "positions": [2]}]})",
       "a=1.0; b=2.0"},
      {"d.json", R"({"name": ["a"], "position": [1]})", "a=1.0"},
      {"e.jsonl", "{\"name\": [\"a\"], \"position\": [1]}\n{broken\n{\"name\": [\"b\"], \"position\": [2]}\n",
       "a=1.0; b=2.0"},
      {"f.jsonl",
       "{\"name\": [\"a\"], \"position\": [0.5]}\n{\"msg\": {\"name\": [\"a\"], \"position\": [0.5]}}\n"
       "{\"message\": {\"name\": [\"a\"], \"position\": [0.5]}}\n{\"names\": [\"a\"], \"positions\": [0.5]}\n",
       "a=0.5; a=0.5; a=0.5; a=0.5"},
      {"g.jsonl",
       "{\"name\": [], \"position\": [1]}\n{\"name\": [\"a\"]}\n{\"name\": [\"a\"], \"position\": []}\n"
       "{\"name\": [\"a\"], \"positions\": []}\n{\"name\": [\"a\"], \"position\": [], \"positions\": []}\n",
       "a; a"},
      {"h.jsonl", R"({"name": ["a", "b"], "position": ["0.5", " 1_0 ", NaN, -Infinity]})", "a=0.5,b=10.0+2"},
      {"i.jsonl", R"({"msg": {}, "name": ["a"], "position": [Infinity]})", "a=inf"},
      {"j.jsonl", R"({"name": ["a"], "position": [null]})", nullptr},
      {"k.jsonl", R"({"name": ["a"], "position": ["abc"]})", nullptr},
      {"l.jsonl", R"([1])", nullptr},
      {"m.json", R"("text")", nullptr},
      {"n.json", R"({"name": ["a"], "position": [1])", nullptr},
      {"o.jsonl", R"({"msg": [1], "name": ["a"], "position": [1]})", nullptr},
      {"p.jsonl", R"({"extra": null, "name": ["NaN \"x\" null", "b"], "position": [NaN, 1]})", "NaN \"x\" null=nan,b=1.0"},
  };
  kinemora::testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path p = dir.write(c.file, c.text);
    // A null expectation marks a failing read; just the failure is required, not a particular
    // exception type.
    if (c.samples)
      EXPECT_EQ(shown(samples_of(p)), c.samples) << c.file;
    else
      EXPECT_ANY_THROW(samples_of(p)) << c.file;
  }
}

TEST(JointLog, CsvForms) {
  struct Case {
    const char* text;
    const char* samples;
  };
  // Time columns (t, Time, STAMP, nsec) are dropped in any case, and header spaces are kept. A
  // cell that is no number drops out alone, so "1,0.3,abc" still gives j1, while a row left with
  // no numbers gives no sample. Quoted cells may hold commas, doubled quotes and line breaks, and
  // a lone carriage return ends a row. With a repeated header the last value wins for both, hence
  // j=2.0 twice.
  const Case cases[] = {
      {"", ""},
      {"t,j1,j2,Time,\n0,0.1,0.2,5,7\n1,0.3,abc\n2,x,\n\n3, 4e-1 ,NaN\n",
       "j1=0.1,j2=0.2; j1=0.3; j1=0.4,j2=nan"},
      {" j1,STAMP,nsec\r\n1.5,2,3\r\n", " j1=1.5"},
      {"\"a,b\",c\r\"1\",\"2\"\"\"\r\"3\n\",4\n", "a,b=1.0; a,b=3.0,c=4.0"},
      {"j,j\n1,2\n", "j=2.0,j=2.0"},
      {"j1\n-inf\n+Infinity\n", "j1=-inf; j1=inf"},
  };
  kinemora::testing::TempDir dir;
  for (const Case& c : cases) EXPECT_EQ(shown(samples_of(dir.write("log.csv", c.text))), c.samples) << c.text;
  dir.write("bad.csv", "j1\n\xff\n");
  EXPECT_THROW(samples_of(dir / "bad.csv"), InvalidJointLogError);
}

TEST(JointLog, SummaryPairsByIndexAndNaNNeverMovesTheRange) {
  kinemora::testing::TempDir dir;
  const fs::path p = dir.write("s.jsonl",
                               "{\"name\": [\"a\", \"b\", \"c\"], \"position\": [0.3, NaN]}\n"
                               "{\"name\": [\"a\", \"b\"], \"position\": [0.1, 2.0]}\n"
                               "{\"name\": [\"a\", \"a\"], \"position\": [0.5, NaN]}\n");
  // Joint a gets 0.3, 0.1, 0.5 and NaN: four samples, ranging from 0.1 to 0.5. Joint c has no
  // position at its index, so it gets no trace.
  const JointTraces t = summarize_log(p);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].second.samples, 4);
  EXPECT_EQ(t[0].second.minimum, 0.1);
  EXPECT_EQ(t[0].second.maximum, 0.5);
  EXPECT_EQ(t[1].second.samples, 2);
  // Joint b begins with NaN, and the later 2.0 is counted without replacing either end of the
  // range.
  EXPECT_TRUE(std::isnan(t[1].second.minimum) && std::isnan(t[1].second.maximum));
  EXPECT_TRUE(summarize_log(dir.write("e.jsonl", "")).empty());
  // Values are rounded to six decimals on output: 1.25 - 1.23456789 is 0.01543211, written as
  // 0.015432.
  EXPECT_EQ(dump_json(JointTrace{"j", 2, 1.23456789, 1.25}.to_dict(), JsonStyle::Compact),
            R"({"name":"j","samples":2,"min":1.234568,"max":1.25,"span":0.015432})");
  EXPECT_EQ(JointTrace({"j", 2, -0.5, 1.25}).to_dict()["span"], 1.75);
}

}  // namespace
}  // namespace kinemora::fleet
