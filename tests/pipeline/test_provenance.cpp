/*
 * Checks how a joint's source tag is turned into an engine name and how those engines are gathered
 * into the provenance manifest. classify_source maps one tag, and build_manifest counts the
 * engines over all joints and picks the notes. The manifest is then checked as a Json value, as
 * text and as a written file, because key order, rounding and escaping are part of the format.
 */
#include <gtest/gtest.h>

#include <regex>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/provenance.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {

// Only the child name, source and confidence vary between these joints; parent and kind are fixed,
// which is why the manifest row below reads "revolute".
JointPrediction joint(const std::string& child, const std::string& source, double confidence = 1.0) {
  return kinemora::testing::joint("base", child, JointKind::REVOLUTE).source(source).confidence(confidence);
}

TEST(ClassifySource, LongestPrefixExactCaseStrippedElseDefault) {
  // Tags are matched from their start after outer spaces are removed, and case counts, so "Brep:x"
  // falls to the default. "vlm:haiku(brep:x)" belongs to the hosted model although it names a brep
  // source inside, and a bare "ml" without the colon matches no ml engine.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ml:gnn", "ml-gnn"},
      {"ml:pointnet", "ml-pointnet"},
      {"ml:tier1", "ml-tier1"},
      {"ml", "default"},
      {"sim:", "sim-screen"},
      {"  brep:coaxial-pair ", "brep-geometry"},
      {"", "default"},
      {"   ", "default"},
      {"Brep:x", "default"},
      {"vlm:haiku(brep:x)", "vlm-hosted"},
      {"gear:mimic+mimic", "gear-rule"},
      {"default", "default"},
      {"defaulted", "default"},
      {"multipose:revolute", "multipose-solver"},
  };
  for (const auto& [tag, engine] : cases) EXPECT_EQ(classify_source(tag).engine, engine) << tag;
  EXPECT_TRUE(classify_source("ml:gnn").ml);
  EXPECT_TRUE(classify_source("vlm:haiku(default)").ml);  // a hosted model decided
  // A joint with no source at all is accepted and is not counted as machine learned.
  EXPECT_FALSE(classify_source(std::nullopt).ml);
}

TEST(Manifest, RowsCountsNoteAndRounding) {
  // The confidences are chosen for rounding to four places. 0.03125 is exact in binary and lies
  // halfway, so it goes to the even digit, 0.0312, where rounding halves up would give 0.0313. A
  // whole 1.0 must keep its decimal point.
  const auto m = build_manifest(
      "arm", {joint("a", "brep:axis", 0.12345), joint("b", "unlisted", 0.03125), joint("c", "brep:x", 1.0)});
  const Json d = m.to_dict();
  EXPECT_EQ(d["schema"], "kinemora.provenance/1");
  // Counts go by engine, not by tag: the two brep tags add up to 2, and "unlisted" is counted
  // under default while its row keeps the original source.
  EXPECT_EQ(d["engine_counts"].dump(), R"({"brep-geometry":2,"default":1})");
  EXPECT_EQ(d["joints"][0]["kind"], "revolute");
  EXPECT_EQ(d["joints"][1]["source"], "unlisted");
  EXPECT_FALSE(d["used_ml"].get<bool>());
  EXPECT_EQ(d["notes"][0], kNoMlNote);
  const std::string text = manifest_text(m);
  EXPECT_NE(text.find("\"confidence\": 0.1235"), std::string::npos);
  EXPECT_NE(text.find("\"confidence\": 0.0312"), std::string::npos);
  EXPECT_NE(text.find("\"confidence\": 1.0"), std::string::npos);
  EXPECT_TRUE(std::regex_match(m.generated_utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  // The expected keys are not in alphabetical order, so Json has to keep insertion order; a type
  // that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "robot_name", "kinemora_version", "generated_utc", "used_ml",
                                            "engine_counts", "joints", "notes"}));
}

TEST(Manifest, FileIsAsciiWithoutFinalNewlineAndNeedsItsFolder) {
  testing::TempDir dir;
  const auto empty = build_manifest("r\xC3\xA9", {});
  write_manifest(empty, dir / "e.json");
  const std::string e = read_text_file(dir / "e.json");
  EXPECT_NE(e.find("\"joints\": []"), std::string::npos);
  EXPECT_NE(e.find("\"engine_counts\": {}"), std::string::npos);
  EXPECT_NE(e.find("r\\u00e9"), std::string::npos);
  const auto ml = build_manifest("r", {joint("a", "ml:gnn")});
  write_manifest(ml, dir / "m.json");
  const std::string t = read_text_file(dir / "m.json");
  // The names and tag given here are plain ASCII, so this escaped dash comes from text the
  // manifest adds itself.
  EXPECT_NE(t.find("\\u2014"), std::string::npos);
  // The unsigned char parameter matters: where char is signed, a byte of 0x80 or more would be
  // negative and pass the test.
  EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](unsigned char c) { return c < 0x80; }));
  EXPECT_NE(t.back(), '\n');
  // write_manifest does not create the parent folder; the caller has to do so first.
  EXPECT_THROW(write_manifest(ml, dir / "missing" / "m.json"), std::exception);
  // The own-data promise is not made for a joint a hosted model decided.
  EXPECT_EQ(build_manifest("r", {joint("a", "ml:gnn"), joint("b", "vlm:haiku(brep:x)")}).notes,
            std::vector<std::string>{kHostedNote});
}

}  // namespace
}  // namespace kinemora::pipeline
