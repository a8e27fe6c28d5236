// Calibration files read by every rule and written back in their standard
// form, the joint-key lookup, and the fold into a review document, with a
// tilted joint frame checked against Eigen.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/fleet/calibration.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::fleet {
namespace {

// Parses and converts in one step, so a syntax error is raised by parse_json, while a well-formed
// document of the wrong shape is refused by from_dict.
UnitCalibration read(const std::string& text) { return UnitCalibration::from_dict(parse_json(text)); }

TEST(Calibration, ReadingRules) {
  struct Case {
    const char* file;
    const char* written;  // the standard form after reading
  };
  // serial stands in when unit_id is absent, and an empty or null id with no usable serial becomes
  // "unit". A foreign schema is accepted and rewritten, and a numeric id turns into text. A
  // zero_offset of 0 or null is dropped, yet its joint stays as an empty entry, which matters
  // because an empty entry still takes part in the joint lookup. Numbers may come as strings
  // ("4e-4" gives 0.0004), a third limit is cut off, unknown keys vanish, and reversed limits such
  // as [1.5, -1.5] are kept as they are.
  const Case cases[] = {
      {R"({"serial": "SN-00042"})", R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "SN-00042", "notes": "", "joints": {}, "links": {}})"},
      {R"({})", R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "unit", "notes": "", "joints": {}, "links": {}})"},
      {R"({"unit_id": "", "serial": null, "joints": null, "links": {}})", R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "unit", "notes": "", "joints": {}, "links": {}})"},
      {R"({"schema": "other/9", "unit_id": 42, "notes": "homed"})", R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "42", "notes": "homed", "joints": {}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"a": {"zero_offset": 0}, "b": {"zero_offset": null}, "c": {}, "d": null, "e": {"axis": [0, 0, 1], "x": 1}}})",
       R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "u", "notes": "", "joints": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {"axis": [0.0, 0.0, 1.0]}}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"z": {"limits": [-1.5, 1.5, 9], "zero_offset": "0.0123", "origin_xyz_offset": [0, 0, "4e-4"]}}})",
       R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "u", "notes": "", "joints": {"z": {"zero_offset": 0.0123, "origin_xyz_offset": [0.0, 0.0, 0.0004], "limits": [-1.5, 1.5]}}, "links": {}})"},
      {R"({"unit_id": "u", "joints": {"r": {"limits": [1.5, -1.5]}}, "links": {"upper_arm": {"mass_scale": 1.02, "mass": 1.83}, "l": null}})",
       R"({"schema": "kinemora.fleet.calibration/1", "unit_id": "u", "notes": "", "joints": {"r": {"limits": [1.5, -1.5]}}, "links": {"upper_arm": {"mass": 1.83, "mass_scale": 1.02}, "l": {}}})"},
  };
  // The expected text is parsed and dumped in the same compact style, so its spacing has no effect
  // on the comparison.
  for (const Case& c : cases)
    EXPECT_EQ(dump_json(read(c.file).to_dict(), JsonStyle::Compact), dump_json(parse_json(c.written), JsonStyle::Compact))
        << c.file;

  // Lists where objects belong, too few limits or axis components, and text that is no number are
  // errors. Null in place of an entry is not, as the "d" and "l" cases above show.
  const char* refused[] = {
      R"([1])",
      R"({"joints": [1]})",
      R"({"joints": {"a": [1]}})",
      R"({"joints": {"a": {"limits": [1.0]}}})",
      R"({"joints": {"a": {"zero_offset": "abc"}}})",
      R"({"joints": {"a": {"axis": [0, 1]}}})",
      R"({"links": {"a": {"mass": [1]}}})",
  };
  for (const char* f : refused) EXPECT_THROW(read(f), InvalidCalibrationError) << f;
}

