// Re-load checks of exported formats and their reconciliation with the URDF.
// urdfdom is the oracle for the URDF counts.
#include <gtest/gtest.h>
#include <urdf_parser/urdf_parser.h>

#include "kinemora/validate/roundtrip.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::validate {
namespace {
namespace fs = std::filesystem;
using simfixture::joint;
using simfixture::link;
using simfixture::robot;
using simfixture::TempFolder;

// The mimic target is fixed to j2 and its multiplier to 2, so the robot text this goes into needs
// a joint named j2.
std::string mimic_joint(const std::string& name, const std::string& parent, const std::string& child) {
  return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + child +
         "\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>"
         "<mimic joint=\"j2\" multiplier=\"2\"/></joint>";
}

// Expected counts follow check_urdf's rules: a link named world or World is left out of links, a
// fixed joint hanging from it is left out of joints, and movable takes in revolute, continuous and
// prismatic.
struct UrdfCase {
  const char* label;
  std::string text;
  int links, joints, movable;
};

TEST(CheckUrdf, CountsAgreeWithUrdfdomAndLeaveTheWorldOut) {
  // In the first case, six links less World give 5, five joints less the weld give 4, and all four
  // are movable, the mimic joint included. In the second, the floating joint also starts at the
  // world but is no weld, so both joints count, while neither floating nor planar is movable.
  const std::vector<UrdfCase> cases = {
      {"welded to World",
       robot({link("World", "", false), link("a"), link("b"), link("c"), link("d"), link("e"),
              joint("weld", "fixed", "World", "a"), joint("j1", "continuous", "a", "b"),
              joint("j2", "revolute", "b", "c", "0 0 0", "-1 1"), joint("j3", "prismatic", "c", "d", "0 0 0", "0 1"),
              mimic_joint("j4", "d", "e")}),
       5, 4, 4},
      {"floating from world",
       robot({link("world", "", false), link("a"), link("b"), joint("free", "floating", "world", "a"),
              joint("slide", "planar", "a", "b")}),
       2, 2, 0},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const fs::path path = dir.write(std::string(c.label) + ".urdf", c.text);
    const FormatCheck got = check_urdf(path);
    // The counts are optionals that are dereferenced further down, so a failed parse has to end
    // the test here.
    ASSERT_TRUE(got.parsed) << c.label << ": " << got.message;
    EXPECT_EQ(got.num_links, c.links) << c.label;
    EXPECT_EQ(got.num_joints, c.joints) << c.label;
    EXPECT_EQ(got.num_movable, c.movable) << c.label;

    // The same file goes through urdfdom, so the literals in the table and the counts below are
    // two independent checks on check_urdf.
    const urdf::ModelInterfaceSharedPtr model = urdf::parseURDFFile(path.string());
    ASSERT_TRUE(model) << c.label;
    int world = 0, welds = 0, movable = 0;
    // Each comparison adds 0 or 1. Only these two spellings are taken as the world.
    for (const auto& [name, l] : model->links_) world += name == "world" || name == "World";
    for (const auto& [name, j] : model->joints_) {
      // Both conditions are needed: the floating joint of the second case has the world as parent
      // but is not fixed, so welds stays 0 there and the joint remains counted.
      welds += j->type == urdf::Joint::FIXED && (j->parent_link_name == "world" || j->parent_link_name == "World");
      movable += j->type == urdf::Joint::REVOLUTE || j->type == urdf::Joint::CONTINUOUS ||
                 j->type == urdf::Joint::PRISMATIC;
    }
    EXPECT_EQ(*got.num_links, static_cast<int>(model->links_.size()) - world) << c.label;
    EXPECT_EQ(*got.num_joints, static_cast<int>(model->joints_.size()) - welds) << c.label;
    EXPECT_EQ(*got.num_movable, movable) << c.label;
  }
}

TEST(CheckUrdf, LenientOnTypesAndFailsSoftWithStableErrorNames) {
  TempFolder dir;
  // Type texts as written: capitals are not movable, spherical is.
  const FormatCheck odd = check_urdf(dir.write(
      "odd.urdf", robot({link("a"), link("b"), link("c"), joint("x", "Revolute", "a", "b"),
                         joint("y", "spherical", "b", "c")})));
  // A joint type outside the usual spelling affects only the movable count; it does not fail the
  // parse.
  EXPECT_TRUE(odd.parsed);
  EXPECT_EQ(odd.num_movable, 1);

  // Only the start of each message is pinned, up to the error name; the detail that follows is
  // left open.
  const struct {
    fs::path path;
    std::string prefix;
  } bad[] = {
      {dir.path() / "missing.urdf", "URDF parse failed: FileNotFoundError: "},
      {dir.write("broken.urdf", "<robot><link name='a'></robot>"), "URDF parse failed: XMLSyntaxError: "},
      {dir.write("sdf.urdf", "<sdf><model/></sdf>"), "URDF parse failed: ValueError: "},
  };
  for (const auto& b : bad) {
    const FormatCheck c = check_urdf(b.path);
    // A file that cannot be read is a failed parse, not a missing checker: available stays true
    // and parsed turns false.
    EXPECT_TRUE(c.available);
    EXPECT_FALSE(c.parsed);
    // Searching backwards from position 0 can match only at the start, so 0 means the message
    // begins with the prefix and anything else gives npos.
    EXPECT_EQ(c.message.rfind(b.prefix, 0), 0u) << c.message;
    EXPECT_EQ(c.path, b.path.string());
  }
}

TEST(CheckSdf, CountsEveryLinkAndJointAndNeedsAModel) {
  TempFolder dir;
  // Links a, b and the nested c make 3, and the nested joint n with r, s and t makes 4. The screw
  // joint and the joint without a type count as joints but not as movable ones.
  const FormatCheck c = check_sdf(dir.write(
      "r.sdf", "<sdf version='1.9'><model name='m'><link name='a'/><link name='b'/>"
               "<model name='inner'><link name='c'/><joint name='n' type='ball'/></model>"
               "<joint name='r' type='Revolute'/><joint name='s' type='screw'/><joint name='t'/></model></sdf>"));
  EXPECT_TRUE(c.parsed) << c.message;
  EXPECT_EQ(c.num_links, 3);
  EXPECT_EQ(c.num_joints, 4);
  EXPECT_EQ(c.num_movable, 2);  // the ball and the lower-cased revolute

  // Well-formed XML of the wrong format: the elements are still counted, but without an sdf root
  // and a model the document is not accepted.
  const FormatCheck urdf = check_sdf(dir.write("r.urdf", robot({link("a"), link("b"), joint("j", "revolute", "a", "b")})));
  EXPECT_FALSE(urdf.parsed);
  EXPECT_EQ(urdf.message, "not a well-formed <sdf>/<model> document");
  EXPECT_EQ(urdf.num_links, 2);  // counts kept
  EXPECT_EQ(urdf.num_movable, 1);
  // The sdf root alone is not enough; a world that holds no model is turned down with the same
  // message.
  EXPECT_EQ(check_sdf(dir.write("w.sdf", "<sdf><world name='w'/></sdf>")).message,
            "not a well-formed <sdf>/<model> document");
  EXPECT_EQ(check_sdf(dir.path() / "none.sdf").message.rfind("SDF parse failed: FileNotFoundError: ", 0), 0u);
}

TEST(CheckMjcf, CompilesWithMuJoCoAndReportsItsErrors) {
  TempFolder dir;
  // An empty model compiles, so it is a valid document with zero links rather than an error.
  const FormatCheck empty = check_mjcf(dir.write("empty.xml", "<mujoco/>"));
  ASSERT_TRUE(empty.parsed) << empty.message;
  EXPECT_EQ(empty.num_links, 0);  // the world body is not counted
  // Bodies a, b and c are 3 links. Only b has a joint; a body without one is still a link.
  const FormatCheck arm = check_mjcf(dir.write(
      "arm.xml", "<mujoco><worldbody><body name='a'><geom size='0.1'/><body name='b'><joint type='hinge'/>"
                 "<geom size='0.1'/></body><body name='c'><geom size='0.1'/></body></body></worldbody></mujoco>"));
  EXPECT_EQ(arm.num_links, 3);
  EXPECT_EQ(arm.num_joints, 1);
  EXPECT_EQ(arm.num_movable, 1);
  // The text has both an unknown joint type and unclosed elements, so only the prefix is checked,
  // not which of them gets reported.
  const FormatCheck bad = check_mjcf(dir.write("bad.xml", "<mujoco><worldbody><body><joint type='nope'/>"));
  EXPECT_FALSE(bad.parsed);
  EXPECT_EQ(bad.message.rfind("MJCF parse failed: ValueError: ", 0), 0u) << bad.message;
  EXPECT_EQ(check_mjcf(dir.path() / "none.xml").message.rfind("MJCF parse failed: FileNotFoundError: ", 0), 0u);
}

TEST(CheckDrake, NeedsAModelDeclarationWhoseQuotedFileExists) {
  TempFolder dir;
  dir.write("r.urdf", "<robot/>");
  dir.write("elsewhere/other.urdf", "<robot/>");
  // An empty ref_dir resolves the quoted name beside the directives file. The last two cases share
  // one text and differ only in ref_dir: other.urdf is found in elsewhere and missed without it. A
  // quoted name on the line after its key is still read, and add_model with no file key is
  // refused.
  const struct {
    const char* text;
    fs::path ref_dir;
    bool parsed;
    const char* message;
  } cases[] = {
      {"directives:\n- add_model:\n    name: r\n    file: \"r.urdf\"\n", {}, true, ""},
      {"directives:\n- add_model:\n    file:\n      \"missing.urdf\"\n", {}, false,
       "directives reference missing model file: missing.urdf"},
      {"directives:\n- add_model:\n    file: r.urdf\n", {}, true, ""},  // unquoted: no file test
      {"# add_model\ndirectives: []\n", {}, false, "not a well-formed Drake directives file (no add_model/file:)"},
      {"- add_model:\n    file: \"other.urdf\"\n", dir.path() / "elsewhere", true, ""},
      {"- add_model:\n    file: \"other.urdf\"\n", {}, false, "directives reference missing model file: other.urdf"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The running index gives each case a file of its own in the shared folder.
    const FormatCheck got = check_drake(dir.write("d" + std::to_string(i++) + ".dmd.yaml", c.text), c.ref_dir);
    EXPECT_EQ(got.parsed, c.parsed) << c.text;
    EXPECT_EQ(got.message, c.message) << c.text;
    // This tests that the optionals are empty, not that they are zero: a count of 0 would fail
    // here.
    EXPECT_FALSE(got.num_links || got.num_joints || got.num_movable);
  }
  // The byte 0xff never occurs in UTF-8. Both keywords are present in the text, so the failure
  // comes from decoding and not from a missing declaration.
  EXPECT_EQ(check_drake(dir.write("bad.dmd.yaml", "add_model file: \xff\n")).message,
            "Drake directives parse failed: UnicodeDecodeError: the file is not valid UTF-8");
}

// Builds a parsed result by hand. The joint count simply repeats the movable count, so the cases
// vary in links and movable joints only.
FormatCheck counted(const std::string& fmt, int links, int movable) {
  FormatCheck c{fmt, fmt};
  c.parsed = true;
  c.num_links = links;
  c.num_joints = movable;
  c.num_movable = movable;
  return c;
}

TEST(Reconcile, ComparesLinksAndMovableJointsWithTheBallSurplusAllowed) {
  // A ball split into three revolutes adds two movable joints and two links to the URDF. So 6
  // against 4 passes, while 6 against 3 is an odd surplus and 4 against 6 is a surplus on the
  // wrong side. Links 7 against 5 pass together with movable 5 against 3, but 8 against 5 do not.
  // In the last case an mjcf with more links than the URDF is still consistent.
  const struct {
    FormatCheck ref, other;
    bool ok;
    const char* message;
  } cases[] = {
      {counted("urdf", 5, 6), counted("sdf", 5, 4), true,
       "movable 4 vs URDF 6 (consistent with spherical->3-revolute decomposition)"},
      {counted("urdf", 5, 6), counted("sdf", 5, 3), false, "movable-joint count 3 != URDF 6"},
      {counted("urdf", 5, 4), counted("sdf", 5, 6), false, "movable-joint count 6 != URDF 4"},
      {counted("urdf", 9, 6), counted("sdf", 7, 3), false, "link count 7 != URDF 9; movable-joint count 3 != URDF 6"},
      {counted("urdf", 7, 5), counted("sdf", 5, 3), true,  // one ball: two chain links, two extra revolutes
       "movable 3 vs URDF 5 (consistent with spherical->3-revolute decomposition)"},
      {counted("urdf", 8, 5), counted("sdf", 5, 3), false, "link count 5 != URDF 8"},
      {counted("urdf", 9, 4), counted("mjcf", 12, 4), true, "consistent with URDF"},
  };
  for (const auto& c : cases) {
    // reconcile writes its verdict and message into its second argument, and the table is const,
    // so it works on a copy.
    FormatCheck other = c.other;
    reconcile(c.ref, other);
    EXPECT_EQ(other.ok, c.ok) << c.message;
    EXPECT_EQ(other.message, c.message);
  }
  // A Drake result has no counts, so there is nothing to disagree with and being parsed is enough.
  FormatCheck drake{"drake", "d"};
  drake.parsed = true;
  reconcile(counted("urdf", 3, 2), drake);
  EXPECT_TRUE(drake.ok);
  EXPECT_EQ(drake.message, "consistent with URDF");
  // An absent count appears as a null under its key; at() would throw if the key were dropped.
  EXPECT_EQ(drake.to_dict().at("num_links"), Json());
}

TEST(VerifyExports, PresentFilesAreCheckedAndProblemsBecomeNotes) {
  TempFolder dir;
  const fs::path urdf = dir.write("r.urdf", robot({link("a"), link("b"), joint("j", "revolute", "a", "b", "0 0 0", "-1 1")}));
  {
    // A path to a file that does not exist, an empty optional and an empty path are all passed
    // over, leaving neither an entry nor a note.
    const RoundTripReport alone = verify_exports(urdf, dir.path() / "absent.sdf", std::nullopt, fs::path());
    EXPECT_TRUE(alone.ok());
    EXPECT_TRUE(alone.others.empty());
    EXPECT_TRUE(alone.notes.empty());
    EXPECT_EQ(alone.reference.message, "parsed");
    EXPECT_TRUE(alone.reference.ok);
  }
  // This SDF lacks link b and the joint, so both counts differ and both parts land in one note.
  const fs::path sdf = dir.write("r.sdf", "<sdf><model name='r'><link name='a'/></model></sdf>");
  // The file exists, so it gets an entry and a note, although its checker is not available.
  const fs::path usd = dir.write("r.usd", "#usda 1.0\n");
  const RoundTripReport report = verify_exports(urdf, sdf, std::nullopt, usd);
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.notes, (std::vector<std::string>{"sdf: link count 1 != URDF 2; movable-joint count 0 != URDF 1",
                                                    "usd: skipped (usd-core (pxr) not installed)"}));
  const Json j = report.to_dict();
  EXPECT_EQ(j.at("ok"), false);
  EXPECT_EQ(j.at("others").size(), 2u);
  EXPECT_EQ(j.at("others")[1].at("ok"), true);  // unavailable: out of the verdict

  const RoundTripReport broken = verify_exports(dir.write("bad.urdf", "<robot"), sdf);
  EXPECT_FALSE(broken.ok());
  // Only the reference's failure is noted; the SDF, which mismatched above, adds no note of its
  // own this time.
  ASSERT_EQ(broken.notes.size(), 1u);
  EXPECT_EQ(broken.notes[0].rfind("URDF reference did not parse: URDF parse failed: XMLSyntaxError: ", 0), 0u);
  EXPECT_TRUE(broken.others[0].ok);  // nothing to compare against
}

TEST(VerifyResult, LooksForTheMjcfByTheRobotNameBesideTheUrdf) {
  TempFolder dir;
  ExportedFiles r;
  r.robot_name = "r";
  r.urdf_path = dir.write("r.urdf", robot({link("a")}));
  // An MJCF with another stem in the same folder must not be picked up.
  dir.write("other.mjcf.xml", "<mujoco/>");
  EXPECT_TRUE(verify_result(r).others.empty());
  dir.write("r.mjcf.xml", "<mujoco><worldbody><body name='a'><geom size='0.1'/></body></worldbody></mujoco>");
  const RoundTripReport found = verify_result(r);
  ASSERT_EQ(found.others.size(), 1u);
  EXPECT_EQ(found.others[0].fmt, "mjcf");
  EXPECT_TRUE(found.ok());
}

}  // namespace
// The SDF keeps the loop joints the URDF tree cut, and a floating base is a
// free joint in MuJoCo: neither is a disagreement.
TEST(VerifyResult, KeptLoopsAndTheFloatingBaseAreNoDisagreement) {
  TempFolder dir;
  ExportedFiles r;
  r.robot_name = "r";
  r.urdf_path = dir.write("r.urdf", robot({link("a"), link("b"), joint("j", "revolute", "a", "b", "0 0 0", "-1 1")}));
  r.sdf_path = dir.write("r.sdf", "<sdf><model name='r'><link name='a'/><link name='b'/>"
                                  "<joint name='j_b' type='revolute'/><joint name='j_b_loop' type='revolute'/>"
                                  "</model></sdf>");
  // Without a declared loop the SDF's two movable joints stand against the URDF's one, and the
  // surplus is a disagreement.
  EXPECT_FALSE(verify_result(r).ok());
  JointPrediction loop;
  loop.parent = "a";
  loop.child = "b";
  loop.kind = JointKind::REVOLUTE;
  // One declared loop joint accounts for the SDF's second joint: 1 in the tree plus 1 kept gives
  // 2.
  r.loop_joints = {loop};
  const RoundTripReport kept = verify_result(r);
  EXPECT_TRUE(kept.ok()) << kept.to_dict().dump();
  EXPECT_EQ(kept.others[0].message, "1 loop-closing joint(s) kept beyond the URDF tree; consistent with URDF");

  // With the SDF dropped, the MJCF found by robot name is the only other export, so others[0]
  // below refers to it.
  r.sdf_path.reset();
  dir.write("r.mjcf.xml",
            "<mujoco><worldbody><body name='a'><freejoint/><geom size='0.1'/>"
            "<body name='b'><joint type='hinge'/><geom size='0.1'/></body></body></worldbody></mujoco>");
  // The loop joint is still declared here, yet an MJCF without it agrees with the URDF.
  const RoundTripReport floating = verify_result(r);
  ASSERT_EQ(floating.others.size(), 1u);
  EXPECT_TRUE(floating.ok()) << floating.to_dict().dump();
  // The free joint of the base is left out; the hinge alone is counted.
  EXPECT_EQ(floating.others[0].num_movable, 1);
}

}  // namespace kinemora::validate
