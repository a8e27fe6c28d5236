// The design-sync, fleet and RL commands: their report lines and exit codes
// on results the tests make (fake conversion roads, hand-written registry
// and change records), then one real chain on a generated two-box STL:
// project-init, sync, unit-create, unit-list, version-diff, change-gate,
// change-approve (the promoted URDF read by check_urdf), twin-check (its
// report read by python3's json) and rl-export (py_compile and json).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "kinemora/cli/design_sync_commands.hpp"
#include "kinemora/fleet/calibration.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "support/run_command.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using testing::CliFolderTest;
using testing::parse_ok;
using CliRun = testing::Run;

// Checks commands at two levels. run_with parses an argument list and calls one handler with
// ConversionServices whose lambdas replace sync or convert, so a test picks the result or
// exception and sees the options passed in; run_main takes a whole command line and works on real
// files. The folder tests use relative paths, which resolve inside the fixture's own folder. In
// the long project test each command builds on what the one before left on disk, so versions and
// change ids follow from the order of the calls.
template <typename Handler>
CliRun run_with(Handler handler, const std::vector<std::string>& argv, const ConversionServices& steps) {
  Namespace args = parse_ok(argv);
  std::ostringstream out, err;
  // The console writes into these two local streams, so their text is copied into the result only
  // after the handler has returned.
  Console console{out, err};
  CliRun r;
  r.code = handler(args, console, steps);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(DesignSyncCommands, SyncReportsEveryChangeAndDroppedDecision) {
  pipeline::PipelineOptions seen;
  ConversionServices steps;
  // The options are copied into seen because they are checked after the handler has returned; the
  // folder and CAD arguments are checked here, inside the call.
  steps.sync = [&](const fs::path& dir, const std::optional<std::string>& cad, pipeline::PipelineOptions& options) {
    EXPECT_EQ(dir, "proj");
    EXPECT_EQ(cad, "rev2.step");
    seen = options;
    rodudevere::SyncResult r;
    r.project.version = 5;
    r.diff.added.push_back(parse_json(R"({"parent": "base", "child": "arm", "kind": "revolute"})"));
    r.diff.removed.push_back(parse_json(R"({"parent": "arm", "child": "old_tip", "kind": "prismatic"})"));
    // The third member maps each changed property to its details; the report prints just the keys,
    // hence "kind, limits" from two empty objects.
    r.diff.modified.push_back({"arm", "tip", parse_json(R"({"kind": {}, "limits": {}})")});
    r.carried = 2;
    // The pair x and y is in none of the diff lists, so the report has to take the dropped
    // decisions from this list and not from the removed joints.
    r.dropped = {parse_json(R"({"parent": "arm", "child": "old_tip"})"), parse_json(R"({"parent": "x", "child": "y"})")};
    return r;
  };
  const CliRun r = run_with(cmd_sync, {"sync", "proj", "rev2.step", "--usd", "--drake"}, steps);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "[OK] sync v5: 1 added, 1 removed, 1 modified joint(s); 2 review decision(s) carried, 2 dropped\n"
            "  + added   base->arm (revolute)\n"
            "  - removed arm->old_tip (prismatic)\n"
            "  ~ changed arm->tip: kind, limits\n"
            "  ! 2 review decision(s) dropped (their joint no longer exists):\n"
            "      arm->old_tip\n"
            "      x->y\n");
  // The two switches must arrive as exactly this set: a format added by default would fail the
  // comparison as surely as a missing one.
  EXPECT_EQ(seen.output.formats, (std::set<std::string>{"usd", "drake"}));
  EXPECT_TRUE(seen.record.write_review && seen.record.log_dataset && !seen.derivation.robot_class);
  // A record without the format switches asks for no format.
  EXPECT_TRUE(format_options(parse_ok({"unit-list", "proj"})).output.formats.empty());

  // An exception from the service must become exit code 1 and one error line with the command's
  // prefix, with nothing on standard output.
  steps.sync = [](const fs::path&, const std::optional<std::string>&, pipeline::PipelineOptions&) -> rodudevere::SyncResult {
    throw rodudevere::ProjectNotFoundError("no RodudeVere project (*.rodudevere.json) in proj");
  };
  const CliRun failed = run_with(cmd_sync, {"sync", "proj"}, steps);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "error: sync failed: no RodudeVere project (*.rodudevere.json) in proj\n");
}

