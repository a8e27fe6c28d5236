/*
 * Derives calibration records from small JSON Lines logs written to a temporary folder. Joints in
 * the conversion log give the totals per source prefix, and entries in the corrections log give
 * the corrected counts; reliability is one minus corrected over total, once a prefix has enough
 * joints. The helpers below build single log lines, so each test can spell out its counts. Lines
 * that do not parse are skipped, whereas parsed records of the wrong shape throw.
 */
#include "kinemora/joints/calibration_logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// One conversion-log line with one joint per source tag given.
std::string conversion_line(const std::vector<Json>& sources) {
  // Starting from an explicit array keeps an empty list as [] in the log; a default Json would be
  // written as null, which the reader rejects.
  Json joints = Json::array();
  for (const auto& s : sources) {
    Json j = {{"parent", "a"}, {"child", "b"}};
    // A discarded value means the joint gets no "source" key at all, while a null Json is written
    // as "source": null. Both count under "default".
    if (!s.is_discarded()) j["source"] = s;
    joints.push_back(j);
  }
  return Json{{"record_id", "r"}, {"inferred_joints", joints}}.dump() + "\n";
}

std::string repeat_line(const std::string& tag, int n) { return conversion_line(std::vector<Json>(n, tag)); }

std::string correction_line(const std::vector<Json>& corrections) {
  return Json{{"record_id", "r"}, {"corrections", corrections}}.dump() + "\n";
}

// Without an inferred source the key is left out, not written as null.
Json correction(Json changes, std::optional<std::string> inferred_source) {
  Json c = {{"parent", "a"}, {"child", "b"}, {"changes", std::move(changes)}};
  if (inferred_source) c["inferred_source"] = *inferred_source;
  return c;
}

// A change of kind counts against the source that inferred the joint.
const Json kKind = {{"kind", {{"from", "revolute"}, {"to", "fixed"}}}};

TEST(CalibrationLogs, ReliabilityIsTheUncorrectedShareAboveTheSampleFloor) {
  TempDir dir;
  // brep 20 joints (one tag with blanks), geometric 10, ml 5, default 8.
  const auto conv = dir.write(
      "conversions.jsonl", repeat_line("brep:coaxial-pair", 19) + conversion_line({"  brep:coaxial-pair"}) +
                               repeat_line("geometric:whole-symmetry", 10) + repeat_line("ml:tier1", 5) +
                               conversion_line(std::vector<Json>(4, Json())) +
                               conversion_line(std::vector<Json>(4, Json::value_t::discarded)));
  // Expected for "brep": 3, from the first three entries. Changes to kind or axis count, once per
  // correction; limits, actuated, parent or an empty set of changes do not. The nested tag counts
  // under "corpus", the text before its first colon.
  std::vector<Json> corr = {
      correction(kKind, "brep:coaxial-pair"),
      correction({{"axis", 1}, {"kind", 2}}, "brep:telescoping"),  // both fields: counted once
      correction({{"axis", 1}}, "brep"),
      correction({{"limits", 1}, {"actuated", 1}, {"parent", 1}}, "brep"),  // not an error of the producer
      correction(Json::object(), "brep"),
      correction(kKind, std::nullopt),  // no inferred source: "default"
      correction(kKind, "corpus:prior(brep:coaxial-pair)"),  // only in corrections
  };
  // Twelve corrections against ten joints would give 1 - 12/10 = -0.2; reliability is held at 0.
  for (int i = 0; i < 12; ++i) corr.push_back(correction(kKind, "geometric:circular-section"));
  Json no_changes = correction(kKind, "ml");
  // A missing "changes" key is passed over without an error, so "ml" gets no corrected count. A
  // null value under that key throws instead.
  no_changes.erase("changes");
  corr.push_back(no_changes);
  const auto cors = dir.write("corrections.jsonl", correction_line(corr));

  const LogCalibration c = compute_log_calibration(conv, cors);
  // brep is 1 - 3/20 = 0.85 and default is 1 - 1/8 = 0.875. ml has 5 joints, below the floor of 8,
  // and corpus has no joints, so neither gets a reliability.
  const std::map<std::string, double> reliability = {{"brep", 0.85}, {"default", 0.875}, {"geometric", 0.0}};
  // The loop below looks up expected keys alone, so this size check is what catches an extra
  // entry.
  ASSERT_EQ(c.calibration.reliability.size(), reliability.size());
  for (const auto& [k, v] : reliability) EXPECT_NEAR(c.calibration.reliability.at(k), v, 1e-12) << k;
  EXPECT_EQ(c.calibration.totals,
            (std::map<std::string, std::int64_t>{{"brep", 20}, {"geometric", 10}, {"ml", 5}, {"default", 8}}));
  EXPECT_EQ(c.calibration.corrected,
            (std::map<std::string, std::int64_t>{{"brep", 3}, {"default", 1}, {"corpus", 1}, {"geometric", 12}}));
  // First-met order is kept beside the record.
  EXPECT_EQ(c.totals.entries().front().first, "brep");
  // The sorted map in the record would end with "ml"; "default" comes last here because its joints
  // come last in the log.
  EXPECT_EQ(c.totals.entries().back().first, "default");
  EXPECT_EQ(compute_calibration(conv, cors), c.calibration);
}

