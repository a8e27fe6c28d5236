// Apply with stand-in stages: the document checks, the order of the stages,
// the corrections and the correction log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/sim_limits.hpp"
#include "kinemora/review/schema.hpp"
#include "support/temp_dir.hpp"
#include "support/review_fixtures.hpp"

namespace kinemora::pipeline {
using review::InvalidReviewError;
using review::JointReview;
using review::ReviewDocument;
namespace {

using testing::TempDir;

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::FIXED) {
  return testing::review_joint(parent, child, kind);
}

// Tests index these rows directly: joints[0] is base to arm and joints[1] is arm to tip. The
// second starts as revolute with no limits, which the correction tests rely on for their "from"
// values.
ReviewDocument document(const std::string& source) { return testing::two_joint_review(source); }

AssemblyPart part(const std::string& name) {
  AssemblyPart p;
  p.mesh.name = name;
  return p;
}

// Stages that record what ran and rebuild the links base, arm, tip.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<Json> logged;
  std::vector<JointPrediction> finalized;
  std::vector<JointPrediction> finalized_loops;
  std::vector<Json> finalized_drive_pairs;
  // Part names that both loaders hand out. A test changes them before the run to make the rebuilt
  // source differ from what the document's rows name.
  std::vector<std::string> links = {"base", "arm", "tip"};
  std::optional<Eigen::Matrix3d> turn;  // what the stand-in orientation reports
  FinalizeOptions finalized_options;
  // The rotation report finalize received; it stays empty when none was passed.
  std::optional<Json> reported_turn;

  // The lambdas capture this, so the Recorder has to outlive the returned services and stay where
  // it is. Members not assigned here keep what ApplyServices sets up by default.
  ApplyServices services() {
    ApplyServices s;
    s.load_assembly = [this](const std::filesystem::path&) {
      calls.push_back("load");
      Parts parts;
      for (const auto& n : links) parts.push_back(part(n));
      return parts;
    };
    // Replaces the load function of the entry registered as "onshape", so a test can tell from the
    // recorded call which road the source took.
    s.stages.load.loaders.at("onshape").load = [this](const LoadRequest&) {
      calls.push_back("onshape");
      LoadedAssembly loaded;
      for (const auto& n : links) loaded.parts.push_back(part(n));
      return loaded;
    };
    s.normalize_assembly = [this](Parts&, bool scale, bool repair) {
      calls.push_back(std::string("normalize ") + (scale ? "scale" : "noscale") + (repair ? " repair" : ""));
    };
    // Returns one joint while the usual document has two rows, so the count in later entries tells
    // the lists apart: "orient 1" got the derived joints, "rotate 2" the person's.
    s.stages.derive.joint_stage = [this](const std::filesystem::path&, Parts parts, const DerivationOptions&,
                                         JointStageOutputs&) {
      calls.push_back("derive");
      return std::make_pair(std::move(parts), Joints{joint("base", "arm")});
    };
    s.stages.orient.orient_assembly = [this](Parts&, Joints& raw) -> std::optional<Eigen::Matrix3d> {
      calls.push_back("orient " + std::to_string(raw.size()));
      return turn;
    };
    // Returning nullopt reports no shift. The recorded count matters: "ground 0" means the parts
    // were grounded without any joints being handed over to move along.
    s.ground_assembly = [this](Parts&, Joints& joints) -> std::optional<Eigen::Vector3d> {
      calls.push_back("ground " + std::to_string(joints.size()));
      return std::nullopt;
    };
    // Runs once for the joints and, when the document has loops, once more for those, so a single
    // loop shows up as a separate "rotate 1".
    s.apply_rotation = [this](Parts&, Joints& joints, const Eigen::Matrix3d&) {
      calls.push_back("rotate " + std::to_string(joints.size()));
    };
    // Keeps what the final stage was given and builds the URDF path from the folder and robot name
    // it received, which lets tests check both through the result without any package being
    // written by this stage.
    s.finalize = [this](const std::string& robot, Parts&, Joints& joints, const Joints& loops,
                        const std::filesystem::path& out, const FinalizeOptions& o, const std::optional<Json>& rotation,
                        const std::optional<Json>&, const std::vector<Json>& drive_pairs) {
      calls.push_back("finalize " + robot);
      finalized = joints;
      finalized_loops = loops;
      finalized_drive_pairs = drive_pairs;
      finalized_options = o;
      reported_turn = rotation;
      ConversionResult r;
      r.robot_name = robot;
      r.urdf_path = out / (robot + ".urdf");
      return r;
    };
    // Records just the file name, so the expected call list doesn't depend on the temporary
    // folder's path.
    s.append_log_record = [this](const std::filesystem::path& path, const Json& record) {
      calls.push_back("log " + path.filename().string());
      logged.push_back(record);
    };
    return s;
  }
};

