/*
 * Checks the calibration record through its whole life: rounding and writing as JSON, reading
 * back, merging over a prior, and turning reliabilities into gate thresholds and adjusted
 * confidences. A source tag such as "brep:coaxial-pair" is looked up by its full text first and
 * then by the part before the colon; with no entry for either, thresholds and confidences stay as
 * given. Disk tests work inside a temporary folder, and expected numbers are written out rather
 * than recomputed, so a changed formula shows up here.
 */
#include "kinemora/joints/calibration.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(Calibration, JsonFormSortsKeysRoundsReliabilitiesAndKeepsWholeValuesReal) {
  Calibration c;
  // Keys are given out of order on purpose: the expected text has them sorted, while the top-level
  // fields keep a fixed order that is not alphabetical.
  c.reliability = {{"ml", 0.123456}, {"brep", 0.875}, {"geometric", 1.0}, {"x", 2.0 / 3.0}};
  c.totals = {{"ml", 3}};
  const string text = dump_json(c.to_dict());
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"kinemora.calibration/1\",\n"
            "  \"min_samples\": 8,\n"
            "  \"reliability\": {\n"
            "    \"brep\": 0.875,\n"
            "    \"geometric\": 1.0,\n"
            "    \"ml\": 0.1235,\n"
            "    \"x\": 0.6667\n"
            "  },\n"
            "  \"totals\": {\n"
            "    \"ml\": 3\n"
            "  },\n"
            "  \"corrected\": {}\n"
            "}");
  EXPECT_EQ(c.reliability.at("ml"), 0.123456);  // the record keeps the unrounded value
}

TEST(Calibration, RoundingBreaksExactTiesToEven) {
  // 0.03125 is exact in binary and sits halfway between 312 and 313 units of 0.0001, so the even
  // 312 wins. -0.00005 has no exact double; the stored value lies slightly beyond half a unit, so
  // it rounds away from zero to -0.0001 instead of to 0.
  EXPECT_EQ(round_half_even(0.03125, 4), 0.0312);  // exact binary tie
  EXPECT_EQ(round_half_even(0.03135, 4), 0.0314);  // not a tie in binary
  EXPECT_EQ(round_half_even(0.87654, 4), 0.8765);
  EXPECT_EQ(round_half_even(-0.00005, 4), -0.0001);
}

TEST(Calibration, NumbersWrittenAsText) {
  // Surrounding blanks and one leading sign are accepted, and an overflowing exponent gives
  // infinity rather than failure. Hex, a double sign, empty text and trailing letters give no
  // value.
  const std::pair<const char*, optional<double>> cases[] = {
      {" 0.5 ", 0.5}, {"+1.5", 1.5},  {"-2", -2.0},        {"1e-3", 0.001},
      {"1e999", HUGE_VAL}, {"0x10", nullopt}, {"+-1", nullopt}, {"", nullopt},
      {"1.5abc", nullopt}, {"one", nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_decimal(text), expected);
  }
}

TEST(Calibration, SaveThenLoadKeepsTheRecordUpToRounding) {
  // Lookup from inside kinemora finds the project's own testing namespace before GoogleTest's
  // ::testing, which has a function of the same name.
  testing::TempDir dir;
  Calibration c;
  c.reliability = {{"brep", 0.123456}, {"ml", 1.0}};
  c.totals = {{"brep", 40}};
  c.corrected = {{"brep", 12}};
  // Neither "deep" nor "er" exists yet, so saving has to create the parent folders.
  const auto path = dir / "deep/er/calibration.json";
  EXPECT_EQ(save_calibration(c, path), path);
  const auto text = read_text_file(path);
  EXPECT_NE(text.back(), '\n');
  const auto loaded = load_calibration(path);
  ASSERT_TRUE(loaded);
  Calibration expected = c;
  // Writing rounds to four places, so 0.123456 comes back as 0.1235; 1.0 and the integer counts
  // survive unchanged.
  expected.reliability["brep"] = 0.1235;
  EXPECT_EQ(*loaded, expected);

  save_calibration(Calibration{}, path);  // replaces the file
  const auto empty_text = read_text_file(path);
  EXPECT_EQ(std::count(empty_text.begin(), empty_text.end(), '\n'), 6);  // seven lines
  EXPECT_EQ(load_calibration(path), Calibration{});
}

