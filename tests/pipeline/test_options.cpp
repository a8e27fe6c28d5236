#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kinemora/pipeline/options.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {

TEST(PipelineOptions, DefaultsAndFieldOrder) {
  const PipelineOptions o;
  const auto& names = option_field_names();
  ASSERT_EQ(names.size(), 82u);
  EXPECT_EQ(names.front(), "robot_name");
  EXPECT_EQ(names[61], "max_file_mb");
  EXPECT_EQ(names[77], "vlm_model");
  EXPECT_EQ(names[78], "formats");
  EXPECT_EQ(names[79], "disabled_passes");
  EXPECT_EQ(names[80], "upload_full_paths");
  EXPECT_EQ(names[81], "keep_frame");
  EXPECT_EQ(o, PipelineOptions());
  EXPECT_TRUE(o.collision.collision && o.output.write_zip && o.physics.validate_sim && o.physics.sim_estimate_limits &&
              o.collision.partial_on_collision_error);
  EXPECT_FALSE(o.collision.collision_primitive || o.collision.collision_fast || o.output.wants_format("ros2") ||
               o.input.auto_segment_monolith);
  EXPECT_TRUE(o.output.formats.empty() && o.derivation.disabled_passes.empty());
  EXPECT_EQ(o.input.max_parts, 2000);
  EXPECT_EQ(o.input.degrade_collision_above, 400);
  EXPECT_EQ(o.input.fast_collision_above, 60);
  EXPECT_DOUBLE_EQ(o.input.max_file_mb, 200.0);
  EXPECT_DOUBLE_EQ(o.derivation.subassembly_gate_max_confidence, 0.84);
  EXPECT_FALSE(o.collision.visual_simplify.has_value());
  EXPECT_FALSE(o.output.export_moveit.has_value());
  // JSON keys follow the field order; the two late lists are left out while
  // they say nothing the other keys do not.
  const Json j = to_json(o);
  ASSERT_EQ(j.size(), 78u);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it) EXPECT_EQ(it.key(), names[i++]);
}

TEST(PipelineOptions, FormatsByExporterNameWithTheOldSwitchesAsAliases) {
  PipelineOptions o;
  o.output.formats = {"sdf", "notes"};
  o.derivation.disabled_passes = {"detect_screw"};
  const Json j = to_json(o);
  EXPECT_EQ(j.at("export_sdf"), true);
  EXPECT_EQ(j.at("export_usd"), false);
  EXPECT_EQ(j.at("formats"), (Json{"notes", "sdf"}));  // written: "notes" has no alias
  EXPECT_EQ(j.at("disabled_passes"), (Json{"detect_screw"}));
  EXPECT_EQ(options_from_json(j), o);
  // Writers with an alias need no "formats" key.
  o.output.formats = {"sdf", "world"};
  o.derivation.disabled_passes.clear();
  EXPECT_FALSE(to_json(o).contains("formats"));
  EXPECT_EQ(options_from_json(to_json(o)), o);
  // The old switches read as names; an alias beside "formats" decides its own name.
  const PipelineOptions read = options_from_json(Json{{"formats", {"usd", "mjcf"}}, {"export_usd", false},
                                                      {"export_drake", true}});
  EXPECT_EQ(read.output.formats, (std::set<std::string>{"drake", "mjcf"}));
  EXPECT_EQ(option_value(read, "export_mjcf"), true);
  EXPECT_EQ(option_value(read, "formats"), (Json{"drake", "mjcf"}));
  EXPECT_THROW(option_value(read, "export_nothing"), std::out_of_range);
  EXPECT_THROW(options_from_json(Json{{"formats", {1}}}), std::invalid_argument);
}

// Each stage reads its own record, a member of PipelineOptions; the field
// list reads and writes each key in its stage's record.
TEST(PipelineOptions, RecordsByStage) {
  PipelineOptions o;
  o.derivation.detect_screw = false;
  o.collision.max_pieces = 5;
  o.orient.keep_frame = true;
  o.record.record_id = "r7";
  EXPECT_EQ(option_value(o, "detect_screw"), false);
  EXPECT_EQ(option_value(o, "max_pieces"), 5);
  EXPECT_EQ(option_value(o, "keep_frame"), true);
  EXPECT_EQ(option_value(o, "record_id"), "r7");
  EXPECT_EQ(options_from_json(to_json(o)), o);
  const auto& arguments = option_field_arguments();
  const auto& names = option_field_names();
  ASSERT_EQ(arguments.size(), names.size());
  EXPECT_EQ(arguments[1], "!no_collision");  // "collision" is set by --no-collision, negated
}

TEST(PipelineOptions, CopiesNeverShareOrChangeTheOriginal) {
  PipelineOptions a, b;
  a.output.user_sensors.push_back(Json{{"link", "base"}, {"type", "imu"}});
  EXPECT_TRUE(b.output.user_sensors.empty());
  const PipelineOptions c = with(a, [](PipelineOptions& o) { o.collision.collision_primitive = true; });
  EXPECT_TRUE(c.collision.collision_primitive);
  EXPECT_FALSE(a.collision.collision_primitive);
}