TEST(Apply, RebuildsInOrderAndLogsTheCorrection) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "o x\n");
  ReviewDocument doc = document(source.string());
  // The capital letter and trailing space are part of the test: the kind must still be read as
  // prismatic, and the correction below must report the normalised word.
  doc.joints[1].kind = "Prismatic ";
  doc.joints[1].limits = std::vector<double>{0.0, 0.1};
  const auto review = doc.save(dir / "bot.review.json");

  Recorder rec;
  const ApplyResult result = apply_review(review, std::nullopt, std::nullopt, true, rec.services());
  // The derived joint goes to orient, but ground gets an empty list, so the document's joints are
  // not shifted there. The log entry comes last, after finalize has returned its result.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"load", "normalize scale repair", "derive", "orient 1", "ground 0",
                                                 "finalize bot", "log corrections.jsonl"}));
  EXPECT_EQ(result.result.urdf_path, dir.path() / "bot.urdf");
  // The count is by row, not by field: kind and limits both changed on the tip row, yet that is
  // one correction.
  ASSERT_EQ(result.num_joints_changed, 1);
  const Json& c = result.corrections[0];
  EXPECT_EQ(c.at("child"), "tip");
  EXPECT_EQ(c.at("changes").at("kind"), (Json{{"from", "revolute"}, {"to", "prismatic"}}));
  // A default Json is null, meaning the reading had no limits before the person typed 0 to 0.1.
  EXPECT_EQ(c.at("changes").at("limits").at("from"), Json());
  EXPECT_EQ(c.at("inferred_source"), "geom:contact");
  // The human joints are exported, never the re-derived ones.
  ASSERT_EQ(rec.finalized.size(), 2u);
  EXPECT_EQ(rec.finalized[1].kind, JointKind::PRISMATIC);
  ASSERT_EQ(rec.logged.size(), 1u);
  EXPECT_EQ(rec.logged[0].at("record_id"), "rec-1");
  EXPECT_EQ(rec.logged[0].at("num_joints_changed"), 1);
  // The document kept the input's frame: the record says so, for the rows builder.
  EXPECT_TRUE(rec.logged[0].at("transform").is_null());
}

// A person couples a driven joint to another: it is exported as a follower
// (no drive of its own for any writer) and the coupling is a correction.
TEST(Apply, AMimicAddedToADrivenRowIsCountedAndExportedUndriven) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "o x\n");
  ReviewDocument doc;
  doc.robot_name = "bot";
  doc.source_input = source.string();
  for (const char* child : {"arm", "tip"}) {
    // Going through std::string compares the text; child is a const char*, and comparing two of
    // those would compare addresses. The result is the chain base, arm, tip.
    JointPrediction j = testing::review_joint(child == std::string("arm") ? "base" : "arm", child, JointKind::REVOLUTE);
    j.actuated = true;
    doc.joints.push_back(JointReview::from_prediction(j, {}));
  }
  // Set after from_prediction has recorded the inferred values, so the coupling differs from them
  // and counts as the person's edit. Set on the prediction beforehand, it would be part of the
  // reading instead.
  doc.joints[1].mimic = std::pair{std::string("arm"), -1.0};
  const auto review = doc.save(dir / "bot.review.json");

  Recorder rec;
  const ApplyResult result = apply_review(review, std::nullopt, std::nullopt, true, rec.services());
  ASSERT_EQ(result.num_joints_changed, 1);
  EXPECT_EQ(result.corrections[0].at("child"), "tip");
  // Only the coupling is listed. The joint also goes from driven to undriven in the export, but
  // that follows from the mimic and is not reported as a second change by the person.
  EXPECT_EQ(result.corrections[0].at("changes"),
            (Json{{"mimic", {{"from", nullptr}, {"to", {{"leader", "arm"}, {"multiplier", -1.0}}}}}}));
  ASSERT_EQ(rec.finalized.size(), 2u);
  EXPECT_EQ(rec.finalized[0].actuated, true);
  EXPECT_EQ(rec.finalized[1].actuated, false);
  EXPECT_EQ(rec.finalized[1].mimic, (std::pair{std::string("arm"), -1.0}));
  EXPECT_EQ(rec.finalized[1].source, "human:review");
  ASSERT_EQ(rec.logged.size(), 1u);
}

// An unedited document still runs the stages through to finalize; what drops out is the log
// record, because there is no correction to store.
TEST(Apply, UneditedDocumentReexportsWithoutLogging) {
  TempDir dir;
  const auto source = dir.write("bot.step", "x");
  const auto review = document(source.string()).save(dir / "bot.review.json");
  Recorder rec;
  const ApplyResult result = apply_review(review, dir / "elsewhere", std::nullopt, true, rec.services());
  EXPECT_EQ(result.num_joints_changed, 0);
  EXPECT_TRUE(rec.logged.empty());
  // STEP input is not normalised; the package goes to the given folder.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"load", "derive", "orient 1", "ground 0", "finalize bot"}));
  EXPECT_EQ(result.result.urdf_path, dir / "elsewhere" / "bot.urdf");
}

// Applied into a folder holding an earlier conversion, the package's review
// is the document it was made from, so applying that one again gives the same
// joints and corrections; a relative source still names the same file.
TEST(Apply, APackageWrittenElsewhereHoldsTheDocumentItWasMadeFrom) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "o x\n");
  const auto stale = document(source.string()).save(dir / "pkg" / "bot.review.json");
  // The relative source resolves against the review file's folder, so "bot.obj" here names the
  // same file as the full path in the stale document.
  ReviewDocument edited = document("bot.obj");
  edited.joints[1].limits = std::vector<double>{-0.5, 0.5};
  const auto review = edited.save(dir / "edited.review.json");
  const std::string written = read_text_file(review);

  Recorder first;
  // The target folder already holds a review made from the unedited rows. This run has to replace
  // that one while leaving the document it reads untouched, as the next checks show.
  const ApplyResult applied = apply_review(review, dir / "pkg", std::nullopt, false, first.services());
  ASSERT_EQ(applied.num_joints_changed, 1);
  EXPECT_EQ(read_text_file(review), written);
  const ReviewDocument packaged = ReviewDocument::load(stale);
  EXPECT_EQ(packaged.joints, edited.joints);
  // The source is stored as a full, normalised path. Copied as plain "bot.obj" it would be looked
  // up inside pkg, where there is no such file.
  EXPECT_EQ(packaged.source_input, source.lexically_normal().string());

  const std::string packaged_text = read_text_file(stale);
  Recorder again;
  // With no output folder given, the package goes beside the review, so this run reads and targets
  // the same folder. Equal corrections show that the packaged document kept the inferred values as
  // well as the edited ones.
  const ApplyResult reapplied = apply_review(stale, std::nullopt, std::nullopt, false, again.services());
  EXPECT_EQ(reapplied.corrections, applied.corrections);
  EXPECT_EQ(again.finalized, first.finalized);
  // In its own folder the document read is the package's: left as it is.
  EXPECT_EQ(read_text_file(stale), packaged_text);
}

// A name in any script loads; its file names are made as convert makes them
// from a name it is given.
TEST(Apply, ARobotNameInAnyScriptBecomesSafeFileNames) {
  TempDir dir;
  const auto source = dir.write("bot.step", "x");
  ReviewDocument doc = document(source.string());
  // The name holds a space, a two-byte UTF-8 letter and a four-byte symbol. The space becomes an
  // underscore, the letter stays, and the four bytes of the symbol give one underscore rather than
  // four.
  doc.robot_name = "Greifarm \xc3\xa4\xf0\x9f\xa6\xbe";
  const auto review = doc.save(dir / "bot.review.json");
  Recorder rec;
  const ApplyResult result = apply_review(review, dir / "out", std::nullopt, true, rec.services());
  EXPECT_EQ(rec.calls.back(), "finalize Greifarm_\xc3\xa4_");
  EXPECT_EQ(result.result.urdf_path, dir / "out" / "Greifarm_\xc3\xa4_.urdf");
}

TEST(Apply, FaultyDocumentsFailBeforeAnyCadIsRead) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  struct Case {
    const char* what;
    // Applied to a fresh document for each case, so one case's damage can't leak into the next.
    std::function<void(ReviewDocument&)> edit;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"no source", [](ReviewDocument& d) { d.source_input = ""; },
       "bot.review.json has no 'source_input'; cannot re-ingest the CAD."},
      {"cycle",
       [](ReviewDocument& d) {
         // Closes the chain base to arm to tip back onto base, which leaves no root link.
         d.joints.push_back(JointReview::from_prediction(joint("tip", "base"), {}));
       },
       "form a cycle"},
      {"source gone", [&](ReviewDocument& d) { d.source_input = (dir / "gone.obj").string(); },
       "(from review document) not found"},
      {"name escapes the folder", [](ReviewDocument& d) { d.robot_name = "../../elsewhere"; },
       "is not a plain file name"},
  };
  for (const auto& c : cases) {
    ReviewDocument doc = document(source);
    c.edit(doc);
    const auto review = doc.save(dir / "bot.review.json");
    Recorder rec;
    try {
      apply_review(review, std::nullopt, std::nullopt, true, rec.services());
      // ADD_FAILURE records the problem and lets the loop go on to the remaining cases, where FAIL
      // would leave the test at the first one.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::exception& e) {
      // Caught as std::exception because the cases need not share one error type; the text decides
      // whether the right check fired.
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
    }
    // An empty list proves the document was refused before even the load stage, so a bad review
    // costs no CAD reading.
    EXPECT_TRUE(rec.calls.empty()) << c.what;
  }
}

TEST(Apply, ReparentedCycleNamesTheRow) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  ReviewDocument doc = document(source);
  doc.joints[0].parent = "tip";  // base -> arm becomes tip -> arm while arm -> tip stays
  const auto review = doc.save(dir / "bot.review.json");
  Recorder rec;
  try {
    apply_review(review, std::nullopt, std::nullopt, true, rec.services());
    FAIL() << "no error";
  } catch (const InvalidReviewError& e) {
    // The message must use the edited parent, tip, since that is the row the person sees in the
    // document, not the original base to arm.
    EXPECT_NE(std::string(e.what()).find("joint tip->arm"), std::string::npos) << e.what();
  }
}

// Unlike the document checks above, this one needs the rebuilt part names, so earlier stages may
// run. What must not happen is a call to finalize, which would write the package.
TEST(Apply, RowNamingALinkTheRebuildLacksFailsBeforeWriting) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  const auto review = document(source).save(dir / "bot.review.json");
  Recorder rec;
  rec.links = {"base", "arm"};  // the source no longer gives "tip"
  try {
    apply_review(review, std::nullopt, std::nullopt, true, rec.services());
    FAIL() << "no error";
  } catch (const InvalidReviewError& e) {
    EXPECT_NE(std::string(e.what()).find("joint arm->tip: link 'tip'"), std::string::npos) << e.what();
  }
  // rfind with position 0 can match only at the start of the entry, so npos means the entry is not
  // a finalize call, whatever robot name would follow.
  for (const auto& call : rec.calls) EXPECT_EQ(call.rfind("finalize", 0), std::string::npos);
}

// A compound joint's massless link is no part of the source: it is accepted
// where the joint stage makes one (inside a chain, named after a rebuilt
// part), and only there.
TEST(Apply, CompoundJointsMasslessLinkIsNoMissingPart) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  ReviewDocument doc = document(source);
  // The direct arm to tip row is swapped for two rows through tip__axis_1. With base to arm that
  // makes three joints, though the loader still supplies just three parts and none for the middle
  // link.
  doc.joints.pop_back();
  doc.joints.push_back(JointReview::from_prediction(joint("arm", "tip__axis_1", JointKind::REVOLUTE), {}));
  doc.joints.push_back(JointReview::from_prediction(joint("tip__axis_1", "tip", JointKind::REVOLUTE), {}));
  Recorder rec;
  apply_review(doc.save(dir / "bot.review.json"), std::nullopt, std::nullopt, true, rec.services());
  ASSERT_EQ(rec.finalized.size(), 3u);
  EXPECT_EQ(rec.finalized[1].child, "tip__axis_1");
  EXPECT_EQ(rec.finalized[2].parent, "tip__axis_1");

  // Each name breaks the pattern in its own way: an ending that is not a number, a prefix that is
  // no rebuilt part, and a number with a leading zero. The chain itself is sound, so the name
  // alone causes the refusal.
  for (const std::string middle : {"tip__axis_x", "ghost__axis_1", "tip__axis_01"}) {
    ReviewDocument bad = document(source);
    bad.joints.pop_back();
    bad.joints.push_back(JointReview::from_prediction(joint("arm", middle, JointKind::REVOLUTE), {}));
    bad.joints.push_back(JointReview::from_prediction(joint(middle, "tip", JointKind::REVOLUTE), {}));
    Recorder again;
    EXPECT_THROW(apply_review(bad.save(dir / "bad.review.json"), std::nullopt, std::nullopt, true, again.services()),
                 InvalidReviewError)
        << middle;
  }
  ReviewDocument leaf = document(source);  // a massless link at the end of a chain holds nothing up
  leaf.joints.push_back(JointReview::from_prediction(joint("tip", "tip__axis_1", JointKind::REVOLUTE), {}));
  Recorder third;
  EXPECT_THROW(apply_review(leaf.save(dir / "leaf.review.json"), std::nullopt, std::nullopt, true, third.services()),
               InvalidReviewError);
}

// This source skips derive and orient, and normalising runs with scaling off but repair on. No
// file is created on disk for it, so the source text must not be checked as a path.
TEST(Apply, OnshapeSourceIsRepairedAndGroundedOnly) {
  TempDir dir;
  const auto review = document("onshape:doc/123").save(dir / "bot.review.json");
  Recorder rec;
  apply_review(review, std::nullopt, std::nullopt, true, rec.services());
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"onshape", "normalize noscale repair", "ground 0", "finalize bot"}));
}