TEST(Calibration, SaveLoadKeepsOrderAndEscapesText) {
  kinemora::testing::TempDir dir;
  UnitCalibration c{"SN-ü", "post-assembly homing, 2026-07-20", {}, {}};
  // The pair key goes in before "a_first", so a writer that sorted its keys would break the
  // equality after loading.
  c.set_joint("shoulder_link->upper_arm", JointCalibration{0.0123, Vector3{0, 0, 0.0004}, std::pair(-1.5, 1.5), Vector3{0, 0, 1}});
  c.set_joint("a_first", JointCalibration{});
  c.set_link("upper_arm", LinkCalibration{1.83, std::nullopt});
  // The test never creates "deep/er", so save has to make the missing parent folders. Its return
  // value is the path the reads below use.
  const auto path = c.save(dir / "deep" / "er" / "calibration.json");
  const std::string text = read_text_file(path);
  EXPECT_NE(text.find("\"SN-\\u00fc\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(UnitCalibration::load(path), c);
  EXPECT_THROW(UnitCalibration::load(dir / "missing.json"), std::runtime_error);
  dir.write("bad.json", "{");
  // unit-create passes this message on: it must say which file is broken.
  try {
    UnitCalibration::load(dir / "bad.json");
    // Reached when load returns normally; without it a load that stopped throwing would pass
    // unnoticed.
    ADD_FAILURE() << "a calibration that is not JSON loaded";
  } catch (const JsonParseError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with((dir / "bad.json").string() + ": ")) << e.what();
  }
}

// The keys tried are "parent->child", then the child link's name, then the joint name, which is
// "j_" and the child. The first key present decides, and later ones are not merged in.
TEST(Calibration, ForJointTriesPairThenChildThenJointName) {
  UnitCalibration c{"u", "", {}, {}};
  c.set_joint("shoulder_link->upper_arm", JointCalibration{});
  c.set_joint("upper_arm", JointCalibration{0.1});
  c.set_joint("j_upper_arm", JointCalibration{0.2});
  c.set_joint("j_fore", JointCalibration{0.3});
  EXPECT_TRUE(c.for_joint("shoulder_link", "upper_arm")->empty());  // an empty pair entry still decides
  // No pair entry exists for base_link, so the child key answers with 0.1 ahead of the 0.2 stored
  // under j_upper_arm.
  EXPECT_EQ(c.for_joint("base_link", "upper_arm")->zero_offset, 0.1);
  EXPECT_EQ(c.for_joint("x", "fore")->zero_offset, 0.3);
  // Keys match exactly: a difference in case here, or spaces around the arrow below, makes the
  // lookup return null.
  EXPECT_EQ(c.for_joint("shoulder_link", "Upper_Arm"), nullptr);
  UnitCalibration spaced{"u", "", {{"shoulder_link -> upper_arm", JointCalibration{0.1}}}, {}};
  EXPECT_EQ(spaced.for_joint("shoulder_link", "upper_arm"), nullptr);
}

// The origin starts at zero, so after folding it equals the delta itself, and the confidence of
// 0.5 makes the later rise to 1.0 visible.
review::JointReview row(const std::string& kind, std::optional<std::vector<double>> axis,
                        std::optional<std::vector<double>> limits = std::nullopt) {
  review::JointReview r;
  r.parent = "base";
  r.child = "arm";
  r.kind = kind;
  r.axis = std::move(axis);
  r.origin_xyz = {0.0, 0.0, 0.0};
  r.origin_rpy = {0.0, 0.0, 0.0};
  r.limits = std::move(limits);
  r.confidence = 0.5;
  return r;
}

review::ReviewDocument doc_of(review::JointReview r) {
  review::ReviewDocument d;
  d.robot_name = "bot";
  d.joints.push_back(std::move(r));
  return d;
}

void expect_vec(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // A fatal assertion, so a length mismatch leaves this helper before the loop can index past the
  // end. The calling test carries on with its next check.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << "[" << i << "]";
}

TEST(Calibration, FoldsEveryDeltaIntoItsRow) {
  struct Case {
    std::string name;
    review::JointReview row;
    JointCalibration entry;
    std::vector<double> xyz, rpy;
    std::optional<std::vector<double>> limits, axis;
    // The same label text is expected in the row's notes and in the applied list, each behind its
    // own prefix.
    std::string labels;
  };
  // A revolute or continuous joint turns about its axis, while prismatic and fixed ones slide
  // along it; z is used when there is no axis. The axis is normalised for the motion, so 0.1 about
  // (0, 0, -2) gives a yaw of -0.1, not -0.2. Inferred limits shift with the offset: -1 and 1
  // become -0.99 and 1.01 for 0.01. A zero axis moves nothing but still shifts limits, 0 and 1 to
  // 1 and 2. Measured limits replace the old ones unshifted. Labels keep five significant digits,
  // so 123456 reads +1.2346e+05.
  const Case cases[] = {
      {"revolute, no axis", row("revolute", std::nullopt, std::vector<double>{-1, 1}), {0.01}, {0, 0, 0}, {0, 0, 0.01},
       std::vector<double>{-0.99, 1.01}, std::nullopt, "zero_offset=+0.01"},
      {"kind in other case", row(" continuous ", std::vector<double>{0, 0, 1}), {0.01}, {0, 0, 0}, {0, 0, 0.01},
       std::nullopt, std::vector<double>{0, 0, 1}, "zero_offset=+0.01"},
      {"prismatic", row("prismatic", std::vector<double>{1, 0, 0}), {0.002}, {0.002, 0, 0}, {0, 0, 0}, std::nullopt,
       std::vector<double>{1, 0, 0}, "zero_offset=+0.002"},
      {"fixed, no axis", row("fixed", std::nullopt), {0.5}, {0, 0, 0.5}, {0, 0, 0}, std::nullopt, std::nullopt,
       "zero_offset=+0.5"},
      {"negative long axis", row("Revolute", std::vector<double>{0, 0, -2}), {0.1}, {0, 0, 0}, {0, 0, -0.1},
       std::nullopt, std::vector<double>{0, 0, -2}, "zero_offset=+0.1"},
      {"zero axis", row("revolute", std::vector<double>{0, 0, 0}, std::vector<double>{0, 1}), {1.0}, {0, 0, 0},
       {0, 0, 0}, std::vector<double>{1, 2}, std::vector<double>{0, 0, 0}, "zero_offset=+1"},
      {"measured limits win", row("revolute", std::nullopt, std::vector<double>{-1, 1}),
       {0.1, std::nullopt, std::pair(-2.0, 2.0)}, {0, 0, 0}, {0, 0, 0.1}, std::vector<double>{-2, 2}, std::nullopt,
       "zero_offset=+0.1, measured limits"},
      {"every delta", row("revolute", std::nullopt, std::vector<double>{-1, 1}),
       {-2.5e-06, Vector3{0.1, 0, 0}, std::pair(-1.5, 1.5), Vector3{0, 0, 2}}, {0.1, 0, 0}, {0, 0, -2.5e-06},
       std::vector<double>{-1.5, 1.5}, std::vector<double>{0, 0, 2},
       "axis, zero_offset=-2.5e-06, origin_offset, measured limits"},
      {"prismatic with origin offset", row("prismatic", std::vector<double>{0, 1, 0}),
       {123456.0, Vector3{0, 1, 0}}, {0, 123457.0, 0}, {0, 0, 0}, std::nullopt, std::vector<double>{0, 1, 0},
       "zero_offset=+1.2346e+05, origin_offset"},
  };
  for (const Case& c : cases) {
    const review::ReviewDocument master = doc_of(c.row);
    // The row's parent is "base" and its child "arm", so this pair key is the one that selects the
    // entry.
    UnitCalibration cal{"SN-1", "", {{"base->arm", c.entry}}, {}};
    const AppliedCalibration out = apply_unit_calibration(master, cal);
    EXPECT_EQ(master, doc_of(c.row)) << c.name;  // the master is never changed
    const review::JointReview& r = out.doc.joints.at(0);
    expect_vec(r.origin_xyz, c.xyz, c.name + " xyz");
    expect_vec(r.origin_rpy, c.rpy, c.name + " rpy");
    EXPECT_EQ(r.limits.has_value(), c.limits.has_value()) << c.name;
    // Presence was compared on the line before with a non-fatal check, so both optionals must be
    // tested here before they are dereferenced.
    if (r.limits && c.limits) expect_vec(*r.limits, *c.limits, c.name + " limits");
    // The axis is stored as given: (0, 0, -2) keeps its length even though the motion used the
    // unit vector.
    EXPECT_EQ(r.axis, c.axis) << c.name;
    EXPECT_EQ(r.confidence, 1.0) << c.name;
    // The source is stamped even on rows that have no limits, such as the fixed one.
    EXPECT_EQ(r.limits_source, "calibration:SN-1") << c.name;
    EXPECT_EQ(r.notes, "unit SN-1: " + c.labels) << c.name;
    EXPECT_EQ(out.applied, std::vector<std::string>{"base->arm: " + c.labels}) << c.name;
  }
}

TEST(Calibration, TiltedFrameTurnsAboutTheJointAxis) {
  review::JointReview r = row("revolute", std::vector<double>{0, 0.6, 0.8});
  r.origin_rpy = {0.3, 0.0, 0.0};
  r.origin_xyz = {0.1, 0.2, 0.3};
  UnitCalibration cal{"SN-1", "", {{"arm", JointCalibration{0.1}}}, {}};
  // The offset multiplies the frame on the right because the axis is expressed in the joint's own
  // frame: first the tilt of 0.3 about x, then 0.1 about (0, 0.6, 0.8).
  const review::JointReview got = apply_unit_calibration(doc_of(r), cal).doc.joints.at(0);
  const Eigen::Matrix3d want = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix() *
                               Eigen::AngleAxisd(0.1, Eigen::Vector3d(0, 0.6, 0.8)).toRotationMatrix();
  // Compared as matrices, since different roll, pitch and yaw triples can describe one rotation.
  const Eigen::Matrix3d have = geometry::rpy_to_matrix({got.origin_rpy[0], got.origin_rpy[1], got.origin_rpy[2]});
  EXPECT_LT((have - want).norm(), 1e-12);
  expect_vec(got.origin_xyz, {0.1, 0.2, 0.3}, "xyz");

  // A prismatic joint slides along the axis as the tilted frame carries it.
  r.kind = "prismatic";
  const review::JointReview slid = apply_unit_calibration(doc_of(r), cal).doc.joints.at(0);
  // Tilting (0, 0.6, 0.8) by 0.3 about x gives about (0, 0.337, 0.942), so a slide of 0.1 adds
  // roughly 0.034 to y and 0.094 to z.
  const Eigen::Vector3d d = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()) * Eigen::Vector3d(0, 0.6, 0.8) * 0.1;
  expect_vec(slid.origin_xyz, {0.1 + d.x(), 0.2 + d.y(), 0.3 + d.z()}, "prismatic xyz");
  expect_vec(slid.origin_rpy, {0.3, 0, 0}, "prismatic rpy");
}

