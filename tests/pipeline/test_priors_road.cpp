// The name and motion priors on the joint-derivation road, with the tables
// shipped in data/joints, read back by urdfdom and MuJoCo.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/mujoco_ranges.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr double kPi = std::numbers::pi;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return testing::box_part(testing::BoxSpec{name, lo, hi});
}

// A cart (chassis and four wheels) and a three-joint arm beside it, with the
// joints a geometric reading gives: revolute hinges with the full-turn range.
struct Fixture {
  Parts parts;
  Joints joints;
};

Fixture cart() {
  Fixture f;
  f.parts = {box("chassis", {-0.2, -0.12, 0.05}, {0.2, 0.12, 0.12})};
  const std::vector<std::pair<std::string, Triple>> wheels = {
      {"wheel_fl", {0.15, 0.14, 0.05}}, {"wheel_fr", {0.15, -0.14, 0.05}},
      {"wheel_rl", {-0.15, 0.14, 0.05}}, {"wheel_rr", {-0.15, -0.14, 0.05}}};
  for (const auto& [name, c] : wheels) {
    f.parts.push_back(box(name, {c[0] - 0.05, c[1] - 0.02, c[2] - 0.05}, {c[0] + 0.05, c[1] + 0.02, c[2] + 0.05}));
    f.joints.push_back(testing::contact_hinge("chassis", name, {0, 1, 0}, c));
  }
  return f;
}