TEST(Apply, ExtraRotationTurnsPartsAndHumanJointsUnlessIdentity) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  const auto review = document(source).save(dir / "bot.review.json");
  // Switching off both orient_up and consolidate_rigid takes derive and orient out of the call
  // list. Switching off orient_up alone does not: derive still runs in
  // RecordedOptionsAreRestoredAndExplicitOptionsWin.
  auto run = [&](std::vector<std::vector<double>> r) {
    PipelineOptions o;
    o.orient.extra_rotation = std::move(r);
    o.orient.orient_up = false;
    o.derivation.consolidate_rigid = false;
    Recorder rec;
    apply_review(review, std::nullopt, o, false, rec.services());
    return rec.calls;
  };
  const std::vector<std::string> plain = {"load", "normalize scale repair", "ground 0", "finalize bot"};
  EXPECT_EQ(run({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), plain);
  // Passed as explicit options, a matrix that is not 3 by 3 is skipped just like the identity. The
  // same shape inside a document's recorded options is refused, as
  // OptionsOutOfRangeFailNamingTheKeyBeforeAnythingRuns checks.
  EXPECT_EQ(run({{1, 0}, {0, 1}}), plain);
  // A quarter turn about z. The parts are grounded first, then turned together with the two human
  // joints, then grounded again; this time the joints are handed over too, so that they can follow
  // the parts.
  EXPECT_EQ(run({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}),
            (std::vector<std::string>{"load", "normalize scale repair", "ground 0", "rotate 2", "ground 2",
                                      "finalize bot"}));

  // The document's loops are turned with the joints and reach the final stage.
  ReviewDocument looped = document(source);
  JointPrediction loop = joint("base", "tip", JointKind::REVOLUTE);
  loop.is_loop = true;
  looped.loops = {loop};
  // Overwrites the same file, which the run helper reads by path, so the later calls see the
  // document with the loop.
  looped.save(review);
  EXPECT_EQ(run({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}),
            (std::vector<std::string>{"load", "normalize scale repair", "ground 0", "rotate 2", "rotate 1",
                                      "ground 2", "finalize bot"}));
  Recorder rec;
  // Without an extra rotation the loops must arrive exactly as the document holds them.
  apply_review(review, std::nullopt, std::nullopt, false, rec.services());
  EXPECT_EQ(rec.finalized_loops, looped.loops);
}

// Limits the conversion's screen clamped reach the screen marked as clamped,
// so it leaves them, as it leaves a side read from a twin crank or a chain; a
// row the person edited loses those marks and its prior is clamped and put on
// its side afresh. Limits the person typed are theirs: they name no corpus
// prior the screen would clamp or replace, while a source that is not a prior
// (a unit's calibration) stays with them.
TEST(Apply, OnlyEditedRowsHaveTheirClampedPriorScreenedAgain) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  const std::string prior = "corpus:motion(class)";
  struct Case {
    // What the person changes on the tip row: "none", "axis" or "limits".
    std::string edit;
    std::string limits_source;
    std::optional<std::string> screened;  // the limits_source the screen gets
    // What limit_provenance gives for the exported joint. When the joint has no limits_source this
    // is expected to be "human:review".
    std::string provenance;
  };
  // An axis edit drops the clamp, chain-side and twin-crank marks but keeps the free-side one, so
  // prior + free side + clamp becomes prior + free side. A limits edit drops a corpus source
  // altogether, marked or not, while the calibration source survives it.
  const std::vector<Case> cases = {
      {"none", prior + kClampSuffix, prior + kClampSuffix, prior + kClampSuffix},
      {"axis", prior + kClampSuffix, prior, prior},
      {"none", prior + kClampSuffix + kChainSideSuffix, prior + kClampSuffix + kChainSideSuffix,
       prior + kClampSuffix + kChainSideSuffix},
      {"axis", prior + kClampSuffix + kChainSideSuffix, prior, prior},
      {"axis", prior + kTwinCrankSuffix, prior, prior},
      {"axis", prior + kFreeSideSuffix + kClampSuffix, prior + kFreeSideSuffix, prior + kFreeSideSuffix},
      {"limits", prior + kClampSuffix, std::nullopt, "human:review"},
      {"limits", prior, std::nullopt, "human:review"},
      {"limits", "corpus:motion-weak", std::nullopt, "human:review"},
      {"limits", "calibration:u1", "calibration:u1", "calibration:u1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit + " " + c.limits_source);
    ReviewDocument doc = document(source);
    JointReview& tip = doc.joints[1];
    tip.limits = std::vector<double>{-0.5, 0.25};
    // The inferred record gets the same range as the row. Otherwise the limits would differ from
    // the reading and every case, even "none", would count as a limits edit.
    tip.inferred->at("limits") = Json::array({-0.5, 0.25});
    tip.limits_source = c.limits_source;
    if (c.edit == "axis") tip.axis = std::vector<double>{0.0, 1.0, 0.0};
    if (c.edit == "limits") tip.limits = std::vector<double>{-2.0, 2.0};
    const auto review = doc.save(dir / "bot.review.json");
    Recorder rec;
    apply_review(review, std::nullopt, std::nullopt, false, rec.services());
    ASSERT_EQ(rec.finalized.size(), 2u);
    EXPECT_EQ(rec.finalized[1].limits_source, c.screened);
    EXPECT_EQ(model::limit_provenance(rec.finalized[1]), c.provenance);
    if (c.edit == "limits") {
      EXPECT_EQ(rec.finalized[1].limits, (std::pair{-2.0, 2.0}));
    }
  }
}