TEST(CalibrationLogs, FloorIsEightJoints) {
  TempDir dir;
  struct Case {
    int joints, corrected;
    std::optional<double> reliability;
  };
  // Seven joints give no reliability even with no corrections, eight are enough: 1 - 2/8 = 0.75.
  // Nine corrections on eight joints stop at 0.
  for (const Case& k : {Case{7, 0, std::nullopt}, Case{8, 0, 1.0}, Case{8, 2, 0.75}, Case{8, 9, 0.0}}) {
    const auto conv = dir.write("c.jsonl", repeat_line("brep:x", k.joints));
    const auto cors =
        dir.write("k.jsonl", correction_line(std::vector<Json>(k.corrected, correction(kKind, "brep:x"))));
    const Calibration c = compute_calibration(conv, cors);
    if (k.reliability) EXPECT_EQ(c.reliability.at("brep"), *k.reliability) << k.joints << "/" << k.corrected;
    else EXPECT_TRUE(c.reliability.empty());
    // The total is kept below the floor too; just the reliability is withheld.
    EXPECT_EQ(c.totals.at("brep"), k.joints);
  }
}

TEST(CalibrationLogs, MissingLogsAndUnparsableLinesCountNothing) {
  TempDir dir;
  const Calibration none = compute_calibration(dir / "no.jsonl", dir / "none.jsonl");
  EXPECT_EQ(none, Calibration{});
  // Blank lines, junk, CR and CR LF line ends, and a half-written last line.
  const std::string good = repeat_line("ml:tier1", 8);
  const auto conv = dir.write("c.jsonl", "\n   \nnot json\r\n" + good.substr(0, good.size() - 1) + "\r" + good +
                                             "{\"inferred_joints\": [{\"source\": \"ml");
  // Two good lines of 8 joints each. The lone CR must end the first one, or both objects would
  // share a line that does not parse and the count would be 0.
  EXPECT_EQ(count_totals(conv).get("ml"), 16);
  // The conversion log writes non-finite numbers as bare NaN / Infinity:
  // such a line still counts.
  const auto nan = dir.write("n.jsonl", "{\"inferred_joints\": [{\"source\": \"ml:x\", \"confidence\": NaN}]}\n");
  EXPECT_EQ(count_totals(nan).get("ml"), 1);
  EXPECT_EQ(count_totals(dir / "").entries().size(), 0u);  // a folder is no log
}

TEST(CalibrationLogs, RecordsOfTheWrongShapeFailNamingTheLine) {
  TempDir dir;
  const std::string ok = repeat_line("brep:x", 1);
  const std::vector<std::pair<std::string, std::string>> conversion_cases = {
      {"[1, 2]\n", "record is not a JSON object"},
      {"{\"inferred_joints\": null}\n", "\"inferred_joints\" is not a list"},
      {"{\"inferred_joints\": [3]}\n", "an entry of \"inferred_joints\" is not an object"},
      {"{\"inferred_joints\": [{\"source\": 7}]}\n", "\"source\" is not a text"},
  };
  for (const auto& [line, what] : conversion_cases) {
    const auto conv = dir.write("c.jsonl", ok + line);
    try {
      count_totals(conv);
      // Reached when nothing was thrown; the try block is used because the message text is checked
      // as well as the type.
      ADD_FAILURE() << line;
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr("line 2: " + what)) << line;
    }
  }
  for (const Json& changes : {Json(), Json(3), Json(true)}) {
    const auto cors = dir.write("k.jsonl", correction_line({correction(changes, "brep")}));
    EXPECT_THROW(count_corrected(cors), std::invalid_argument) << changes.dump();
  }
  // A list or text of changes never comes from the writers; it is not counted.
  const auto odd = dir.write("k.jsonl", correction_line({correction(Json::array({"kind"}), "brep"),
                                                         correction("kind", "brep")}));
  EXPECT_EQ(count_corrected(odd).entries().size(), 0u);
  const auto bad_utf8 = dir.write("u.jsonl", "\xff\xfe\n");
  // Bytes that are not UTF-8 are not skipped like other junk lines. The error is a runtime_error,
  // a separate family from the invalid_argument used for wrong shapes.
  EXPECT_THROW(count_totals(bad_utf8), std::runtime_error);
}

}  // namespace
}  // namespace kinemora::joints
