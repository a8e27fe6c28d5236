#include "kinemora/review/schema.hpp"

#include <functional>
#include <iterator>
#include <numbers>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/review/generate.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::review {
namespace {

using ::testing::HasSubstr;

// A small arm: a fixed base plate, a revolute shoulder with unknown intent,
// a prismatic slide with human limits, a spherical joint without an axis.
std::vector<JointPrediction> sample_joints() {
  std::vector<JointPrediction> joints(4);
  joints[0] = {.parent = "world_plate", .child = "base", .kind = JointKind::FIXED,
               .confidence = 0.95, .source = "geometric:fixed-default"};
  joints[1] = {.parent = "base", .child = "shoulder", .kind = JointKind::REVOLUTE,
               .axis = Triple{0.0, 0.0, 1.0}, .origin_xyz = {0.1, -0.2, 0.3},
               .origin_rpy = {0.0, 1.5707963267948966, 0.0}, .limits = std::pair{-3.14, 3.14},
               .confidence = 0.87654, .source = "brep:coaxial-pair"};
  // The slide's axis is a unit vector to rounding, not exactly: it must come
  // back as written.
  joints[2] = {.parent = "shoulder", .child = "slide", .kind = JointKind::PRISMATIC,
               .axis = Triple{-4.343966830399356e-11, -9.0694690941425e-06, 0.9999999999588723},
               .limits = std::pair{0.0, 0.25},
               .limits_source = "human:review", .actuated = false, .confidence = 0.5,
               .source = "ml:tier1", .mimic = std::pair{std::string("shoulder"), 2.0},
               .screw_lead = 0.01, .is_loop = true};
  joints[3] = {.parent = "slide", .child = "wrist", .kind = JointKind::SPHERICAL,
               .actuated = true, .confidence = 1.0 / 3.0, .source = "default"};
  return joints;
}

// A loop cut from the arm's tree: the slide's far end pinned to the base.
JointPrediction sample_loop() {
  return {.parent = "base", .child = "slide", .kind = JointKind::REVOLUTE, .axis = Triple{0.6, 0.8, 0.0},
          .origin_xyz = {0.1, 0.0, 0.3}, .limits = std::pair{-0.5, 0.5}, .confidence = 0.7,
          .source = "geometric:loop-contact", .is_loop = true};
}

ReviewDocument sample_document() {
  ReviewDocument doc{.robot_name = "arm", .record_id = "rec-1", .source_input = "/in/arm.step"};
  for (const auto& j : sample_joints()) doc.joints.push_back(JointReview::from_prediction(j, {}));
  return doc;
}

TEST(ReviewDocument, PredictionsSurviveTheFileLosslessly) {
  testing::TempDir dir;
  ReviewDocument doc = sample_document();
  doc.joints[1].flags = {"placeholder-limits", "intent-unknown"};
  doc.joints[1].parent_parts = std::vector<std::string>{"base", "base_cover"};
  doc.joints[1].child_sig = "0123456789abcdef";
  doc.gate_summary = Json{{"threshold", 0.85}, {"decisions", Json::array()}};
  const auto path = dir / "out/nested/arm.review.json";
  EXPECT_EQ(doc.save(path), path);  // missing folders are created

  const ReviewDocument loaded = ReviewDocument::load(path);
  EXPECT_EQ(loaded, doc);
  const std::string text = read_text_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"robot_name\": \"arm\""));
  EXPECT_TRUE(text.ends_with("\n  ]\n}"));  // rows last, no trailing newline
  EXPECT_FALSE(doc.to_dict().contains("loops"));  // no loops, no member
  loaded.save(path);
  EXPECT_EQ(read_text_file(path), text);  // load + save rewrites nothing

  // Loops cut from the tree follow the rows, in a joint's map form, and
  // come back whole.
  doc.loops = {sample_loop()};
  doc.save(path);
  const ReviewDocument looped = ReviewDocument::load(path);
  EXPECT_EQ(looped.loops, doc.loops);
  EXPECT_EQ(std::prev(looped.to_dict().end()).key(), "loops");
  const std::string looped_text = read_text_file(path);
  looped.save(path);
  EXPECT_EQ(read_text_file(path), looped_text);
  // So do the drive's wheel pairs, after the loops; none, no member.
  EXPECT_FALSE(doc.to_dict().contains("drive_pairs"));
  doc.drive_pairs = {{.left_joint = "wl", .right_joint = "wr", .separation = 0.4796091608663456, .radius = 0.1}};
  doc.save(path);
  const ReviewDocument driven = ReviewDocument::load(path);
  EXPECT_EQ(driven.drive_pairs, doc.drive_pairs);
  EXPECT_EQ(std::prev(driven.to_dict().end()).key(), "drive_pairs");
  // A follower keeps its leader and multiplier, before the snapshot; a row
  // without one has no such member.
  const Json slide = loaded.joints[2].to_dict();
  EXPECT_EQ(dump_json(slide.at("mimic"), JsonStyle::Compact), R"({"leader":"shoulder","multiplier":2.0})");
  EXPECT_EQ(std::prev(slide.end()).key(), "_inferred");
  EXPECT_FALSE(loaded.joints[1].to_dict().contains("mimic"));
  // So does a lead: without it an applied screw would take the default lead.
  EXPECT_EQ(slide.at("screw_lead"), 0.01);
  EXPECT_FALSE(loaded.joints[1].to_dict().contains("screw_lead"));

  const auto original = sample_joints();
  const auto back = loaded.corrected_joints();
  ASSERT_EQ(back.size(), original.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(original[i].child);
    JointPrediction expected = original[i];
    expected.confidence = std::round(expected.confidence * 1e4) / 1e4;  // 0.87654 -> 0.8765
    expected.is_loop = false;
    EXPECT_EQ(back[i], expected);
  }
}

