// The twin check of an arm URDF against recorded logs: every finding kind in
// its order, the suggested calibration, the report's JSON read by python3.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kinemora/fleet/twin_check.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/rodudevere/versions.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::fleet {
namespace {
namespace fs = std::filesystem;

// Movable: j_elbow [0, 2], j_shoulder [-1, 1], j_slide [0, 0.5], j_wrist
// (continuous, no limits); not movable: j_mount (fixed), j_base (floating).
const char* kArm = R"(<robot name="arm">
  <link name="world"/><link name="base"/><link name="shoulder"/><link name="elbow"/>
  <link name="wrist"/><link name="camera"/><link name="slide"/>
  <joint name="j_base" type="floating"><parent link="world"/><child link="base"/></joint>
  <joint name="j_shoulder" type="revolute"><parent link="base"/><child link="shoulder"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="j_elbow" type="revolute"><parent link="shoulder"/><child link="elbow"/>
    <limit lower="0" upper="2" effort="1" velocity="1"/></joint>
  <joint name="j_wrist" type="continuous"><parent link="elbow"/><child link="wrist"/></joint>
  <joint name="j_mount" type="fixed"><parent link="wrist"/><child link="camera"/></joint>
  <joint name="j_slide" type="prismatic"><parent link="base"/><child link="slide"/>
    <limit lower="0" upper="0.5" effort="1" velocity="1"/></joint>
</robot>
)";

// A JSON Lines log: one record per row of positions for `names`.
std::string log_of(const std::vector<std::string>& names, const std::vector<std::vector<double>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    Json rec = Json::object();
    // Values pair with `names` by index, so a row needs one value per name, in the same order.
    rec["name"] = names;
    rec["position"] = row;
    out += dump_json(rec, JsonStyle::Compact) + "\n";
  }
  return out;
}

// Flattens a finding to severity, code and joint, so that one vector comparison checks the kinds,
// the joints and their order together; the message texts are compared apart.
std::vector<std::string> codes(const TwinCheckReport& r) {
  std::vector<std::string> out;
  for (const TwinFinding& f : r.findings) out.push_back(f.severity + ":" + f.code + ":" + f.joint);
  return out;
}

// The expected order goes by joint name for the joints in the log, not by log column, and puts the
// joint that never appears last. One joint can give two findings: j_shoulder stands still, and the
// place where it stands lies outside its limits.
TEST(TwinCheck, FindingsComeInTheirOrderWithTheirMessages) {
  kinemora::testing::TempDir dir;
  dir.write("units/arm.urdf", kArm);
  // shoulder static at 1.5 (outside), elbow narrow, mount moved, base moved,
  // wrist turning, "shoulder" unknown; j_slide never named.
  dir.write("logs/run3.jsonl", log_of({"j_shoulder", "j_elbow", "j_mount", "j_base", "j_wrist", "shoulder"},
                                      {{1.5, 0.5, 0.0, 0.0, 0.0, 0.1}, {1.5, 0.6, 0.5, 0.25, 3.0, 0.2}}));
  // The relative paths below resolve against the working directory, which the whole process
  // shares, so it is put back before the expectations run.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const TwinCheckReport r = check_twin("./units//arm.urdf", "logs/run3.jsonl");
  fs::current_path(cwd);
  // The path is reported tidied but still relative: the leading "./" and the doubled slash are
  // gone, and the temporary folder does not show up in the report.
  EXPECT_EQ(r.urdf, "units/arm.urdf");
  // j_elbow went from 0.5 to 0.6, which is 0.1 of a declared travel of 2, hence the 5% in its
  // message. j_wrist turned by 3.0 without a finding, since a continuous joint has no limits to
  // compare with.
  EXPECT_EQ(codes(r), (std::vector<std::string>{
                          "error:moving_fixed_joint:j_base", "info:narrow_travel:j_elbow",
                          "error:moving_fixed_joint:j_mount", "info:static_joint:j_shoulder",
                          "error:limit_violation:j_shoulder", "error:unknown_joint:shoulder",
                          "warning:never_observed:j_slide"}));
  std::vector<std::string> messages;
  for (const TwinFinding& f : r.findings) messages.push_back(f.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "'j_base' is floating in the description but moved 0.2500 in the log",
                          "'j_elbow' used 5% of its declared travel \u2014 limits may still be a placeholder",
                          "'j_mount' is fixed in the description but moved 0.5000 in the log",
                          "'j_shoulder' never moved in this log (not proof it is fixed)",
                          "'j_shoulder' reached [1.5000, 1.5000] outside the twin's limits [-1.0000, 1.0000] "
                          "\u2014 the twin's limits are wrong",
                          "log drives 'shoulder' but the description has no such joint",
                          "movable joint 'j_slide' never appears in the log"}));
  EXPECT_FALSE(r.ok());
  // Two joints that should not move, one limit violation and one unknown name. The static and
  // narrow findings are infos and do not count here.
  EXPECT_EQ(r.errors().size(), 4u);
  // The six are the names in the log, so the unknown "shoulder" counts as observed and j_slide
  // does not.
  EXPECT_EQ(r.summary(), "6 joint(s) observed; 4 error, 1 warning, 2 info");
  ASSERT_TRUE(r.suggested);
  // No unit id was passed. The robot name and the stem of the URDF file are both "arm" here, so
  // this line does not tell which of them is the default.
  EXPECT_EQ(r.suggested->unit_id, "arm");
  EXPECT_EQ(r.suggested->notes, "suggested from run3.jsonl");
  // The shoulder stood at 1.5 with an upper limit of 1, so the overshoot of 0.5 becomes the
  // offset. The other errors, a moving fixed joint and an unknown name, have no entry in the
  // calibration.
  EXPECT_EQ(dump_json(r.suggested->to_dict()["joints"], JsonStyle::Compact), R"({"j_shoulder":{"zero_offset":0.5}})");
}