// Adds nothing to CliFolderTest; it gives the tests that need a working folder a suite name of
// their own.
class DesignSyncFolder : public CliFolderTest {};

TEST_F(DesignSyncFolder, RlExportWithoutUsdWritesTheScaffoldAgainstTheExpectedPathAndSaysSo) {
  pipeline::PipelineOptions seen;
  ConversionServices steps;
  steps.convert = [&](const fs::path& input, const fs::path& out_dir, const pipeline::PipelineOptions& options) {
    EXPECT_EQ(input, "arm.stl");
    seen = options;
    // Only the robot name and the URDF path are set. With no USD in the result the command still
    // succeeds, adds the note, and counts 0 joints and 0 links.
    pipeline::ConversionResult r;
    r.robot_name = "arm";
    r.urdf_path = out_dir / "arm.urdf";
    return r;
  };
  const CliRun r = run_with(cmd_rl_export, {"rl-export", "arm.stl", "-o", "out", "--class", "robot arm"}, steps);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "[OK] RL/VLA assets for 'arm' -> out/rl\n"
            "  randomization: randomization.json (0 joints, 0 links)\n"
            "  isaac lab env: arm_env_cfg.py  (SCAFFOLD \u2014 rewards/obs are TODO)\n"
            "  teleop:        arm_teleop.py + arm_teleop_map.json\n"
            "  note: USD not emitted (install 'usd-core'); env references the expected path.\n");
  // Isaac Lab runs the scaffold from anywhere: the USD is named absolutely.
  const std::string usd = (fs::current_path() / "out" / "arm.usd").string();
  EXPECT_NE(read_text_file("out/rl/arm_env_cfg.py").find("usd_path=\"" + usd + "\""), std::string::npos);
  // No format switch was on the command line: rl-export asks for USD by itself, and for nothing
  // else.
  EXPECT_EQ(seen.output.formats, std::set<std::string>{"usd"});
  // Unlike sync, rl-export turns off both the review file and the dataset log; the --class text
  // reaches the derivation with its space intact.
  EXPECT_TRUE(!seen.record.write_review && !seen.record.log_dataset && seen.derivation.robot_class == "robot arm");

  steps.convert = [](const fs::path&, const fs::path&, const pipeline::PipelineOptions&) -> pipeline::ConversionResult {
    throw EmptyInputError("input file is empty");
  };
  const CliRun failed = run_with(cmd_rl_export, {"rl-export", "x.stl", "-o", "bad"}, steps);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "error: rl-export failed: input file is empty\n");
  // A failed conversion must leave no rl folder behind, so the assets may be written only after
  // convert has returned.
  EXPECT_FALSE(fs::exists("bad/rl"));
}

TEST_F(DesignSyncFolder, ProjectInitRefusesAProjectFolderBeforeConvertingIntoIt) {
  // Counts how often convert is reached; the refusal has to come before it, which the error text
  // alone would not show.
  int conversions = 0;
  ConversionServices steps;
  steps.convert = [&](const fs::path&, const fs::path&, const pipeline::PipelineOptions&) -> pipeline::ConversionResult {
    ++conversions;
    throw IngestFailedError("cannot read x.stl");
  };
  // With no project in p the command gets as far as convert, which throws. That is the one
  // conversion counted at the end.
  const CliRun failed = run_with(cmd_project_init, {"project-init", "x.stl", "-o", "p"}, steps);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "error: project init failed: cannot read x.stl\n");
  // The project is called arm and the input x.stl, so the refusal depends on the folder holding a
  // project file, not on matching names.
  dir_.write("p/arm.rodudevere.json", R"({"name": "arm"})");
  const CliRun refused = run_with(cmd_project_init, {"project-init", "x.stl", "-o", "p"}, steps);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "error: project init failed: 'p' already holds a RodudeVere project (arm.rodudevere.json); load it "
            "instead of registering it again\n");
  EXPECT_EQ(conversions, 1);
}

