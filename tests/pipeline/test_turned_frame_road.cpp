// A joint frame a person turns in the review document, on the conversion
// road: after apply every mesh, collision and mass of the arm sits where the
// conversion put it, each joint moves about the same world line unless the
// person wrote another axis in the frame they wrote, and the simspec file,
// the SDF and the MJCF agree with the URDF.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/review/generate.hpp"
#include "kinemora/review/schema.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "pipeline/two_link_arm.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/urdf_world_poses.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

PipelineOptions options() {
  PipelineOptions o = testing::quiet_options();
  o.output.formats = {"sdf", "mjcf"};
  return o;
}

Eigen::Vector3d vec(const Json& v) { return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()}; }

// Joint name -> the axis the SDF writes (expressed in the model frame).
std::map<std::string, Eigen::Vector3d> sdf_axes(const fs::path& sdf) {
  std::map<std::string, Eigen::Vector3d> out;
  const std::string text = read_text_file(sdf);
  for (auto at = text.find("<joint name=\""); at != std::string::npos; at = text.find("<joint name=\"", at + 1)) {
    const std::size_t name_at = at + 13;
    const std::string name = text.substr(name_at, text.find('"', name_at) - name_at);
    const std::size_t end = text.find("</joint>", at);
    const std::size_t xyz = text.find("<xyz", at);
    if (xyz == std::string::npos || xyz > end) continue;
    const std::size_t from = text.find('>', xyz) + 1;
    std::istringstream in(text.substr(from, text.find('<', from) - from));
    Eigen::Vector3d a;
    in >> a[0] >> a[1] >> a[2];
    out[name] = a;
  }
  return out;
}

// Geom name -> where MuJoCo places it (position and frame) with every joint at zero.
std::map<std::string, Eigen::Matrix<double, 3, 4>> mujoco_geoms(const fs::path& mjcf) {
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  std::map<std::string, Eigen::Matrix<double, 3, 4>> out;
  if (!m) return out;
  mjData* d = mj_makeData(m);
  mj_forward(m, d);
  for (int g = 0; g < m->ngeom; ++g) {
    Eigen::Matrix<double, 3, 4> pose;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose(r, c) = d->geom_xmat[9 * g + 3 * r + c];
      pose(r, 3) = d->geom_xpos[3 * g + r];
    }
    const char* name = mj_id2name(m, mjOBJ_GEOM, g);
    out[name ? name : "geom" + std::to_string(g)] = pose;
  }
  mj_deleteData(d);
  mj_deleteModel(m);
  return out;
}

// The rows of a document's hinges, in row order.
std::vector<review::JointReview*> hinge_rows(review::ReviewDocument& doc) {
  std::vector<review::JointReview*> hinges;
  for (auto& row : doc.joints)
    if (row.normalized_kind() == "revolute") hinges.push_back(&row);
  return hinges;
}

