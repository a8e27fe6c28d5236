// The calibration program on hand-made logs, and the review round trip that
// feeds it: convert, a bulk edit, apply, then calibrate from the real logs.
#include <gtest/gtest.h>

#include <filesystem>

#include <mujoco/mujoco.h>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/review/bulk_edits.hpp"
#include "kinemora/review/schema.hpp"
#include "support/run_command.hpp"
#include "support/samples.hpp"
#include "support/temp_dir.hpp"
#include "support/mujoco_compiler.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using testing::run_calibrate;
using testing::run_main;

// One conversion record with the given number of joints, all from one source. The counts go by the
// part of the source before the colon: "ml:tier1" is counted under ml.
std::string conversion_line(const std::string& source, int joints) {
  Json list = Json::array();
  for (int i = 0; i < joints; ++i) list.push_back({{"source", source}});
  return Json{{"inferred_joints", list}}.dump() + "\n";
}

// One review record in which each correction changes the joint's kind; the value 1 is a filler.
std::string correction_line(const std::string& source, int corrections) {
  Json list = Json::array();
  for (int i = 0; i < corrections; ++i) list.push_back({{"changes", {{"kind", 1}}}, {"inferred_source", source}});
  return Json{{"corrections", list}}.dump() + "\n";
}

class Calibrate : public testing::CliFolderTest {};

TEST_F(Calibrate, BelowTheFloorNothingIsWritten) {
  // Both counts stay below the floor. 7 is the highest that does, since the next test calibrates
  // sources with 8 joints.
  dir_.write("dataset/conversions.jsonl", conversion_line("ml:tier1", 5) + conversion_line("brep:x", 7));
  // Not even JSON, so any attempt to rewrite or update the file would show.
  dir_.write("dataset/calibration.json", "previous");
  const auto r = run_calibrate({});  // the default places
  EXPECT_EQ(r.code, 0);
  // The totals are printed in the style of a Python dict and in the order in which the sources
  // first appear, ml before brep.
  EXPECT_EQ(r.out,
            "No source reached the minimum sample floor; no calibration written.\n"
            "  observed totals: {'ml': 5, 'brep': 7}\n");
  EXPECT_EQ(read_text_file("dataset/calibration.json"), "previous");

  // Missing logs count as empty ones: the exit code is 0, and the folder is not created again.
  fs::remove_all("dataset");
  const auto empty = run_calibrate({});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out,
            "No source reached the minimum sample floor; no calibration written.\n"
            "  observed totals: {}\n");
  EXPECT_FALSE(fs::exists("dataset"));
}