TEST(ReviewDocument, RowJsonHasAllEighteenMembersInOrder) {
  const Json row = sample_document().joints[3].to_dict();
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("parent", "child", "kind", "axis", "origin_xyz",
                                           "origin_rpy", "limits", "actuated", "confidence",
                                           "source", "flags", "notes", "limits_source",
                                           "parent_sig", "child_sig", "parent_parts",
                                           "child_parts", "_inferred"));
  EXPECT_TRUE(row["axis"].is_null());
  EXPECT_EQ(row["confidence"], 0.3333);
  EXPECT_EQ(dump_json(row["_inferred"], JsonStyle::Compact),
            R"({"kind":"spherical","axis":null,"origin_xyz":[0.0,0.0,0.0],)"
            R"("origin_rpy":[0.0,0.0,0.0],"limits":null,"actuated":true,"parent":"slide",)"
            R"("source":"default","mimic":null})");
}

TEST(ReviewDocument, NonAsciiNamesReadBackEqual) {
  testing::TempDir dir;
  ReviewDocument doc = sample_document();
  doc.robot_name = "Greifarm \xC3\xA4\xF0\x9F\xA6\xBE";  // a-umlaut, mechanical arm emoji
  doc.joints[0].child = "Basis\xC3\xBC";
  doc.joints[1].parent = "Basis\xC3\xBC";
  doc.joints[1].inferred->at("parent") = "Basis\xC3\xBC";
  const auto path = doc.save(dir / "x.review.json");
  EXPECT_EQ(ReviewDocument::load(path), doc);
  // Escaped input reads the same.
  const auto escaped = dir.write("e.json", R"({"robot_name": "Greifarm \u00e4\ud83e\uddbe"})");
  EXPECT_EQ(ReviewDocument::load(escaped).robot_name, doc.robot_name);
}

TEST(ReviewDocument, ReadingFillsDefaultsAndKeepsWhatTheFileSays) {
  ReviewDocument minimal = ReviewDocument::from_dict(Json{{"robot_name", "arm"}});
  EXPECT_EQ(minimal.record_id, "arm");
  EXPECT_EQ(minimal.source_input, "");
  EXPECT_TRUE(minimal.joints.empty());
  EXPECT_EQ(minimal.schema_version, 1);
  EXPECT_EQ(minimal.instructions, kInstructions);
  EXPECT_EQ(minimal.flag_legend, flag_legend());
  EXPECT_EQ(minimal.gate_summary, Json::object());

  const ReviewDocument null_id =
      ReviewDocument::from_dict(Json::parse(R"({"robot_name": "arm", "record_id": null})"));
  EXPECT_EQ(null_id.record_id, std::nullopt);
  EXPECT_TRUE(null_id.to_dict()["record_id"].is_null());

  for (const auto& [version, expected] : {std::pair{Json(" 1 "), 1}, std::pair{Json(1.0), 1},
                                          std::pair{Json(1), 1}}) {
    Json d{{"robot_name", "arm"}, {"schema_version", version}};
    const auto doc = ReviewDocument::from_dict(d);
    EXPECT_EQ(doc.schema_version, expected);
    EXPECT_EQ(doc.to_dict()["schema_version"], expected);
  }

  Json d = sample_document().to_dict();
  d["extra"] = 1;
  d["instructions"] = "old text";
  Json& row = d["joints"][1];
  row["surplus"] = true;
  for (const char* key : {"flags", "notes", "limits_source", "parent_sig", "child_sig",
                          "parent_parts", "child_parts"}) {
    row.erase(key);
  }
  row["axis"] = Json::array({0, "0", " 1.0 "});  // numbers as hand-written text
  d["joints"][2].erase("_inferred");
  const ReviewDocument doc = ReviewDocument::from_dict(d);
  EXPECT_EQ(doc.instructions, "old text");
  EXPECT_TRUE(doc.joints[1].flags.empty());
  EXPECT_EQ(doc.joints[1].notes, "");
  EXPECT_EQ(doc.joints[1].limits_source, std::nullopt);
  EXPECT_EQ(doc.joints[1].axis, (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_FALSE(doc.joints[1].was_edited());
  EXPECT_EQ(doc.joints[2].inferred, std::nullopt);  // loads, and counts as edited
  EXPECT_TRUE(doc.joints[2].was_edited());
  const Json written = doc.to_dict();
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_FALSE(written["joints"][1].contains("surplus"));
  EXPECT_EQ(written["joints"][1].size(), 18u);
}

// One hand edit of the shoulder row (revolute, axis z, limits +-3.14,
// actuated unset, source brep:coaxial-pair, confidence 0.87654).
struct EditCase {
  const char* name;
  std::function<void(JointReview&)> edit;
  bool edited;
  const char* source;  // of the prediction
};

TEST(JointReview, EditTestFlagsExactlyTheChangedRows) {
  const EditCase cases[] = {
      {"untouched", [](JointReview&) {}, false, "brep:coaxial-pair"},
      {"kind in other case and blanks", [](JointReview& r) { r.kind = " Revolute "; }, false,
       "brep:coaxial-pair"},
      {"kind", [](JointReview& r) { r.kind = "prismatic"; }, true, "human:review"},
      {"axis within tolerance", [](JointReview& r) { r.axis = {0.0, 0.0, 1.0000005}; }, false,
       "brep:coaxial-pair"},
      {"axis beyond tolerance", [](JointReview& r) { r.axis = {0.0, 0.0, 1.000002}; }, true,
       "human:review"},
      {"axis flipped", [](JointReview& r) { r.axis = {0.0, 0.0, -1.0}; }, true, "human:review"},
      {"limits", [](JointReview& r) { r.limits = {-1.0, 1.0}; }, true, "human:review"},
      {"limits removed", [](JointReview& r) { r.limits.reset(); }, true, "human:review"},
      {"limits within tolerance", [](JointReview& r) { r.limits = {-3.1400001, 3.14}; }, false,
       "brep:coaxial-pair"},
      {"actuated set false", [](JointReview& r) { r.actuated = false; }, true, "human:review"},
      {"actuated set true", [](JointReview& r) { r.actuated = true; }, true, "human:review"},
      {"origin only", [](JointReview& r) { r.origin_xyz = {9.0, 9.0, 9.0}; }, false,
       "brep:coaxial-pair"},
      {"notes and flags only", [](JointReview& r) { r.notes = "ok"; r.flags.clear(); }, false,
       "brep:coaxial-pair"},
      {"parent", [](JointReview& r) { r.parent = "world_plate"; }, true, "human:review"},
      {"no snapshot", [](JointReview& r) { r.inferred.reset(); }, true, "human:review"},
      {"edited with a human tag",
       [](JointReview& r) {
         r.kind = "continuous";
         r.source = "human:motion";
       },
       true, "human:motion"},
      {"unedited human tag", [](JointReview& r) { r.source = "human:authored"; }, false,
       "human:authored"},
      {"mimic added", [](JointReview& r) { r.mimic = std::pair{std::string("base"), 1.0}; }, true,
       "human:review"},
      // A snapshot written before it recorded the mimic cannot show one added.
      {"mimic beside an older snapshot",
       [](JointReview& r) {
         r.mimic = std::pair{std::string("base"), 1.0};
         r.inferred->erase("mimic");
       },
       false, "brep:coaxial-pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JointReview row = sample_document().joints[1];
    c.edit(row);
    EXPECT_EQ(row.was_edited(), c.edited);
    const JointPrediction p = row.to_prediction();
    EXPECT_EQ(p.confidence, c.edited ? 1.0 : 0.8765);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.origin_xyz, (Triple{row.origin_xyz[0], row.origin_xyz[1], row.origin_xyz[2]}));
  }
  // A four-element axis differs from the three-element snapshot, but cannot
  // become a prediction.
  JointReview row = sample_document().joints[1];
  row.axis = {0.0, 0.0, 1.0, 0.0};
  EXPECT_TRUE(row.was_edited());
  EXPECT_THROW(row.to_prediction(), InvalidReviewError);
}

// A follower moves with its leader: whatever "actuated" the row kept, no
// writer may drive it, and the snapshot's mimic tells a coupling changed.
TEST(JointReview, AMimicFollowerIsNeverActuated) {
  ReviewDocument doc = sample_document();
  JointReview& slide = doc.joints[2];  // inferred as a follower, not actuated
  EXPECT_FALSE(slide.was_edited());
  slide.actuated = true;
  EXPECT_EQ(slide.to_prediction().actuated, false);
  JointReview& shoulder = doc.joints[1];  // intent unknown, no mimic
  shoulder.actuated = true;
  shoulder.mimic = std::pair{std::string("base"), 0.5};
  EXPECT_EQ(shoulder.to_prediction().actuated, false);
  shoulder.actuated.reset();
  EXPECT_EQ(shoulder.to_prediction().actuated, std::nullopt);  // no intent stays none
  slide.actuated = false;
  slide.mimic->second = 2.0000001;  // within the edit tolerance
  EXPECT_FALSE(slide.was_edited());
  slide.mimic->first = "base";
  EXPECT_TRUE(slide.was_edited());
  slide.mimic.reset();  // uncoupled
  EXPECT_TRUE(slide.was_edited());
}

// A joint made fixed keeps nothing of its motion: limits or an intent left on
// it reach the simspec file as a driven joint with travel; one made
// continuous keeps no stops, and one whose travel changed unit keeps none of
// the old unit. A joint inferred fixed comes back as written.
TEST(JointReview, AJointMadeFixedDropsItsMotion) {
  ReviewDocument doc = sample_document();
  for (JointReview* row : {&doc.joints[1], &doc.joints[2]}) {  // the shoulder, the coupled slide
    row->kind = " Fixed";
    row->actuated = true;
    const JointPrediction j = row->to_prediction();
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_EQ(j.axis, std::nullopt) << row->child;
    EXPECT_EQ(j.limits, std::nullopt) << row->child;
    EXPECT_EQ(j.limits_source, std::nullopt) << row->child;
    EXPECT_EQ(j.actuated, std::nullopt) << row->child;
    EXPECT_EQ(j.mimic, std::nullopt) << row->child;
    EXPECT_EQ(j.source, "human:review");
  }
  JointReview hinge = sample_document().joints[1];  // the shoulder, limits [-3.14, 3.14]
  hinge.kind = "continuous";
  EXPECT_EQ(hinge.to_prediction().limits, std::nullopt);
  EXPECT_EQ(hinge.to_prediction().axis, (Triple{0.0, 0.0, 1.0}));
  // A hinge made a slide, or a slide a hinge, keeps limits only when typed
  // anew: the inferred ones are radians read as metres, or metres as radians.
  hinge.kind = "prismatic";
  EXPECT_EQ(hinge.to_prediction().limits, std::nullopt);
  hinge.limits = {0.0, 0.2};
  EXPECT_EQ(hinge.to_prediction().limits, (std::pair{0.0, 0.2}));
  JointReview slide = sample_document().joints[2];  // limits [0, 0.25] m
  slide.kind = "revolute";
  EXPECT_EQ(slide.to_prediction().limits, std::nullopt);
  EXPECT_EQ(slide.to_prediction().limits_source, std::nullopt);
  JointPrediction inferred_fixed = sample_joints()[0];
  inferred_fixed.axis = Triple{1.0, 0.0, 0.0};
  inferred_fixed.actuated = false;
  const JointPrediction back = JointReview::from_prediction(inferred_fixed, {}).to_prediction();
  EXPECT_EQ(back.axis, inferred_fixed.axis);
  EXPECT_EQ(back.actuated, false);
}

// Turning a joint frame in review re-reads the motion, it moves no part: the
// prediction says the child's geometry takes no turn, and an axis left as
// inferred keeps its world direction in the turned frame; one the person
// wrote is in the frame they wrote. A frame the row cannot compare (no
// snapshot) or did not turn carries its whole turn, as a unit's zero offset
// does.
TEST(JointReview, ATurnedFrameMovesNoPartAndKeepsAnUneditedAxisPointing) {
  const JointPrediction hinge{.parent = "base", .child = "arm", .kind = JointKind::REVOLUTE,
                              .axis = Triple{0.0, 1.0, 0.0}, .origin_xyz = {0.1, 0.0, 0.2},
                              .limits = std::pair{-1.0, 1.0}, .confidence = 0.8, .source = "geometric:knuckle-axis"};
  const JointReview inferred = JointReview::from_prediction(hinge, {});
  EXPECT_EQ(inferred.to_prediction().child_turn, std::nullopt);

  JointReview turned = inferred;
  turned.origin_rpy = {-std::numbers::pi / 2, 0.0, 0.3};
  const JointPrediction only_turned = turned.to_prediction();
  EXPECT_EQ(only_turned.child_turn, (Triple{0.0, 0.0, 0.0}));
  const Eigen::Vector3d world =
      geometry::rpy_to_matrix(only_turned.origin_rpy) *
      Eigen::Vector3d((*only_turned.axis)[0], (*only_turned.axis)[1], (*only_turned.axis)[2]);
  EXPECT_LT((world - Eigen::Vector3d(0.0, 1.0, 0.0)).norm(), 1e-12);
  EXPECT_EQ(only_turned.source, "geometric:knuckle-axis");  // the motion was not changed
  EXPECT_EQ(only_turned.confidence, 0.8);

  // Turned so the axis reads z, and written so: the same direction, no
  // correction. An axis the person really turned is recorded in the frame
  // the inferred one was written in.
  turned.origin_rpy = {-std::numbers::pi / 2, 0.0, 0.0};
  turned.axis = std::vector<double>{0.0, 0.0, 1.0};
  const JointPrediction rewritten = turned.to_prediction();
  EXPECT_EQ(rewritten.axis, (Triple{0.0, 0.0, 1.0}));
  EXPECT_EQ(rewritten.child_turn, (Triple{0.0, 0.0, 0.0}));
  EXPECT_FALSE(turned.was_edited());
  ReviewDocument doc{.robot_name = "arm", .record_id = "r", .source_input = "arm.obj", .joints = {turned}};
  EXPECT_TRUE(diff_corrections(doc).empty());
  doc.joints[0].axis = std::vector<double>{0.6, 0.0, 0.8};  // world (0.6, 0.8, 0) in this frame
  ASSERT_EQ(diff_corrections(doc).size(), 1u);
  const Json to = diff_corrections(doc)[0].at("changes").at("axis").at("to");
  EXPECT_NEAR(to[0].get<double>(), 0.6, 1e-12);
  EXPECT_NEAR(to[1].get<double>(), 0.8, 1e-12);
  EXPECT_NEAR(to[2].get<double>(), 0.0, 1e-12);
  EXPECT_EQ(doc.joints[0].to_prediction().source, "human:review");

  JointReview noise = inferred;
  noise.origin_rpy = {0.0, 0.0, 5e-7};  // within the edit tolerance
  EXPECT_EQ(noise.to_prediction().child_turn, std::nullopt);
  JointReview unknown = inferred;
  unknown.inferred.reset();
  unknown.origin_rpy = {0.0, 0.4, 0.0};
  EXPECT_EQ(unknown.to_prediction().child_turn, std::nullopt);
  EXPECT_EQ(unknown.to_prediction().axis, (Triple{0.0, 1.0, 0.0}));
}

// A joint whose frame turns apart from what its child carries (re-oriented
// in an earlier review, or with another turn of its own) written to a review
// row and read back, through the file form too, is the same joint: its child
// stays where it was, its axis and its frame as they were, and the row
// reads as inferred (no correction, source and confidence kept).
TEST(JointReview, ARowOfATurnedFrameGivesBackWhatItsChildCarries) {
  JointPrediction hinge{.parent = "base", .child = "arm", .kind = JointKind::REVOLUTE,
                        .axis = Triple{0.0, 0.6, 0.8}, .origin_xyz = {0.1, 0.0, 0.2},
                        .origin_rpy = {0.3, -0.2, 0.5}, .limits = std::pair{-1.0, 1.0}, .confidence = 0.8,
                        .source = "geometric:knuckle-axis"};
  for (const std::optional<Triple>& carried : {std::optional<Triple>(Triple{0.0, 0.0, 0.0}),
                                               std::optional<Triple>(Triple{0.1, 0.4, -0.2}),
                                               std::optional<Triple>(hinge.origin_rpy), std::optional<Triple>()}) {
    hinge.child_turn = carried;
    const JointReview row = JointReview::from_dict(JointReview::from_prediction(hinge, {}).to_dict());
    EXPECT_FALSE(row.was_edited());
    ReviewDocument doc{.robot_name = "arm", .record_id = "r", .source_input = "arm.obj", .joints = {row}};
    EXPECT_TRUE(diff_corrections(doc).empty());
    const JointPrediction back = row.to_prediction();
    EXPECT_EQ(back.origin_rpy, hinge.origin_rpy);
    ASSERT_TRUE(back.axis);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*back.axis)[k], (*hinge.axis)[k], 1e-12);
    EXPECT_EQ(back.source, hinge.source);
    EXPECT_EQ(back.confidence, hinge.confidence);
    // What the child carries: the same turn, or the whole frame's (none).
    const Triple want = carried.value_or(hinge.origin_rpy);
    const Triple got = back.child_turn.value_or(back.origin_rpy);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-12);
  }
}