TEST(Calibration, LoadIsFailSoftAndLenientAboutShapes) {
  testing::TempDir dir;
  struct Case {
    const char* content;
    optional<Calibration> expected;
  };
  Calibration numbers;
  // What the fourth case must load as: the text " 0.5 " becomes 0.5, true becomes 1, the count 3.7
  // is cut to 3 and the text " 12 " becomes 12. The unfamiliar schema and the min_samples of 100
  // neither fail the load nor alter the compared record.
  numbers.reliability = {{"brep", 0.5}, {"ml", 1.0}};
  numbers.totals = {{"brep", 3}, {"ml", 12}};
  numbers.corrected = {{"brep", 1}};
  // Null, false, 0, empty text and an empty list each stand for an absent section. A non-empty
  // section of the wrong shape fails the whole load, and so does a count written as the text
  // "1.5", although the number 3.7 is accepted.
  const Case cases[] = {
      {"{}", Calibration{}},
      {R"({"reliability": null, "corrected": []})", Calibration{}},
      {R"({"reliability": false, "totals": 0, "corrected": ""})", Calibration{}},
      {R"({"schema": "other/9", "min_samples": 100,
           "reliability": {"brep": " 0.5 ", "ml": true},
           "totals": {"brep": 3.7, "ml": " 12 "}, "corrected": {"brep": true}})",
       numbers},
      {R"({"reliability": [0.5]})", nullopt},
      {R"({"reliability": "abc"})", nullopt},
      {R"({"totals": {"brep": null}})", nullopt},
      {R"({"totals": {"brep": "1.5"}})", nullopt},
      {R"({"reliability": {"brep": "0x10"}})", nullopt},
      {R"([1, 2])", nullopt},
      {R"({"reliability": {"brep": 0.5)", nullopt},  // cut off mid-file
      {"not json", nullopt},
      {"{\"reliability\": {\"\xff\": 0.5}}", nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto path = dir.write("c.json", c.content);
    EXPECT_EQ(load_calibration(path), c.expected);
  }
  EXPECT_EQ(load_calibration(dir / "missing.json"), nullopt);
  EXPECT_EQ(load_calibration(dir.path()), nullopt);  // a folder
  // Conversion from JSON throws where loading from a path gives nullopt. An empty list counts as
  // absent for a whole section, but not for a single count within it.
  EXPECT_THROW(Calibration::from_dict(Json::parse(R"({"totals": {"a": []}})")),
               std::invalid_argument);
}

TEST(Calibration, ThresholdsAndAdjustmentsFromThePrior) {
  const Calibration prior = prior_calibration();
  struct Case {
    optional<string> source;
    double base;
    double threshold;
    double confidence;
    double adjusted;
  };
  // The numbers follow threshold = base + 0.4 * (1 - reliability), capped at 0.99, and adjusted =
  // confidence * (0.5 + 0.5 * reliability). For reliability 0.7: 0.85 + 0.4 * 0.3 = 0.97, and 0.9
  // * 0.85 = 0.765. Without an entry the base is returned even above the cap, as the last row
  // shows with 0.995.
  const Case cases[] = {
      {"brep:coaxial-pair", 0.85, 0.97, 0.9, 0.765},
      {"brep:coaxial-pair", 0.85, 0.97, 1.0, 0.85},
      {"geometric:whole-symmetry", 0.85, 0.99, 1.0, 0.725},  // formula gives 1.07
      {"geometric:circular-section", 0.85, 0.99, 1.0, 0.725},
      {"ml:tier1", 0.85, 0.99, 1.0, 0.8},                     // formula gives 1.01
      {"geometric:fixed-default", 0.85, 0.85, 0.6, 0.6},     // no entry, no prefix entry
      {"brep:coaxial-pair", 0.5, 0.62, 1.0, 0.85},
      {"geometric:whole-symmetry", 0.5, 0.72, 1.0, 0.725},
      {"ml:tier1", 0.5, 0.66, 1.0, 0.8},
      {"  ml:tier1\t", 0.5, 0.66, 1.0, 0.8},  // trimmed before lookup
      {"ml:tier1", 0.995, 0.99, 1.0, 0.8},    // a base above the ceiling is cut down
      {nullopt, 0.995, 0.995, 1.0, 1.0},      // "default" has no entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("<absent>") + " @ " + std::to_string(c.base));
    EXPECT_NEAR(prior.gate_threshold_for(c.source, c.base), c.threshold, 1e-12);
    EXPECT_NEAR(prior.adjust(c.source, c.confidence), c.adjusted, 1e-12);
  }
  // Without a source, the middle reliability of the record is used, here 0.6: 0.85 + 0.16 = 1.01
  // is capped at 0.99, and 0.5 + 0.16 = 0.66. An empty record returns the base.
  EXPECT_NEAR(prior.suggested_gate_threshold(0.85), 0.99, 1e-12);
  EXPECT_NEAR(prior.suggested_gate_threshold(0.5), 0.66, 1e-12);
  EXPECT_EQ(Calibration{}.suggested_gate_threshold(0.85), 0.85);
  EXPECT_EQ(Calibration{}.gate_threshold_for("ml:tier1", 0.85), 0.85);
}

