// The working commands end to end on a generated three-box assembly:
// convert, apply, tarvellurdf, triage and audit.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedCwd;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
using testing::run_main;
using testing::run_simple;

// No usage event may leave a test process.
class Commands : public ::testing::Test {
 protected:
  ScopedEnv no_events_{"TARVELL_NO_TELEMETRY", "1"};
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  void SetUp() override { dir_.write("robot.obj", testing::three_box_obj()); }
};

std::string joint_block(const std::string& urdf, const std::string& name) {
  const auto a = urdf.find("<joint name=\"" + name + "\"");
  if (a == std::string::npos) return "";
  return urdf.substr(a, urdf.find("</joint>", a) - a);
}

TEST_F(Commands, ConvertPrintsTheReportAndBadInputIsCoded) {
  const auto ok = run_main({"convert", "robot.obj", "-o", "out"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("[OK] Converted 'robot.obj' -> out/robot.urdf\n  links: ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("  confidence: "), std::string::npos);
  EXPECT_NE(ok.out.find("  package: out/robot.zip\n  review:  out/robot.review.json\n"
                        "           edit it (limits/intent), then: tarvell-urdf apply out/robot.review.json\n"),
            std::string::npos)
      << ok.out;
  EXPECT_TRUE(fs::exists("out/robot.urdf") && fs::exists("out/robot.review.json"));

  dir_.write("empty.stl", "");
  const auto bad = run_main({"convert", "empty.stl"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("error [empty_input]: ", 0), 0u) << bad.err;
}

TEST_F(Commands, ApplyRoundTripChangesOnlyTheEditedJoint) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out", "--no-zip"}).code, 0);
  const std::string before = read_text_file("out/robot.urdf");
  Json doc = read_json_file("out/robot.review.json");
  for (auto& row : doc["joints"])
    if (row["child"] == "tip") {
      row["kind"] = "revolute";
      row["axis"] = {0, 0, 1};
      row["limits"] = {-1.5, 1.5};
    }
  write_json_file("out/robot.review.json", doc);

  const auto r = run_main({"apply", "out/robot.review.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[OK] Applied 'out/robot.review.json' -> out/robot.urdf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  corrections applied: 1\n    - arm -> tip: axis, kind, limits\n"), std::string::npos)
      << r.out;
  const std::string after = read_text_file("out/robot.urdf");
  const std::string tip = joint_block(after, "j_tip");
  EXPECT_NE(tip.find("type=\"revolute\""), std::string::npos) << tip;
  EXPECT_NE(tip.find("<axis xyz=\"0 0 1\""), std::string::npos) << tip;
  EXPECT_NE(tip.find("lower=\"-1.5\" upper=\"1.5\""), std::string::npos) << tip;
  EXPECT_EQ(joint_block(after, "j_arm"), joint_block(before, "j_arm"));
  const std::string log = read_text_file("out/dataset/corrections.jsonl");
  EXPECT_NE(log.find("\"num_joints_changed\": 1"), std::string::npos) << log;
  // The review document itself is left as the person wrote it.
  EXPECT_EQ(read_json_file("out/robot.review.json"), doc);
}

TEST_F(Commands, ApplyFailuresAreOneErrorLine) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out"}).code, 0);
  Json doc = read_json_file("out/robot.review.json");
  doc["source_input"] = "";
  write_json_file("out/robot.review.json", doc);
  const auto r = run_main({"apply", "out/robot.review.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: apply failed: robot.review.json has no 'source_input'; cannot re-ingest the CAD. Re-run "
            "'convert' to regenerate a complete review document.\n");
  EXPECT_EQ(run_main({"apply", "missing.review.json"}).code, 1);
}

TEST_F(Commands, OneShotConverterWritesTheNamedUrdfAndKeepsOtherMeshes) {
  fs::create_directories(dir_ / "tmp");
  ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
  dir_.write("dest/meshes/other_robot.stl", "solid keep\nendsolid keep\n");
  dir_.write("dest/notes.txt", "mine");
  const auto r = run_simple({"robot.obj", "dest/My Bot (2)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists("dest/My Bot (2).urdf"));
  EXPECT_NE(read_text_file("dest/My Bot (2).urdf").find("<robot name=\"My_Bot__2_\""), std::string::npos);
  EXPECT_TRUE(fs::exists("dest/meshes/other_robot.stl"));  // not written by this run: kept
  EXPECT_EQ(read_text_file("dest/notes.txt"), "mine");
  EXPECT_FALSE(fs::is_empty("dest/meshes"));
  EXPECT_EQ(r.out.rfind("[OK] robot.obj -> dest/My Bot (2).urdf\n  ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  wrote: dest/My Bot (2).urdf  and  dest/meshes/\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));  // the work folder is gone

  const auto quiet = run_simple({"robot.obj", "flat.xml", "-q"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(fs::exists("flat.urdf"));
}

TEST_F(Commands, OneShotConverterFailuresTouchNothing) {
  const auto missing = run_simple({"nothere.obj", "newdir/x.urdf"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.rfind("error [empty_input]: ", 0), 0u);
  EXPECT_FALSE(fs::exists("newdir"));
  EXPECT_EQ(run_simple({"robot.obj", "."}).code, 2);  // no file name to write
  dir_.write("blocked/meshes", "a file, not a folder");
  EXPECT_THROW(run_simple({"robot.obj", "blocked/r.urdf"}), std::runtime_error);
  EXPECT_EQ(read_text_file("blocked/meshes"), "a file, not a folder");
}

TEST(OneShotNames, OutputTargets) {
  struct Case {
    const char* typed;
    const char* urdf;
    const char* robot;
    const char* folder;
  };
  for (const Case& c : std::vector<Case>{{"out/robot.urdf", "out/robot.urdf", "robot", "out"},
                                         {"out/robot", "out/robot.urdf", "robot", "out"},
                                         {"out/Robot.URDF", "out/Robot.URDF", "Robot", "out"},
                                         {"out/arm.xml", "out/arm.urdf", "arm", "out"},
                                         {"out/arm.rev.urdf", "out/arm.rev.urdf", "arm_rev", "out"},
                                         {"./out//robot.urdf", "out/robot.urdf", "robot", "out"},
                                         {"out/", "out.urdf", "out", ""},
                                         {"/abs/.hidden", "/abs/.hidden.urdf", "_hidden", "/abs"}}) {
    const auto t = output_target(c.typed);
    ASSERT_TRUE(t) << c.typed;
    EXPECT_EQ(t->urdf, c.urdf) << c.typed;
    EXPECT_EQ(t->robot, c.robot) << c.typed;
    EXPECT_EQ(t->folder, c.folder) << c.typed;
  }
  for (const char* none : {"", ".", "./", "..", "/"}) EXPECT_FALSE(output_target(none)) << none;
}

TEST(OneShotNames, SafeNameForOutput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"robot", "robot"}, {"arm.rev", "arm_rev"}, {"my robot (2)", "my_robot__2_"}, {"2dof-arm", "r_2dof-arm"},
      {"-x", "r_-x"},     {"_base", "_base"},     {"bras été", "bras_été"},        {"", "robot"},
      {"!!", "__"}};
  for (const auto& [stem, name] : cases) EXPECT_EQ(safe_name_for_output(stem), name) << stem;
}

TEST_F(Commands, TriageOrdersFilesAndRoundsTheDistribution) {
  dir_.write("in/b.stl", "not an stl");
  dir_.write("in/a.step", "x");
  dir_.write("in/sub/c.txt", "x");
  const auto r = run_main({"triage", "in", "missing.igs"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto a = r.out.find("  a.step "), b = r.out.find("  b.stl "), c = r.out.find("  c.txt ");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  a.step                           -> empty        \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nDistribution:\n  empty           4  (100%)\n"), std::string::npos) << r.out;

  fs::create_directories("hollow");
  const auto none = run_main({"triage", "hollow"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: no input files found\n");
}

TEST_F(Commands, AuditWritesJsonBeforeTheTable) {
  const auto r = run_main({"audit", "--json", "reports/deep/audit.json"});
  EXPECT_TRUE(r.code == 0 || r.code == 1);
  EXPECT_EQ(r.out.rfind("Wrote reports/deep/audit.json\nLicense audit ({", 0), 0u) << r.out;
  const Json doc = read_json_file("reports/deep/audit.json");
  EXPECT_EQ(doc.at("schema"), "kinemora.license-audit/1");
  EXPECT_EQ(r.code == 0, doc.at("clean").get<bool>());
  EXPECT_NE(r.out.find(r.code == 0 ? "\n\n[OK] No unmitigated" : "\n\n[FAIL] "), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli
