// The sync cycle: corrections carried onto the paired fresh rows, the
// cycle's branches over stand-in conversion steps, and a failed conversion
// leaving the project as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/rodudevere/sync.hpp"
#include "rodudevere/project_fixtures.hpp"
#include "support/review_fixtures.hpp"
#include "support/turned_chain.hpp"
#include "support/urdf_world_poses.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rodudevere {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::review_joint;
using kinemora::testing::TempDir;
using review::JointReview;
using review::ReviewDocument;

JointReview row(const std::string& parent, const std::string& child, JointKind kind, Triple at = {0, 0, 0}) {
  JointPrediction j = review_joint(parent, child, kind);
  j.origin_xyz = at;
  return JointReview::from_prediction(j, {});
}

TEST(CarryForward, EachCorrectionLandsOnItsOwnPairedRow) {
  ReviewDocument stored, fresh;
  stored.joints = {row("base", "arm", JointKind::REVOLUTE), row("base", "arm", JointKind::REVOLUTE, {0.01, 0, 0}),
                   row("arm", "gone", JointKind::REVOLUTE, {5, 0, 0}), row("arm", "tip", JointKind::FIXED)};
  stored.joints[0].kind = "prismatic";
  stored.joints[1].kind = "continuous";
  stored.joints[1].limits.reset();
  stored.joints[2].actuated = false;
  // Two fresh rows share the pair base -> arm: the first is paired by name,
  // the second (near stored row 1) by geometry.
  fresh.joints = {row("base", "arm", JointKind::REVOLUTE), row("base", "arm", JointKind::REVOLUTE, {0.012, 0, 0}),
                  row("arm", "tip", JointKind::FIXED)};
  const ReviewDocument before = stored;

  const MatchResult m = match_joints(stored.joints, fresh.joints);
  const CarryOutcome out = carry_forward(stored, fresh, m);
  EXPECT_EQ(out.carried, 2);
  EXPECT_EQ(fresh.joints[0].kind, "prismatic");
  EXPECT_EQ(fresh.joints[1].kind, "continuous");
  EXPECT_FALSE(fresh.joints[1].limits.has_value());
  EXPECT_EQ(fresh.joints[2].kind, "fixed");
  ASSERT_EQ(out.dropped.size(), 1u);
  EXPECT_EQ(out.dropped[0], *review::joint_diff(stored.joints[2]));
  EXPECT_EQ(stored, before);
  // The fresh snapshot stays, so the carried value shows as a correction
  // again next cycle.
  EXPECT_EQ(fresh.joints[0].inferred->at("kind"), "revolute");
  EXPECT_EQ(review::diff_corrections(fresh).size(), 2u);

  ReviewDocument other;
  EXPECT_THROW(carry_forward(other, fresh, m), std::invalid_argument);
}

TEST(CarryForward, ApplyCorrectionSetsTheCarryFieldsOnly) {
  JointReview r = row("arm", "tip", JointKind::REVOLUTE);
  const Json snapshot = *r.inferred;
  apply_correction(r, Json{{"origin_xyz", {{"from", {0, 0, 0}}, {"to", {0.1, 0.2, 0.3}}}},
                           {"parent", {{"from", "arm"}, {"to", "base"}}},
                           {"kind", {{"from", "revolute"}, {"to", "prismatic"}}},
                           {"limits", {{"from", nullptr}, {"to", {0.0, 0.04}}}},
                           {"mimic", {{"from", nullptr}, {"to", {{"leader", "arm"}, {"multiplier", -1.0}}}}},
                           {"notes", {{"from", ""}, {"to", "ignored"}}}});
  EXPECT_EQ(r.origin_xyz, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(r.parent, "base");
  EXPECT_EQ(r.kind, "prismatic");
  EXPECT_EQ(r.limits, (std::vector<double>{0.0, 0.04}));
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.mimic, (std::pair{std::string("arm"), -1.0}));  // a coupling the person made carries too
  EXPECT_EQ(*r.inferred, snapshot);
}

