// Options built from the convert arguments, and the report printers.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_run.hpp"
#include "kinemora/cli/convert_command.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/text.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::cli {
namespace {

using testing::parse_ok;

// Parses argument vectors with parse_ok, turns each into PipelineOptions with
// convert_options_from, and checks three things in turn: a bare convert command against a whole
// expected record, switches against the fields they set, and a Namespace with some keys removed.
// Because the first check compares the whole record, an option whose command-line default drifts
// from the record's default fails here until expected says so.
TEST(ConvertOptions, DefaultsTriStatesAndFallbacks) {
  const pipeline::PipelineOptions d = convert_options_from(parse_ok({"convert", "a.stl"}));
  pipeline::PipelineOptions expected;
  expected.derivation.vlm_assist = false;  // the one field that differs from the record's default
  EXPECT_EQ(d, expected);

  // One combination of switches: extra is appended after convert a.stl, check looks only at the
  // fields its lambda reads, and what is printed on failure, since a false predicate alone shows
  // no values.
  struct Case {
    std::vector<std::string> extra;
    std::function<bool(const pipeline::PipelineOptions&)> check;
    const char* what;
  };
  // Comparing with == true and == false instead of a plain truth test matters for a field that can
  // also be unset: an empty optional equals neither value, while its negation would pass as if the
  // user had said false.
  const std::vector<Case> cases = {
      {{"--moveit", "true"}, [](const auto& o) { return o.output.export_moveit == true; }, "moveit true"},
      {{"--moveit", "false"}, [](const auto& o) { return o.output.export_moveit == false; }, "moveit false"},
      {{"--static-base", "true"}, [](const auto& o) { return o.physics.static_base == true; }, "static base"},
      {{"--no-collision", "--collision", "coacd"},
       [](const auto& o) {
         // The two switches do not cancel each other: --no-collision clears the collision flag,
         // while --collision coacd still turns the detailed one on. The primitive flag has to stay
         // off, because coacd selects one method and not both.
         return !o.collision.collision && o.collision.collision_detailed && !o.collision.collision_primitive;
       },
       "coacd"},
      {{"--collision", "primitive"}, [](const auto& o) { return o.collision.collision_primitive; }, "primitive"},
      {{"--keep-fasteners", "--no-log"}, [](const auto& o) { return !o.derivation.ignore_fasteners && !o.record.log_dataset; },
       "keep"},
      {{"--no-upload-corpus"}, [](const auto& o) { return !o.record.collect_uploads && o.record.log_dataset; }, "no corpus"},
      {{"--upload-full-paths"}, [](const auto& o) { return o.record.collect_uploads && o.record.upload_full_paths; }, "paths"},
      {{"--max-input-mb", "500"}, [](const auto& o) { return o.input.max_file_mb == 500.0; }, "size ceiling"},
      {{"--keep-frame"}, [](const auto& o) { return o.orient.keep_frame && o.orient.orient_up && o.orient.ground; }, "keep frame"},
      {{"--class", "quadruped", "--template", "delta"},
       [](const auto& o) { return o.derivation.robot_class == "quadruped" && o.output.template_id == "delta"; }, "class"},
  };
  for (const auto& c : cases) {
    // The vector is built anew for each case, so switches of one case cannot reach the next. A
    // failing case does not end the loop, because EXPECT_TRUE records the failure and goes on.
    std::vector<std::string> argv{"convert", "a.stl"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    EXPECT_TRUE(c.check(convert_options_from(parse_ok(argv)))) << c.what;
  }

  // Removing six keys imitates a command that does not define these options. convert_options_from
  // has to fall back to the defaults for an absent key, so the result must equal the record of a
  // bare convert command; a lookup that throws on an absent key would break this.
  Namespace lacking = parse_ok({"convert", "a.stl"});
  for (const char* f : {"robot_class", "static_base", "no_schema", "sim_repair", "no_consolidate_subassemblies",
                        "subassembly_gate_max_confidence"})
    lacking.values.erase(f);
  EXPECT_EQ(convert_options_from(lacking), expected);
}

// Builds a joint with the limits -1 to 1 and a limits source, whatever its kind. Fixed and
// continuous joints therefore carry limits too, which lets the report test show that they are not
// printed for those kinds. The default confidence 0.99 lies above the 0.85 bound seen in the
// report.
JointPrediction joint(const std::string& p, const std::string& c, JointKind k, std::optional<bool> actuated,
                      std::optional<Triple> axis, double confidence = 0.99) {
  return kinemora::testing::joint(p, c, k).actuated(actuated).axis(axis).confidence(confidence).limits(-1.0, 1.0).limits_source(
      "human:review");
}

TEST(Reports, JointReportTagsAxesAndReviewFlags) {
  // The four joints cover the values of actuated: unset prints motor?, false prints passive and
  // true prints motor. The fixed joint is not movable, so the header counts 4 joints, 3 movable
  // and one of each intent. The axis value -0.001 rounds to two decimals but keeps its sign,
  // giving -0.00.
  const std::vector<JointPrediction> joints = {
      joint("base", "a", JointKind::REVOLUTE, std::nullopt, Triple{0.0, -0.001, 1.0}),
      joint("a", "b", JointKind::PRISMATIC, false, std::nullopt),
      joint("b", "c", JointKind::CONTINUOUS, true, Triple{1.0, 0.0, 0.0}),
      joint("c", "d", JointKind::FIXED, std::nullopt, Triple{0.0, 0.0, 1.0}, 0.3),
  };
  const review::GateSummary gate = review::gate_joints(joints);
  std::ostringstream out;
  print_joint_report(joints, gate, out);
  // The whole text is compared, so spacing counts as well. A star marks a movable joint and blanks
  // take its place for the fixed one. The fixed joint was given an axis, yet none is printed; a ->
  // b has none to print. With confidence 0.30 below 0.85 the fixed joint goes to review.
  EXPECT_EQ(out.str(),
            "  joints: 4 between parts, 3 movable (1 motorized, 1 passive, 1 intent unknown)\n"
            "    * base -> a  [revolute, motor?] axis=(+0.00, -0.00, +1.00) limits=[-1.0, 1.0]  auto: conf 0.99 >= "
            "0.85; needs intent\n"
            "    * a -> b  [prismatic, passive] limits=[-1.0, 1.0]  auto: conf 0.99 >= 0.85\n"
            "    * b -> c  [continuous, motor] axis=(+1.00, +0.00, +0.00)  auto: conf 0.99 >= 0.85\n"
            "      c -> d  [fixed, fixed]  review: low-confidence fixed default may hide a real joint "
            "(conf 0.30 < 0.85)\n");
  // With no joints the header line still appears with zeros, so a reader can tell an empty result
  // from a report that was not printed.
  std::ostringstream empty;
  print_joint_report({}, review::gate_joints({}), empty);
  EXPECT_EQ(empty.str(), "  joints: 0 between parts, 0 movable (0 motorized, 0 passive, 0 intent unknown)\n");

  // The URDF's counts name only the joints it adds beyond those between
  // parts: the anchor when the URDF has a world link, two per ball joint.
  kinemora::testing::TempDir dir;
  // The two URDF files differ only in the name of their link. print_counts has to read the file to
  // learn whether a link called world exists, because the ConversionResult built below carries
  // only numbers and joints.
  const auto anchored = dir.write("anchored.urdf", "<robot name=\"r\">\n  <link name=\"world\">\n  </link>\n</robot>\n");
  const auto floating = dir.write("floating.urdf", "<robot name=\"r\">\n  <link name=\"base\">\n  </link>\n</robot>\n");
  std::vector<JointPrediction> with_ball = joints;
  // Turning the fixed joint into a spherical one keeps the count between parts at 4 but makes the
  // URDF need two more joints, as one ball joint is written through helper links.
  with_ball[3].kind = JointKind::SPHERICAL;
  struct Case {
    std::filesystem::path urdf;
    std::vector<JointPrediction> joints;
    int urdf_joints;
    const char* says;
  };
  // The totals follow from the additions: 4 + 1 anchor = 5, 4 + 2 for the ball = 6, and 4 + 1 + 2
  // = 7 with both. In the last row the URDF has 4 joints like the parts, nothing is added, and the
  // null says stands for a line without a bracket.
  const Case cases[] = {
      {anchored, joints, 5, "(4 between parts + 1 the URDF adds: the anchor to 'world')"},
      {floating, with_ball, 6, "(4 between parts + 2 the URDF adds: joints through the helper links of multi-axis joints)"},
      {anchored, with_ball, 7,
       "(4 between parts + 3 the URDF adds: the anchor to 'world', joints through the helper links of multi-axis "
       "joints)"},
      {floating, joints, 4, nullptr},
  };
  for (const auto& c : cases) {
    ConversionResult r;
    r.urdf_path = c.urdf;
    r.num_links = 5;
    r.num_joints = c.urdf_joints;
    r.joints = c.joints;
    std::ostringstream counts;
    print_counts(r, counts);
    const std::string head = "  links: 5  joints: " + std::to_string(c.urdf_joints);
    // The conditional tests says first, because appending a null pointer to a string is undefined.
    // When nothing was added, the words in the URDF are left out together with the bracket.
    EXPECT_EQ(counts.str(), c.says ? head + " in the URDF " + c.says + "\n" : head + "\n");
  }
}

// An empty warning list prints the single word clean; as soon as there is an entry, the heading
// changes to a count and each warning gets its own line, with its text unchanged.
TEST(Reports, ValidationBlock) {
  ConversionResult r;
  std::ostringstream clean;
  print_validation(r, clean);
  EXPECT_EQ(clean.str(), "  validation: clean\n");
  r.validation_warnings = {"[WARNING] one"};
  std::ostringstream one;
  print_validation(r, one);
  EXPECT_EQ(one.str(), "  validation (1 issue(s)):\n    - [WARNING] one\n");
}

// Fills one ConversionResult with a block for many sections and searches the printed report for
// each. The joint list stays empty here, and the expected counts line has no bracket about added
// joints.
TEST(Reports, ConversionReportSections) {
  ConversionResult r;
  r.robot_name = "bot";
  r.urdf_path = "out/bot.urdf";
  r.num_links = 3;
  r.num_joints = 2;
  // The available flag is decided before ok: mjcf has ok false and usd has ok true, but both are
  // unavailable and print skip. Only sdf, available and not ok, prints BAD. The outer ok gives the
  // [FAIL] mark, and each note gets a line of its own.
  r.reports.set("roundtrip", Json{{"ok", false},
                     {"reference", {{"format", "urdf"}, {"ok", true}, {"available", true}}},
                     {"others",
                      {{{"format", "sdf"}, {"ok", false}, {"available", true}},
                       {{"format", "mjcf"}, {"ok", false}, {"available", false}},
                       {{"format", "usd"}, {"ok", true}, {"available", false}}}},
                     {"notes", {"sdf lost a joint"}}});
  r.loop_joints = {joint("a", "b", JointKind::REVOLUTE, true, std::nullopt),
                   joint("c", "d", JointKind::REVOLUTE, true, std::nullopt)};
  // The counts are expected in the order they are set here, movable first, and in Python's dict
  // notation. A JSON type that sorts its keys would put continuous first and fail the comparison.
  r.reports.set("template_check", Json{{"template_name", "Delta"},
                           {"ok", false},
                           {"counts", {{"movable", 6}, {"revolute", 6}, {"continuous", 0}, {"prismatic", 0}}},
                           {"issues", {"too many"}}});
  // The score 0.456 is printed as 0.46. The issues of the nested dof_check appear as DOF lines
  // under the applied counts, so a failed check is shown even though the schema match itself is
  // confident.
  r.reports.set("schema", Json{{"matched", "arm"}, {"score", 0.456}, {"confident", true},
                         {"applied", {{"promoted", 1}, {"refined", 2}, {"limits_filled", 3}, {"actuated_set", 4},
                                      {"dof_check", {{"ok", false}, {"issues", {"missing wrist"}}}}}}});
  r.reports.set("sim_repair", Json{{"applied", false}});
  r.reports.set("vlm", Json{{"available", false}});
  // The result has a gate, but the command line below has --no-review. The last check in this test
  // then proves that no review text follows the validation block.
  r.gate = review::GateSummary{};
  r.outputs.set("notes", std::filesystem::path("out/bot.notes.txt"));  // a writer of the caller's
  r.reports.set("orient", Json{{"matrix", {{1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}}},
                    {"up_from", "+Y"},
                    {"axis_aligned", true},
                    {"summary", "+Y became +Z"}});
  r.reports.set("transform",
                Json{{"rotation", {{1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}}},
                     {"translation", {0.0, 0.0, 0.015}},
                     {"summary", "+Y became +Z, then moved by (0, 0, 0.015) m; output = rotation * input + translation"}});
  // A format this build cannot write says so; one it can write failed.
  const std::string mjcf_line = pipeline::default_services().has_writer("mjcf")
                                    ? "  mjcf:    skipped (MJCF export failed; see the validation lines)\n"
                                    : "  mjcf:    skipped (MJCF export is not in this build yet)\n";
  // This build's writers come first, then the caller's own.
  const std::string written_lines = mjcf_line + "  notes:   out/bot.notes.txt\n";

  std::ostringstream out;
  // --mjcf asks for a format that has no entry in r.outputs, and this is what produces the skipped
  // line. The loop joints' hint to use --sdf appears because the command did not ask for it.
  print_conversion_report(parse_ok({"convert", "in.stl", "--mjcf", "--no-zip", "--no-review"}), r, out);
  const std::string text = out.str();
  // Each entry is searched as a substring, so the order of the sections is free, but lines joined
  // in one entry must be adjacent in the report. written_lines outlives the loop, which keeps its
  // c_str pointer valid.
  for (const char* line : {
           "[OK] Converted 'in.stl' -> out/bot.urdf\n  links: 3  joints: 2\n"
           "  rotation: +Y became +Z; coordinates below are in the turned frame\n"
           "           matrix [[1.0, 0.0, 0.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0]]\n"
           "  transform: +Y became +Z, then moved by (0, 0, 0.015) m; output = rotation * input + translation\n",
           written_lines.c_str(),
           "  roundtrip: [FAIL] urdf=ok, sdf=BAD, mjcf=skip, usd=skip\n             - sdf lost a joint\n",
           "  loops:   2 closed-loop joint(s) cut for URDF (a<->b, c<->d)\n"
           "           re-run with --sdf to keep them (URDF is tree-only)\n",
           "  template [Delta]: MISMATCH  counts={'movable': 6, 'revolute': 6, 'continuous': 0, 'prismatic': 0}\n"
           "    - too many\n",
           "  schema [arm]: score 0.46 confident\n"
           "    applied: promoted 1, refined 2, limits filled 3, actuated 4\n    - DOF: missing wrist\n",
           "  sim-repair: 0 fix(es) [], 0 still flagged\n",
           "  vlm: unavailable (disabled)\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  // --no-zip and --no-review: the validation block ends the report.
  const std::string tail = "  validation: clean\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(Reports, MassNextStepsAndCorpusLines) {
  // The three printers share one stream, so a single empty string proves that each of them stays
  // silent when its report or output is absent.
  ConversionResult none;
  std::ostringstream silent;
  print_mass(none, silent);
  print_ros_next_steps(none, silent);
  print_upload_corpus(none, silent);
  EXPECT_EQ(silent.str(), "");  // nothing reported, nothing said

  ConversionResult r;
  // The two parts split into one with a given mass and one at the default density; sources with a
  // count of 0 are not mentioned. The total 0.0123456 is shortened to 0.0123, and a single link
  // gives the singular link mass.
  r.reports.set("mass", Json{{"total_kg", 0.0123456},
                             {"links", 1},
                             {"density",
                              {{"parts", 2}, {"given_mass", 1}, {"given_density", 0}, {"catalog", 0}, {"material", 0},
                               {"default", 1}, {"default_density", 2700.0}}}});
  // The folder name starts with a dash on purpose. Printed as it is, cd would read -out as an
  // option, so the suggested command must say ./-out. The moveit output adds a second package to
  // the colcon line and a second launch line.
  r.outputs.set("ros2", std::filesystem::path("-out/r_description"));
  r.outputs.set("moveit", std::filesystem::path("-out/r_moveit_config"));
  r.reports.set("upload_corpus", Json{{"path", "/w/dataset/upload_corpus.jsonl"}, {"rows", 2}});
  std::ostringstream out;
  print_mass(r, out);
  print_ros_next_steps(r, out);
  print_upload_corpus(r, out);
  EXPECT_EQ(out.str(),
            "  mass:    0.0123 kg, the sum of the URDF's 1 link mass\n"
            "           density: 1 with the input's own mass, 1 at the default 2700 kg/m^3 (solid aluminium) (of 2 "
            "part(s) as loaded)\n"
            "           a part at the default density weighs as if solid metal: --material NAME sets another density "
            "for parts the catalog does not name\n"
            "  next:    cd ./-out && colcon build --packages-select r_description r_moveit_config\n"
            "           source install/setup.bash && ros2 launch r_description display.launch.py\n"
            "           ros2 launch r_moveit_config demo.launch.py    # the MoveIt planning demo\n"
            "  corpus:  /w/dataset/upload_corpus.jsonl (+2 joint row(s) for training the joint models, kept on this "
            "machine; --no-upload-corpus leaves it out)\n");
  // A command without the switch does not point to it.
  std::ostringstream bare;
  print_upload_corpus(r, bare, false);
  EXPECT_EQ(bare.str(),
            "  corpus:  /w/dataset/upload_corpus.jsonl (+2 joint row(s) for training the joint models, kept on this "
            "machine)\n");
}

TEST(Reports, ReviewDecisionLinesAndPaths) {
  review::GateSummary gate;
  review::JointGate g;
  g.parent = "a";
  g.child = "b";
  g.kind = "revolute";
  g.confidence = 0.456;
  g.status = "auto";
  // A joint with status auto is still listed when it needs input, and each need gets its own needs
  // phrase, joined by semicolons in the order given. The confidence 0.456 prints as 0.46.
  g.needs_input = {"limits", "intent"};
  gate.decisions.push_back(g);
  std::ostringstream out;
  print_review_decisions(gate, out);
  EXPECT_EQ(out.str(), "    - a -> b (revolute, conf 0.46): needs limits; needs intent\n");
  // Display paths are tidied as text: a leading ./ and doubled slashes go, an empty folder adds no
  // slash, and the root keeps its own. A .. is left in place, since a/.. names another folder when
  // a is a symbolic link.
  EXPECT_EQ(join_display_path("./out//", "bot.zip"), "out/bot.zip");
  EXPECT_EQ(join_display_path("", "bot.zip"), "bot.zip");
  EXPECT_EQ(join_display_path("/", "x"), "/x");
  EXPECT_EQ(normal_path("a/../b/"), "a/../b");
}

// The convert help names every input format the loader reads, and no
// option's help asks for a package this build does not use.
TEST(Reports, ConvertHelpIsTrueForThisBuild) {
  const auto help = testing::run_main({"convert", "--help"});
  ASSERT_EQ(help.code, 0);
  const std::string lower = ascii_lower(help.out);
  // substr(1) drops the dot, so a suffix such as .stl is searched as stl, and both sides are
  // lowered first so that STL in the help counts. A format added to either loader list fails here
  // until the help names it.
  for (const auto* suffixes : {&ingest::CAD_SUFFIXES, &ingest::SUPPORTED_SUFFIXES})
    for (const auto& suffix : *suffixes)
      EXPECT_NE(lower.find(ascii_lower(suffix.substr(1))), std::string::npos) << suffix << " missing from\n" << help.out;
  for (const char* stale : {"PyBullet", "usd-core", "install 'mujoco'", "needs the 'mujoco'"})
    EXPECT_EQ(help.out.find(stale), std::string::npos) << stale;
}

}  // namespace
}  // namespace kinemora::cli
