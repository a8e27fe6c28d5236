// The seams take a new implementation with one registration line each: a
// writer, a derivation pass, an informative stage; and a caller's services
// reach convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/notes_writer.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

// Compares whole lines, so a warning that merely contains the text does not count.
bool has_line(const ConversionResult& r, const std::string& line) {
  const auto& w = r.validation_warnings;
  return std::find(w.begin(), w.end(), line) != w.end();
}


// A two-joint chain, base to column to arm. Only the names are set; kind, axis and limits keep
// their defaults.
Joints stack_joints() {
  Joints joints(2);
  joints[0].parent = "base";
  joints[0].child = "column";
  joints[1].parent = "column";
  joints[1].child = "arm";
  return joints;
}

TEST(Seams, ANewWriterIsOneRegistrationAndReachesThePackage) {
  testing::TempDir dir;
  FinalizeServices s;
  // The one line: a writer finalize has never heard of (pipeline/notes_writer.hpp).
  s.exporters.add(testing::notes_writer());
  // A declared writer without an implementation says so when asked for.
  s.exporters.add({"later", "later export", nullptr, nullptr});
  PipelineOptions o;
  o.physics.validate_sim = false;
  // Writers are picked by key, the first field of their entry. The label, the second field, is
  // what shows up in the warning checked below.
  o.output.formats = {"notes", "later"};
  Parts parts = testing::three_box_stack_parts();
  Joints joints = stack_joints();
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, s);
  EXPECT_EQ(read_text_file(dir / "r.notes.txt"), "r has 2 joints");
  EXPECT_EQ(r.output("notes"), dir / "r.notes.txt");
  EXPECT_FALSE(r.output("later"));
  // write_zip is left at its default in this test, so the new writer's file has to turn up in the
  // archive as well as in the folder.
  const auto names = testing::zip_names(dir / "r.zip");
  EXPECT_NE(std::find(names.begin(), names.end(), "r.notes.txt"), names.end());
  EXPECT_TRUE(has_line(r, unavailable_line("later export")));
  // Not asked for: not written.
  testing::TempDir other;
  // The same services still hold the notes writer, so this run shows that registration alone
  // writes nothing. The fresh folder matters: in the first one, r.notes.txt already exists.
  o.output.formats.clear();
  EXPECT_FALSE(finalize("r", parts, joints, other.path(), o.finalize_options(), nullptr, nullptr, s).output("notes"));
  EXPECT_FALSE(fs::exists(other / "r.notes.txt"));
}

TEST(Seams, InformativeStageErrorsAreSwallowedAndWritersErrorsAreNot) {
  testing::TempDir dir;
  FinalizeServices s;
  // Informative stages run without being named in the options, unlike writers, which wait for
  // their key in output.formats.
  s.informative.add({"flaky", StageMoment::AfterWriters, nullptr,
                      [](StageContext&) { throw std::runtime_error("service down"); }});
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  Parts parts = testing::three_box_stack_parts();
  Joints joints = stack_joints();
  EXPECT_NO_THROW(finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, s));
  // The return type must be spelled out. The body only throws, so it would otherwise be deduced as
  // void, which does not convert to an optional path.
  s.exporters.add({"broken", "broken export", nullptr,
                   [](StageContext&) -> std::optional<Path> { throw std::runtime_error("disk full"); }});
  o.output.formats.insert("broken");
  // The flaky stage is still registered and throws the same type, but the call above has shown
  // that its error does not escape. What arrives here is therefore the writer's.
  EXPECT_THROW(finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, s), std::runtime_error);
}

// A new derivation pass, written as a phase file under pipeline/passes/
// writes its entries: one name (its key, switch and label), when it is
// wanted, and a run that calls what it needs directly.
DerivationPass count_joints_pass(std::vector<std::string>& seen) {
  // The pass holds seen by reference, so the vector must outlive every run of the pass. An empty
  // joint list skips the run and leaves no entry; two joints append "2".
  return {"count_joints", [](DeriveState& st) { return !st.joints.empty(); },
          [&seen](DeriveState& st) { seen.push_back(std::to_string(st.joints.size())); }};
}

TEST(Seams, ANewPassIsOneRegistrationAndAMissingOneIsNamed) {
  std::vector<std::string> seen;
  DerivationPasses passes = testing::passes_inferring(stack_joints());
  // The one line each: the pass placed before twin-actuator coupling, and a
  // declared pass this build lacks.
  passes.insert_before("couple_twin_actuators", count_joints_pass(seen));
  passes.add({"future_pass", nullptr, nullptr});
  const auto names = passes.names();
  const auto at = std::find(names.begin(), names.end(), "count_joints");
  ASSERT_NE(at, names.end());
  // Checking both neighbours pins the exact slot: the new pass goes directly ahead of the named
  // one, and vehicle moves no further than one place away from it.
  EXPECT_EQ(*(at - 1), "vehicle");
  EXPECT_EQ(*(at + 1), "couple_twin_actuators");

  JointStageOutputs out;
  const auto [parts, joints] =
      prepare_parts_and_joints("stack.obj", testing::three_box_stack_parts(), DerivationOptions{}, &out, passes);
  // A single entry of "2" shows that the pass ran once, and at a point where both joints were
  // already in the state.
  EXPECT_EQ(seen, std::vector<std::string>{"2"});
  EXPECT_EQ(joints.size(), 2u);
  EXPECT_EQ(out.unavailable, std::vector<std::string>{"future_pass"});

  // Its name switches it off like any pass of this build.
  PipelineOptions off;
  off.derivation.disabled_passes = {"count_joints", "future_pass"};
  JointStageOutputs quiet;
  prepare_parts_and_joints("stack.obj", testing::three_box_stack_parts(), off.derivation, &quiet, passes);
  // seen is not cleared between the two calls, so a size of 1 is still the first run's entry and
  // the second run added none. A missing pass that is switched off is not reported as unavailable
  // either.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(quiet.unavailable.empty());
}