// An axis a person corrected on a joint frame turned apart from what its child
// carries is carried as the direction they set: the fresh row, whose own frame
// differs from its snapshot's as the stored one's did, moves about the same
// world line as the stored row.
TEST(CarryForward, ACarriedAxisKeepsItsDirectionInATurnedFrame) {
  const Triple rpy{0.3, -0.2, 0.5};
  const auto world = [](const JointPrediction& j) {
    const Triple w = *assemble::world_axis(j);
    return Eigen::Vector3d(w[0], w[1], w[2]);
  };
  for (const auto& [label, carried] : kinemora::testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    JointPrediction j = review_joint("base", "arm", JointKind::REVOLUTE);
    j.origin_rpy = rpy;
    j.child_turn = carried;
    ReviewDocument stored, fresh;
    stored.joints = {JointReview::from_prediction(j, {})};
    fresh.joints = stored.joints;
    stored.joints[0].axis = std::vector<double>{0.6, 0.0, 0.8};  // in the row's frame
    const MatchResult m = match_joints(stored.joints, fresh.joints);
    ASSERT_EQ(carry_forward(stored, fresh, m).carried, 1);
    EXPECT_LT((world(fresh.joints[0].to_prediction()) - world(stored.joints[0].to_prediction())).norm(), 1e-12);
    // The next cycle records the same correction (to rounding).
    ASSERT_EQ(review::diff_corrections(fresh).size(), 1u);
    EXPECT_TRUE(review::fields_equal(review::diff_corrections(fresh)[0], review::diff_corrections(stored)[0]));
  }
}

// A reviewer's origin edits survive a revision that left the joints where
// they were: the carried document writes the robot the stored one did, every
// link, mesh and axis where its URDF put them, whatever the turned elbow
// carries. Without a pair in the match the same decisions are reported as
// dropped.
TEST(CarryForward, OriginEditsCarryAndTheRobotComesOutAsReviewed) {
  using Edit = std::function<void(ReviewDocument&)>;
  const auto at = [](ReviewDocument& d, const std::string& child) -> JointReview& {
    for (JointReview& r : d.joints)
      if (r.child == child) return r;
    throw std::out_of_range(child);
  };
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"hinge moved", [&](ReviewDocument& d) { at(d, "upper").origin_xyz = {0.0, 0.01, 0.21}; }},
      {"elbow frame turned", [&](ReviewDocument& d) { at(d, "fore").origin_rpy = {0.0, 0.7, 0.0}; }},
      {"fixed cap placed", [&](ReviewDocument& d) { at(d, "cap").origin_xyz = {0.12, 0.03, 0.61}; }},
      {"slide turned and moved, axis set",
       [&](ReviewDocument& d) {
         JointReview& r = at(d, "hand");
         r.origin_rpy = {0.2, 0.0, -0.4};
         r.origin_xyz = {0.41, 0.0, 0.6};
         r.axis = std::vector<double>{0.0, 0.6, 0.8};
       }},
  };
  const TempDir tmp;
  const auto urdf = [&](const ReviewDocument& d) {
    std::vector<AssemblyPart> parts = kinemora::testing::turned_chain_parts();
    return kinemora::testing::world_poses(
        assemble::build_robot("chain", parts, d.corrected_joints(), tmp / "meshes", {.static_base = false})
            .export_urdf());
  };
  for (const auto& [turn, child_turn] : kinemora::testing::turned_chain_cases()) {
    ReviewDocument inferred;
    for (const JointPrediction& j : kinemora::testing::turned_chain_joints(child_turn))
      inferred.joints.push_back(JointReview::from_prediction(j, {}));
    for (const auto& [label, edit] : edits) {
      SCOPED_TRACE(turn + ", " + label);
      ReviewDocument stored = inferred, fresh = inferred;
      edit(stored);
      const MatchResult m = match_joints(stored.joints, fresh.joints);
      const CarryOutcome out = carry_forward(stored, fresh, m);
      EXPECT_EQ(out.carried, 1);
      EXPECT_TRUE(out.dropped.empty());
      const kinemora::testing::WorldPoses want = urdf(stored), got = urdf(fresh);
      for (const auto& [name, pose] : want.at) {
        ASSERT_TRUE(got.at.count(name)) << name;
        EXPECT_LT((got.at.at(name).matrix() - pose.matrix()).cwiseAbs().maxCoeff(), 1e-9) << name;
      }
      for (const auto& [name, axis] : want.axis) EXPECT_LT((got.axis.at(name) - axis).norm(), 1e-9) << name;
      const std::vector<JointPrediction> a = stored.corrected_joints(), b = fresh.corrected_joints();
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].origin_placed, a[i].origin_placed) << a[i].child;
        EXPECT_EQ(b[i].child_turn.has_value(), a[i].child_turn.has_value()) << a[i].child;
      }

      // Unpaired, a moved origin is a decision lost (a turn alone cannot be
      // told from a frame inferred turned apart, so it is not listed).
      if (label == "elbow frame turned") continue;
      ReviewDocument elsewhere;
      elsewhere.joints = {row("x", "y", JointKind::FIXED, {9, 9, 9})};
      EXPECT_EQ(carry_forward(stored, elsewhere, match_joints(stored.joints, elsewhere.joints)).dropped.size(), 1u);
    }
  }
}