// A unit's zero offset turns its arm, where a frame re-oriented in review
// only re-reads it: the twin of a master whose frame a person turned still
// turns its child by the offset, about the joint's world axis, and the twin
// of an untouched master carries its whole frame turn as before.
TEST(Calibration, TheOffsetTurnsTheArmWhateverFrameTheMasterWasReadIn) {
  const JointPrediction hinge{.parent = "base", .child = "arm", .kind = JointKind::REVOLUTE,
                              .axis = Triple{0.0, 0.6, 0.8}, .origin_xyz = {0.1, 0.2, 0.3},
                              .limits = std::pair{-1.0, 1.0}, .confidence = 0.7, .source = "geometric:knuckle-axis"};
  const UnitCalibration cal{"SN-1", "", {{"arm", JointCalibration{0.1}}}, {}};
  const Eigen::Matrix3d offset = Eigen::AngleAxisd(0.1, Eigen::Vector3d(0.0, 0.6, 0.8)).toRotationMatrix();
  const auto matrix = [](const Triple& rpy) { return geometry::rpy_to_matrix(rpy); };

  const review::JointReview untouched = review::JointReview::from_prediction(hinge, {});
  // With the frame left as inferred, the offset goes wholly into origin_rpy, so converting back
  // reports no separate child turn.
  const JointPrediction plain = apply_unit_calibration(doc_of(untouched), cal).doc.joints.at(0).to_prediction();
  EXPECT_EQ(plain.child_turn, std::nullopt);
  EXPECT_LT((matrix(plain.origin_rpy) - offset).norm(), 1e-12);

  review::JointReview reoriented = untouched;  // the axis left as inferred
  // An arbitrary turn about all three axes, so mixing up the frame's own rotation with the unit's
  // offset cannot cancel out in the checks below.
  reoriented.origin_rpy = {0.4, -0.2, 1.0};
  const JointPrediction twin = apply_unit_calibration(doc_of(reoriented), cal).doc.joints.at(0).to_prediction();
  // Fatal, because both optionals are dereferenced below.
  ASSERT_TRUE(twin.child_turn && twin.axis);
  // The child turn has to hold the 0.1 offset alone; the re-orientation must not leak into it.
  EXPECT_LT((matrix(*twin.child_turn) - offset).norm(), 1e-12);
  // The twin's axis is given in its re-oriented frame, so it is carried through that frame before
  // being compared with the hinge's original direction.
  const Eigen::Vector3d world = matrix(twin.origin_rpy) * Eigen::Vector3d((*twin.axis)[0], (*twin.axis)[1], (*twin.axis)[2]);
  EXPECT_LT((world - Eigen::Vector3d(0.0, 0.6, 0.8)).norm(), 1e-12);
}