// The conversion's wheel pairs reach finalize, so the ROS package keeps its
// drive, but only while both wheels still turn and are driven: a drive
// controller needs a command for a wheel marked passive that nothing sends.
TEST(Apply, DrivePairsReachFinalizeWhileBothWheelsTurn) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  // The first wheel is continuous in every round, so the tip's kind alone decides whether the pair
  // survives. "passive continuous" is this test's own label for a wheel that turns but is not
  // driven.
  for (const std::string tip_kind : {"revolute", "continuous", "fixed", "prismatic", "passive continuous"}) {
    SCOPED_TRACE(tip_kind);
    ReviewDocument doc = document(source);
    doc.joints[0].kind = "continuous";
    doc.joints[0].axis = std::vector<double>{0.0, 1.0, 0.0};
    const bool passive = tip_kind.starts_with("passive ");
    // "passive " is eight characters long, so substr(8) leaves "continuous" as the kind.
    doc.joints[1].kind = passive ? tip_kind.substr(8) : tip_kind;
    if (passive) doc.joints[1].actuated = false;
    doc.drive_pairs = {{.left_joint = "arm", .right_joint = "tip", .separation = 0.4, .radius = 0.1}};
    const auto review = doc.save(dir / "bot.review.json");
    Recorder rec;
    apply_review(review, std::nullopt, std::nullopt, false, rec.services());
    // "passive continuous" matches neither word, so it is expected to lose its pair even though
    // the joint itself can turn.
    const bool turns = tip_kind == "revolute" || tip_kind == "continuous";
    EXPECT_EQ(rec.finalized_drive_pairs,
              turns ? std::vector<Json>{joints::to_json(doc.drive_pairs[0])} : std::vector<Json>{});
  }
}

TEST(Apply, RecordedOptionsAreRestoredAndExplicitOptionsWin) {
  TempDir dir;
  dir.write("bot.obj", "x");
  ReviewDocument doc = document("bot.obj");  // relative to the review file
  PipelineOptions converted;
  converted.output.write_zip = false;
  converted.input.normalize = false;
  converted.orient.orient_up = false;
  // Every option is written out, including those left at their defaults. The unknown key added
  // next must be ignored, so a document holding one still applies.
  doc.options = to_json(converted);
  (*doc.options)["option_of_a_later_version"] = 1;
  const auto review = doc.save(dir / "bot.review.json");

  Recorder rec;
  apply_review(review, std::nullopt, std::nullopt, false, rec.services());
  // The recorded options are in force: neither normalize nor orient appears, and the zip flag
  // reaches finalize as false.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"load", "derive", "ground 0", "finalize bot"}));
  EXPECT_FALSE(rec.finalized_options.output.write_zip);
  // Nothing was turned, so finalize gets no report at all rather than one describing an identity
  // rotation.
  EXPECT_FALSE(rec.reported_turn.has_value());

  Recorder given;
  // Explicit options replace the recorded ones as a whole, not key by key: default options bring
  // back both the zip and normalising, though the document switched them off.
  apply_review(review, std::nullopt, PipelineOptions{}, false, given.services());
  EXPECT_TRUE(given.finalized_options.output.write_zip);
  EXPECT_EQ(given.calls.at(1), "normalize scale repair");

  (*doc.options)["write_zip"] = "no";
  // A known key with a value of the wrong type is an error, in contrast to the unknown key, which
  // is still in this document and was accepted above.
  const auto bad = doc.save(dir / "bad.review.json");
  Recorder refused;
  EXPECT_THROW(apply_review(bad, std::nullopt, std::nullopt, false, refused.services()), InvalidReviewError);
  EXPECT_TRUE(refused.calls.empty());
}

