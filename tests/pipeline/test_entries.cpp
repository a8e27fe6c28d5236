/*
 * Runs the convert entry points end to end on small box assemblies in temporary folders and checks
 * the result object against the files left on disk. Tests steer a run by replacing single
 * callbacks in a Services value: a fake joint stage or loader feeds in known joints, and a
 * throwing callback stands for an outside failure. PipelineOptions then says which outputs are on.
 * Several tests convert repeatedly into one folder, so the order of those calls is part of what
 * they check. Other tests call helpers such as loop_joints_line, default_actuated and
 * review_calibration directly, with no conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "pipeline/fixtures.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

// Switches off upload collection, simulation validation and the zip, so a test turns back on just
// the output it checks.
PipelineOptions lean() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  return o;
}

// testing::joint gives a builder; returning it as a JointPrediction converts it here, so callers
// can assign fields such as limits, mimic or actuated directly.
JointPrediction joint(const std::string& p, const std::string& c, JointKind kind) {
  return kinemora::testing::joint(p, c, kind);
}

TEST(Convert, StageOutputsReachTheResultInOrder) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  Services s = default_services();
  // Stands in for joint derivation: the parts pass through unchanged, the tree joints are
  // returned, and loops, schema reports and drive pairs leave through out. Each of these is looked
  // for in the result further down.
  s.derive.joint_stage = [](const Path&, Parts parts, const DerivationOptions&, JointStageOutputs& out) {
    Joints joints = {joint("base", "column", JointKind::FIXED), joint("column", "arm", JointKind::FIXED)};
    JointPrediction loop = joint("base", "arm", JointKind::FIXED);
    loop.origin_xyz = {1.0, 1.0, 1.0};
    loop.is_loop = true;
    out.loops.push_back(loop);
    // Two reports with different top-level keys, so the single "schema" report expected below must
    // be the merge of both.
    out.schema_reports = {Json{{"class", "arm"}}, Json{{"topology_repair", {{"applied", true}}}}};
    out.drive_pairs = {DrivePair{"l", "r", 0.3, 0.05}};
    return std::pair{std::move(parts), std::move(joints)};
  };
  std::string uploaded;
  // Notes the name before throwing, so the test can see what was passed even though the recording
  // fails. It captures by reference because the same services serve the second conversion at the
  // end.
  s.record.record_upload = [&](const std::string& src, const std::string&, const Parts&, const Joints&,
                               const std::optional<Eigen::Matrix3d>&) -> UploadRecord {
    uploaded = src;
    throw std::runtime_error("corpus unavailable");  // never fails the conversion
  };
  PipelineOptions o = lean();
  o.record.collect_uploads = true;
  // The stack has exactly three parts, so a limit of 3 still lets it through, while the threshold
  // of 2 is exceeded and produces the "3 parts > 2" line.
  o.input.max_parts = 3;
  o.input.fast_collision_above = 2;
  const ConversionResult r = convert(input, dir / "out", o, s);
  EXPECT_EQ(uploaded, input.filename().string());  // the file name only, unless asked for the path
  // Must be an ASSERT: the next check indexes element 0, which would be undefined on an empty
  // vector.
  ASSERT_EQ(r.loop_joints.size(), 1u);
  // Grounding moved the tree joints and the loop joint by the same offset.
  EXPECT_NE(r.loop_joints[0].origin_xyz, (Triple{1.0, 1.0, 1.0}));
  EXPECT_EQ(*r.report("schema"), (Json{{"class", "arm"}, {"topology_repair", {{"applied", true}}}}));
  // The drive pairs reached the differential-drive writer.
  EXPECT_EQ(r.drive_pairs, std::vector<Json>{to_json(DrivePair{"l", "r", 0.3, 0.05})});
  EXPECT_EQ(r.output("diff_drive"), dir / "out" / "arm_diff_drive.yaml");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "arm_diff_drive.yaml"));
  const auto& w = r.validation_warnings;
  ASSERT_GE(w.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with"; the
  // rest of the line is left open.
  EXPECT_EQ(w.front().rfind("[INFO] large assembly (3 parts > 2)", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "arm.original.glb"));  // the input scene
  // The loop joins two parts of one rigid body: the line says no format keeps it.
  EXPECT_EQ(w.back(), loop_joints_line(r.loop_joints, {}));
  // The log line carries the same warnings.
  const Json line = parse_json(read_text_file(dir / "out" / "dataset" / "conversions.jsonl"));
  EXPECT_EQ(line["validation_warnings"].size(), w.size());
  // The second run goes to another folder and changes just this option, so the longer path can
  // come from nothing else.
  o.record.upload_full_paths = true;
  convert(input, dir / "again", o, s);
  EXPECT_EQ(uploaded, input.string());
}

// An export without a drive (a reviewer made a wheel fixed) into a folder that
// holds an earlier export's drive file takes that file away, so no controller
// starts for wheels that no longer turn; a file of that name it did not write stays.
TEST(Convert, ADriveFileLeftFromAnEarlierExportGoes) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  const fs::path drive = dir / "out" / "arm_diff_drive.yaml";
  // The order matters: the first pass writes the drive file, and the second, into the same folder
  // with no drive pairs, has to remove it.
  for (const bool wheels : {true, false}) {
    Services s = default_services();
    s.derive.joint_stage = [wheels](const Path&, Parts parts, const DerivationOptions&, JointStageOutputs& out) {
      if (wheels) out.drive_pairs = {DrivePair{"l", "r", 0.3, 0.05}};
      return std::pair{std::move(parts), Joints{}};
    };
    const ConversionResult r = convert(input, dir / "out", lean(), s);
    EXPECT_EQ(r.output("diff_drive").has_value(), wheels);
    EXPECT_EQ(fs::exists(drive), wheels);
  }
  // The second pass has already removed the exported file, so what lies here now is purely the
  // hand-written one.
  write_text_atomic(drive, "# the person's own controller\n");
  convert(input, dir / "out", lean(), default_services());
  EXPECT_EQ(read_text_file(drive), "# the person's own controller\n");
}

// A reviewer made every joint fixed: an export into the folder of an earlier
// one that wrote a MoveIt package by default takes that package away, as it
// would still plan the joints that no longer move. The description package
// that came with it stays, now carrying the URDF this export wrote; a file
// the person put in it stays too.
TEST(Convert, AMoveItPackageLeftFromAnEarlierExportGoesOnceNothingMoves) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  // The moving pass must come first, so that the fixed pass finds a MoveIt package to take away.
  for (const bool moving : {true, false}) {
    Services s = default_services();
    s.derive.joint_stage = [moving](const Path&, Parts parts, const DerivationOptions&, JointStageOutputs&) {
      Joints joints = testing::three_box_stack_joints();
      // Rebuilding each joint from its two names, instead of changing its kind, also drops the
      // axis and limits it had.
      if (!moving)
        for (auto& j : joints) j = joint(j.parent, j.child, JointKind::FIXED);
      return std::pair{std::move(parts), std::move(joints)};
    };
    const ConversionResult r = convert(input, dir / "out", lean(), s);
    EXPECT_EQ(r.output("moveit").has_value(), moving);
    EXPECT_EQ(fs::exists(dir / "out" / "arm_moveit_config"), moving);
    const fs::path package = dir / "out" / "arm_description";
    const std::string copy = read_text_file(package / "urdf" / r.urdf_path.filename());
    EXPECT_EQ(copy.find("type=\"revolute\"") != std::string::npos, moving) << copy;
    EXPECT_EQ(read_text_file(r.urdf_path).find("type=\"revolute\"") != std::string::npos, moving);
    // Written only after the first export, so the second one runs over a description package that
    // already holds a foreign file.
    if (moving) write_text_atomic(package / "config" / "mine.yaml", "# the person's\n");
  }
  EXPECT_EQ(read_text_file(dir / "out" / "arm_description" / "config" / "mine.yaml"), "# the person's\n");
}

// A drive configuration that cannot be written is reported; the conversion
// succeeds without it.
TEST(Convert, FailedDriveConfigurationIsAWarning) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  Services s = default_services();
  s.derive.joint_stage = [](const Path&, Parts parts, const DerivationOptions&, JointStageOutputs& out) {
    // A NaN in the pair is what the drive writer cannot write; the parts and the empty joint list
    // are still good enough for a URDF.
    out.drive_pairs = {DrivePair{"l", "r", std::nan(""), 0.05}};
    return std::pair{std::move(parts), Joints{}};
  };
  const ConversionResult r = convert(input, dir / "out", lean(), s);
  EXPECT_FALSE(r.output("diff_drive"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "arm_diff_drive.yaml"));
  EXPECT_TRUE(std::filesystem::is_regular_file(r.urdf_path));
  const auto& w = r.validation_warnings;
  EXPECT_NE(std::find_if(w.begin(), w.end(),
                         [](const std::string& l) {
                           return l.rfind("[WARNING] differential-drive configuration failed: ", 0) == 0;
                         }),
            w.end());
}

TEST(Convert, SkippedOutputsAndTheRescaleAreReported) {
  testing::TempDir dir;
  // Scaling every corner by 1000 gives the box sizes a millimetre drawing would have, which the
  // normalizing step is expected to undo with a factor of 0.001.
  std::vector<testing::BoxSpec> millimetres = testing::three_box_stack();
  for (auto& b : millimetres)
    for (int k = 0; k < 3; ++k) b.lo[k] *= 1000.0, b.hi[k] *= 1000.0;
  const fs::path input = testing::write_obj(dir / "arm.obj", millimetres);
  Services s = default_services();
  // Collection is switched on below with no recorder set. That case has to stay silent, unlike the
  // scene writer, whose exception must show up as a warning.
  s.record.record_upload = nullptr;
  s.finalize.write_parts_as_scene = [](const Parts&, const Path&) { throw std::runtime_error("disk full"); };
  PipelineOptions o = lean();
  o.record.collect_uploads = true;
  const ConversionResult r = convert(input, dir / "out", o, s);
  const auto& w = r.validation_warnings;
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("[WARNING] ", 0), 0u) << w[0];
  EXPECT_NE(w[0].find("0.001"), std::string::npos) << w[0];  // millimetres read as metres x 0.001
  // The line carries both the exception's type and its message, and follows the rescale warning
  // because the order of warnings is fixed here.
  EXPECT_EQ(w[1], "[WARNING] arm.original.glb: not written (runtime_error: disk full); the conversion went on "
                  "without it.");
  for (const auto& line : w) EXPECT_EQ(line.find("upload corpus"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(dir / "out" / "arm.original.glb"));

  // Switched off, they say nothing.
  o.record.collect_uploads = false;
  // The throwing scene writer is still in the services, so the absence of its warning shows that
  // the option, not a working writer, keeps the run quiet.
  o.output.write_original = false;
  o.input.normalize = false;
  const ConversionResult quiet = convert(input, dir / "quiet", o, s);
  for (const auto& line : quiet.validation_warnings) {
    EXPECT_EQ(line.find("original.glb"), std::string::npos) << line;
    EXPECT_EQ(line.find("upload corpus"), std::string::npos) << line;
  }
}

TEST(Convert, WarningLinesForDroppedSolidsAndCutLoops) {
  EXPECT_EQ(dropped_parts_line({Json{{"name", "bolt"}}, Json{{"name", "nut"}}}),
            "[WARNING] 2 part(s) dropped during tessellation: bolt, nut");
  // The line says which loops the simulator formats keep: all, none, or some.
  const Joints loops = {joint("base", "arm", JointKind::FIXED), joint("arm", "rod", JointKind::FIXED)};
  const std::string head =
      "[WARNING] closed-loop mechanism: 2 loop-closing joint(s) cut for the URDF tree (base<->arm, arm<->rod). ";
  // The second argument is the subset of loops the formats keep. With both kept the advice is
  // plain, with none it says so, and with one of two it names arm<->rod and counts the other 1.
  EXPECT_EQ(loop_joints_line(loops, loops), head + "Export SDF/MJCF to keep them.");
  EXPECT_EQ(loop_joints_line(loops, {}), head + "None closes a chain that can still move, so no format keeps them.");
  EXPECT_EQ(loop_joints_line(loops, {loops[1]}),
            head + "Export SDF/MJCF to keep the 1 that close a chain that can still move (arm<->rod); no format keeps "
                   "the other 1.");
}

TEST(DeclaredEntries, MissingLoadersFailBeforeWritingAndFakesConvert) {
  testing::TempDir dir;
  // None of these inputs exists on disk, yet the error is about the loader: its absence is noticed
  // before the input matters, and before an output folder is made.
  EXPECT_THROW(convert_contract(dir / "arm.json", dir / "out1", lean(), Services{}), FeatureUnavailableError);
  EXPECT_THROW(convert_onshape(std::string("https://x"), dir / "out2", lean(), Json::object(), Services{}),
               FeatureUnavailableError);
  EXPECT_THROW(convert_sw_graph(dir / "pkg", dir / "out3", lean(), Services{}), FeatureUnavailableError);
  EXPECT_THROW(convert_multipose(dir / "a.obj", dir / "b.obj", dir / "out4", lean(), Services{}),
               FeatureUnavailableError);
  for (const char* out : {"out1", "out2", "out3", "out4"}) EXPECT_FALSE(fs::exists(dir / out)) << out;

  Services s;
  // The fake ignores its request, so arm.json need not exist; the path still supplies the robot
  // name "arm".
  s.load.loaders.at("contract").load = [](const LoadRequest&) {
    Parts parts;
    for (const auto& b : testing::three_box_stack()) parts.push_back(testing::box_part(b));
    JointPrediction hinge = joint("column", "arm", JointKind::REVOLUTE);
    hinge.axis = Triple{0, 0, 1};
    hinge.limits = std::pair{-1.0, 1.0};
    JointPrediction declared = joint("base", "column", JointKind::PRISMATIC);
    declared.axis = Triple{0, 0, 1};
    declared.limits = std::pair{0.0, 0.1};
    // An explicit false on a movable joint, which the actuation default would otherwise turn into
    // true, as it does for the hinge.
    declared.actuated = false;
    return LoadedAssembly{parts, Joints{declared, hinge}, {}};
  };
  const ConversionResult r = convert_contract(dir / "arm.json", dir / "out5", lean(), s);
  EXPECT_EQ(r.robot_name, "arm");
  ASSERT_EQ(r.joints.size(), 2u);
  EXPECT_EQ(r.joints[0].actuated, false);  // declared value kept
  EXPECT_EQ(r.joints[1].actuated, true);   // actuation default
  EXPECT_TRUE(fs::is_regular_file(dir / "out5" / "arm.review.json"));

  // A refused input leaves no folder behind, nor does a folder named by a file.
  s.load.loaders.at("contract").load = [](const LoadRequest&) { return LoadedAssembly{}; };
  EXPECT_THROW(convert_contract(dir / "arm.json", dir / "out6", lean(), s), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "out6"));
  // A regular file cannot be a parent folder. The loader still returns the empty assembly, so
  // getting OutputDirError shows that the folder problem is raised ahead of the empty input.
  dir.write("taken", "a file");
  EXPECT_THROW(convert_contract(dir / "arm.json", dir / "taken" / "out", lean(), s), OutputDirError);
}

// One joint per case: an unset revolute becomes true, a fixed one stays unset, an unset mimic
// follower becomes false, and an explicit false survives.
TEST(ActuationDefault, MovableUnsetJointsOnly) {
  Joints js = {joint("a", "b", JointKind::REVOLUTE), joint("a", "c", JointKind::FIXED),
               joint("a", "d", JointKind::PRISMATIC), joint("a", "e", JointKind::SPHERICAL)};
  js[2].mimic = std::pair{std::string("b"), 1.0};
  js[3].actuated = false;
  default_actuated(js);
  EXPECT_EQ(js[0].actuated, true);
  EXPECT_EQ(js[1].actuated, std::nullopt);
  EXPECT_EQ(js[2].actuated, false);
  EXPECT_EQ(js[3].actuated, false);
}

TEST(ReviewCalibration, OffNoneOnPriorOverlaidWithTheFile) {
  testing::TempDir dir;
  PipelineOptions o;
  // No such file is written, so the built-in prior must come back unchanged.
  o.derivation.calibration_path = (dir / "none.json").string();
  EXPECT_EQ(review_calibration(o.derivation), joints::prior_calibration());
  joints::Calibration learned;
  // Only this one entry is learned, so after the overlay every other reliability must still equal
  // the prior's.
  learned.reliability["brep"] = 0.25;
  const auto path = joints::save_calibration(learned, dir / "cal.json");
  o.derivation.calibration_path = path.string();
  const auto merged = review_calibration(o.derivation);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->reliability.at("brep"), 0.25);
  for (const auto& [k, v] : joints::prior_calibration().reliability)
    if (k != "brep") {
      EXPECT_EQ(merged->reliability.at(k), v) << k;
    }
  // The path to the learned file stays set, which shows that the switch wins over it.
  o.derivation.calibrate_confidence = false;
  EXPECT_EQ(review_calibration(o.derivation), std::nullopt);
}

}  // namespace
}  // namespace kinemora::pipeline

namespace kinemora::pipeline {
namespace {

TEST(Convert, RecordsItsJointsInTheUploadCorpusAfterTheReview) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  // Kept in a named variable so that it covers both conversions; declared after dir, it is
  // destroyed before the temporary folder is.
  const testing::ScopedCwd here(dir.path());  // the corpus path is relative
  PipelineOptions o = lean();
  o.record.collect_uploads = true;
  const ConversionResult r = convert(input, dir / "out", o);
  const fs::path corpus = dir / "dataset" / "upload_corpus.jsonl";
  ASSERT_TRUE(fs::is_regular_file(corpus));
  const std::string text = read_text_file(corpus);
  // One line per joint: each record ends in a newline, so counting newlines counts records.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), r.joints.size());
  EXPECT_NE(text.find("\"robot_name\": \"arm\""), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "arm.review.json"));

  // A corpus that cannot be written costs nothing: the conversion and its
  // review document stand.
  fs::remove(corpus);
  // A directory at the corpus path cannot be opened as a file for writing, which makes the real
  // recorder fail without a fake.
  fs::create_directory(corpus);
  const ConversionResult again = convert(input, dir / "again", o);
  EXPECT_EQ(again.num_joints, r.num_joints);
  EXPECT_TRUE(fs::is_regular_file(dir / "again" / "arm.review.json"));
}

}  // namespace
}  // namespace kinemora::pipeline