TEST(Calibration, NotesEmptyEntriesAndUnmatchedKeys) {
  review::JointReview r = row("revolute", std::nullopt);
  // The stray bar in front and the space behind exercise how old notes are joined to the new one.
  r.notes = "| checked by hand ";
  UnitCalibration cal{"U", "", {{"base->arm", JointCalibration{}}, {"arm", JointCalibration{0.2}}}, {}};
  const review::ReviewDocument master = doc_of(r);
  const AppliedCalibration untouched = apply_unit_calibration(master, cal);
  EXPECT_EQ(untouched.doc, master);  // the empty pair entry decides
  EXPECT_TRUE(untouched.applied.empty());

  // Entries keep insertion order, so this removes the empty pair entry and lets the "arm" entry
  // answer the lookup.
  cal.joints.erase(cal.joints.begin());
  const AppliedCalibration once = apply_unit_calibration(master, cal);
  // The leading bar and space are stripped but the trailing space stays, which is why two spaces
  // precede the separator.
  EXPECT_EQ(once.doc.joints[0].notes, "checked by hand  | unit U: zero_offset=+0.2");
  EXPECT_EQ(apply_unit_calibration(master, cal).doc, once.doc);  // no breadcrumbs pile up

  // A key that matches no joint is passed over without an error and leaves the document equal to
  // the master.
  UnitCalibration other{"U", "", {{"nothing->here", JointCalibration{0.2}}}, {}};
  EXPECT_EQ(apply_unit_calibration(master, other).doc, master);

  // A limits list with one value cannot be shifted as a lower and upper pair, so folding the 0.2
  // offset into this row must throw.
  review::JointReview bad = row("revolute", std::nullopt, std::vector<double>{1.0});
  EXPECT_THROW(apply_unit_calibration(doc_of(bad), cal), InvalidCalibrationError);
}