// A fixed child whose frame a person placed at its origin, written to a row
// again (a second review round, or the review of a package made from applied
// corrections), stays placed through the file form: the origin as written is
// no edit any more, yet the child's frame must not fall back to its parent's.
// The row reads as inferred; a joint never placed writes no key, and a
// snapshot written without the key reads as before.
TEST(JointReview, AFixedChildPlacedAtItsOriginStaysPlacedInTheNextRound) {
  JointPrediction cap{.parent = "arm", .child = "cap", .kind = JointKind::FIXED, .origin_xyz = {0.15, 0.02, 0.6},
                      .confidence = 0.9, .source = "human:review"};
  for (const bool placed : {true, false}) {
    SCOPED_TRACE(placed);
    cap.origin_placed = placed;
    const JointReview row = JointReview::from_dict(JointReview::from_prediction(cap, {}).to_dict());
    EXPECT_EQ(row.inferred->contains("origin_placed"), placed);
    EXPECT_FALSE(row.was_edited());
    ReviewDocument doc{.robot_name = "arm", .record_id = "r", .source_input = "arm.obj", .joints = {row}};
    EXPECT_TRUE(diff_corrections(doc).empty());
    const JointPrediction back = row.to_prediction();
    EXPECT_EQ(back.origin_placed, placed);
    EXPECT_EQ(back.origin_xyz, cap.origin_xyz);
    EXPECT_EQ(back.confidence, cap.confidence);
    EXPECT_EQ(back.source, cap.source);
  }
  cap.origin_placed = true;
  JointReview older = JointReview::from_prediction(cap, {});
  older.inferred->erase("origin_placed");
  EXPECT_FALSE(older.to_prediction().origin_placed);
  older.origin_xyz = {0.15, 0.02, 0.7};  // moved in this round
  EXPECT_TRUE(older.to_prediction().origin_placed);
}

