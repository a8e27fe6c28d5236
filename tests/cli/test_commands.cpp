// The working commands end to end on a generated three-box assembly:
// convert, apply, tarvellurdf, triage and audit.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "cli_run.hpp"
#include "geometry/shapes.hpp"
#include "ingest/fused_shapes.hpp"
#include "kinemora/cli/convert_command.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedCwd;
using kinemora::testing::ScopedEnv;
using testing::run_main;
using testing::run_simple;

class Commands : public testing::CliFolderTest {
 protected:
  void SetUp() override { dir_.write("robot.obj", testing::three_box_obj()); }
};

// Cuts one joint out of the URDF as text, from its opening tag up to but not including `</joint>`.
// The closing quote is part of the search, so "j_arm" cannot match a longer name that begins the
// same way. A joint that is not there gives an empty string.
std::string joint_block(const std::string& urdf, const std::string& name) {
  const auto a = urdf.find("<joint name=\"" + name + "\"");
  if (a == std::string::npos) return "";
  return urdf.substr(a, urdf.find("</joint>", a) - a);
}

TEST_F(Commands, ConvertPrintsTheReportAndBadInputIsCoded) {
  const auto ok = run_main({"convert", "robot.obj", "-o", "out"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  // rfind with position 0 can match only at index 0, so comparing with 0 means "starts with". The
  // expected text stops after "links: " to leave the count open.
  EXPECT_EQ(ok.out.rfind("[OK] Converted 'robot.obj' -> out/robot.urdf\n  links: ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("  confidence: "), std::string::npos);
  EXPECT_NE(ok.out.find("  package: out/robot.zip\n  review:  out/robot.review.json\n"
                        "           edit it (limits/intent), then: tarvell-urdf apply out/robot.review.json\n"),
            std::string::npos)
      << ok.out;
  EXPECT_TRUE(fs::exists("out/robot.urdf") && fs::exists("out/robot.review.json"));

  // Input that cannot be used ends with code 2, nothing on stdout, and a machine-readable code in
  // brackets at the start of the error.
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
  // Only the row whose child is tip is edited; the row for arm must come through apply untouched,
  // which the comparison of the j_arm blocks checks further down.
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
  // Three edited fields in one row count as a single correction, and the fields are listed
  // alphabetically, not in the order they were set above.
  EXPECT_NE(r.out.find("  corrections applied: 1\n    - arm -> tip: axis, kind, limits\n"), std::string::npos)
      << r.out;
  const std::string after = read_text_file("out/robot.urdf");
  const std::string tip = joint_block(after, "j_tip");
  EXPECT_NE(tip.find("type=\"revolute\""), std::string::npos) << tip;
  EXPECT_NE(tip.find("<axis xyz=\"0 0 1\""), std::string::npos) << tip;
  EXPECT_NE(tip.find("lower=\"-1.5\" upper=\"1.5\""), std::string::npos) << tip;
  // The comparison is on the raw text, so even a change in number formatting or attribute order in
  // the unedited joint fails here.
  EXPECT_EQ(joint_block(after, "j_arm"), joint_block(before, "j_arm"));
  // Apply also records the edit in a log under the output folder, with the same count of one
  // changed joint as the printed report.
  const std::string log = read_text_file("out/dataset/corrections.jsonl");
  EXPECT_NE(log.find("\"num_joints_changed\": 1"), std::string::npos) << log;
  // The review document itself is left as the person wrote it.
  EXPECT_EQ(read_json_file("out/robot.review.json"), doc);
}

// A loop the review document carries is reported as convert reports it, less
// convert's hint to re-run with --sdf (apply takes the conversion's formats).
TEST_F(Commands, ApplyReportsTheLoopsItCarries) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out", "--no-zip"}).code, 0);
  Json doc = read_json_file("out/robot.review.json");
  // The loop is written into the document by hand, since the test needs one whatever convert
  // found. It joins base directly to tip, which already hangs from arm.
  doc["loops"] = Json::array({{{"parent", "base"}, {"child", "tip"}, {"kind", "revolute"},
                               {"axis", {0, 0, 1}}, {"origin_xyz", {0, 0, 0}}}});
  write_json_file("out/robot.review.json", doc);
  const auto r = run_main({"apply", "out/robot.review.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // A loop is not an edited joint, so the count of corrections stays at 0 even though the document
  // was changed.
  EXPECT_NE(r.out.find("  loops:   1 closed-loop joint(s) cut for URDF (base<->tip)\n  corrections applied: 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("re-run with --sdf"), std::string::npos) << r.out;
}

// The three numbers of the first `xyz="..."` after `from` in `text`.
std::vector<double> xyz_after(const std::string& text, std::size_t from) {
  // An anchor the caller failed to find arrives here as npos, finds nothing and gives an empty
  // vector, which the callers' size checks turn into a clear failure.
  const auto a = text.find("xyz=\"", from);
  if (a == std::string::npos) return {};
  // The 5 skips `xyz="` itself. For `xyz="0 0 1"` with a = 0 the numbers start at 5, the closing
  // quote is at 10, and the length is 10 - 0 - 5 = 5, giving "0 0 1".
  std::istringstream in(text.substr(a + 5, text.find('"', a + 5) - a - 5));
  std::vector<double> v(3);
  in >> v[0] >> v[1] >> v[2];
  return v;
}

// A fixed joint's child shares its parent's frame; an origin the person
// moves in review places the child's frame there (as an edited origin_rpy
// turns it), and every part keeps its place in the world.
TEST_F(Commands, ApplyPlacesAFixedJointAtItsEditedOrigin) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out", "--no-zip"}).code, 0);
  // Must be read before the first apply: without -o, apply writes over this same file.
  const std::string converted = read_text_file("out/robot.urdf");
  // Unedited, apply writes what convert wrote (the header's date aside).
  const auto body = [](const std::string& urdf) { return urdf.substr(urdf.find("-->")); };
  ASSERT_EQ(run_main({"apply", "out/robot.review.json"}).code, 0);
  EXPECT_EQ(body(read_text_file("out/robot.urdf")), body(converted));

  Json doc = read_json_file("out/robot.review.json");
  const std::vector<double> placed{0.1, 0.12, 0.35};
  // Shows whether the loop found a fixed joint to tip. Without it, a change in the fixture would
  // leave the document unedited and the checks below would fail with no hint of the cause.
  bool edited = false;
  for (auto& row : doc["joints"])
    if (row["child"] == "tip" && row["kind"] == "fixed") {
      row["origin_xyz"] = placed;
      edited = true;
    }
  ASSERT_TRUE(edited) << "the fixture has no fixed joint to the tip";
  write_json_file("out/robot.review.json", doc);
  const auto r = run_main({"apply", "out/robot.review.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string urdf = read_text_file("out/robot.urdf");
  // xyz_after takes the first xyz after the anchor, so this relies on a joint's origin being
  // written before its axis.
  const std::vector<double> arm_frame = xyz_after(urdf, urdf.find("<joint name=\"j_arm\""));
  const std::vector<double> tip_origin = xyz_after(urdf, urdf.find("<joint name=\"j_tip\""));
  // The inner find reaches the tip link first and the outer one its first visual, so the xyz read
  // is the offset of the tip's own box and not that of an earlier link.
  const std::vector<double> tip_visual = xyz_after(urdf, urdf.find("<visual", urdf.find("<link name=\"tip\"")));
  ASSERT_EQ(arm_frame.size(), 3u);
  ASSERT_EQ(tip_origin.size(), 3u);
  ASSERT_EQ(tip_visual.size(), 3u);
  // The joint origins add up along the chain from base to arm to tip, with no rotation to account
  // for. In z, the two origins must sum to 0.35 and the visual offset must be -0.35, so together
  // they cancel and the box keeps its place in the world.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(arm_frame[k] + tip_origin[k], placed[k], 1e-9) << k;  // the tip's frame is where the person put it
    EXPECT_NEAR(tip_visual[k], -placed[k], 1e-9) << k;                // and its box did not move
  }
  EXPECT_EQ(joint_block(urdf, "j_arm"), joint_block(converted, "j_arm"));
}

TEST_F(Commands, ApplyFromAnotherFolderReconvertsWithTheOriginalOptions) {
  // Both options are given to convert alone. The apply runs below never repeat them, so they can
  // reach apply only through the "options" stored in the review document.
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out", "--no-zip", "--collision", "primitive"}).code, 0);
  EXPECT_FALSE(fs::exists("out/robot.zip"));
  const Json doc = read_json_file("out/robot.review.json");
  // An absolute source path is what lets apply find the CAD file when it is started from another
  // folder.
  EXPECT_TRUE(fs::path(doc.at("source_input").get<std::string>()).is_absolute()) << doc.at("source_input");
  EXPECT_EQ(doc.at("options").at("write_zip"), false);
  EXPECT_EQ(doc.at("options").at("collision_primitive"), true);

  fs::create_directories(dir_ / "elsewhere");
  {
    // The braces limit the change of working folder to this one run. "-o again" therefore lands in
    // elsewhere/again, and the relative paths after the block refer to dir_ once more.
    ScopedCwd away(dir_ / "elsewhere");
    const auto r = run_main({"apply", (dir_ / "out" / "robot.review.json").string(), "-o", "again"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const fs::path again = dir_ / "elsewhere" / "again";
  EXPECT_TRUE(fs::exists(again / "robot.urdf"));
  EXPECT_FALSE(fs::exists(again / "robot.zip"));  // --no-zip held
  const std::string urdf = read_text_file(again / "robot.urdf");
  EXPECT_NE(urdf.find("<collision"), std::string::npos);
  EXPECT_EQ(urdf.find("_collision.stl"), std::string::npos);  // fitted primitives, as converted

  // A document that stores its source relative to its own folder works from anywhere too, and one
  // written with a path relative to the working folder still works from that folder.
  Json beside = doc;
  beside["source_input"] = "../robot.obj";
  write_json_file("out/robot.review.json", beside);
  {
    ScopedCwd away(dir_ / "elsewhere");
    EXPECT_EQ(run_main({"apply", (dir_ / "out" / "robot.review.json").string(), "-o", "beside"}).code, 0);
  }
  Json typed = doc;
  // The document lies in out/ while robot.obj lies one level up, so the bare name is meant to be
  // found through the working folder.
  typed["source_input"] = "robot.obj";
  write_json_file("out/robot.review.json", typed);
  EXPECT_EQ(run_main({"apply", "out/robot.review.json", "-o", "typed"}).code, 0);
}

TEST_F(Commands, ApplyFailuresAreOneErrorLine) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out"}).code, 0);
  Json doc = read_json_file("out/robot.review.json");
  doc["source_input"] = "";
  write_json_file("out/robot.review.json", doc);
  const auto r = run_main({"apply", "out/robot.review.json"});
  // Failures of apply end with 1, unlike the 2 that convert returns for input it cannot use. The
  // missing document below gives the same 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: apply failed: robot.review.json has no 'source_input'; cannot re-ingest the CAD. Re-run "
            "'convert' to regenerate a complete review document.\n");
  EXPECT_EQ(run_main({"apply", "missing.review.json"}).code, 1);
}

TEST_F(Commands, OneShotConverterWritesTheNamedUrdfAndKeepsOtherMeshes) {
  fs::create_directories(dir_ / "tmp");
  // Points temporary files at a folder of the test's own, so that the later check for an empty
  // folder sees only what this run left behind.
  ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
  dir_.write("dest/meshes/other_robot.stl", "solid keep\nendsolid keep\n");
  dir_.write("dest/notes.txt", "mine");
  // The target has spaces, parentheses and no extension. The file keeps the typed name and gains
  // .urdf, while the robot name inside has each such character replaced by one underscore: "My Bot
  // (2)" becomes "My_Bot__2_".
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

  // Covers two things at once: -q leaves stdout empty, and an .xml target is written as flat.urdf.
  const auto quiet = run_simple({"robot.obj", "flat.xml", "-q"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(fs::exists("flat.urdf"));
}

TEST_F(Commands, OneShotConverterFailuresTouchNothing) {
  const auto missing = run_simple({"nothere.obj", "newdir/x.urdf"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.rfind("error [input_not_found]: Input file not found: nothere.obj", 0), 0u) << missing.err;
  // The output folder must not be created before the input is known to exist.
  EXPECT_FALSE(fs::exists("newdir"));
  EXPECT_EQ(run_simple({"robot.obj", "."}).code, 2);  // no file name to write
  // A plain file sits where the meshes folder has to go, so the copy of the meshes cannot succeed.
  // This failure leaves run_simple as an exception instead of an exit code.
  dir_.write("blocked/meshes", "a file, not a folder");
  dir_.write("blocked/r.urdf", "an earlier run's URDF");
  EXPECT_THROW(run_simple({"robot.obj", "blocked/r.urdf"}), std::runtime_error);
  EXPECT_EQ(read_text_file("blocked/meshes"), "a file, not a folder");
  // No URDF naming meshes that were not copied: the earlier one stays.
  EXPECT_EQ(read_text_file("blocked/r.urdf"), "an earlier run's URDF");
  // The same block with no earlier URDF: here the proof is that no new file appears, where above
  // it was that the old one kept its content.
  EXPECT_THROW(run_simple({"robot.obj", "blocked/fresh.urdf"}), std::runtime_error);
  EXPECT_FALSE(fs::exists("blocked/fresh.urdf"));
}

// Checks how a typed target is split into the file to write, the robot's name and the folder that
// holds the file.
TEST(OneShotNames, OutputTargets) {
  struct Case {
    const char* typed;
    const char* urdf;
    const char* robot;
    const char* folder;
  };
  // A .urdf ending is kept in the case it was typed, .xml is replaced, and a name without an
  // extension gets .urdf added. Only the last extension is dropped for the robot name, so
  // arm.rev.urdf gives arm_rev. "out/" names the file out.urdf with no folder, and the leading dot
  // of .hidden does not start an extension.
  for (const Case& c : std::vector<Case>{{"out/robot.urdf", "out/robot.urdf", "robot", "out"},
                                         {"out/robot", "out/robot.urdf", "robot", "out"},
                                         {"out/Robot.URDF", "out/Robot.URDF", "Robot", "out"},
                                         {"out/arm.xml", "out/arm.urdf", "arm", "out"},
                                         {"out/arm.rev.urdf", "out/arm.rev.urdf", "arm_rev", "out"},
                                         {"./out//robot.urdf", "out/robot.urdf", "robot", "out"},
                                         {"out/", "out.urdf", "out", ""},
                                         {"/abs/.hidden", "/abs/.hidden.urdf", "_hidden", "/abs"}}) {
    const auto t = output_target(c.typed);
    // Has to be an ASSERT: the lines below dereference the optional, which must hold a value.
    ASSERT_TRUE(t) << c.typed;
    EXPECT_EQ(t->urdf, c.urdf) << c.typed;
    EXPECT_EQ(t->robot, c.robot) << c.typed;
    EXPECT_EQ(t->folder, c.folder) << c.typed;
  }
  // None of these leaves a file name to write, so the result is an empty optional and not a
  // guessed name.
  for (const char* none : {"", ".", "./", "..", "/"}) EXPECT_FALSE(output_target(none)) << none;
}

TEST(OneShotNames, SafeNameForOutput) {
  // Characters are replaced one for one, so "!!" gives two underscores. Hyphens and accented
  // letters stay. A name that starts with a digit or a hyphen gets the prefix "r_", whereas a
  // leading underscore needs none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"robot", "robot"}, {"arm.rev", "arm_rev"}, {"my robot (2)", "my_robot__2_"}, {"2dof-arm", "r_2dof-arm"},
      {"-x", "r_-x"},     {"_base", "_base"},     {"bras été", "bras_été"},        {"", "robot"},
      {"!!", "__"}};
  for (const auto& [stem, name] : cases) EXPECT_EQ(safe_name_for_output(stem), name) << stem;
}

TEST_F(Commands, TriageOrdersFilesAndRoundsTheDistribution) {
  // b.stl is created before a.step, so the order in the output cannot come from the order of
  // writing. The file in sub/ shows that folders are searched to their depth.
  dir_.write("in/b.stl", "not an stl");
  dir_.write("in/a.step", "x");
  dir_.write("in/sub/c.txt", "x");
  const auto r = run_main({"triage", "in", "missing.igs"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto a = r.out.find("  a.step "), b = r.out.find("  b.stl "), c = r.out.find("  c.txt ");
  // npos is the largest value of its type, so a < b < c together with c != npos proves that all
  // three names were found as well as their order.
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  a.step                           -> empty        \n"), std::string::npos) << r.out;
  // The four are a.step, b.stl, c.txt and missing.igs. A named input that does not exist is
  // counted like the others and does not fail the run, and 4 of 4 gives 100%.
  EXPECT_NE(r.out.find("\nDistribution:\n  empty           4  (100%)\n"), std::string::npos) << r.out;

  // An existing folder with no files in it is an error with code 1, unlike the unreadable files
  // above, which are reported and still end with 0.
  fs::create_directories("hollow");
  const auto none = run_main({"triage", "hollow"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: no input files found\n");
}

TEST_F(Commands, TriagePreviewsCutsOfMonoliths) {
  geometry::write_stl_binary("arm.stl", kinemora::testing::fused_arm());
  // The counterpart to the fused arm: a plain 5 by 1 by 1 box has no narrowing to cut at, so it
  // must get the message about a missing signal instead of a list of cuts.
  geometry::write_stl_binary("block.stl", geometry::shapes::box(geometry::Vec3(5, 1, 1)));
  const auto r = run_main({"triage", "arm.stl", "block.stl", "--cuts"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("      3 suggested cut(s): neck@"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      no geometric cut signal (featureless shell -> paint manually / capture two poses)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Commands, AuditWritesJsonBeforeTheTable) {
  const auto r = run_main({"audit", "--json", "reports/deep/audit.json"});
  // The outcome depends on what the audit finds in the build, so either code is accepted here. The
  // checks below then tie the code to the "clean" field and to the closing line, so the three
  // cannot disagree.
  EXPECT_TRUE(r.code == 0 || r.code == 1);
  EXPECT_EQ(r.out.rfind("Wrote reports/deep/audit.json\nLicense audit ({", 0), 0u) << r.out;
  const Json doc = read_json_file("reports/deep/audit.json");
  EXPECT_EQ(doc.at("schema"), "kinemora.license-audit/1");
  EXPECT_EQ(r.code == 0, doc.at("clean").get<bool>());
  EXPECT_NE(r.out.find(r.code == 0 ? "\n\n[OK] No unmitigated" : "\n\n[FAIL] "), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli

namespace kinemora::cli {
namespace {

// A cube as ASCII STL, `size` long from `lo`.
std::string cube_stl(double x, double y, double z, double size) {
  // Two triangles for each face. A corner's number holds its position in bits: bit 0 moves it
  // along x, bit 1 along y and bit 2 along z, so corner 5 (binary 101) is at x + size, y, z +
  // size. The order within each triangle makes it face outward; swapping two corners would turn it
  // inside out.
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::string out = "solid c\n";
  for (const auto& t : f) {
    // The normal is left at zero, so the direction of a facet is given by its vertex order alone.
    out += "facet normal 0 0 0\nouter loop\n";
    for (int i : t)
      out += "vertex " + std::to_string(x + size * (i & 1)) + " " + std::to_string(y + size * ((i >> 1) & 1)) + " " +
             std::to_string(z + size * ((i >> 2) & 1)) + "\n";
    out += "endloop\nendfacet\n";
  }
  return out + "endsolid c\n";
}

TEST_F(Commands, IngestAndSwBuildConvertDeclaredJoints) {
  dir_.write("cad/base.stl", cube_stl(-40, -40, 0, 80));
  // Meshes of the assembly file are in millimetres and already in place: the arm starts at z = 80,
  // where the base ends and the joint's origin lies.
  dir_.write("cad/arm.stl", cube_stl(-10, -10, 80, 20));
  dir_.write("cad/assembly.json", R"({"schema": "kinemora.assembly/1", "units": "mm",
    "parts": [{"name": "base", "mesh": "base.stl"}, {"name": "arm", "mesh": "arm.stl"}],
    "joints": [{"parent": "base", "child": "arm", "type": "revolute", "axis": [0, 0, 1], "origin": [0, 0, 80],
                "limits": [-1, 1]}]})");
  const auto ingest = run_main({"ingest", "cad/assembly.json", "-o", "out1", "--no-zip"});
  ASSERT_EQ(ingest.code, 0) << ingest.err;
  EXPECT_EQ(ingest.out.rfind("[OK] Ingested 'cad/assembly.json' -> out1/assembly.urdf\n  links: ", 0), 0u)
      << ingest.out;
  const std::string urdf = read_text_file(dir_.path() / "out1" / "assembly.urdf");
  EXPECT_NE(urdf.find("type=\"revolute\""), std::string::npos);
  EXPECT_NE(urdf.find("lower=\"-1\""), std::string::npos) << urdf;

  dir_.write("pkg/meshes/base.stl", cube_stl(-0.04, -0.04, 0, 0.08));
  // In the URDF package the sizes are in metres and the arm's mesh starts at z = 0 in its own link
  // frame. The joint's origin of 0.08 is what lifts it onto the base.
  dir_.write("pkg/meshes/arm.stl", cube_stl(-0.01, -0.01, 0, 0.02));
  dir_.write("pkg/urdf/robot.urdf", R"(<robot name="r">
    <link name="base"><visual><geometry><mesh filename="../meshes/base.stl"/></geometry></visual></link>
    <link name="arm"><visual><geometry><mesh filename="../meshes/arm.stl"/></geometry></visual></link>
    <joint name="j" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.08"/>
      <axis xyz="0 0 1"/><limit lower="-0.5" upper="0.5" effort="1" velocity="1"/></joint></robot>)");
  const auto sw = run_main({"sw-build", "pkg", "-o", "out2", "--no-zip"});
  ASSERT_EQ(sw.code, 0) << sw.err;
  EXPECT_EQ(sw.out.rfind("[OK] Converted SolidWorks package 'pkg' -> out2/pkg.urdf\n", 0), 0u) << sw.out;
  // A package with its URDF beside the meshes, given as the folder or as the
  // URDF, is built already: no exporter is asked for.
  fs::create_directories(dir_.path() / "flat");
  fs::copy(dir_.path() / "pkg" / "meshes", dir_.path() / "flat" / "meshes", fs::copy_options::recursive);
  std::string flat = read_text_file(dir_.path() / "pkg" / "urdf" / "robot.urdf");
  // Erasing three characters removes "../" and leaves "meshes/base.stl". The shortened text no
  // longer matches the search, so the loop ends after the last mesh.
  for (auto at = flat.find("../meshes/"); at != std::string::npos; at = flat.find("../meshes/")) flat.erase(at, 3);
  dir_.write("flat/robot.urdf", flat);
  for (const char* given : {"flat", "flat/robot.urdf"}) {
    const auto top = run_main({"sw-build", given, "-o", "out4", "--no-zip"});
    EXPECT_EQ(top.code, 0) << given << ": " << top.err;
  }

  // The path leads from cad/ to the robot.obj that the fixture wrote, so the file exists and the
  // refusal comes from leaving the folder, not from a missing mesh.
  dir_.write("cad/escape.json", R"({"schema": "kinemora.assembly/1",
    "parts": [{"name": "a", "mesh": "../robot.obj"}]})");
  const auto refused = run_main({"ingest", "cad/escape.json", "-o", "out3"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err.rfind("error: contract ingestion failed: Part 'a' mesh path '../robot.obj' must be relative "
                              "and stay inside the contract's folder ",
                              0),
            0u)
      << refused.err;
}

// The exporter package a fake `extract` leaves: meshes beside graph.json,
// no URDF until `build` writes one.
void write_extracted_package(kinemora::testing::TempDir& dir) {
  dir.write("pkg/graph.json", "{}");
  dir.write("pkg/meshes/base.stl", cube_stl(-0.04, -0.04, 0, 0.08));
  dir.write("pkg/meshes/arm.stl", cube_stl(-0.01, -0.01, 0, 0.02));
}

// The mesh paths go up one level because the file is written to pkg/urdf/ while the meshes lie in
// pkg/meshes/.
const char* const kBuiltUrdf = R"(<robot name="r">
    <link name="base"><visual><geometry><mesh filename="../meshes/base.stl"/></geometry></visual></link>
    <link name="arm"><visual><geometry><mesh filename="../meshes/arm.stl"/></geometry></visual></link>
    <joint name="j" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.08"/>
      <axis xyz="0 0 1"/><limit lower="-0.5" upper="0.5" effort="1" velocity="1"/></joint></robot>)";

// Uses the real parser, so run_sw sees the same defaults and option names as on the command line.
// If parsing fails, the expectation prints the parser's error and std::get then throws, which ends
// the test.
Namespace parsed(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  auto r = build_parser().parse(argv, console);
  EXPECT_TRUE(std::holds_alternative<Namespace>(r)) << err.str();
  return std::get<Namespace>(std::move(r));
}

TEST_F(Commands, SwExtractsThenBuildsAndConvertsThePackage) {
  // Records what the fake exporter was asked to do, in order, so the test can check arguments as
  // well as the number of calls.
  struct Calls {
    std::vector<std::string> extract;  // "<assembly> <out_dir or -> <visible>"
    std::vector<fs::path> build;
  } calls;
  SolidWorksExporter exporter;
  // Returns the path of graph.json and not its folder; run_sw has to work out the folder itself
  // before it calls build.
  exporter.extract = [&](const std::string& assembly, const std::optional<std::string>& out_dir, bool visible) {
    calls.extract.push_back(assembly + " " + out_dir.value_or("-") + " " + (visible ? "1" : "0"));
    write_extracted_package(dir_);
    dir_.write("pkg/urdf/stale.txt", "");  // a built folder: the rebuild runs all the same
    return fs::path("pkg/graph.json");
  };
  exporter.build = [&](const fs::path& package) {
    calls.build.push_back(package);
    dir_.write("pkg/urdf/robot.urdf", kBuiltUrdf);
  };
  // Holds the exporter by reference, so the hooks replaced further down take effect on the next
  // call. `keep` receives the arguments as run_sw left them, which shows how far it got.
  const auto run = [&](const std::vector<std::string>& argv, Namespace* keep = nullptr) {
    Namespace args = parsed(argv);
    std::ostringstream out, err;
    Console console{out, err};
    testing::Run r;
    r.code = run_sw(args, console, exporter);
    r.out = out.str();
    r.err = testing::without_progress(err.str());
    if (keep) *keep = args;
    return r;
  };

  const auto ok = run({"sw", "robot.sldasm", "-o", "out", "--sw-out", "extracted", "--visible", "--no-zip"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("[OK] Converted SolidWorks package 'pkg' -> out/pkg.urdf\n  links: ", 0), 0u) << ok.out;
  EXPECT_EQ(calls.extract, std::vector<std::string>{"robot.sldasm extracted 1"});
  EXPECT_EQ(calls.build, std::vector<fs::path>{"pkg"});  // the folder that holds graph.json
  EXPECT_TRUE(fs::exists("out/pkg.urdf"));

  ASSERT_EQ(run({"sw", "robot.sldasm", "-o", "out2", "--no-zip", "--no-review"}).code, 0);
  // The "-" stands for a missing --sw-out, which reaches the exporter as an empty optional, and 0
  // shows that --visible is off unless given.
  EXPECT_EQ(calls.extract.back(), "robot.sldasm - 0");

  // A failed extraction reaches neither the build nor the conversion.
  exporter.extract = [](const std::string&, const std::optional<std::string>&, bool) -> fs::path {
    throw std::runtime_error("SolidWorks is not running");
  };
  Namespace after;
  const auto failed = run({"sw", "robot.sldasm", "-o", "out3"}, &after);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "error: SolidWorks extraction failed: SolidWorks is not running\n");
  // The package is not entered in the arguments when extraction throws, so no later step could
  // pick up a path that was never produced.
  EXPECT_FALSE(after.has("package"));
  // Still the two builds from the successful runs above; the failed extraction added none.
  EXPECT_EQ(calls.build.size(), 2u);
  EXPECT_FALSE(fs::exists("out3"));

  // A build that fails stops before the conversion.
  exporter.extract = [](const std::string&, const std::optional<std::string>&, bool) { return fs::path("pkg"); };
  // This time extraction succeeds and only the build throws, so the error must name the build step
  // and no output folder may appear.
  exporter.build = [](const fs::path&) { throw std::runtime_error("bad graph"); };
  const auto unbuilt = run({"sw", "robot.sldasm", "-o", "out4"});
  EXPECT_EQ(unbuilt.code, 1);
  EXPECT_EQ(unbuilt.err, "error: pelomark build() failed: bad graph\n");
  EXPECT_FALSE(fs::exists("out4"));
}

TEST_F(Commands, SwAndSwBuildSayTheExporterIsMissing) {
  const std::string missing = "error: could not import pelomark: the pelomark exporter is not part of this build\n";
  const auto sw = run_main({"sw", "robot.sldasm", "-o", "ws"});
  EXPECT_EQ(sw.code, 1);
  EXPECT_EQ(sw.out, "");
  EXPECT_EQ(sw.err, missing);
  // Code 2 instead of 1 shows that the unknown option is caught before the exporter is looked for.
  EXPECT_EQ(run_main({"sw", "robot.sldasm", "--bogus"}).code, 2);  // the options are still checked first

  // The package has meshes and graph.json but no URDF, so sw-build needs the exporter to go on and
  // fails with the same message as sw.
  write_extracted_package(dir_);
  const auto unbuilt = run_main({"sw-build", "pkg"});
  EXPECT_EQ(unbuilt.code, 1);
  EXPECT_EQ(unbuilt.err, missing);
  dir_.write("pkg/urdf/robot.urdf", kBuiltUrdf);
  // The URDF now exists and would be enough by itself, but --rebuild asks for a new one and so
  // needs the exporter again. The package is named here by its graph.json instead of its folder.
  const auto rebuild = run_main({"sw-build", "pkg/graph.json", "--rebuild"});
  EXPECT_EQ(rebuild.code, 1);
  EXPECT_EQ(rebuild.err, missing);
  EXPECT_FALSE(fs::exists("out"));
}

}  // namespace
}  // namespace kinemora::cli