TEST(Calibration, LinkMasses) {
  std::map<std::string, double> links{{"upper_arm", 2.0}};
  const auto fold = [&](LinkCalibration e) {
    // Reset before each fold, so results do not build on one another: the scale case is 2.0 times
    // 1.02, which is 2.04, not a scaling of the earlier 1.83.
    links["upper_arm"] = 2.0;
    return apply_link_calibration(links, UnitCalibration{"u", "", {}, {{"upper_arm", e}, {"gone", LinkCalibration{5.0}}}});
  };
  EXPECT_EQ(fold({1.83, std::nullopt}), std::vector<std::string>{"upper_arm: mass=1.83"});
  EXPECT_EQ(links["upper_arm"], 1.83);
  EXPECT_EQ(fold({std::nullopt, 1.02}), std::vector<std::string>{"upper_arm: mass x1.02"});
  EXPECT_DOUBLE_EQ(links["upper_arm"], 2.04);
  // When an entry has both values the absolute mass wins, and the scale of 3.0 is not reported.
  EXPECT_EQ(fold({1.5, 3.0}), std::vector<std::string>{"upper_arm: mass=1.5"});
  EXPECT_TRUE(fold({}).empty());
  // Folding must not insert a link the map did not have, although each calibration above carries a
  // mass for "gone".
  EXPECT_EQ(links.count("gone"), 0u);
}

}  // namespace
}  // namespace kinemora::fleet