// An edit elsewhere in a row makes the person its source, not the author of
// limits they left alone: placeholder travel stays flagged and open to the
// sweep. Limits they typed are theirs.
TEST(JointReview, LimitsLeftAloneKeepNamingTheProducerThatSetThem) {
  const JointPrediction slide{.parent = "palm", .child = "jaw", .kind = JointKind::PRISMATIC,
                              .axis = Triple{0.0, 1.0, 0.0}, .limits = std::pair{-0.01, 0.015}, .actuated = true,
                              .confidence = 0.6, .source = "geometric:channel-slide"};
  ASSERT_TRUE(needs_real_limits(slide));
  JointReview row = JointReview::from_prediction(slide, {});
  row.axis = std::vector<double>{0.0, 0.99, 0.1};
  const JointPrediction axis_only = row.to_prediction();
  EXPECT_EQ(axis_only.source, "human:review");
  EXPECT_EQ(axis_only.limits_source, "geometric:channel-slide");
  EXPECT_TRUE(needs_real_limits(axis_only));
  EXPECT_THAT(flags_for(axis_only, kAutoAcceptThreshold), ::testing::Contains(std::string(kFlagPlaceholderLimits)));

  row.limits = std::vector<double>{-0.02, 0.02};
  const JointPrediction typed = row.to_prediction();
  EXPECT_EQ(typed.limits_source, std::nullopt);
  EXPECT_FALSE(needs_real_limits(typed));
}

TEST(JointReview, FieldComparison) {
  EXPECT_TRUE(fields_equal(Json::parse("[0, 0, 1]"), Json::parse("[0.0, 0.0, 1.0]")));
  EXPECT_TRUE(fields_equal(Json(0.0), Json(1e-6)));  // the bound is included
  EXPECT_FALSE(fields_equal(Json(0.0), Json(1.000001e-6)));
  EXPECT_FALSE(fields_equal(Json::parse("[1, 2]"), Json::parse("[1, 2, 3]")));
  EXPECT_FALSE(fields_equal(Json(true), Json(1)));  // a boolean is not a number
  EXPECT_FALSE(fields_equal(Json("1"), Json(1)));
  EXPECT_FALSE(fields_equal(Json("Revolute"), Json("revolute")));
  EXPECT_FALSE(fields_equal(Json(nullptr), Json(false)));
  EXPECT_TRUE(fields_equal(Json::parse(R"({"leader": "a", "multiplier": 1})"),
                           Json::parse(R"({"multiplier": 1.0000005, "leader": "a"})")));
  EXPECT_FALSE(fields_equal(Json::parse(R"({"leader": "a"})"), Json::parse(R"({"leader": "a", "multiplier": 1})")));
  EXPECT_FALSE(fields_equal(Json::parse(R"({"leader": "a", "multiplier": 1})"), Json(nullptr)));
  EXPECT_TRUE(fields_equal(Json(nullptr), Json(nullptr)));
  EXPECT_FALSE(fields_equal(Json::array({1}), Json(1)));
}