// A revision that renames every part leaves only geometry to pair its rows
// by. Where the CAD put each joint decides, never where a person moved or
// turned it, so each edit lands on its own joint however far it went (and
// a hinge moved onto another joint's place takes that joint's row from no one).
TEST(CarryForward, RenamedPartsPairWhereTheCadPutTheJointNotWhereTheEditDid) {
  struct Case {
    const char* what;
    std::size_t row;
    std::function<void(JointReview&)> edit;
  };
  const std::vector<Case> cases = {
      {"hinge moved 0.25 m", 0, [](JointReview& r) { r.origin_xyz = {0.0, 0.0, 0.45}; }},
      {"hinge moved onto the elbow", 0, [](JointReview& r) { r.origin_xyz = {0.0, 0.0, 0.595}; }},
      {"elbow axis set across", 1, [](JointReview& r) { r.axis = std::vector<double>{0.0, 0.0, 1.0}; }},
      {"slide turned and moved, axis set", 2,
       [](JointReview& r) {
         r.origin_rpy = {0.2, 0.0, -0.4};
         r.origin_xyz = {0.45, 0.0, 0.7};
         r.axis = std::vector<double>{0.0, 0.6, 0.8};
       }},
      {"fixed cap placed far off its frame", 3, [](JointReview& r) { r.origin_xyz = {0.12, 0.03, 0.45}; }},
  };
  const auto near = [](const Triple& a, const Triple& b) {
    for (std::size_t i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > 1e-9) return false;
    return true;
  };
  for (const auto& [turn, child_turn] : kinemora::testing::turned_chain_cases()) {
    ReviewDocument inferred, revision;
    for (JointPrediction j : kinemora::testing::turned_chain_joints(child_turn)) {
      inferred.joints.push_back(JointReview::from_prediction(j, {}));
      j.parent += "_v2";
      j.child += "_v2";
      revision.joints.push_back(JointReview::from_prediction(j, {}));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(turn + ", " + c.what);
      ReviewDocument stored = inferred, fresh = revision;
      c.edit(stored.joints[c.row]);
      const MatchResult m = match_joints(stored.joints, fresh.joints);
      EXPECT_EQ(m.pairs.size(), stored.joints.size());
      for (const JointMatch& p : m.pairs) {
        EXPECT_EQ(p.new_index, p.old_index) << p.old->child;
        EXPECT_EQ(p.method, "geometry");
        EXPECT_NEAR(p.pos_delta, 0.0, 1e-12);
        EXPECT_NEAR(p.axis_delta_deg, 0.0, 1e-6);
      }
      EXPECT_FALSE(diff_matches(m).changed());
      const CarryOutcome out = carry_forward(stored, fresh, m);
      EXPECT_EQ(out.carried, 1);
      EXPECT_TRUE(out.dropped.empty());
      // The revision comes out as reviewed, under its own names.
      const std::vector<JointPrediction> want = stored.corrected_joints(), got = fresh.corrected_joints();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].child);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_TRUE(near(got[i].origin_xyz, want[i].origin_xyz));
        EXPECT_TRUE(near(got[i].origin_rpy, want[i].origin_rpy));
        EXPECT_EQ(got[i].axis.has_value(), want[i].axis.has_value());
        if (want[i].axis && got[i].axis) {
          EXPECT_TRUE(near(*got[i].axis, *want[i].axis));
        }
        EXPECT_EQ(got[i].child_turn.has_value(), want[i].child_turn.has_value());
        if (want[i].child_turn && got[i].child_turn) {
          EXPECT_TRUE(near(*got[i].child_turn, *want[i].child_turn));
        }
        EXPECT_EQ(got[i].origin_placed, want[i].origin_placed);
      }
    }
  }
}