TEST(Seams, ACallersPassesReachConvert) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  // The extra pass is added to this local set of services, which reaches convert only as its last
  // argument.
  Services s = default_services();
  s.derive.derivation.add({"future_pass", nullptr, nullptr});
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  const ConversionResult r = convert(input, dir / "out", o, s);
  const auto line = std::find_if(r.validation_warnings.begin(), r.validation_warnings.end(), [](const auto& w) {
    return w.rfind("[INFO] joint-derivation passes (", 0) == 0;
  });
  ASSERT_NE(line, r.validation_warnings.end());
  // Finding the line by its prefix and then comparing all of it also proves that future_pass is
  // the only pass listed as missing. A second name between the parentheses would fail here.
  EXPECT_EQ(*line, "[INFO] joint-derivation passes (future_pass) not available in this build yet; skipped.");
}

TEST(Seams, PassesSwitchedOffByNameAreRecordedInTheReviewOnlyWhenThereAreAny) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  convert(input, dir / "plain", o, default_services());
  const Json plain = parse_json(read_text_file(dir / "plain" / "arm.review.json"));
  // Finding vlm_model first shows that the options were recorded at all, so the missing
  // disabled_passes key means it was left out on purpose and not that the block is empty.
  EXPECT_TRUE(plain.at("options").contains("vlm_model"));
  EXPECT_FALSE(plain.at("options").contains("disabled_passes"));

  o.derivation.disabled_passes = {"detect_screw"};
  convert(input, dir / "named", o, default_services());
  const Json named = parse_json(read_text_file(dir / "named" / "arm.review.json"));
  EXPECT_EQ(named.at("options").at("disabled_passes"), Json::array({"detect_screw"}));
  // Reads the recorded options back, so the names must survive the round trip through JSON and not
  // just appear in the file.
  EXPECT_EQ(options_from_json(named.at("options")).derivation.disabled_passes, o.derivation.disabled_passes);
}

TEST(Seams, TheTwoPoseAndDeclaredEntriesWalkTheCallersPasses) {
  testing::TempDir dir;
  const fs::path a = testing::write_obj(dir / "a.obj", testing::three_box_stack());
  const fs::path b = testing::write_obj(dir / "b.obj", testing::three_box_stack());
  std::vector<std::string> walked;
  Services s = default_services();
  // Each listed pass keeps its place and its own condition; only its run is swapped for one that
  // notes the name. infer_joints is included so that an entry which wrongly inferred joints would
  // show up in walked. name is captured by value because the loop variable changes on every turn.
  for (const char* name : {"demote_fasteners", "consolidate_rigid_groups", "collapse_coaxial", "detect_gear_mimics",
                           "default_actuated", "infer_joints"})
    s.derive.derivation.at(name).run = [&walked, name](DeriveState&) { walked.push_back(name); };
  // Stub loaders hand over ready joints, so the outcome depends on which passes are walked and not
  // on motion read from the poses. The contract stub ignores its request, which is why arm.json is
  // never written here.
  s.load.loaders.at("two_pose").load = [](const LoadRequest& r) { return LoadedAssembly{r.poses.at(0), stack_joints()}; };
  s.load.loaders.at("contract").load = [](const LoadRequest&) {
    return LoadedAssembly{testing::three_box_stack_parts(), stack_joints()};
  };
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  o.derivation.detect_gears = false;  // the pass switches hold on these entries too
  convert_multipose(a, b, dir / "two", o, s);
  // Order counts as well as membership. Of the six recorders, detect_gear_mimics is silenced by
  // its option and infer_joints is not walked, since the joints came with the assembly.
  EXPECT_EQ(walked, (std::vector<std::string>{"demote_fasteners", "consolidate_rigid_groups", "collapse_coaxial",
                                              "default_actuated"}));
  // The recorders keep appending to the same vector, so the first entry's names must go before the
  // second is checked.
  walked.clear();
  convert_contract(dir / "arm.json", dir / "declared", o, s);
  // For declared joints, none of the recorded fastener, grouping or coaxial passes runs; of the
  // six, only default_actuated does.
  EXPECT_EQ(walked, std::vector<std::string>{"default_actuated"});
}

}  // namespace
}  // namespace kinemora::pipeline
