// The correction summary, and the pull's request and record count.
#include <gtest/gtest.h>


#include "kinemora/corpus/flywheel.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;

Json change(const char* from, const char* to) { return Json{{"from", from}, {"to", to}}; }

// Wraps each change in a correction between the same two links, so one record holds as many
// corrections as changes are given.
Json record_with(const std::vector<Json>& changes) {
  Json corrections = Json::array();
  for (const auto& c : changes) corrections.push_back(Json{{"parent", "a"}, {"child", "b"}, {"changes", c}});
  return Json{{"record_id", "r"}, {"corrections", corrections}};
}

TEST(CorrectionSummary, CountsEditsAndRanksTransitions) {
  std::vector<Json> records;
  // Transitions counted 1, 3, 3, 2 times, first met in that order.
  records.push_back(record_with({Json{{"kind", change("fixed", "prismatic")}}}));
  // This transition and the next both reach 3, and the tie is settled by which was met first. The
  // summary names three transitions, so those counted once drop out of it.
  for (int i = 0; i < 3; ++i) records.push_back(record_with({Json{{"kind", change("revolute", "fixed")}}}));
  for (int i = 0; i < 3; ++i) records.push_back(record_with({Json{{"kind", change("fixed", "revolute")}}}));
  for (int i = 0; i < 2; ++i) records.push_back(record_with({Json{{"kind", change("continuous", "revolute")}}}));
  // Every field at once; a parent-only edit; an empty change; no corrections.
  records.push_back(record_with({Json{{"kind", Json{{"to", "fixed"}}},
                                      {"axis", change("a", "b")},
                                      {"limits", change("a", "b")},
                                      {"actuated", change("a", "b")}},
                                 Json{{"parent", change("x", "y")}}, Json::object()}));
  records.push_back(Json{{"record_id", "empty"}, {"corrections", Json::array()}});
  records.push_back(Json(42));  // not a record: counted, nothing else

  // Records are 1 + 3 + 3 + 2 = 9 plus the three odd ones, 12 in all. Joint edits are the same 9
  // plus the record with every field and the parent-only edit, 11; the empty change adds none.
  const CorrectionSummary s = summarize_corrections(records);
  EXPECT_EQ(s.summary(),
            "12 correction record(s), 11 joint edit(s); top type fixes [revolute->fixed:3, fixed->revolute:3, "
            "continuous->revolute:2]; axis 1, limits 1, intent 1");
  // Unlike the summary, the JSON lists every transition, in alphabetical order. A change without
  // "from" appears as "None".
  EXPECT_EQ(s.to_json().dump(),
            R"({"num_records":12,"num_joints_changed":11,"type_transitions":{"None->fixed":1,)"
            R"("continuous->revolute":2,"fixed->prismatic":1,"fixed->revolute":3,"revolute->fixed":3},)"
            R"("num_axis_corrected":1,"num_limits_filled":1,"num_intent_set":1})");
  EXPECT_EQ(summarize_corrections(std::vector<Json>{}).summary(),
            "0 correction record(s), 0 joint edit(s); top type fixes [none]; axis 0, limits 0, intent 0");

  EXPECT_EQ(corrected_value(Json{{"kind", change("revolute", "fixed")}}, "kind"), "fixed");
  // The result is null when the field was not changed, and also when the change has no "to".
  EXPECT_TRUE(corrected_value(Json{{"kind", change("revolute", "fixed")}}, "axis").is_null());
  EXPECT_TRUE(corrected_value(Json{{"kind", Json{{"from", "revolute"}}}}, "kind").is_null());
}

TEST(CorrectionSummary, ReadsTheLogFailSoftAboutLines) {
  testing::TempDir dir;
  const fs::path log = dir / "corrections.jsonl";
  // Blank lines are skipped and the broken one is dropped, without losing what follows. A vertical
  // tab ends a line too, so [1, 2] and the object after it are separate records, and NaN is
  // accepted: three records in all.
  write_text_atomic(log, "{\"a\": 1}\n\n   \n{broken\r\n[1, 2]\x0b{\"b\": NaN}\n");
  const auto records = load_correction_records(log);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], Json::array({1, 2}));
  EXPECT_TRUE(load_correction_records(dir / "absent.jsonl").empty());
  EXPECT_TRUE(load_correction_records(dir.path()).empty());
}

TEST(PullFlywheel, CountsRecordsAcrossEveryLineBreak) {
  EXPECT_EQ(count_lines(""), 0u);
  // The eight letters a to h each stand on a line of their own; \r\n is one break, and the lines
  // holding only a space or a tab do not count. The literal is split after \x0b, \x0c and \x1c
  // because the letter that follows would be read as another hex digit.
  EXPECT_EQ(count_lines("a\r\nb\rc\x0b" "d\x0c" "e\x1c" "f\xc2\x85g\xe2\x80\xa8h\n \n\t"), 8u);
  // A slash at the end of the host is dropped so that it does not double, and a large number is
  // written as 1e+16.
  EXPECT_EQ(export_url("https://h.example/", 1e16), "https://h.example" + std::string(kExportPath) + "1e+16");
  EXPECT_EQ(export_url("http://localhost:8000", 12.5), "http://localhost:8000" + std::string(kExportPath) + "12.5");
}

}  // namespace
}  // namespace kinemora::corpus