TEST(TwinCheck, LimitsAndTheirSuggestions) {
  struct Case {
    std::vector<double> shoulder;  // positions of j_shoulder, limits [-1, 1]
    const char* findings;
    const char* suggestion;  // the j_shoulder entry, or "" for none
  };
  // Past one end only, the overshoot is suggested as a zero offset with its sign: -1.1 against -1
  // gives -0.1. Past both ends no shift can help, since a travel of 2.5 does not fit into a range
  // of 2, so the observed ends are suggested as new limits.
  const Case cases[] = {
      {{-1.1, 0.5}, "error:limit_violation", R"({"zero_offset":-0.1})"},
      {{-0.5, 1.1}, "error:limit_violation", R"({"zero_offset":0.1})"},
      {{-1.2, 1.3}, "error:limit_violation", R"({"limits":[-1.2,1.3]})"},
      {{-1.001, 1.001}, "", ""},                                // within the tolerance
      {{-0.2, 0.2}, "", ""},                                    // exactly a fifth: not narrow
      {{0.1, 0.1001}, "info:static_joint", ""},                 // a span of exactly MOTION_EPS
      {{0.1}, "info:static_joint", ""},
  };
  kinemora::testing::TempDir dir;
  const fs::path urdf = dir.write("arm.urdf", kArm);
  for (const Case& c : cases) {
    std::vector<std::vector<double>> rows;
    // Only j_shoulder varies; the other four hold one value through the whole log. j_mount rests
    // at 0.1 and still gives no error, because a fixed joint is judged by its span and not by its
    // distance from zero.
    for (double x : c.shoulder) rows.push_back({x, 1.0, 0.0, 0.0, 0.1});
    const fs::path log = dir.write("offset.jsonl", log_of({"j_shoulder", "j_elbow", "j_wrist", "j_slide", "j_mount"}, rows));
    // The explicit id replaces the default seen in the test above, and it must come back unchanged
    // as the unit of the suggestion.
    const TwinCheckReport r = check_twin(urdf, log, std::nullopt, "SN-7");
    // Codes of j_shoulder are joined with a space, so a second finding on that joint would break
    // the comparison with the single code a case expects.
    std::string found;
    for (const TwinFinding& f : r.findings)
      if (f.joint == "j_shoulder") found += (found.empty() ? "" : " ") + f.severity + ":" + f.code;
    EXPECT_EQ(found, c.findings) << c.shoulder[0];
    // Looks at the first character, so a case without a suggestion must use "" and not a null
    // pointer.
    if (*c.suggestion) {
      ASSERT_TRUE(r.suggested);
      EXPECT_EQ(r.suggested->unit_id, "SN-7");
      EXPECT_EQ(dump_json(r.suggested->to_dict()["joints"]["j_shoulder"], JsonStyle::Compact), c.suggestion);
      EXPECT_FALSE(r.ok());
    } else {
      EXPECT_FALSE(r.suggested) << c.shoulder[0];
      EXPECT_TRUE(r.ok());  // the static elbow, wrist and slide give infos only
    }
  }
}