TEST_F(DesignSyncFolder, UnitListAndChangeListLineUpTheirColumns) {
  // A project without fleet.json counts as one with no units, and its listing is a hint instead of
  // an error.
  dir_.write("p/arm.rodudevere.json", R"({"name": "arm", "version": 2})");
  EXPECT_EQ(testing::run_main({"unit-list", "p"}).out,
            "No units registered for 'arm' (v2). Add one with 'unit-create'.\n");
  // The master is at v2, and the units were built from v2, v1 and v3: only the older one is marked
  // STALE. That unit also lacks its count and date, which read as 0 and an empty column.
  dir_.write("p/fleet.json", R"({"master_name": "arm", "units": [
      {"serial": "A1", "master_version": 2, "calibrated_joints": 3, "updated": "2024-05-01T10:00:00Z"},
      {"serial": "SERIAL-0123456789AB", "master_version": 1},
      {"serial": "B2", "master_version": 3, "calibrated_joints": 1, "updated": "2024-05-02T10:00:00Z"}]})");
  const CliRun list = testing::run_main({"unit-list", "p"});
  EXPECT_EQ(list.code, 0);
  // The long serial has 19 characters, more than its column holds: it is printed whole and pushes
  // the rest of its row to the right.
  EXPECT_EQ(list.out,
            "Fleet of 'arm' \u2014 master v2, 3 unit(s):\n"
            "  A1               from master v2  3 calibrated joint(s)  2024-05-01T10:00:00Z\n"
            "  SERIAL-0123456789AB from master v1  0 calibrated joint(s)   STALE (run 'unit-rebuild')\n"
            "  B2               from master v3  1 calibrated joint(s)  2024-05-02T10:00:00Z\n");
  // The project file was written by hand and has no version snapshots, although it says version 2;
  // the diff needs two snapshots, not just a version number.
  EXPECT_EQ(testing::run_main({"version-diff", "p"}).err,
            "error: version-diff failed: need two snapshotted versions to diff (have none)\n");
  const CliRun missing = testing::run_main({"unit-list", "nowhere"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: no RodudeVere project (*.rodudevere.json) in nowhere\n");

  EXPECT_EQ(testing::run_main({"change-list", "p"}).out, "No proposed changes recorded.\n");
  // Without title and author the row falls back to "(no title)" and "[unknown]".
  dir_.write("p/changes/c0001.json", R"({"change_id": "c0001", "status": "needs_approval", "base_version": 2})");
  dir_.write("p/changes/c0002.json",
                    R"({"change_id": "c0002", "status": "approved", "base_version": 2, "title": "lighter arm", "author": "kim"})");
  // A record that is not valid JSON is left out of the listing; the other two are still shown and
  // the exit code stays 0.
  dir_.write("p/changes/c0003.json", "{broken");
  const CliRun changes = testing::run_main({"change-list", "p"});
  EXPECT_EQ(changes.code, 0);
  EXPECT_EQ(changes.out,
            "  c0001  needs_approval base v2  (no title)  [unknown]\n"
            "  c0002  approved       base v2  lighter arm  [kim]\n");
}

// Two boxes stacked face to face as one STL solid (two shells: two parts).
std::string two_box_stl() {
  std::string out = "solid twobox\n";
  // Each row holds the lowest x, y, z and then the highest. The second box starts at z = 0.05,
  // where the first one ends, so the two touch.
  const double boxes[2][6] = {{0, 0, 0, 0.2, 0.2, 0.05}, {0.05, 0.05, 0.05, 0.15, 0.15, 0.3}};
  // A corner number is three bits: 1 picks the high x, 2 the high y, 4 the high z. Corner 5 of the
  // first box is therefore (0.2, 0, 0.05). Each side of the box takes two triangles, wound so that
  // they face outwards.
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& b : boxes)
    for (const auto& f : faces) {
      // The normals are left at zero, so only the order of the three vertices tells the outside
      // from the inside; keep the winding when editing the table.
      out += "facet normal 0 0 0\n outer loop\n";
      for (int v : f)
        out += "  vertex " + std::to_string(v & 1 ? b[3] : b[0]) + " " + std::to_string(v & 2 ? b[4] : b[1]) + " " +
               std::to_string(v & 4 ? b[5] : b[2]) + "\n";
      out += " endloop\nendfacet\n";
    }
  return out + "endsolid twobox\n";
}