TEST(TurnedFrameRoad, ARowsTurnedFrameKeepsTheArmWhereTheCadPutIt) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "arm.obj", testing::two_link_arm(48));
  const ConversionResult r = convert(input, dir / "out", options());
  ASSERT_EQ(std::count_if(r.joints.begin(), r.joints.end(),
                          [](const JointPrediction& j) { return j.kind == JointKind::REVOLUTE; }),
            2);
  const testing::WorldPoses before = testing::world_poses(read_text_file(r.urdf_path));
  const auto geoms_before = mujoco_geoms(dir / "out" / (r.robot_name + ".mjcf.xml"));

  // The first hinge's frame turned and its axis left as inferred; the
  // second's turned so its axis reads z, and written so.
  const fs::path review_file = dir / "out" / (r.robot_name + ".review.json");
  review::ReviewDocument doc = review::ReviewDocument::load(review_file);
  const std::vector<review::JointReview*> hinges = hinge_rows(doc);
  ASSERT_EQ(hinges.size(), 2u);
  const Triple turn{0.3, -0.2, 0.9};
  hinges[0]->origin_rpy = {turn[0], turn[1], turn[2]};
  const auto& inferred = *hinges[1]->axis;
  const Eigen::Vector3d a = Eigen::Vector3d(inferred[0], inferred[1], inferred[2]).normalized();
  const Triple onto = geometry::matrix_to_rpy(
      Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), a).toRotationMatrix());
  hinges[1]->origin_rpy = {onto[0], onto[1], onto[2]};
  hinges[1]->axis = std::vector<double>{0.0, 0.0, 1.0};
  const std::string turned_child = hinges[0]->child;
  doc.save(review_file);
  const ApplyResult applied = apply_review(review_file, dir / "applied", options(), false);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", applied.result.urdf_path.string()}).exit_code, 0);
  const std::string urdf = read_text_file(applied.result.urdf_path);

  const testing::WorldPoses after = testing::world_poses(urdf);
  // The frame the person wrote.
  EXPECT_LT((after.at.at(turned_child).linear() - geometry::rpy_to_matrix(turn)).cwiseAbs().maxCoeff(), 1e-9);
  for (const auto& [name, pose] : before.at) {
    if (name.find('/') == std::string::npos) continue;  // link frames turn, what they carry does not
    ASSERT_TRUE(after.at.count(name)) << name;
    EXPECT_LT((after.at.at(name).matrix() - pose.matrix()).cwiseAbs().maxCoeff(), 1e-9) << name;
  }
  ASSERT_EQ(after.axis.size(), before.axis.size());
  for (const auto& [name, axis] : before.axis) EXPECT_LT((after.axis.at(name) - axis).norm(), 1e-9) << name;

  // Each writer in world directions, as the URDF's joints move.
  const Json spec = parse_json(read_text_file(dir / "applied" / (r.robot_name + ".simspec.json")));
  for (const Json& j : spec.at("joints")) {
    const std::string joint = "j_" + j.at("child").get<std::string>();
    ASSERT_TRUE(after.axis.count(joint)) << joint;
    EXPECT_LT((vec(j.at("axis")) - after.axis.at(joint)).norm(), 1e-5) << joint;
  }
  const auto sdf = sdf_axes(dir / "applied" / (r.robot_name + ".sdf"));
  for (const auto& [name, axis] : after.axis) {
    ASSERT_TRUE(sdf.count(name)) << name;
    EXPECT_LT((sdf.at(name) - axis).norm(), 1e-9) << name;
  }
  const auto geoms_after = mujoco_geoms(dir / "applied" / (r.robot_name + ".mjcf.xml"));
  ASSERT_EQ(geoms_after.size(), geoms_before.size());
  for (const auto& [name, pose] : geoms_before) {
    ASSERT_TRUE(geoms_after.count(name)) << name;
    EXPECT_LT((geoms_after.at(name).col(3) - pose.col(3)).norm(), 1e-6) << name;
  }
}

// What a person set in one review round stands in the next: the review of
// the applied joints (as a conversion writes one), applied untouched, writes
// the same robot. The first hinge's frame is turned (its child keeps its
// place); the second is made fixed and its origin moved, so its child's
// frame sits there.
TEST(TurnedFrameRoad, ASecondReviewRoundKeepsWhatTheFirstSet) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "arm.obj", testing::two_link_arm(48));
  const ConversionResult r = convert(input, dir / "out", options());
  const fs::path review_file = dir / "out" / (r.robot_name + ".review.json");
  review::ReviewDocument doc = review::ReviewDocument::load(review_file);
  const std::vector<review::JointReview*> hinges = hinge_rows(doc);
  ASSERT_EQ(hinges.size(), 2u);
  hinges[0]->origin_rpy = {0.3, -0.2, 0.9};
  hinges[1]->kind = "fixed";
  hinges[1]->origin_xyz[2] += 0.05;
  const std::string placed = hinges[1]->child;
  const Eigen::Vector3d at(hinges[1]->origin_xyz[0], hinges[1]->origin_xyz[1], hinges[1]->origin_xyz[2]);
  doc.save(review_file);
  const ApplyResult first = apply_review(review_file, dir / "first", options(), false);

  review::ReviewDocument next = review::build_review(doc.robot_name, "next", doc.source_input, first.result.joints);
  next.rotation = doc.rotation;
  next.transform = doc.transform;
  next.options = doc.options;
  EXPECT_TRUE(review::diff_corrections(review::ReviewDocument::from_dict(next.to_dict())).empty());
  const fs::path again = next.save(dir / "out" / "next.review.json");
  const ApplyResult second = apply_review(again, dir / "second", options(), false);

  const testing::WorldPoses urdf = testing::world_poses(read_text_file(second.result.urdf_path));
  EXPECT_LT((urdf.at.at(placed).translation() - at).norm(), 1e-9);
  // The URDF's header comment holds the time it was written.
  const auto body = [](const fs::path& urdf) {
    const std::string text = read_text_file(urdf);
    return text.substr(text.find("<robot"));
  };
  EXPECT_EQ(body(second.result.urdf_path), body(first.result.urdf_path));
  EXPECT_EQ(read_text_file(dir / "second" / (r.robot_name + ".sdf")),
            read_text_file(dir / "first" / (r.robot_name + ".sdf")));
}

}  // namespace
}  // namespace kinemora::pipeline