TEST(Calibration, SourceKeysAndPrefixes) {
  EXPECT_EQ(source_prefix("brep:coaxial-pair"), "brep");
  EXPECT_EQ(source_prefix("a:b:c"), "a");
  EXPECT_EQ(source_prefix(" brep "), "brep");
  EXPECT_EQ(source_prefix(""), "default");
  EXPECT_EQ(source_prefix(nullopt), "default");
  // Emptiness is tested before trimming, so blanks give the empty key, not "default".
  EXPECT_EQ(source_prefix("   "), "");
  EXPECT_EQ(source_prefix(":x"), "");

  Calibration c;
  c.reliability = {{"default", 0.25}, {"", 0.75}, {"solo", 0.5}};
  EXPECT_EQ(c.rel_for(nullopt), 0.25);
  EXPECT_EQ(c.rel_for(""), 0.25);
  EXPECT_EQ(c.rel_for("  "), 0.75);      // whitespace only: the empty key
  EXPECT_EQ(c.rel_for("solo:rule"), 0.5);
  EXPECT_EQ(c.rel_for("sol"), nullopt);  // without a colon only the full key matches
}

TEST(Calibration, MergeOverlaysLearnedValuesAndFullTagsOutrankPrefixes) {
  Calibration learned;
  learned.reliability = {{"brep", 0.9}, {"geometric", 0.2}};
  learned.totals = {{"brep", 10}};
  Calibration base = prior_calibration();
  base.totals = {{"brep", 99}, {"ml", 5}};
  const Calibration before = base;
  const Calibration merged = merge_calibration(base, learned);
  EXPECT_EQ(base, before);

  // The prior's full tag (0.7) beats the learned "brep" prefix (0.9); the next tag has no full
  // entry and falls back to 0.9.
  EXPECT_EQ(merged.rel_for("brep:coaxial-pair"), 0.7);
  EXPECT_EQ(merged.rel_for("brep:telescoping"), 0.9);
  EXPECT_EQ(merged.rel_for("geometric:whole-symmetry"), 0.45);
  EXPECT_EQ(merged.rel_for("geometric:fixed-default"), 0.2);
  // Learned counts replace those of the base key by key, 10 rather than 99 or 109, and keys found
  // just in the base stay.
  EXPECT_EQ(merged.totals, (std::map<string, std::int64_t>{{"brep", 10}, {"ml", 5}}));
  // Sorted: 0.2, 0.45, 0.45, 0.6, 0.7, 0.9; index 3 is 0.6.
  EXPECT_NEAR(merged.suggested_gate_threshold(0.5), 0.66, 1e-12);

  Calibration copy = merge_calibration(base, nullopt);
  EXPECT_EQ(copy, base);
  // The merge result must share no storage with its base or with the prior, so editing it leaves
  // both alone.
  copy.reliability["new"] = 0.1;
  EXPECT_EQ(base, before);
  EXPECT_FALSE(prior_calibration().reliability.contains("new"));
}

TEST(Calibration, ApplyChangesOnlyConfidencesBeyondTheTolerance) {
  Calibration c;
  c.reliability = {{"brep", 0.0}, {"near", 0.999999999}};
  std::vector<JointPrediction> joints(3);
  joints[0].source = "brep:coaxial-pair";
  joints[0].confidence = 0.8;
  joints[1].source = "near";
  joints[2].source = "other";
  const auto untouched = joints;
  EXPECT_EQ(apply_calibration(joints, c), 1);
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.4);  // reliability 0 halves
  // Joints are edited in place; putting back the one changed confidence lets a whole-vector
  // comparison show that no other field or joint moved.
  joints[0].confidence = 0.8;
  EXPECT_EQ(joints, untouched);  // nothing else changed; 5e-10 is below the tolerance
  std::vector<JointPrediction> none;
  EXPECT_EQ(apply_calibration(none, c), 0);
  EXPECT_EQ(apply_calibration(joints, Calibration{}), 0);
}

}  // namespace
}  // namespace kinemora::joints
