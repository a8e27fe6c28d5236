// The change gate: records and their store, gating, approval from the frozen
// copy, stale and repeated approvals, concurrent gates and refused ids.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/rodudevere/change_gate.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "rodudevere/project_fixtures.hpp"
#include "rodudevere/versions_fixtures.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rodudevere {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::TempDir;
using testing::arm_urdf;
using testing::ArmParts;

// Without the physics screen the status depends on the diff and the lint checks alone.
// auto_approve_safe keeps its default, which is on: the mass test below has to switch it off to
// see a pending change.
GateOptions no_sim() { return GateOptions{.run_sim = false}; }

// The arm fixture has to replace the URDF from write_converted before init runs, because init
// stores the folder's URDF as v1. A candidate with default ArmParts then has no difference from
// the project.
SyncProject arm_project(const TempDir& dir) {
  testing::write_converted(dir.path(), "arm", "/cad/arm.step");
  write_text_atomic(dir / "arm.urdf", arm_urdf());
  return SyncProject::init(dir.path(), dir / "arm.review.json");
}

// Candidates go to cand/, apart from the project's own arm.urdf, so writing one leaves the current
// model alone. A second call with the same name replaces the file.
fs::path write_candidate(const TempDir& dir, const std::string& name, const ArmParts& parts) {
  fs::create_directories(dir / "cand");
  const fs::path path = dir / "cand" / name;
  write_text_atomic(path, arm_urdf(parts));
  return path;
}

using testing::python_dumps;

// All gates here share one project and each one uses up an id, even when nothing changed: same is
// c0001, axis c0002, the held mass change c0003 and the approved one c0004, the id named in the
// history check.
TEST(ChangeGate, StatusesFollowTheDiffAndTheChecks) {
  TempDir dir;
  arm_project(dir);
  const ChangeRequest same = gate_change(dir.path(), write_candidate(dir, "same.urdf", {}), no_sim());
  EXPECT_EQ(same.change_id, "c0001");
  EXPECT_EQ(same.status, NO_CHANGE);

  // A turned axis changes how the robot moves, so it waits for a person although auto-approval is
  // on.
  const ChangeRequest axis = gate_change(dir.path(), write_candidate(dir, "axis.urdf", {.axis = "0 1 0"}), no_sim());
  EXPECT_EQ(axis.status, PENDING);
  // The whole object is compared, so a skipped screen must leave a summary and no other key.
  EXPECT_EQ(axis.sim, (Json{{"summary", "not run (--no-sim)"}}));

  // The same mass edit is gated twice, first with auto-approval off. This order matters: once the
  // edit is promoted, the candidate equals the project and would no longer show a change.
  GateOptions held = no_sim();
  held.auto_approve_safe = false;
  EXPECT_EQ(gate_change(dir.path(), write_candidate(dir, "m.urdf", {.base_mass = "1.5"}), held).status, PENDING);
  EXPECT_EQ(SyncProject::load(dir.path()).version, 1);

  const ChangeRequest mass = gate_change(dir.path(), write_candidate(dir, "m.urdf", {.base_mass = "1.5"}), no_sim());
  ASSERT_EQ(mass.status, APPROVED) << dump_json(mass.to_dict());
  // An automatic approval leaves two decisions, the approval itself and then the note of the
  // version it produced.
  ASSERT_EQ(mass.decisions.size(), 2u);
  EXPECT_EQ(mass.decisions[0]["action"], "auto-approved");
  EXPECT_EQ(mass.decisions[1]["note"], "now v2");
  const SyncProject after = SyncProject::load(dir.path());
  EXPECT_EQ(after.version, 2);
  EXPECT_EQ(after.history.back().diff_summary, "change c0004: " + mass.diff->summary());
  // Promotion also rewrites the project's working URDF, byte for byte, and not only the stored
  // version.
  EXPECT_EQ(read_text_file(dir / "arm.urdf"), arm_urdf(ArmParts{.base_mass = "1.5"}));

  // A broken candidate is blocked by the audit.
  const fs::path broken = dir / "cand" / "broken.urdf";
  // The joint's child names a link that is not declared, which the lint check reports as an error.
  write_text_atomic(broken, "<robot name='arm'><link name='base'/><joint name='j' type='revolute'>"
                            "<parent link='base'/><child link='nowhere'/></joint></robot>");
  const ChangeRequest blocked = gate_change(dir.path(), broken, no_sim());
  EXPECT_EQ(blocked.status, BLOCKED);
  ASSERT_FALSE(blocked.blockers.empty());
  // rfind with position 0 can match only at the start, so a result of 0 means the blocker begins
  // with this prefix, which tells lint blockers from sim blockers.
  EXPECT_EQ(blocked.blockers[0].rfind("lint: ", 0), 0u);
  EXPECT_NE(blocked.blockers[0].find(" \u2014 "), std::string::npos);
  // A try block instead of EXPECT_THROW, because the message has to be checked too. FAIL is
  // reached only if the approval went through.
  try {
    approve_change(dir.path(), blocked.change_id);
    FAIL();
  } catch (const ChangeRefusedError& e) {
    EXPECT_NE(std::string(e.what()).find("is blocked by"), std::string::npos);
  }

  // A missing candidate file is reported with the same error type as a missing project.
  EXPECT_THROW(gate_change(dir.path(), dir / "cand" / "missing.urdf", no_sim()), ProjectNotFoundError);
}