TEST(TwinCheck, WarningsOnlyReportIsOkAndItsJsonReadsInPython) {
  kinemora::testing::TempDir dir;
  const fs::path urdf = dir.write("arm.urdf", kArm);
  // A log without one joint position compares nothing: refused, not passed.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"empty.jsonl", "\n"}, {"header_only.csv", "j_elbow,j_shoulder\n"}, {"arm_given_as_log.urdf", kArm}}) {
    const fs::path empty = dir.write(name, text);
    // Caught by hand because the text matters as well as the type. Reaching ADD_FAILURE means that
    // the log was accepted; an exception of another type leaves the loop and fails the test.
    try {
      check_twin(urdf, empty);
      ADD_FAILURE() << name << " passed";
    } catch (const InvalidJointLogError& e) {
      // rfind with position 0 is a prefix test: the message must begin with this sentence and the
      // path, and may go on after them.
      EXPECT_EQ(std::string(e.what()).rfind("joint-state log holds no joint positions: " + empty.string(), 0), 0u)
          << e.what();
    }
  }
  // The elbow covers 1.0 of its 2, half of the range, so it is neither static nor narrow. The
  // three warnings are the movable joints missing from the log: j_shoulder, j_wrist and j_slide.
  // The fixed and the floating joint are not expected in a log and give none.
  const fs::path one = dir.write("one.jsonl", log_of({"j_elbow"}, {{0.5}, {1.5}}));
  const TwinCheckReport warned = check_twin(urdf, one);
  EXPECT_TRUE(warned.ok());
  EXPECT_EQ(warned.summary(), "1 joint(s) observed; 0 error, 3 warning, 0 info");
  EXPECT_TRUE(warned.to_dict()["suggested_calibration"].is_null());

  // The shoulder runs from -1.1 to 0.9, as wide as its declared range of 2 but shifted down by
  // 0.1, so an offset still explains it.
  const fs::path log = dir.write("offset.jsonl", log_of({"j_elbow", "j_shoulder"}, {{0.1, -1.1}, {1.9, 0.9}}));
  const TwinCheckReport r = check_twin(urdf, log);
  const fs::path out = dir.path() / "report.json";
  write_text_atomic(out, dump_json(r.to_dict(), JsonStyle::Indent2, true));
  const std::string text = read_text_file(out);
  // The dash in the limit message must reach the file as an ASCII escape, with none of its UTF-8
  // bytes. Python opens the file as ASCII below and would fail on such a byte.
  EXPECT_NE(text.find("\\u2014"), std::string::npos);
  EXPECT_EQ(text.find("\xe2\x80\x94"), std::string::npos);
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys; d=json.load(open(sys.argv[1], encoding='ascii')); "
       "print(d['schema'], d['ok'], [f['code'] for f in d['findings']], "
       "d['suggested_calibration']['joints'], d['traces'][0])",
       out.string()});
  EXPECT_EQ(py.exit_code, 0);
  // Python prints dictionaries in the order of the file, so the key order of a trace is checked
  // too. In doubles 1.9 - 0.1 is 1.7999999999999998, so the 1.8 here depends on the report
  // rounding its numbers.
  EXPECT_EQ(py.out,
            "kinemora.fleet.twin_check/1 False ['limit_violation', 'never_observed', 'never_observed'] "
            "{'j_shoulder': {'zero_offset': -0.1}} {'name': 'j_elbow', 'samples': 2, 'min': 0.1, 'max': 1.9, "
            "'span': 1.8}\n");
  // The missing URDF is held only to some standard exception, the missing log to a type of its
  // own.
  EXPECT_THROW(check_twin(dir / "missing.urdf", log), std::exception);
  EXPECT_THROW(check_twin(urdf, dir / "missing.jsonl"), JointLogNotFoundError);
}

}  // namespace
}  // namespace kinemora::fleet