Fixture arm() {
  Fixture f;
  f.parts = {box("base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.05}), box("shoulder", {-0.03, -0.03, 0.05}, {0.03, 0.03, 0.3}),
             box("elbow", {-0.03, -0.03, 0.3}, {0.03, 0.03, 0.55}), box("wrist", {-0.02, -0.02, 0.55}, {0.02, 0.02, 0.62})};
  f.joints = {testing::contact_hinge("base", "shoulder", {0, 0, 1}, {0, 0, 0.05}),
              testing::contact_hinge("shoulder", "elbow", {0, 1, 0}, {0, 0, 0.3}),
              testing::contact_hinge("elbow", "wrist", {0, 1, 0}, {0, 0, 0.55})};
  return f;
}

std::pair<Parts, Joints> derive(const Fixture& f) {
  PipelineOptions options;
  options.derivation.summarize_names = false;
  return prepare_parts_and_joints("robot.obj", f.parts, options.derivation, nullptr, testing::passes_inferring(f.joints));
}

const JointPrediction& joint_of(const Joints& joints, const std::string& child) {
  for (const auto& j : joints)
    if (j.child == child) return j;
  throw std::out_of_range(child);
}

// The URDF of the derived robot, checked by check_urdf.
std::string written_urdf(const std::string& name, Parts links, const Joints& joints, const fs::path& dir) {
  auto builder = assemble::build_robot(name, links, joints, dir / "meshes", {.static_base = true});
  const std::string text = builder.export_urdf();
  const fs::path urdf = dir / (name + ".urdf");
  write_text_atomic(urdf, text);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  return text;
}

class PriorsRoad : public ::testing::Test {
 protected:
  void SetUp() override { priors::clear_prior_caches(); }
  void TearDown() override { priors::clear_prior_caches(); }
};

TEST_F(PriorsRoad, CartWheelsSpinAndArmLimitsComeFromTheTables) {
  testing::TempDir dir;
  const auto [cart_links, cart_joints] = derive(cart());
  for (const char* wheel : {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"}) {
    const auto& j = joint_of(cart_joints, wheel);
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS) << wheel;
    EXPECT_FALSE(j.limits) << wheel;
  }
  const auto cart_model = urdf::parseURDF(written_urdf("cart", cart_links, cart_joints, dir.path()));
  ASSERT_TRUE(cart_model);
  int continuous = 0;
  for (const auto& [name, j] : cart_model->joints_) continuous += j->type == urdf::Joint::CONTINUOUS;
  EXPECT_EQ(continuous, 4);

  // The arm's full-turn placeholders become the class-and-name ranges of the
  // motion table (an arm, by its part names).
  const Json motion = read_json_file(data_file("joints/motion_priors.json"));
  std::map<std::string, std::pair<double, double>> want;
  for (const char* child : {"shoulder", "elbow", "wrist"}) {
    const Json& r = motion.at("class_token").at(std::string("arm\t") + child + "\trevolute").at("limits").at("revolute");
    want[child] = {r.at("lower").get<double>(), r.at("upper").get<double>()};
  }
  const auto [arm_links, arm_joints] = derive(arm());
  for (const auto& [child, range] : want) {
    const auto& j = joint_of(arm_joints, child);
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.limits, range) << child;
    EXPECT_EQ(j.limits_source, "corpus:motion(class_token)") << child;
    EXPECT_EQ(j.actuated, true) << child;
  }
  const std::string text = written_urdf("arm", arm_links, arm_joints, dir.path());
  const auto model = urdf::parseURDF(text);
  ASSERT_TRUE(model);
  for (const auto& [name, j] : model->joints_) {
    if (j->type != urdf::Joint::REVOLUTE) continue;
    ASSERT_TRUE(j->limits) << name;
    const auto& range = want.at(j->child_link_name);
    EXPECT_NEAR(j->limits->lower, range.first, 1e-9) << name;
    EXPECT_NEAR(j->limits->upper, range.second, 1e-9) << name;
  }
  std::string error;
  mjModel* m = testing::load_in_mujoco(dir / "arm.urdf", error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(testing::expect_hinge_ranges(m, want), 3);
  mj_deleteModel(m);
}

// The shipped data root with a name table that surely knows "wheel" as a
// continuous joint with the support of a wheeled-robot corpus (a table mined
// from an arm- and leg-heavy corpus holds too few wheels for the reader's
// thresholds); every other data file is the shipped one.
class WheelTable {
 public:
  WheelTable() {
    for (const auto& entry : fs::directory_iterator(data_dir()))
      if (entry.path().filename() != "joints") fs::create_directory_symlink(entry.path(), root_ / entry.path().filename());
    fs::create_directories(root_ / "joints");
    fs::create_symlink(data_file("joints/motion_priors.json"), root_ / "joints/motion_priors.json");
    Json table = read_json_file(data_file("joints/joint_priors.json"));
    table["tokens"]["wheel"] = Json::parse(R"({"n": 40, "types": {"continuous": 38, "fixed": 2}})");
    write_text_atomic(root_ / "joints/joint_priors.json", table.dump(1));
    env_.emplace("KINEMORA_DATA_DIR", root_.path().string());
    priors::clear_prior_caches();
  }
  ~WheelTable() { priors::clear_prior_caches(); }

 private:
  testing::TempDir root_;
  std::optional<testing::ScopedEnv> env_;
};

// A whole conversion: the bundled sample with its hinged spindle renamed into a
// wheel comes out with a continuous, driven wheel joint.
TEST_F(PriorsRoad, ConvertMakesANamedWheelContinuous) {
  const WheelTable wheels;
  testing::TempDir dir;
  write_text_atomic(dir / "wm.obj", testing::sample_obj_with_spindle_named("drive_wheel"));
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.physics.validate_sim = false;
  const ConversionResult r = convert(dir / "wm.obj", dir / "out", options);
  const JointPrediction* wheel = testing::joint_of(r, "drive_wheel");
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(wheel->kind, JointKind::CONTINUOUS);
  EXPECT_TRUE(wheel->source.starts_with("corpus:prior(continuous|")) << wheel->source;
  EXPECT_EQ(wheel->actuated, true);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", r.urdf_path.string()}).exit_code, 0);
}

// Wheels that the geometric reading left as uncertain fixed joints, with the
// B-rep cylinders of their treads: the name prior promotes them about the
// cylinders' axle.
TEST_F(PriorsRoad, UncertainFixedWheelsArePromotedAboutTheirAxles) {
  const WheelTable wheels;
  Fixture f = cart();
  for (auto& p : f.parts) {
    if (!p.mesh.name.starts_with("wheel")) continue;
    const auto& v = p.mesh.vertices;
    const Triple c{(v.col(0).minCoeff() + v.col(0).maxCoeff()) / 2, (v.col(1).minCoeff() + v.col(1).maxCoeff()) / 2,
                   (v.col(2).minCoeff() + v.col(2).maxCoeff()) / 2};
    p.mesh.brep = BRepFeatures{{CylinderFeature{c, {0.0, 1.0, 0.0}, 0.05, 0.0126}}, {}, {}};
  }
  for (auto& j : f.joints) {
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.confidence = 0.5;
    j.source = "geometric:fixed-default";
  }
  const auto [links, joints] = derive(f);
  for (const char* wheel : {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"}) {
    const auto& j = joint_of(joints, wheel);
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS) << wheel;
    EXPECT_EQ(j.source, "corpus:prior(continuous)") << wheel;
    ASSERT_TRUE(j.axis) << wheel;
    EXPECT_NEAR(std::abs((*j.axis)[1]), 1.0, 1e-9) << wheel;
  }
}

// Both passes off: the geometric reading stands.
void expect_untouched(const Joints& cart_joints, const Joints& arm_joints) {
  for (const auto& j : cart_joints) EXPECT_FALSE(j.source.starts_with("corpus:")) << j.child << " " << j.source;
  for (const char* child : {"shoulder", "elbow", "wrist"}) {
    EXPECT_EQ(joint_of(arm_joints, child).limits, (std::pair{-kPi, kPi})) << child;
    EXPECT_FALSE(joint_of(arm_joints, child).limits_source) << child;
  }
}

TEST_F(PriorsRoad, SwitchedOffByTheEnvironment) {
  testing::ScopedEnv off("KINEMORA_NO_PRIORS", "1");
  expect_untouched(derive(cart()).second, derive(arm()).second);
}

// The switch reaches the passes through the options record alone.
TEST_F(PriorsRoad, SwitchedOffByTheOptionsEnvironmentRecord) {
  PipelineOptions options;
  options.derivation.summarize_names = false;
  options.derivation.environment.priors = false;
  const auto run = [&](const Fixture& f) {
    return prepare_parts_and_joints("robot.obj", f.parts, options.derivation, nullptr, testing::passes_inferring(f.joints)).second;
  };
  expect_untouched(run(cart()), run(arm()));
}

TEST_F(PriorsRoad, MalformedTablesWarnOnceAndTheConversionGoesOn) {
  testing::TempDir data;
  fs::create_directories(data / "joints");
  std::ofstream(data / "joints" / "joint_priors.json") << "{\"tokens\": {\"wheel\": ";
  std::ofstream(data / "joints" / "motion_priors.json") << "[\"kind\"]";
  testing::ScopedEnv env("KINEMORA_DATA_DIR", data.path().string());
  ::testing::internal::CaptureStderr();
  const Joints cart_joints = derive(cart()).second;
  priors::clear_prior_caches();  // read the files again: still one warning each
  const Joints arm_joints = derive(arm()).second;
  const std::string err = ::testing::internal::GetCapturedStderr();
  expect_untouched(cart_joints, arm_joints);
  int lines = 0;
  for (std::size_t at = err.find("warning: prior table"); at != std::string::npos;
       at = err.find("warning: prior table", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2) << err;
  EXPECT_NE(err.find("joint_priors.json is not usable"), std::string::npos) << err;
  EXPECT_NE(err.find("motion_priors.json is not usable"), std::string::npos) << err;
}

}  // namespace
}  // namespace kinemora::pipeline