TEST(JointReview, OptionalAxisAndIntegerAxes) {
  JointReview row = sample_document().joints[0];  // fixed, no axis
  EXPECT_EQ(row.to_prediction().axis, std::nullopt);
  row.kind = "spherical";
  EXPECT_EQ(row.to_prediction().axis, std::nullopt);
  Json d = sample_document().joints[1].to_dict();
  d["axis"] = Json::parse("[0, 1, 0]");
  EXPECT_EQ(JointReview::from_dict(d).to_prediction().axis, (Triple{0.0, 1.0, 0.0}));
}

// A valid document file that each case breaks by hand in one place.
struct BadCase {
  const char* name;
  std::function<void(Json&)> edit;  // applied to the document's map
  std::vector<std::string> message_parts;
};

TEST(ReviewDocument, MalformedHandEditsFailNamingTheRowAndField) {
  const std::string kinds =
      "(expected one of ['continuous', 'fixed', 'planar', 'prismatic', 'revolute', 'screw', "
      "'spherical'])";
  const auto shoulder = [](Json& d) -> Json& { return d["joints"][1]; };
  const auto loop = [](Json& d) -> Json& {
    d["loops"] = Json::array({to_json(sample_loop())});
    return d["loops"][0];
  };
  const BadCase cases[] = {
      {"invalid kind", [&](Json& d) { shoulder(d)["kind"] = "hinge"; },
       {"joint base->shoulder: invalid kind 'hinge' " + kinds}},
      {"invalid kind keeps its case", [&](Json& d) { shoulder(d)["kind"] = "Hinge"; },
       {"invalid kind 'Hinge'"}},
      {"kind tested before axis",
       [&](Json& d) {
         shoulder(d)["kind"] = "hinge";
         shoulder(d)["axis"] = nullptr;
       },
       {"invalid kind 'hinge'"}},
      {"kind not text", [&](Json& d) { shoulder(d)["kind"] = 3; },
       {"joint base->shoulder: invalid kind 3"}},
      {"articulated without axis", [&](Json& d) { shoulder(d)["axis"] = nullptr; },
       {"joint base->shoulder: kind 'revolute' requires an axis"}},
      {"non-numeric axis", [&](Json& d) { shoulder(d)["axis"][0] = "up"; },
       {"joint base->shoulder: axis[0] must be a number"}},
      {"axis not a list", [&](Json& d) { shoulder(d)["axis"] = "z"; },
       {"joint base->shoulder: axis must be a list"}},
      {"zero-length axis", [&](Json& d) { shoulder(d)["axis"] = Json::parse("[0, 0, 0]"); },
       {"joint base->shoulder: axis must not have zero length"}},
      {"non-finite axis", [&](Json& d) { shoulder(d)["axis"][2] = "inf"; },
       {"joint base->shoulder: axis must hold finite numbers"}},
      {"two-element axis", [&](Json& d) { shoulder(d)["axis"] = Json::parse("[0, 1]"); },
       {"joint base->shoulder: axis must be [x, y, z]"}},
      {"reversed limits", [&](Json& d) { shoulder(d)["limits"] = Json::parse("[2.0, 1.0]"); },
       {"joint base->shoulder: limit lower (2.0) > upper (1.0)"}},
      {"one limit", [&](Json& d) { shoulder(d)["limits"] = Json::parse("[0.5]"); },
       {"joint base->shoulder: limits must be [lower, upper]"}},
      {"no limits", [&](Json& d) { shoulder(d)["limits"] = Json::array(); },
       {"limits must be [lower, upper]"}},
      {"three limits", [&](Json& d) { shoulder(d)["limits"] = Json::parse("[0, 1, 2]"); },
       {"limits must be [lower, upper]"}},
      {"non-finite limits", [&](Json& d) { shoulder(d)["limits"][1] = "1e999"; },
       {"joint base->shoulder: limits must hold finite numbers"}},
      {"non-numeric confidence", [&](Json& d) { shoulder(d)["confidence"] = "high"; },
       {"joint base->shoulder: confidence must be a number"}},
      {"non-finite origin", [&](Json& d) { shoulder(d)["origin_xyz"][0] = "nan"; },
       {"joint base->shoulder: origin_xyz must hold finite numbers"}},
      {"actuated not boolean", [&](Json& d) { shoulder(d)["actuated"] = "yes"; },
       {"joint base->shoulder: actuated must be true, false or null"}},
      {"unknown parent link", [&](Json& d) { shoulder(d)["parent"] = "bsae"; },
       {"joint bsae->shoulder: parent 'bsae' is not a link of this document"}},
      {"missing axis member", [&](Json& d) { shoulder(d).erase("axis"); },
       {"joint base->shoulder: missing field 'axis'"}},
      {"missing parent member", [&](Json& d) { shoulder(d).erase("parent"); },
       {"joints[1]: missing field 'parent'"}},
      {"row not an object", [&](Json& d) { d["joints"][1] = 7; }, {"joints[1] must be an object"}},
      {"joints not a list", [&](Json& d) { d["joints"] = nullptr; }, {"joints must be a list"}},
      {"no robot name", [&](Json& d) { d.erase("robot_name"); }, {"missing field 'robot_name'"}},
      {"version not an integer", [&](Json& d) { d["schema_version"] = "1.0"; },
       {"schema_version must be an integer"}},
      {"version null", [&](Json& d) { d["schema_version"] = nullptr; },
       {"schema_version must be an integer"}},
      {"version with a fraction", [&](Json& d) { d["schema_version"] = 1.9; },
       {"schema_version must be an integer, not 1.9"}},
      {"version below one", [&](Json& d) { d["schema_version"] = -3; }, {"schema_version must be 1 or more, not -3"}},
      {"version of a newer build", [&](Json& d) { d["schema_version"] = 99; },
       {"schema_version 99 was written by a newer kinemora", "upgrade kinemora"}},
      {"newer version as text", [&](Json& d) { d["schema_version"] = " 2 "; }, {"schema_version 2 was written"}},
      {"not an object", [&](Json& d) { d = Json::array({1}); }, {"must be a JSON object"}},
      {"huge axis", [&](Json& d) { shoulder(d)["axis"] = Json::parse("[1e308, 1e308, 0]"); },
       {"joint base->shoulder: axis must have a length of at most 1e6"}},
      {"huge limits", [&](Json& d) { shoulder(d)["limits"] = Json::parse("[-1e308, 1e308]"); },
       {"joint base->shoulder: limits must lie within [-1e6, 1e6]"}},
      {"far origin", [&](Json& d) { shoulder(d)["origin_xyz"][1] = 2e6; },
       {"joint base->shoulder: origin_xyz must lie within [-1e6, 1e6]"}},
      {"mimic of no joint", [&](Json& d) { d["joints"][2]["mimic"]["leader"] = "elbow"; },
       {"joint shoulder->slide: mimic leader 'elbow' is not the child of another joint of this document"}},
      {"mimic leader's child mistyped",
       [&](Json& d) {
         shoulder(d)["child"] = "sholder";
         shoulder(d)["child_parts"] = Json::array({"shoulder", "shoulder_cap"});
       },
       {"joint base->sholder: child 'sholder' is not the link 'shoulder' this joint was converted with, and joint "
        "shoulder->slide follows 'shoulder' as its mimic leader: restore the child's name"}},
      {"mimic of itself", [&](Json& d) { d["joints"][2]["mimic"]["leader"] = "slide"; },
       {"mimic leader 'slide' is not the child"}},
      {"mimic of a joint made fixed", [&](Json& d) { shoulder(d)["kind"] = "fixed"; },
       {"joint shoulder->slide: mimic leader 'shoulder' is a fixed joint", "set its \"mimic\" to null"}},
      {"mimics in a circle", [&](Json& d) { shoulder(d)["mimic"] = Json{{"leader", "slide"}, {"multiplier", 1.0}}; },
       {"joint base->shoulder: mimic leaders go round in a circle (shoulder follows slide follows shoulder)",
        "set one of their \"mimic\" to null"}},
      {"mimic without multiplier", [&](Json& d) { d["joints"][2]["mimic"].erase("multiplier"); },
       {"joint shoulder->slide: mimic must be an object with 'leader' and 'multiplier', or null"}},
      {"mimic multiplier not a number", [&](Json& d) { d["joints"][2]["mimic"]["multiplier"] = "two"; },
       {"joint shoulder->slide: mimic.multiplier must be a number"}},
      {"drive pair without a radius",
       [&](Json& d) { d["drive_pairs"] = Json::array({Json{{"left", "a"}, {"right", "b"}, {"separation", 0.4}}}); },
       {"drive_pairs[0] must be an object with the wheel names 'left' and 'right'"}},
      {"drive pair of negative separation",
       [&](Json& d) {
         d["drive_pairs"] = Json::array({Json{{"left", "a"}, {"right", "b"}, {"separation", -1}, {"radius", 0.1}}});
       },
       {"drive_pairs[0] must be an object", "non-negative 'separation' and 'radius'"}},
      {"huge screw lead", [&](Json& d) { d["joints"][2]["screw_lead"] = 2e6; },
       {"joint shoulder->slide: screw_lead must be a finite number within [-1e6, 1e6]"}},
      {"loops not a list", [&](Json& d) { d["loops"] = "base<->slide"; }, {"loops must be a list of loop joints"}},
      {"loop not an object", [&](Json& d) { d["loops"] = Json::array({3}); }, {"loops[0] must be an object"}},
      {"loop of no link", [&](Json& d) { loop(d)["child"] = "elbow"; },
       {"loop base<->elbow: link 'elbow' is not a link of this document"}},
      {"loop of one link", [&](Json& d) { loop(d)["child"] = "base"; },
       {"loop base<->base: a loop must join two different links"}},
      {"loop without origin", [&](Json& d) { loop(d).erase("origin_xyz"); },
       {"loop base<->slide: missing field 'origin_xyz'"}},
      {"loop of no kind", [&](Json& d) { loop(d)["kind"] = "hinge"; }, {"loop base<->slide: invalid kind 'hinge'"}},
      {"non-finite loop origin", [&](Json& d) { loop(d)["origin_xyz"][2] = "nan"; },
       {"loop base<->slide: origin_xyz must hold finite numbers"}},
      {"far loop origin", [&](Json& d) { loop(d)["origin_xyz"][2] = 2e6; },
       {"loop base<->slide: origin_xyz must hold finite numbers within [-1e6, 1e6]"}},
      {"non-finite loop axis", [&](Json& d) { loop(d)["axis"][0] = "inf"; },
       {"loop base<->slide: axis must hold finite numbers"}},
      {"reversed loop limits", [&](Json& d) { loop(d)["limits"] = Json::parse("[1.0, -1.0]"); },
       {"loop base<->slide: limit lower (1.0) > upper (-1.0)"}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = sample_document().to_dict();
    c.edit(d);
    const std::string text = dump_json(d);
    const auto path = dir.write("hand.review.json", text);
    try {
      ReviewDocument::load(path);
      ADD_FAILURE() << "loaded";
    } catch (const InvalidReviewError& e) {
      EXPECT_THAT(e.message(), HasSubstr(path.string()));
      for (const auto& part : c.message_parts) EXPECT_THAT(e.message(), HasSubstr(part));
    }
    EXPECT_EQ(read_text_file(path), text);  // the file is left as it was
  }
  // A document as the conversion wrote it always applies, a follower of a
  // leader it left fixed included: only the person's edit is refused.
  ReviewDocument written = sample_document();
  std::vector<JointPrediction> joints = sample_joints();
  joints[1].kind = JointKind::FIXED;
  written.joints[1] = JointReview::from_prediction(joints[1], {});
  EXPECT_NO_THROW(ReviewDocument::load(written.save(dir / "written.review.json")));
}

TEST(ReviewDocument, UnreadableTextFailsNamingTheFile) {
  testing::TempDir dir;
  const std::string valid = dump_json(sample_document().to_dict());
  const std::pair<std::string, std::string> cases[] = {
      {"{\"robot_name\": \"arm\", ", "invalid JSON"},
      {"\xEF\xBB\xBF" + valid, "byte-order mark"},
      {"{\"robot_name\": \"a\xff\"}", "not valid UTF-8"},
  };
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(part);
    const auto path = dir.write("bad.review.json", text);
    try {
      ReviewDocument::load(path);
      ADD_FAILURE() << "loaded";
    } catch (const InvalidReviewError& e) {
      EXPECT_THAT(e.message(), HasSubstr("bad.review.json"));
      EXPECT_THAT(e.message(), HasSubstr(part));
    }
  }
  EXPECT_THROW(ReviewDocument::load(dir / "missing.json"), std::runtime_error);

  // Text that would make the JSON reader recurse without end, or overflow.
  const std::pair<std::string, std::string> hostile[] = {
      {std::string(200000, '[') + std::string(200000, ']'), "nested deeper than 512 levels"},
      {"{\"robot_name\": \"arm\", \"schema_version\": 1e400}", "invalid JSON"},
  };
  for (const auto& [text, part] : hostile) {
    SCOPED_TRACE(part);
    const auto path = dir.write("hostile.review.json", text);
    try {
      ReviewDocument::load(path);
      ADD_FAILURE() << "loaded";
    } catch (const InvalidReviewError& e) {
      EXPECT_THAT(e.message(), HasSubstr("hostile.review.json: "));
      EXPECT_THAT(e.message(), HasSubstr(part));
    }
  }
  // A FIFO in the document's place is refused at once, not waited on.
  const auto fifo = dir / "pipe.review.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    ReviewDocument::load(fifo);
    ADD_FAILURE() << "loaded";
  } catch (const InvalidReviewError& e) {
    EXPECT_THAT(e.message(), HasSubstr("pipe.review.json: not a regular file"));
  }
  EXPECT_THROW(ReviewDocument::load(dir.path()), InvalidReviewError);
}