// The physics screen runs on the candidate; its findings, not its absence, block.
TEST(ChangeGate, SimulatedGateRecordsTheScreensReport) {
  TempDir dir;
  arm_project(dir);
  const ChangeRequest cr = gate_change(dir.path(), write_candidate(dir, "m.urdf", {.base_mass = "1.5"}));
  // Only the presence of the key is required, not its value, so the test does not depend on
  // whether a simulator can be used.
  ASSERT_TRUE(cr.sim.contains("available")) << dump_json(cr.sim);
  EXPECT_EQ(cr.sim["summary"].get<std::string>().rfind("sim validation", 0), 0u);
  // The same mass edit passed lint in the test above, so a blocker here can come only from the
  // screen.
  for (const std::string& b : cr.blockers) EXPECT_EQ(b.rfind("sim: ", 0), 0u) << b;
  // Pending is no valid outcome: with no blockers the safe edit is approved at once, with one or
  // more it is blocked.
  EXPECT_EQ(cr.status, cr.blockers.empty() ? APPROVED : BLOCKED);
  std::vector<std::string> keys;
  // items() refers to the object it is called on. The named copy keeps that object alive for the
  // loop, while a temporary in the range expression would be gone before the first step under the
  // rules before C++23.
  const Json d = cr.to_dict();
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "change_id", "project", "base_version", "candidate", "status",
                                            "created", "author", "title", "passed", "blockers", "lint_errors",
                                            "lint_warnings", "sim", "diff", "decisions"}));
}

// Both a and b are gated while the project is at v1. Approving a moves it to v2, which makes b
// stale without any edit to b.
TEST(ChangeGate, ApprovalPromotesTheFrozenCopyAndRefusesStaleOrRepeatedApprovals) {
  TempDir dir;
  arm_project(dir);
  const fs::path first = write_candidate(dir, "first.urdf", {.axis = "0 1 0"});
  const fs::path second = write_candidate(dir, "second.urdf", {.origin = "0 0 0.2"});
  const ChangeRequest a = gate_change(dir.path(), first, no_sim());
  const ChangeRequest b = gate_change(dir.path(), second, no_sim());
  ASSERT_EQ(a.status, PENDING);
  // The gate keeps its own copy as changes/<id>.urdf. It is read here, before the candidate is
  // edited, to compare with v2 later.
  const std::string frozen = read_text_file(dir / "changes" / (a.change_id + ".urdf"));
  EXPECT_EQ(frozen, arm_urdf(ArmParts{.axis = "0 1 0"}));
  // If approval read the candidate's path again, the renamed joint would end up in v2 and the
  // comparison with frozen would fail.
  write_text_atomic(first, arm_urdf(ArmParts{.joint = "edited_after_the_gate"}));

  const ChangeRequest approved = approve_change(dir.path(), a.change_id, "ana", "looks right");
  EXPECT_EQ(approved.status, APPROVED);
  // The first decision is already ana's, so a gate that ends in pending records no decision of its
  // own. The operating system account is stored beside the name given.
  EXPECT_EQ(approved.decisions[0]["who"], "ana");
  EXPECT_FALSE(approved.decisions[0]["os_user"].get<std::string>().empty());
  EXPECT_EQ(approved.decisions[1]["note"], "now v2");
  const fs::path v2 = dir / "versions" / "v2" / "robot.urdf";
  EXPECT_EQ(read_text_file(v2), frozen);
  // Needs check_urdf on the PATH: the shell returns a nonzero status for a command it cannot find,
  // which fails this line just as a bad URDF does.
  EXPECT_EQ(std::system(("check_urdf '" + v2.string() + "' >/dev/null 2>&1").c_str()), 0);

  EXPECT_THROW(approve_change(dir.path(), a.change_id), ChangeRefusedError);  // already approved
  try {
    // The record of b is still pending and its files are untouched. What refuses it is its base
    // version: gated against v1, while the project is now at v2.
    approve_change(dir.path(), b.change_id);
    FAIL();
  } catch (const ChangeRefusedError& e) {
    EXPECT_NE(std::string(e.what()).find("gated against v1"), std::string::npos);
  }
  EXPECT_EQ(SyncProject::load(dir.path()).version, 2);

  // A frozen copy changed on disk is not promoted.
  const ChangeRequest c = gate_change(dir.path(), write_candidate(dir, "third.urdf", {.axis = "1 0 0"}), no_sim());
  // The replacement is itself a valid URDF, so the refusal comes from its difference to what was
  // gated and not from a lint error.
  write_text_atomic(dir / "changes" / (c.change_id + ".urdf"), arm_urdf());
  EXPECT_THROW(approve_change(dir.path(), c.change_id), ChangeRefusedError);
  EXPECT_EQ(SyncProject::load(dir.path()).version, 2);

  // The refused approval left the change undecided, so it can still be rejected.
  const ChangeRequest rejected = reject_change(dir.path(), c.change_id, "", "no");
  EXPECT_EQ(rejected.status, REJECTED);
  EXPECT_THROW(approve_change(dir.path(), c.change_id), ChangeRefusedError);
}

