// Authoring on the conversion road: a user's sensors spliced into the URDF a
// conversion writes (check_urdf and sdformat read them back), a joint a
// person authored in the review document turned into a real slide by apply
// (MuJoCo), and the template check kept in the conversion result.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <map>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/review/schema.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#include "support/sdformat_sensors.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

PipelineOptions options() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.user_sensors = {Json{{"link", "base"}, {"type", "lidar"}}, Json{{"link", "arm"}, {"type", "imu"}, {"name", "arm imu"}}};
  o.output.template_id = "serial_arm";
  return o;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


TEST(AuthoringRoad, UserSensorsAndAnAuthoredSlideSurviveApply) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "stack.obj", testing::three_box_stack());
  const ConversionResult r = convert(input, dir / "out", options());
  const std::string urdf = read_text_file(r.urdf_path);
  ASSERT_EQ(count_of(urdf, "<sensor name=\"lidar_base\" type=\"ray\">"), 1) << urdf;
  ASSERT_EQ(count_of(urdf, "<sensor name=\"arm_imu\" type=\"imu\">"), 1) << urdf;
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", r.urdf_path.string()}).exit_code, 0);
#ifdef KINEMORA_HAVE_SDFORMAT
  const auto sensors = testing::sdformat_sensors(r.urdf_path);
  ASSERT_EQ(sensors.size(), 2u);
  EXPECT_EQ(sensors.at("lidar_base"), std::pair(std::string("base"), sdf::SensorType::LIDAR));
  EXPECT_EQ(sensors.at("arm_imu"), std::pair(std::string("arm"), sdf::SensorType::IMU));
#endif
  // Splicing the same sensors again changes nothing.
  EXPECT_EQ(review::splice_user_sensors(urdf, options().output.user_sensors), urdf);
  // The template check ran on the final joints (all fixed here).
  ASSERT_TRUE(r.report("template_check"));
  EXPECT_EQ(r.report("template_check")->at("template_id"), "serial_arm");
  EXPECT_EQ(r.report("template_check")->at("ok"), false);

  // A person makes the arm slide up the column and says it is driven.
  const fs::path review_file = dir / "out" / (r.robot_name + ".review.json");
  review::ReviewDocument doc = review::ReviewDocument::load(review_file);
  review::set_joint(doc, "", "arm",
                    {.kind = "prismatic", .axis = Json{0, 0, 1}, .limits = Json{0.05, 0}, .actuated = true});
  doc.save(review_file);
  const ApplyResult applied = apply_review(review_file, dir / "applied", options(), false);
  const JointPrediction* slide = testing::joint_of(applied.result, "arm");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide->kind, JointKind::PRISMATIC);
  EXPECT_EQ(slide->source, "human:authored");
  const std::string reapplied = read_text_file(applied.result.urdf_path);
  EXPECT_EQ(count_of(reapplied, "<sensor name=\"lidar_base\""), 1);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", applied.result.urdf_path.string()}).exit_code, 0);

  std::string error;
  mjModel* m = testing::load_in_mujoco(applied.result.urdf_path, error);
  ASSERT_NE(m, nullptr) << error;
  const int body = mj_name2id(m, mjOBJ_BODY, "arm");
  ASSERT_GE(body, 0);
  ASSERT_EQ(m->body_jntnum[body], 1);
  const int joint = m->body_jntadr[body];
  EXPECT_EQ(m->jnt_type[joint], mjJNT_SLIDE);
  EXPECT_TRUE(m->jnt_limited[joint]);
  EXPECT_NEAR(m->jnt_range[2 * joint], 0.0, 1e-9);
  EXPECT_NEAR(m->jnt_range[2 * joint + 1], 0.05, 1e-9);
  mj_deleteModel(m);
}

// A sensor on a link the robot does not have fails the conversion with a
// message that names it, rather than vanishing from the description.
TEST(AuthoringRoad, SensorOnAMissingLinkIsRefused) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "stack.obj", testing::three_box_stack());
  PipelineOptions o = options();
  o.output.user_sensors = {Json{{"link", "wheel"}, {"type", "imu"}}};
  try {
    convert(input, dir / "out", o);
    ADD_FAILURE() << "converted";
  } catch (const review::AuthoringError& e) {
    EXPECT_EQ(std::string(e.what()), "sensor 'imu_wheel': no link 'wheel' in this robot");
  }
}

}  // namespace
}  // namespace kinemora::pipeline