// The URDF with the mass of link `link` replaced by `mass`.
std::string with_mass(std::string urdf, const std::string& link, const std::string& mass) {
  // The inner search finds the link, the outer one the first mass after it. Both must be in the
  // text in just this spelling. The closing quote in the link pattern keeps twobox_part_1 from
  // matching twobox_part_10.
  const std::size_t at = urdf.find("<mass value=\"", urdf.find("<link name=\"" + link + "\""));
  // The mass pattern is 13 characters long, so at + 13 is the first character of the number and
  // the next quote ends it.
  const std::size_t end = urdf.find('"', at + 13);
  return urdf.replace(at + 13, end - at - 13, mass);
}

TEST_F(DesignSyncFolder, OneProjectFromInitToAPromotedChange) {
  using testing::run_main;
  write_text_atomic("twobox.stl", two_box_stl());
  const CliRun init = run_main({"project-init", "twobox.stl", "-o", "proj"});
  // Stops the test at once on failure, since every later step needs this project.
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(init.out, "[OK] RodudeVere project 'twobox' initialized (v1)\n"
                      "  dir:    proj\n"
                      "  source: " + (dir_.path() / "twobox.stl").string() + "\n"
                      "  review: twobox.review.json  (edit limits/intent, then re-run 'sync')\n");
  // Kept to prove that the refused second init leaves the review file as it was.
  const std::string review = read_text_file("proj/twobox.review.json");
  const CliRun again = run_main({"project-init", "twobox.stl", "-o", "proj"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err.rfind("error: project init failed: 'proj' already holds a RodudeVere project", 0), 0u);
  EXPECT_EQ(read_text_file("proj/twobox.review.json"), review);

  // With no CAD file named, sync still raises the version to v2 although no joint changed. The
  // units below are built from v2, and version-diff compares v1 with v2.
  const CliRun sync = run_main({"sync", "proj"});
  EXPECT_EQ(sync.code, 0);
  EXPECT_EQ(sync.out,
            "[OK] sync v2: 0 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped\n");

  // The space in the id becomes an underscore in the folder and file names. The joint is addressed
  // by its child link, and the report names it as parent->child.
  write_text_atomic("cal.json", R"({"unit_id": "SN 7", "joints": {"twobox_part_1": {"origin_xyz_offset": [0, 0, 0.001]}}})");
  const CliRun unit = run_main({"unit-create", "proj", "cal.json"});
  EXPECT_EQ(unit.code, 0) << unit.err;
  EXPECT_EQ(unit.out, "[OK] unit SN_7: 1 calibrated joint(s) -> twobox_SN_7.urdf\n"
                      "  dir:    proj/units/SN_7\n"
                      "  review: twobox_SN_7.review.json\n"
                      "  calibrated twobox_part_0->twobox_part_1: origin_offset\n");
  // A calibration that matches no joint still registers its unit, with a count of 0; the rebuild
  // below therefore finds two units. The missing file registers none.
  write_text_atomic("none.json", R"({"unit_id": "SN-8", "joints": {"nothing": {"zero_offset": 0.1}}})");
  const CliRun unmatched = run_main({"unit-create", "proj", "none.json", "--no-export"});
  EXPECT_EQ(unmatched.out.substr(0, unmatched.out.find('\n')), "[OK] unit SN-8: 0 calibrated joint(s) -> (no urdf)");
  EXPECT_NE(unmatched.out.find("  note: the calibration matched no joint in the master"), std::string::npos);
  EXPECT_EQ(run_main({"unit-create", "proj", "missing.json"}).code, 1);
  const CliRun units = run_main({"unit-list", "proj"});
  EXPECT_NE(units.out.find("  SN_7             from master v2  1 calibrated joint(s)  "), std::string::npos);
  EXPECT_EQ(units.out.find("STALE"), std::string::npos);
  // Here --no-export applies to the whole rebuild, so SN_7 is also reported without a URDF
  // although unit-create wrote one.
  const CliRun rebuilt = run_main({"unit-rebuild", "proj", "--no-export"});
  EXPECT_EQ(rebuilt.out, "[OK] rebuilt 2 unit(s) from the current master:\n"
                         "  unit SN_7: 1 calibrated joint(s) -> (no urdf)\n"
                         "  unit SN-8: 0 calibrated joint(s) -> (no urdf)\n");

  const CliRun diff = run_main({"version-diff", "proj", "--markdown", "reports/v.md"});
  EXPECT_EQ(diff.code, 0);
  EXPECT_EQ(diff.out.rfind("twobox: v1 -> v2: 0 link(s) added, 0 removed, 0 changed;", 0), 0u);
  EXPECT_TRUE(fs::exists("reports/v.md"));

  // A mass-only edit waits for a person when approval is required.
  const std::string urdf = read_text_file("proj/twobox.urdf");
  // The boxes measure 0.002 and 0.0025 cubic metres, so at one density the total of 12.15 kg
  // splits into 5.4 and 6.75 kg. Setting twobox_part_1 to 5.0 lowers the total by 0.4 to 11.75,
  // which makes it the flat box.
  write_text_atomic("lighter.urdf", with_mass(urdf, "twobox_part_1", "5.0"));
  // Waiting for approval is not a failure: the exit code is 0, and only a blocked change returns
  // 1.
  const CliRun gate = run_main({"change-gate", "proj", "lighter.urdf", "--no-sim", "--require-approval"});
  EXPECT_EQ(gate.code, 0);
  EXPECT_EQ(gate.out, "Change c0001 vs v2: needs_approval\n"
                      "  diff: 0 link(s) added, 0 removed, 1 changed; 0 joint(s) added, 0 removed, 0 changed; mass "
                      "12.1500 -> 11.7500 kg\n"
                      "  kinematic change: no\n"
                      "  lint: 0 error(s), 0 warning(s)\n"
                      "  sim:  not run (--no-sim)\n"
                      "  -> approve with: tarvell-urdf change-approve proj c0001\n");
  // Approval also promotes: the candidate's mass lands in the project's URDF and the version goes
  // from v2 to v3.
  const CliRun approve = run_main({"change-approve", "proj", "c0001"});
  EXPECT_EQ(approve.code, 0) << approve.err;
  EXPECT_EQ(approve.out.substr(0, approve.out.find('\n')), "[OK] change c0001 -> approved");
  // No approver was named, so the approval is credited to "unknown" and the promotion to "ci".
  EXPECT_NE(approve.out.find(" approved by unknown\n  "), std::string::npos);
  EXPECT_NE(approve.out.find(" promoted by ci\n"), std::string::npos);
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", "proj/twobox.urdf"}).exit_code, 0);
  EXPECT_NE(read_text_file("proj/twobox.urdf").find("<mass value=\"5.0\""), std::string::npos);
  const rodudevere::SyncProject promoted = rodudevere::SyncProject::load("proj");
  EXPECT_EQ(promoted.version, 3);
  // The change record and the new version name the candidate from anywhere.
  const std::string candidate = (fs::current_path() / "lighter.urdf").string();
  EXPECT_EQ(promoted.history.back().source_input, candidate);
  EXPECT_NE(read_text_file("proj/changes/c0001.json").find("\"candidate\": \"" + candidate + "\""), std::string::npos);
  // Both units were last rebuilt from v2, so the promotion to v3 makes them stale without touching
  // them.
  EXPECT_NE(run_main({"unit-list", "proj"}).out.find("STALE (run 'unit-rebuild')"), std::string::npos);

  // A failing check blocks (1), also when the candidate changes nothing the
  // diff sees (a duplicated link element reads as the same description).
  write_text_atomic("broken.urdf", with_mass(read_text_file("proj/twobox.urdf"), "twobox_part_1", "-1.0"));
  // The base is now v3, and the negative mass trips the bad_mass lint check. No approval hint may
  // follow, and the approval tried next must be refused.
  const CliRun blocked = run_main({"change-gate", "proj", "broken.urdf", "--no-sim"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_NE(blocked.out.find("Change c0002 vs v3: blocked\n"), std::string::npos);
  EXPECT_NE(blocked.out.find("  BLOCKER: lint: bad_mass on twobox_part_1 \u2014 "), std::string::npos);
  EXPECT_EQ(blocked.out.find("approve with"), std::string::npos);
  const CliRun refused = run_main({"change-approve", "proj", "c0002"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "error: change c0002 is blocked by 1 failing check(s); fix the candidate and re-run the gate\n");
  std::string twice = read_text_file("proj/twobox.urdf");
  const std::size_t link = twice.find("<link name=\"twobox_part_1\"");
  // The 7 is the length of the closing link tag, so the copy takes in the whole element and goes
  // in right before the original.
  twice.insert(link, twice.substr(link, twice.find("</link>", link) + 7 - link) + "\n");
  write_text_atomic("twice.urdf", twice);
  const CliRun unchanged = run_main({"change-gate", "proj", "twice.urdf", "--no-sim"});
  // The base is still v3, so the blocked change before it raised no version. A status of no_change
  // must not hide the blocker: the exit code is 1 all the same.
  EXPECT_NE(unchanged.out.find("Change c0003 vs v3: no_change\n"), std::string::npos);
  EXPECT_NE(unchanged.out.find("  BLOCKER: "), std::string::npos);
  EXPECT_EQ(unchanged.code, 1);
  const CliRun unknown = run_main({"change-approve", "proj", "c0009"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "error: no change 'c0009' in proj/changes\n");
  EXPECT_EQ(run_main({"change-gate", "proj", "absent.urdf"}).err,
            "error: change-gate failed: candidate URDF not found: absent.urdf\n");
}

TEST_F(DesignSyncFolder, TwinCheckAndRlExportWriteWhatTheirConsumersRead) {
  using testing::run_main;
  write_text_atomic("twobox.stl", two_box_stl());
  ASSERT_EQ(run_main({"convert", "twobox.stl", "-o", "out"}).code, 0);
  write_text_atomic("ok.jsonl", "{\"name\": [\"j_twobox_part_1\"], \"position\": [0.0]}\n");
  // The logged position of 0.0 lies within the joint's limits, so nothing is suggested and even
  // the cal folder must not be created.
  const CliRun ok = run_main({"twin-check", "out/twobox.urdf", "ok.jsonl", "--json", "reports/twin.json",
                           "--suggest-calibration", "cal/unit.json"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "Twin check: 1 joint(s) observed; 0 error, 0 warning, 0 info\n"
                    "  report -> reports/twin.json\n"
                    "  (no calibration suggested \u2014 the twin's limits already contain the log)\n"
                    "[OK] twin consistent with the log\n");
  EXPECT_FALSE(fs::exists("cal"));
  const std::string text = read_text_file("reports/twin.json");
  // Python's json.dumps ends without a newline, and the script below compares the report with its
  // output character by character, including indentation and escapes.
  EXPECT_NE(text.back(), '\n');
  const auto pyj = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys; t=open(sys.argv[1], encoding='utf-8').read(); d=json.loads(t); "
       "assert t == json.dumps(d, indent=2, ensure_ascii=True); print(d['ok'], d['urdf'], d['log'])",
       "reports/twin.json"});
  EXPECT_EQ(pyj.exit_code, 0);
  EXPECT_EQ(pyj.out, "True out/twobox.urdf ok.jsonl\n");

  // The second name has no joint in the twin. That counts as an error, which turns the verdict to
  // FAIL and the exit code to 1.
  write_text_atomic("ghost.jsonl", "{\"name\": [\"j_twobox_part_1\", \"j_ghost\"], \"position\": [0.0, 1.0]}\n");
  const CliRun ghost = run_main({"twin-check", "out/twobox.urdf", "ghost.jsonl"});
  EXPECT_EQ(ghost.code, 1);
  EXPECT_NE(ghost.out.find("  [ERROR  ] unknown_joint: log drives 'j_ghost'"), std::string::npos);
  EXPECT_NE(ghost.out.find("[FAIL] the twin disagrees with the machine\n"), std::string::npos);
  write_text_atomic("arm.urdf", R"(<robot name="arm"><link name="a"/><link name="b"/>
    <joint name="j_b" type="revolute"><parent link="a"/><child link="b"/><limit lower="-1" upper="1"/></joint></robot>)");
  // The limits are -1 and 1, so only the first sample is outside, by 0.1 below the lower limit;
  // the report gives the whole range reached.
  write_text_atomic("past.jsonl", "{\"name\": [\"j_b\"], \"position\": [-1.1]}\n{\"name\": [\"j_b\"], \"position\": [0.5]}\n");
  const CliRun past = run_main({"twin-check", "arm.urdf", "past.jsonl", "--json", "t.json", "--suggest-calibration",
                                "cal/unit.json"});
  EXPECT_EQ(past.code, 1);
  EXPECT_EQ(past.out, "Twin check: 1 joint(s) observed; 1 error, 0 warning, 0 info\n"
                      "  [ERROR  ] limit_violation: 'j_b' reached [-1.1000, 0.5000] outside the twin's limits "
                      "[-1.0000, 1.0000] \u2014 the twin's limits are wrong\n"
                      "  report -> t.json\n"
                      "  suggested calibration -> cal/unit.json  (review it, then: tarvell-urdf unit-create "
                      "<project> <this file>)\n"
                      "[FAIL] the twin disagrees with the machine\n");
  // The suggested offset is the overshoot with its sign, -1.1 against -1.0. In doubles that
  // difference is -0.10000000000000009, so this exact comparison also demands a rounded value.
  EXPECT_EQ(fleet::UnitCalibration::load("cal/unit.json").joints.at(0).second.zero_offset, -0.1);
  // The report file carries the dash as an ASCII escape, while the console line above prints the
  // character itself.
  EXPECT_NE(read_text_file("t.json").find("\\u2014"), std::string::npos);
  const CliRun missing = run_main({"twin-check", "out/twobox.urdf", "none.jsonl"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: twin-check failed: joint-state log not found: none.jsonl\n");

  const CliRun rl = run_main({"rl-export", "twobox.stl", "-o", "rlout"});
  ASSERT_EQ(rl.code, 0) << rl.err;
  EXPECT_EQ(rl.out.find("note:"), std::string::npos);  // this build writes USD
  // The real conversion must honour the switched-off review and dataset options that the test with
  // the fake convert checks.
  EXPECT_FALSE(fs::exists("rlout/twobox.review.json"));
  EXPECT_FALSE(fs::exists("rlout/dataset/conversions.jsonl"));
  const std::vector<std::string> py = kinemora::testing::files_named("rlout/rl", ".py");
  // These are the environment scaffold and the teleop script. They are only compiled, not run, so
  // the check needs no simulator.
  EXPECT_EQ(py.size(), 2u);
  EXPECT_EQ(kinemora::testing::py_compile(py), 0);
  for (const std::string& json : kinemora::testing::files_named("rlout/rl", ".json"))
    EXPECT_EQ(kinemora::testing::python_check("import json,sys; json.load(open(sys.argv[1]))", {json}), 0) << json;
}

}  // namespace
}  // namespace kinemora::cli