// A fixed child placed in an earlier round stays placed; a frame turned
// apart from its child's turn that no person touched is no decision, and a
// revision that turns that frame keeps its own turn.
TEST(CarryForward, PlacedChildrenStayPlacedAndARevisionsTurnStands) {
  JointPrediction cap = review_joint("fore", "cap", JointKind::FIXED);
  cap.origin_xyz = {0.15, 0.02, 0.6};
  cap.origin_placed = true;
  ReviewDocument stored, fresh;
  stored.joints = {JointReview::from_prediction(cap, {})};
  cap.origin_xyz = {0.14, 0.02, 0.6};
  cap.origin_placed = false;
  fresh.joints = {JointReview::from_prediction(cap, {})};
  ASSERT_EQ(carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints)).carried, 1);
  EXPECT_TRUE(fresh.joints[0].to_prediction().origin_placed);
  EXPECT_EQ(fresh.joints[0].to_prediction().origin_xyz, (Triple{0.15, 0.02, 0.6}));

  for (const bool revised : {false, true}) {
    SCOPED_TRACE(revised ? "the revision turned the elbow" : "the elbow as it was");
    std::vector<JointPrediction> joints = kinemora::testing::turned_chain_joints(Triple{0.1, 0.4, -0.2});
    ReviewDocument before, after;
    for (const JointPrediction& j : joints) before.joints.push_back(JointReview::from_prediction(j, {}));
    if (revised) {
      joints[1].origin_rpy = {0.3, -0.2, 0.9};
      joints[1].child_turn = Triple{0.1, 0.4, 0.2};
    }
    for (const JointPrediction& j : joints) after.joints.push_back(JointReview::from_prediction(j, {}));
    ASSERT_TRUE(before.joints[1].rpy_edited());  // the snapshot holds the carried turn
    const ReviewDocument untouched = after;
    const CarryOutcome out = carry_forward(before, after, match_joints(before.joints, after.joints));
    EXPECT_EQ(out.carried, 0);
    EXPECT_TRUE(out.dropped.empty());
    EXPECT_EQ(after, untouched);
  }
}

// Stand-ins for the two pipeline runs: the conversion writes the review
// document of the revision named by the source, a URDF and a mesh, and
// appends to the dataset log; the re-export writes a URDF listing the kinds.
struct FakeSteps {
  std::map<std::string, ReviewDocument> revisions;
  std::string fail_in;  // "convert" or "apply"
  std::vector<bool> write_review_seen;
  std::vector<std::string> sources_seen;

  SyncServices steps() {
    return {[this](const fs::path& source, const fs::path& out, const pipeline::PipelineOptions& o) {
              write_review_seen.push_back(o.record.write_review);
              sources_seen.push_back(source.string());
              const ReviewDocument& doc = revisions.at(source.filename().string());
              write_text_atomic(out / (doc.robot_name + ".urdf"), "<robot name=\"converted\"/>");
              make_directories(out / "meshes");
              write_text_atomic(out / "meshes" / "arm.stl", "solid arm\nendsolid arm\n");
              make_directories(out / "dataset");
              std::ofstream(out / "dataset" / "conversions.jsonl", std::ios::app) << "{\"new\": 1}\n";
              if (fail_in == "convert") throw IngestFailedError("Could not read '" + source.string() + "'");
              doc.save(out / (doc.robot_name + ".review.json"));
              pipeline::ConversionResult r;
              r.robot_name = doc.robot_name;
              r.urdf_path = out / (doc.robot_name + ".urdf");
              return r;
            },
            [this](const fs::path& review_path, const fs::path& out, const pipeline::PipelineOptions& o) {
              write_review_seen.push_back(o.record.write_review);
              const ReviewDocument doc = ReviewDocument::load(review_path);
              std::string urdf = "<robot name=\"" + doc.robot_name + "\">";
              for (const JointReview& j : doc.joints) urdf += "<!-- " + j.child + " " + j.kind + " -->";
              write_text_atomic(out / (doc.robot_name + ".urdf"), urdf + "</robot>");
              if (fail_in == "apply") throw EmptyInputError("source CAD file 'x' (from review document) not found");
              pipeline::ApplyResult a;
              a.result.robot_name = doc.robot_name;
              a.result.urdf_path = out / (doc.robot_name + ".urdf");
              a.result.outputs.set("sdf", out / (doc.robot_name + ".sdf"));
              return a;
            }};
  }
};