TEST(PipelineOptions, JsonRoundTripForAChildProcess) {
  PipelineOptions o;
  o.output.robot_name = "Arm \xC3\x84";
  o.physics.static_base = false;
  o.collision.visual_simplify = true;
  o.collision.max_pieces = 7;
  o.collision.coacd_threshold = 0.125;
  o.output.user_sensors = {Json{{"link", "head"}, {"type", "camera"}, {"spec", {{"width", 320}}}}};
  o.orient.extra_rotation = std::vector<std::vector<double>>{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  o.output.template_id = "serial_arm";
  const Json j = to_json(o);
  EXPECT_EQ(j.at("template"), "serial_arm");
  EXPECT_TRUE(j.at("record_id").is_null());
  EXPECT_EQ(options_from_json(parse_json(dump_json(j))), o);
  // A subset keeps the other defaults.
  const PipelineOptions partial = options_from_json(Json{{"collision", false}});
  EXPECT_EQ(partial, with(PipelineOptions(), [](PipelineOptions& p) { p.collision.collision = false; }));
}

// The prior switches of the environment are read when a record is made and
// travel with it; the JSON form (the child's copy, the review document) holds
// only what was asked for, and a record read back takes the reader's environment.
TEST(PipelineOptions, EnvironmentSwitchesReadWhenTheRecordIsMade) {
  const PipelineOptions before;
  std::optional<PipelineOptions> priors_off, motion_off;
  {
    const testing::ScopedEnv off("KINEMORA_NO_PRIORS", "1");
    priors_off.emplace();
  }
  {
    const testing::ScopedEnv off("KINEMORA_NO_MOTION_PRIORS", "1");
    motion_off.emplace();
  }
  EXPECT_EQ(before.derivation.environment, (EnvironmentSwitches{true, true}));
  EXPECT_EQ(priors_off->derivation.environment, (EnvironmentSwitches{false, true}));
  EXPECT_EQ(motion_off->derivation.environment, (EnvironmentSwitches{true, false}));
  EXPECT_EQ(with(*priors_off, nullptr).derivation.environment, priors_off->derivation.environment);
  EXPECT_EQ(to_json(*priors_off), to_json(before));
  EXPECT_EQ(options_from_json(to_json(*priors_off)).derivation.environment, before.derivation.environment);
}

// The learned models' and the segmenters' switches too: a record keeps what
// the environment said when it was made.
TEST(PipelineOptions, LearnedAndSegmenterSwitchesReadWhenTheRecordIsMade) {
  struct Case {
    const char* use_ml;
    const char* no_monoseg;
    const char* threshold;
    std::string joint_models;
    bool learned, deterministic;
    std::optional<double> same_threshold;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "0", false, true, 0.6},
      {"1", nullptr, "0.25", "1", true, true, 0.25},
      {"auto", "1", nullptr, "auto", false, false, 0.6},  // only exactly "1" asks the learned segmenter
      {"true", "0", "much", "true", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<PipelineOptions> made;
    {
      const testing::ScopedEnv ml("KINEMORA_USE_ML", c.use_ml ? std::optional<std::string>(c.use_ml) : std::nullopt);
      const testing::ScopedEnv mono("KINEMORA_NO_MONOSEG",
                                    c.no_monoseg ? std::optional<std::string>(c.no_monoseg) : std::nullopt);
      const testing::ScopedEnv same("KINEMORA_MONO_SAME_THRESHOLD",
                                    c.threshold ? std::optional<std::string>(c.threshold) : std::nullopt);
      made.emplace();
    }
    EXPECT_EQ(made->derivation.environment.use_ml, c.joint_models);
    EXPECT_EQ(made->input.environment.learned_segmentation, c.learned);
    EXPECT_EQ(made->input.environment.deterministic_segmentation, c.deterministic);
    EXPECT_EQ(made->input.environment.mono_same_threshold, c.same_threshold);
  }
}

TEST(PipelineOptions, JsonRejectsUnknownKeysAndWrongTypes) {
  EXPECT_THROW(options_from_json(Json{{"colision", true}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"max_parts", 2.5}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"collision", "yes"}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json::array()), std::invalid_argument);
}

// Every reader (command line, Python, jobs) comes through options_from_json:
// a negative budget or a NaN limit must stop there, not switch a check off.
TEST(PipelineOptions, JsonRefusesValuesOutOfRangeNamingTheFieldAndItsFlag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Json given;
    std::string message;
  } cases[] = {
      {{{"max_faces", -5}}, "PipelineOptions.max_faces: expected a whole number of 1 or more, got -5 (--max-faces on "
                            "the command line)"},
      {{{"max_file_mb", nan}}, "PipelineOptions.max_file_mb: expected a number above 0, got nan (--max-input-mb on "
                               "the command line)"},
      {{{"max_file_mb", HUGE_VAL}}, "max_file_mb: expected a number above 0"},
      {{{"coacd_threshold", nan}}, "(--threshold on the command line)"},
      {{{"subassembly_gate_max_confidence", nan}}, "(--subassembly-gate-max-confidence on the command line)"},
      {{{"visual_max_faces", 0}}, "PipelineOptions.visual_max_faces: expected a whole number of 1 or more, got 0"},
      {{{"max_pieces", 0}}, "(--max-pieces on the command line)"},
  };
  for (const auto& c : cases) {
    try {
      options_from_json(c.given);
      ADD_FAILURE() << c.given.dump() << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A field no flag sets names no flag.
  try {
    options_from_json(Json{{"visual_max_faces", 0}});
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("command line"), std::string::npos) << e.what();
  }
  // The JSON form still writes a record a caller built out of range, as it is.
  PipelineOptions built;
  built.collision.max_faces = -5;
  EXPECT_EQ(to_json(built)["max_faces"], -5);
}

}  // namespace
}  // namespace kinemora::pipeline