TEST(Apply, OptionsOutOfRangeFailNamingTheKeyBeforeAnythingRuns) {
  TempDir dir;
  dir.write("bot.obj", "x");
  // Each matrix fails one property of a rotation. This one has perpendicular rows of length 1e6
  // instead of 1; the mirror has unit perpendicular rows but determinant -1; the sheared one has
  // determinant 1, but its first two rows have a dot product of 0.5.
  const Json scaled = Json{{1e6, 0, 0}, {0, 1e6, 0}, {0, 0, 1e6}};
  const Json mirror = Json{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Json sheared = Json{{1, 0.5, 0}, {0, 1, 0}, {0, 0, 1}};
  const Json not_square = Json{{1, 0}, {0, 1}};
  // Each case holds a single key, so the message must name that key. File size is read as a
  // floating number, which is why -5 is expected back as "-5.0", while the part count prints as a
  // plain whole number.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"extra_rotation", scaled}}, "extra_rotation: expected 3 rows of 3 numbers forming a rotation"},
      {{{"extra_rotation", mirror}}, "extra_rotation: expected 3 rows"},
      {{{"extra_rotation", sheared}}, "extra_rotation: expected 3 rows"},
      {{{"extra_rotation", not_square}}, "extra_rotation: expected 3 rows"},
      {{{"max_parts", 0}}, "max_parts: expected a whole number of 1 or more, got 0"},
      {{{"max_parts", -1}}, "max_parts: expected a whole number of 1 or more, got -1"},
      {{{"max_file_mb", -5}}, "max_file_mb: expected a number above 0, got -5.0"},
      {{{"max_file_mb", 0.0}}, "max_file_mb: expected a number above 0, got 0.0"},
      {{{"max_pieces", 0}}, "max_pieces: expected a whole number of 1 or more"},
      {{{"max_faces", -8}}, "max_faces: expected a whole number of 1 or more"},
      {{{"visual_max_faces", 0}}, "visual_max_faces: expected a whole number of 1 or more"},
      {{{"coacd_threshold", 0}}, "coacd_threshold: expected a number above 0 and at most 1"},
      {{{"coacd_threshold", 3.5}}, "coacd_threshold: expected a number above 0 and at most 1"},
      {{{"subassembly_gate_max_confidence", 1.5}}, "subassembly_gate_max_confidence: expected a number from 0 to 1"},
      {{{"degrade_collision_above", -1}}, "degrade_collision_above: expected a whole number of 0 or more"},
      {{{"fast_collision_above", -3}}, "fast_collision_above: expected a whole number of 0 or more"},
      {{{"template", "octopus"}}, "template: expected one of serial_arm_6dof, "},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options.dump());
    ReviewDocument doc = document("bot.obj");
    // The recorded options need not be complete: a one-key object is judged on that key, and the
    // accepted document at the end also gives just a few.
    doc.options = options;
    const auto review = doc.save(dir / "bot.review.json");
    Recorder rec;
    try {
      apply_review(review, std::nullopt, std::nullopt, false, rec.services());
      ADD_FAILURE() << "accepted";
    } catch (const InvalidReviewError& e) {
      // Matches from position 0, so the listed text is the required beginning of the message and
      // the rest may vary. This is how the short "expected 3 rows" entries pass.
      EXPECT_EQ(std::string(e.what()).rfind("options: PipelineOptions." + message, 0), 0u) << e.what();
    }
    EXPECT_TRUE(rec.calls.empty());
  }
  // The edges stay accepted.
  ReviewDocument doc = document("bot.obj");
  // Values right on the bounds: 1 is the least part count, 0 is allowed for the collision count,
  // and 1.0 is the inclusive top of the threshold range. The quarter turn is a proper rotation.
  doc.options = Json{{"max_parts", 1}, {"degrade_collision_above", 0}, {"coacd_threshold", 1.0},
                     {"extra_rotation", Json{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {"template", "delta"}};
  Recorder rec;
  apply_review(doc.save(dir / "ok.review.json"), std::nullopt, std::nullopt, false, rec.services());
  EXPECT_EQ(rec.calls.back(), "finalize bot");
}

TEST(Apply, ReportsTheTurnItApplied) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  const auto review = document(source).save(dir / "bot.review.json");
  Eigen::Matrix3d y_up;  // +Y becomes +Z
  // Eigen's comma initialiser fills row by row, giving rows (1, 0, 0), (0, 0, -1) and (0, 1, 0),
  // which send (0, 1, 0) to (0, 0, 1).
  y_up << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  Recorder rec;
  rec.turn = y_up;
  apply_review(review, std::nullopt, std::nullopt, false, rec.services());
  ASSERT_TRUE(rec.reported_turn.has_value());
  EXPECT_EQ(*rec.reported_turn, orient::rotation_report(y_up));

  // An extra rotation after orientation is part of the reported turn.
  PipelineOptions o;
  o.orient.extra_rotation = std::vector<std::vector<double>>{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  Eigen::Matrix3d quarter;
  // The same turn as the option above, in matrix form for computing the expected report.
  quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  Recorder both;
  both.turn = y_up;
  apply_review(review, std::nullopt, o, false, both.services());
  ASSERT_TRUE(both.reported_turn.has_value());
  // The rightmost factor acts first, so this is orientation followed by the extra turn. The order
  // shows in the numbers: +X goes to +Y this way, but would end at +Z with the factors swapped.
  EXPECT_EQ(*both.reported_turn, orient::rotation_report(quarter * y_up));
}

// A gripper's fingers follow its crank. After the person edits the crank's
// limits (or a finger's coupling), each finger they left alone ranges over
// the crank's new range mapped through its multiplier - a negative one
// swapping the ends, even where the old range held the new one - and a finger
// whose limits they typed keeps them.
TEST(Apply, FollowersTakeTheEditedLeadersRangeMappedThroughTheirMultiplier) {
  TempDir dir;
  const auto source = dir.write("bot.obj", "x").string();
  using Range = std::pair<double, double>;
  // One coupled finger as the reading left it. The limits already equal the leader's old range
  // times the multiplier, so a change in the result comes from an edit.
  struct Follower {
    const char* child;
    const char* parent;
    const char* leader;
    double multiplier;
    Range limits;
  };
  // e follows c and is listed before it: it takes c's new range.
  const std::vector<Follower> followers = {{"a", "base", "crank", 1.0, {0.0, 0.8}},
                                           {"b", "base", "crank", -1.0, {-0.8, 0.0}},
                                           {"e", "c", "c", 2.0, {0.0, 0.8}},
                                           {"c", "base", "crank", 0.5, {0.0, 0.4}},
                                           {"d", "base", "crank", -1.0, {-0.8, 0.0}}};
  struct Case {
    const char* edit;
    std::map<std::string, Range> expected;
  };
  // With the crank cut to 0 to 0.5, b maps to 0 and -0.5 and is stored as -0.5 to 0. c halves the
  // range to 0.25, and e doubles c's new value back to 0.5. Setting b's multiplier to -0.5 gives
  // -0.4 to 0 from the untouched crank and leaves a, c and e alone.
  const std::vector<Case> cases = {
      {"crank limits",
       {{"a", {0.0, 0.5}}, {"b", {-0.5, 0.0}}, {"c", {0.0, 0.25}}, {"d", {-0.3, 0.0}}, {"e", {0.0, 0.5}}}},
      {"b multiplier",
       {{"a", {0.0, 0.8}}, {"b", {-0.4, 0.0}}, {"c", {0.0, 0.4}}, {"d", {-0.3, 0.0}}, {"e", {0.0, 0.8}}}},
      {"none", {{"a", {0.0, 0.8}}, {"b", {-0.8, 0.0}}, {"c", {0.0, 0.4}}, {"d", {-0.8, 0.0}}, {"e", {0.0, 0.8}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    ReviewDocument doc;
    doc.robot_name = "bot";
    doc.source_input = source;
    JointPrediction crank = testing::review_joint("base", "crank", JointKind::REVOLUTE);
    crank.limits = Range{0.0, 0.8};
    crank.limits_source = "corpus:motion(token)";
    doc.joints.push_back(JointReview::from_prediction(crank, {}));
    for (const auto& f : followers) {
      JointPrediction j = testing::review_joint(f.parent, f.child, JointKind::REVOLUTE);
      j.limits = f.limits;
      j.limits_source = "corpus:motion(token)";
      j.mimic = std::pair{std::string(f.leader), f.multiplier};
      doc.joints.push_back(JointReview::from_prediction(j, {}));
    }
    const std::string edit = c.edit;
    // Rows follow the order of insertion: the crank is 0, then a, b, e, c and d take 1 to 5.
    // Reordering the followers list would make these edits land on other fingers.
    if (edit == "crank limits") doc.joints[0].limits = std::vector<double>{0.0, 0.5};
    if (edit == "b multiplier") doc.joints[2].mimic->second = -0.5;
    // The person's own range for d stands in every edited document.
    if (edit != "none") doc.joints[5].limits = std::vector<double>{-0.3, 0.0};
    const auto review = doc.save(dir / "bot.review.json");
    Recorder rec;
    // The loader has to supply every link the rows name, or the run is refused for a missing part
    // before finalize.
    rec.links = {"base", "crank", "a", "b", "c", "d", "e"};
    apply_review(review, std::nullopt, std::nullopt, false, rec.services());
    ASSERT_EQ(rec.finalized.size(), 6u);
    for (const auto& j : rec.finalized) {
      // The crank is the leader and has no entry in expected, so looking it up with at() would
      // throw.
      if (j.child == "crank") continue;
      SCOPED_TRACE(j.child);
      ASSERT_TRUE(j.limits);
      const Range want = c.expected.at(j.child);
      // Compared with a tolerance because the expected ends come from floating-point products,
      // such as 0.8 times -0.5.
      EXPECT_NEAR(j.limits->first, want.first, 1e-12);
      EXPECT_NEAR(j.limits->second, want.second, 1e-12);
    }
    // A range mapped from the person's is theirs too: the screen neither
    // sweeps nor clamps it as the prior it replaced.
    EXPECT_EQ(model::limit_provenance(rec.finalized[1]),
              edit == "crank limits" ? "human:review" : "corpus:motion(token)");
  }
}

// What counts is how the text begins, and letter case matters: the address in capitals is not
// recognised. A local path that merely contains the service's domain is treated as a file.
TEST(Apply, OnshapeSourceTest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"onshape:anything", true},
      {"https://cad.onshape.com/documents/abc", true},
      {"http://cad.onshape.com/documents/abc", true},
      {"HTTPS://cad.onshape.com/documents/abc", false},
      {"/data/onshape.com/part.step", false},
      {"robot.step", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_onshape_source(text), expected) << text;
}

}  // namespace
}  // namespace kinemora::pipeline