// A project "bot" at version 1 from "rev1.stl" whose reviewer made the hinge
// arm -> tip prismatic; revision 2 moves that hinge 5 mm.
struct Fixture {
  TempDir dir;
  FakeSteps fake;
  Fixture() {
    ReviewDocument rev1 = testing::write_converted(dir.path(), "bot", "rev1.stl");
    SyncProject::init(dir.path(), dir / "bot.review.json");
    rev1.joints[1].kind = "prismatic";
    rev1.save(dir / "bot.review.json");
    ReviewDocument rev2 = kinemora::testing::two_joint_review("rev2.stl");
    rev2.joints[1] = row("arm", "tip", JointKind::REVOLUTE, {0.005, 0, 0});
    fake.revisions["rev1.stl"] = rev1;
    fake.revisions["rev2.stl"] = rev2;
    dir.write("dataset/conversions.jsonl", "{\"old\": 1}\n");
  }
  std::vector<std::string> project_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir.path()).string() + "=" +
                                             read_text_file(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SyncCycle, CarriesTheEditRecordsAndSnapshotsTheVersion) {
  Fixture f;
  pipeline::PipelineOptions options;
  options.record.write_review = false;
  const SyncResult r = sync(f.dir.path(), std::string("rev2.stl"), &options, f.fake.steps());

  EXPECT_TRUE(options.record.write_review);  // the caller's record
  EXPECT_EQ(f.fake.write_review_seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.summary(), "sync v2: 0 added, 0 removed, 1 modified joint(s); 1 review decision(s) carried, 0 dropped");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.result.urdf_path, f.dir / "bot.urdf");
  EXPECT_EQ(r.result.output("sdf"), f.dir / "bot.sdf");

  // A CAD file named relative to the working folder is recorded as the file
  // it named, so the next sync or apply finds it from any folder.
  const std::string rev2 = (fs::current_path() / "rev2.stl").lexically_normal().string();
  EXPECT_EQ(f.fake.sources_seen, (std::vector<std::string>{rev2}));
  const ReviewDocument saved = ReviewDocument::load(f.dir / "bot.review.json");
  EXPECT_EQ(saved.source_input, rev2);
  EXPECT_EQ(saved.joints[1].kind, "prismatic");
  EXPECT_EQ(saved.joints[1].origin_xyz, (std::vector<double>{0.005, 0, 0}));
  EXPECT_EQ(read_text_file(f.dir / "bot.urdf"), "<robot name=\"bot\"><!-- arm fixed --><!-- tip prismatic --></robot>");
  EXPECT_EQ(read_text_file(f.dir / "meshes" / "arm.stl"), "solid arm\nendsolid arm\n");
  EXPECT_EQ(read_text_file(f.dir / "dataset" / "conversions.jsonl"), "{\"old\": 1}\n{\"new\": 1}\n");

  const SyncProject p = SyncProject::load(f.dir.path());
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.source_input, rev2);
  ASSERT_EQ(p.history.size(), 2u);
  EXPECT_EQ(p.history[1].source_input, rev2);
  EXPECT_EQ(p.history[1].diff_summary, "0 added, 0 removed, 1 modified joint(s)");
  EXPECT_EQ(p.history[1].carried, 1);
  EXPECT_EQ(p.versions(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(read_text_file(p.version_dir(2) / "robot.urdf"), read_text_file(f.dir / "bot.urdf"));
  EXPECT_EQ(read_text_file(p.version_dir(2) / "review.json"), read_text_file(f.dir / "bot.review.json"));
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(kStagingPrefix)) << e.path();

  // The next cycle from the recorded source; the hinge that was edited
  // still differs from inference, so it is carried again.
  f.fake.revisions["rev2.stl"].joints[1].child = "tip";
  const SyncResult again = sync(f.dir.path(), std::nullopt, nullptr, f.fake.steps());
  EXPECT_EQ(f.fake.sources_seen.back(), rev2);
  EXPECT_EQ(again.summary(), "sync v3: 0 added, 0 removed, 0 modified joint(s); 1 review decision(s) carried, 0 dropped");
}

