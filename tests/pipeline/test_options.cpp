#include <gtest/gtest.h>

#include "kinemora/pipeline/options.hpp"

namespace kinemora::pipeline {
namespace {

TEST(PipelineOptions, DefaultsAndFieldOrder) {
  const PipelineOptions o;
  const auto& names = option_field_names();
  ASSERT_EQ(names.size(), 79u);
  EXPECT_EQ(names.front(), "robot_name");
  EXPECT_EQ(names[61], "max_file_mb");
  EXPECT_EQ(names.back(), "vlm_model");
  EXPECT_EQ(o, PipelineOptions());
  EXPECT_TRUE(o.collision && o.write_zip && o.validate_sim && o.sim_estimate_limits && o.partial_on_collision_error);
  EXPECT_FALSE(o.collision_primitive || o.collision_fast || o.export_ros2 || o.auto_segment_monolith);
  EXPECT_EQ(o.max_parts, 2000);
  EXPECT_EQ(o.degrade_collision_above, 400);
  EXPECT_EQ(o.fast_collision_above, 60);
  EXPECT_DOUBLE_EQ(o.max_file_mb, 200.0);
  EXPECT_DOUBLE_EQ(o.subassembly_gate_max_confidence, 0.84);
  EXPECT_FALSE(o.visual_simplify.has_value());
  EXPECT_FALSE(o.export_moveit.has_value());
  // JSON keys follow the field order.
  const Json j = to_json(o);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it) EXPECT_EQ(it.key(), names[i++]);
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

TEST(PipelineOptions, JsonRejectsUnknownKeysAndWrongTypes) {
  EXPECT_THROW(options_from_json(Json{{"colision", true}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"max_parts", 2.5}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json{{"collision", "yes"}}), std::invalid_argument);
  EXPECT_THROW(options_from_json(Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::pipeline