TEST(JointReview, AxesReachThePredictionAsUnitVectors) {
  JointPrediction j;
  j.parent = "a";
  j.child = "b";
  JointReview row = JointReview::from_prediction(j, {});
  row.kind = "revolute";
  row.axis = std::vector<double>{0, 0, 2};
  EXPECT_EQ(row.to_prediction().axis, (Triple{0, 0, 1}));
}

TEST(JointReview, AFixedJointsNotesSayWhyItWasKeptFixed) {
  JointPrediction j;
  j.parent = "a";
  j.child = "b";
  j.evidence = "kept fixed: nothing round here";
  EXPECT_EQ(JointReview::from_prediction(j, {}).notes, "kept fixed: nothing round here");
  // A joint that moves has its reasons in its source and confidence.
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{0, 0, 1};
  EXPECT_EQ(JointReview::from_prediction(j, {}).notes, "");
}

TEST(ReviewDocument, CorrectedJointsStopAtTheFirstInvalidRow) {
  EXPECT_TRUE(ReviewDocument{.robot_name = "arm"}.corrected_joints().empty());
  ReviewDocument doc = sample_document();
  doc.joints[1].kind = "hinge";
  doc.joints[2].limits = {1.0, 0.0};
  try {
    doc.corrected_joints();
    ADD_FAILURE() << "converted";
  } catch (const InvalidReviewError& e) {
    EXPECT_THAT(e.message(), HasSubstr("joint base->shoulder: invalid kind 'hinge'"));
  }
  doc = sample_document();
  doc.joints[2].limits = {1.0, 1.0};  // equal bounds are a valid (locked) range
  doc.joints[1].parent = "slide";     // moved under another link of the document
  const auto joints = doc.corrected_joints();
  EXPECT_EQ(joints[1].source, "human:review");
  EXPECT_EQ(joints[2].limits, (std::pair{1.0, 1.0}));
  doc.joints[1].parent = "elsewhere";
  EXPECT_THROW(doc.corrected_joints(), InvalidReviewError);
}

}  // namespace
}  // namespace kinemora::review