TEST(ChangeStore, ConcurrentGatesGetDistinctIdsAndRecordsRoundTrip) {
  TempDir dir;
  arm_project(dir);
  // The bytes c3 a4 are the letter ä in UTF-8, so the joint name carries non-ASCII text into the
  // records.
  const fs::path candidate = write_candidate(dir, "c.urdf", {.axis = "0 1 0", .joint = "j_\xc3\xa4"});
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    // Separate processes, not threads, so ids must stay distinct through what is on disk; a lock
    // held in memory would not be shared.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        GateOptions o = no_sim();
        o.title = "Gelenk \xc3\xa4";
        gate_change(dir.path(), candidate, o);
        // _exit ends the child without destructors, exit handlers or a flush of copied buffers.
        // Returning, or letting an exception out, would have the child run on through the test
        // program as a second copy.
        _exit(0);
      } catch (...) {
        _exit(1);
      }
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first. A child
    // killed by a signal fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<ChangeRequest> all = list_changes(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].change_id, all[1].change_id);
  for (const auto& entry : fs::directory_iterator(dir / "changes")) {
    // The frozen .urdf copies lie in the same folder and are no records.
    if (entry.path().extension() != ".json") continue;
    const std::string text = read_text_file(entry.path());
    EXPECT_EQ(text, python_dumps(entry.path()));
    const ChangeRequest loaded = load_change(dir.path(), entry.path().stem().string());
    // Loading and writing again must give the same bytes, so from_dict and to_dict may lose no
    // field and change no key order.
    EXPECT_EQ(dump_json(loaded.to_dict(), JsonStyle::Indent2, true), text);
    EXPECT_EQ(loaded.title, "Gelenk \xc3\xa4");
  }

  // In turn a path out of the folder, too few digits, a path between two well-formed ids and a
  // wrong first letter. They are refused for their form, with another error than a well-formed id
  // that has no record.
  for (const char* bad : {"../x", "c01", "c0001/../c0002", "x0001"}) {
    EXPECT_THROW(load_change(dir.path(), bad), InvalidChangeError) << bad;
    EXPECT_THROW(approve_change(dir.path(), bad), InvalidChangeError) << bad;
  }
  EXPECT_THROW(load_change(dir.path(), "c0042"), ChangeNotFoundError);

  // Missing fields take defaults: base version 1, empty strings and the status needs_approval. In
  // the markdown, lint reads PASS although passed is false, so that line is not taken from the
  // passed flag.
  const ChangeRequest minimal = ChangeRequest::from_dict(Json{{"change_id", "c0007"}, {"passed", false}, {"diff", nullptr}});
  EXPECT_EQ(minimal.base_version, 1);
  EXPECT_EQ(minimal.created, "");
  EXPECT_EQ(minimal.to_markdown(),
            "# Change c0007 \u2014 description update\n\n- project: `` (base v1)\n- candidate: ``\n- author: unknown\n"
            "- status: **needs_approval**\n\n## Checks\n- lint: PASS (0 warning(s))\n- sim: not run\n");
  EXPECT_TRUE(minimal.to_dict()["diff"].is_null());
}

}  // namespace
}  // namespace kinemora::rodudevere