TEST_F(Calibrate, SavesAndPrintsOnePaddedLinePerSourceInNameOrder) {
  // Counts at and around the floor: 8, 10 and 8 are calibrated and 3 is not. The file order
  // differs from the name order expected in the output, and the long name is wider than its
  // column, which must move the rest along and not cut the name.
  dir_.write("c.jsonl", conversion_line("ml:tier1", 8) + conversion_line("geometric:x", 10) +
                            conversion_line("a_very_long_prefix:x", 8) + conversion_line("brep:x", 3));
  // ml gives 1 - 1/8 = 0.875. For geometric there are 12 corrections against 10 joints, and 1 -
  // 12/10 = -0.2 is held at 0.
  dir_.write("k.jsonl", correction_line("geometric:x", 12) + correction_line("ml:tier1", 1));
  // An option may take its value as the next argument or after an equals sign; both forms are used
  // here. The folder new/dir does not exist yet.
  const auto r =
      run_main({"calibrate", "--conversions", "c.jsonl", "--corrections=k.jsonl", "--out", "new/dir/cal.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Calibrated 3 source(s) -> new/dir/cal.json\n"
            "  a_very_long_prefix reliability=1.000  (0/8 corrected)\n"
            "  geometric      reliability=0.000  (12/10 corrected)\n"
            "  ml             reliability=0.875  (1/8 corrected)\n");
  const Json saved = read_json_file("new/dir/cal.json");
  // A source below the floor keeps its count in the totals but gets no reliability, so a reader
  // can tell it from one that was measured.
  EXPECT_EQ(saved["totals"]["brep"], 3);
  EXPECT_FALSE(saved["reliability"].contains("brep"));
}

TEST_F(Calibrate, UsageErrorsExitTwoBeforeAnythingIsRead) {
  dir_.write("dataset/conversions.jsonl", "[1]\n");  // would fail if it were read
  // An unknown option, an option without its value and a stray positional argument.
  for (const auto& argv : std::vector<std::vector<std::string>>{{"--bogus"}, {"--out"}, {"extra"}}) {
    const auto r = run_calibrate(argv);
    EXPECT_EQ(r.code, 2) << argv[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: kinemora-calibrate ", 0), 0u) << r.err;
  }
  const auto help = run_calibrate({"--help"});
  // Asking for help is no error: the text goes to standard output and the exit code is 0.
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Compute per-source confidence calibration from the flywheel logs.\n"), std::string::npos);
  // A log that cannot be counted ends the run with one error line.
  const auto bad = run_calibrate({});
  EXPECT_EQ(bad.code, 1);
  // The line "[1]" is valid JSON but no record, so the message has to name the file and the line.
  EXPECT_EQ(bad.err.rfind("error: calibrate failed: dataset/conversions.jsonl line 1: ", 0), 0u) << bad.err;
  EXPECT_FALSE(fs::exists("dataset/calibration.json"));
}

TEST_F(Calibrate, WheelEditAppliedThenCalibratedFromTheRealLogs) {
  // The name drive_wheel is given to the spindle so that the bulk edit further down has a wheel to
  // find.
  dir_.write("wm.obj", kinemora::testing::sample_obj_with_spindle_named("drive_wheel"));
  // The person makes the wheel continuous here, not the name priors.
  kinemora::testing::ScopedEnv no_priors("KINEMORA_NO_PRIORS", "1");
  // Two conversions: ten logged joints, all from the geometric producer.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_main({"convert", "wm.obj", "-o", "out", "--no-zip"}).code, 0);

  review::ReviewDocument doc = review::ReviewDocument::load("out/wm.review.json");
  // The return value is the number of joints changed. It has to be exactly 1, because the
  // reliability at the end rests on one correction.
  ASSERT_EQ(review::set_wheels_continuous(doc), 1);
  doc.save("out/wm.review.json");
  // Works from the saved review file, writes the URDF anew and logs the difference, so doc.save()
  // has to come first.
  const auto applied = run_main({"apply", "out/wm.review.json"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  // The limits change along with the kind, since a continuous joint has no range.
  EXPECT_NE(applied.out.find("    - base_plate -> drive_wheel: kind, limits\n"), std::string::npos) << applied.out;

  // urdfdom accepts the URDF ...
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", "out/wm.urdf"}).exit_code, 0);
  // ... and MuJoCo reads the wheel as an unlimited hinge.
  const std::string urdf = kinemora::testing::with_full_mujoco_compiler(read_text_file("out/wm.urdf"));
  // The altered text goes into a copy, which leaves out/wm.urdf as apply wrote it. The copy lies
  // in the same folder, so paths relative to the file stay the same.
  write_text_atomic("out/mujoco_copy.urdf", urdf);
  char error[1000] = "";
  mjModel* m = mj_loadXML("out/mujoco_copy.urdf", nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  const int wheel = mj_name2id(m, mjOBJ_JOINT, "j_drive_wheel");
  // mj_name2id returns -1 for an unknown name, which must not be used as an index below.
  ASSERT_GE(wheel, 0);
  EXPECT_EQ(m->jnt_type[wheel], mjJNT_HINGE);
  EXPECT_FALSE(m->jnt_limited[wheel]);
  // One forward pass shows that the model can be computed and not just parsed.
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  mj_deleteData(d);
  mj_deleteModel(m);

  // The one kind correction of a geometric joint against ten logged ones.
  const auto r = run_main({"calibrate", "--conversions", "out/dataset/conversions.jsonl", "--corrections",
                           "out/dataset/corrections.jsonl", "--out", "cal/calibration.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two conversions of five joints make ten; one of them was corrected, and 1 - 1/10 = 0.900.
  EXPECT_EQ(r.out,
            "Calibrated 1 source(s) -> cal/calibration.json\n"
            "  geometric      reliability=0.900  (1/10 corrected)\n");
  // Python's json reads the file and writes the same bytes back.
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
       "assert d['reliability'] == {'geometric': 0.9}, d\n"
       "assert d['totals'] == {'geometric': 10} and d['corrected'] == {'geometric': 1}, d\n"
       "sys.stdout.write(json.dumps(d, indent=2))\n",
       "cal/calibration.json"});
  EXPECT_EQ(py.exit_code, 0);
  // Equal bytes mean the same key order, indentation and number format as json.dumps with
  // indent=2, and no newline at the end.
  EXPECT_EQ(py.out, read_text_file("cal/calibration.json"));
}

}  // namespace
}  // namespace kinemora::cli