TEST(SyncCycle, AFailedRunLeavesTheProjectAsItWas) {
  for (const char* stage : {"convert", "apply"}) {
    SCOPED_TRACE(stage);
    Fixture f;
    f.fake.fail_in = stage;
    const std::vector<std::string> before = f.project_files();
    EXPECT_ANY_THROW(sync(f.dir.path(), std::string("rev2.stl"), nullptr, f.fake.steps()));
    EXPECT_EQ(f.project_files(), before);
    for (const auto& e : fs::directory_iterator(f.dir.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(kStagingPrefix)) << e.path();
  }
}

TEST(SyncCycle, SourcesRobotNamesAndDroppedCorrections) {
  {
    // No source anywhere: refused before anything runs.
    Fixture f;
    SyncProject p = SyncProject::load(f.dir.path());
    p.source_input = "";
    p.save_meta();
    ReviewDocument doc = p.review_doc();
    doc.source_input = "";
    doc.save(p.review_path());
    const std::vector<std::string> before = f.project_files();
    pipeline::PipelineOptions options;
    options.record.write_review = false;
    try {
      sync(f.dir.path(), std::string(""), &options, f.fake.steps());
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "no CAD source to sync (pass cad_file or set the project's source_input)");
    }
    EXPECT_FALSE(options.record.write_review);
    EXPECT_EQ(f.project_files(), before);
    EXPECT_TRUE(f.fake.write_review_seen.empty());

    // The stored document's source serves when the project has none.
    doc.source_input = "rev1.stl";
    doc.save(p.review_path());
    EXPECT_EQ(sync(f.dir.path(), std::nullopt, nullptr, f.fake.steps()).project.source_input, "rev1.stl");
  }
  {
    // A conversion under another robot name: both documents stay; the edit
    // of a joint that no longer exists is dropped.
    Fixture f;
    ReviewDocument other = f.fake.revisions.at("rev2.stl");
    other.robot_name = "other";
    other.joints.pop_back();
    f.fake.revisions["other.stl"] = other;
    const SyncResult r = sync(f.dir.path(), std::string("other.stl"), nullptr, f.fake.steps());
    EXPECT_TRUE(fs::exists(f.dir / "other.review.json"));
    EXPECT_EQ(ReviewDocument::load(f.dir / "bot.review.json").robot_name, "other");
    ASSERT_EQ(r.dropped.size(), 1u);
    EXPECT_EQ(r.dropped[0]["child"], "tip");
    EXPECT_EQ(r.diff.summary(), "0 added, 1 removed, 0 modified joint(s)");
    EXPECT_EQ(SyncProject::load(f.dir.path()).history.back().dropped, 1);
    EXPECT_EQ(SyncProject::load(f.dir.path()).name, "bot");
  }
  {
    // A URDF changed since the last snapshot is named before it is replaced.
    Fixture f;
    f.dir.write("bot.urdf", "<robot name=\"bot\"><!-- promoted --></robot>");
    const SyncResult r = sync(f.dir.path(), std::string("rev2.stl"), nullptr, f.fake.steps());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("bot.urdf differs from versions/v1/robot.urdf"), std::string::npos);
  }
  EXPECT_THROW(sync("/nonexistent/project", std::nullopt), ProjectNotFoundError);
}

}  // namespace
}  // namespace kinemora::rodudevere
