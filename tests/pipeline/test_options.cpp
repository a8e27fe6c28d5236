#include <gtest/gtest.h>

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
  EXPECT_TRUE(o.collision && o.write_zip && o.validate_sim && o.sim_estimate_limits && o.partial_on_collision_error);
  EXPECT_FALSE(o.collision_primitive || o.collision_fast || o.wants_format("ros2") || o.auto_segment_monolith);
  EXPECT_TRUE(o.formats.empty() && o.disabled_passes.empty());
  EXPECT_EQ(o.max_parts, 2000);
  EXPECT_EQ(o.degrade_collision_above, 400);
  EXPECT_EQ(o.fast_collision_above, 60);
  EXPECT_DOUBLE_EQ(o.max_file_mb, 200.0);
  EXPECT_DOUBLE_EQ(o.subassembly_gate_max_confidence, 0.84);
  EXPECT_FALSE(o.visual_simplify.has_value());
  EXPECT_FALSE(o.export_moveit.has_value());
  // JSON keys follow the field order; the two late lists are left out while
  // they say nothing the other keys do not.
  const Json j = to_json(o);
  ASSERT_EQ(j.size(), 78u);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it) EXPECT_EQ(it.key(), names[i++]);
}

TEST(PipelineOptions, FormatsByExporterNameWithTheOldSwitchesAsAliases) {
  PipelineOptions o;
  o.formats = {"sdf", "notes"};
  o.disabled_passes = {"detect_screw"};
  const Json j = to_json(o);
  EXPECT_EQ(j.at("export_sdf"), true);
  EXPECT_EQ(j.at("export_usd"), false);
  EXPECT_EQ(j.at("formats"), (Json{"notes", "sdf"}));  // written: "notes" has no alias
  EXPECT_EQ(j.at("disabled_passes"), (Json{"detect_screw"}));
  EXPECT_EQ(options_from_json(j), o);
  // Writers with an alias need no "formats" key.
  o.formats = {"sdf", "world"};
  o.disabled_passes.clear();
  EXPECT_FALSE(to_json(o).contains("formats"));
  EXPECT_EQ(options_from_json(to_json(o)), o);
  // The old switches read as names; an alias beside "formats" decides its own name.
  const PipelineOptions read = options_from_json(Json{{"formats", {"usd", "mjcf"}}, {"export_usd", false},
                                                      {"export_drake", true}});
  EXPECT_EQ(read.formats, (std::set<std::string>{"drake", "mjcf"}));
  EXPECT_EQ(option_value(read, "export_mjcf"), true);
  EXPECT_EQ(option_value(read, "formats"), (Json{"drake", "mjcf"}));
  EXPECT_THROW(option_value(read, "export_nothing"), std::out_of_range);
  EXPECT_THROW(options_from_json(Json{{"formats", {1}}}), std::invalid_argument);
}

// Each stage reads its own record; a PipelineOptions is each of them.
TEST(PipelineOptions, RecordsByStage) {
  PipelineOptions o;
  o.detect_screw = false;
  o.max_pieces = 5;
  const DerivationOptions& derivation = o;
  const CollisionOptions& collision = o;
  EXPECT_FALSE(derivation.detect_screw);
  EXPECT_EQ(collision.max_pieces, 5);
  const auto& arguments = option_field_arguments();
  const auto& names = option_field_names();
  ASSERT_EQ(arguments.size(), names.size());
  EXPECT_EQ(arguments[1], "!no_collision");  // "collision" is set by --no-collision, negated
}

TEST(PipelineOptions, CopiesNeverShareOrChangeTheOriginal) {
  PipelineOptions a, b;
  a.user_sensors.push_back(Json{{"link", "base"}, {"type", "imu"}});
  EXPECT_TRUE(b.user_sensors.empty());
  const PipelineOptions c = with(a, [](PipelineOptions& o) { o.collision_primitive = true; });
  EXPECT_TRUE(c.collision_primitive);
  EXPECT_FALSE(a.collision_primitive);
}

TEST(PipelineOptions, JsonRoundTripForAChildProcess) {
  PipelineOptions o;
  o.robot_name = "Arm \xC3\x84";
  o.static_base = false;
  o.visual_simplify = true;
  o.max_pieces = 7;
  o.coacd_threshold = 0.125;
  o.user_sensors = {Json{{"link", "head"}, {"type", "camera"}, {"spec", {{"width", 320}}}}};
  o.extra_rotation = std::vector<std::vector<double>>{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  o.template_id = "serial_arm";
  const Json j = to_json(o);
  EXPECT_EQ(j.at("template"), "serial_arm");
  EXPECT_TRUE(j.at("record_id").is_null());
  EXPECT_EQ(options_from_json(parse_json(dump_json(j))), o);
  // A subset keeps the other defaults.
  const PipelineOptions partial = options_from_json(Json{{"collision", false}});
  EXPECT_EQ(partial, with(PipelineOptions(), [](PipelineOptions& p) { p.collision = false; }));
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
  EXPECT_EQ(before.environment, (EnvironmentSwitches{true, true}));
  EXPECT_EQ(priors_off->environment, (EnvironmentSwitches{false, true}));
  EXPECT_EQ(motion_off->environment, (EnvironmentSwitches{true, false}));
  EXPECT_EQ(with(*priors_off, nullptr).environment, priors_off->environment);
  EXPECT_EQ(to_json(*priors_off), to_json(before));
  EXPECT_EQ(options_from_json(to_json(*priors_off)).environment, before.environment);
}

TEST(PipelineOptions, JsonRejectsUnknownKeysAndWrongTypes) {
  EXPECT_THROW(options_from_json(Json{{"colision", true}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"max_parts", 2.5}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"collision", "yes"}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::pipeline
