// Wheel passes inside the joint-derivation stage (contact-tree inference and
// every pass of this build), and the robot descriptions they lead to, read
// back by MuJoCo (MJ) and urdfdom (CU).
#include <algorithm>
#include <map>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "joints/wheel_fixtures.hpp"
#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
namespace jt = joints::testing;

struct Derived {
  Parts links;
  Joints joints;
  std::vector<DrivePair> pairs;
};

Derived derive(Parts parts, std::optional<Joints> inferred = std::nullopt) {
  const DerivationPasses passes = inferred ? testing::passes_inferring(*inferred) : standard_derivation_passes();
  PipelineOptions options;
  options.derivation.summarize_names = false;
  JointStageOutputs out;
  auto [links, joints] = prepare_parts_and_joints("cart.obj", std::move(parts), options.derivation, &out, passes);
  return {std::move(links), std::move(joints), out.drive_pairs};
}

fs::path write_urdf(const fs::path& dir, Derived& d) {
  auto builder = assemble::build_robot("cart", d.links, d.joints, dir / "meshes", {.static_base = false});
  const fs::path urdf = dir / "cart.urdf";
  write_text_atomic(urdf, builder.export_urdf());
  return urdf;
}

std::vector<DrivePair> sorted(std::vector<DrivePair> pairs) {
  std::sort(pairs.begin(), pairs.end(),
            [](const DrivePair& a, const DrivePair& b) { return a.left_joint < b.left_joint; });
  return pairs;
}

// The continuous joints of the model: child link names, each checked to
// turn freely about the lateral (y) axis in MuJoCo.
std::vector<std::string> free_wheels_in_mujoco(const fs::path& urdf) {
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(m, nullptr) << error;
  if (m == nullptr) return {};
  std::vector<std::string> wheels;
  for (int j = 0; j < m->njnt; ++j) {
    if (m->jnt_type[j] != mjJNT_HINGE) continue;
    EXPECT_FALSE(m->jnt_limited[j]) << j;
    EXPECT_NEAR(std::abs(m->jnt_axis[3 * j + 1]), 1.0, 1e-6) << j;
    wheels.emplace_back(mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[j]));
  }
  mj_deleteModel(m);
  std::sort(wheels.begin(), wheels.end());
  return wheels;
}

TEST(WheelRoad, FourWheelCartInEitherOrderHasFourFreeWheelsAndTwoAxlePairs) {
  for (const auto order : {jt::WheelOrder::kAxleByAxle, jt::WheelOrder::kSideBySide}) {
    SCOPED_TRACE(order == jt::WheelOrder::kAxleByAxle ? "axle by axle" : "side by side");
    Derived d = derive(jt::cart(jt::WheelBuild::kOneSolid, order));
    int continuous = 0;
    for (const auto& j : d.joints) {
      if (j.kind != JointKind::CONTINUOUS) continue;
      ++continuous;
      EXPECT_EQ(j.source, joints::kSourceWheel) << j.child;
      EXPECT_FALSE(j.limits) << j.child;
    }
    EXPECT_EQ(continuous, 4);
    const double track = 2 * jt::kCartTrackHalf;
    const std::vector<DrivePair> expected = {{"wheel_fl", "wheel_fr", track, jt::kCartWheelRadius},
                                             {"wheel_rl", "wheel_rr", track, jt::kCartWheelRadius}};
    const auto pairs = sorted(d.pairs);
    ASSERT_EQ(pairs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pairs[i].left_joint, expected[i].left_joint);
      EXPECT_EQ(pairs[i].right_joint, expected[i].right_joint);
      EXPECT_NEAR(pairs[i].separation, expected[i].separation, 1e-9);
      EXPECT_NEAR(pairs[i].radius, expected[i].radius, 1e-9);
    }

    testing::TempDir dir;
    EXPECT_EQ(free_wheels_in_mujoco(write_urdf(dir.path(), d)),
              (std::vector<std::string>{"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"}));
  }
}

// Each wheel a hub on the axle, a rim on the hub and a tyre on the rim: one
// free wheel per axle end, the rim and tyre turning with their hub, and the
// drive pairs measured at the tyres.
TEST(WheelRoad, TyreHubRimWheelsStillGiveFourWheels) {
  Derived d = derive(jt::cart(jt::WheelBuild::kTyreHubRim));
  for (const auto& j : d.joints) {
    const bool hub = j.child.starts_with("hub_");
    const bool piece = j.child.starts_with("rim_") || j.child.starts_with("tyre_");
    if (hub) {
      EXPECT_EQ(j.kind, JointKind::CONTINUOUS) << j.child;
    }
    if (piece) {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.child;
      EXPECT_EQ(j.source, joints::kSourceWheelPiece) << j.child;
      EXPECT_TRUE(j.parent.starts_with("hub_") || j.parent.starts_with("rim_")) << j.child << " on " << j.parent;
    }
  }
  const auto pairs = sorted(d.pairs);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].left_joint, "hub_fl");
  EXPECT_EQ(pairs[0].right_joint, "hub_fr");
  EXPECT_NEAR(pairs[0].radius, jt::kCartWheelRadius, 1e-9);

  testing::TempDir dir;
  EXPECT_EQ(free_wheels_in_mujoco(write_urdf(dir.path(), d)),
            (std::vector<std::string>{"hub_fl", "hub_fr", "hub_rl", "hub_rr"}));
}

// A ram whose mount touches a tyre: the contact tree hung it on the tyre,
// which hangs on its hub, which hangs on the body. The ram moves to the
// body; read from flat faces of the old parent, its slide is not kept.
TEST(WheelRoad, RamHungOnATyreMovesToTheBodyUnderOneRoot) {
  const Parts parts = {
      jt::block("body", {0.40, 0.24, 0.06}, {0.0, 0.0, 0.10}),
      jt::disc("hub_left", 0.03, 0.03, {0.1, 0.145, 0.06}),
      jt::ring("tyre_left", 0.03, 0.06, 0.03, {0.1, 0.145, 0.06}),
      jt::disc("hub_right", 0.03, 0.03, {0.1, -0.145, 0.06}),
      jt::ring("tyre_right", 0.03, 0.06, 0.03, {0.1, -0.145, 0.06}),
      jt::part("hydraulic_ram", jt::oriented(jt::shapes::cylinder(0.01, 0.12, 32), jt::Vec3::UnitX(), {0.20, 0.145, 0.06})),
  };
  const auto joint = [](const std::string& p, const std::string& c, JointKind kind, const std::string& source) {
    JointPrediction j;
    j.parent = p;
    j.child = c;
    j.kind = kind;
    j.axis = Triple{0, 0, 1};
    j.limits = std::make_pair(-0.5, 0.5);
    j.source = source;
    j.confidence = 0.8;
    return j;
  };
  const Joints inferred = {joint("body", "hub_left", JointKind::REVOLUTE, "geometric:whole-symmetry"),
                           joint("hub_left", "tyre_left", JointKind::REVOLUTE, "geometric:whole-symmetry"),
                           joint("body", "hub_right", JointKind::REVOLUTE, "geometric:whole-symmetry"),
                           joint("hub_right", "tyre_right", JointKind::REVOLUTE, "geometric:whole-symmetry"),
                           joint("tyre_left", "hydraulic_ram", JointKind::PRISMATIC, "brep:prismatic-walls")};
  Derived d = derive(parts, inferred);
  const auto ram = std::find_if(d.joints.begin(), d.joints.end(),
                                [](const JointPrediction& j) { return j.child == "hydraulic_ram"; });
  ASSERT_NE(ram, d.joints.end());
  EXPECT_EQ(ram->parent, "body");
  EXPECT_EQ(ram->kind, JointKind::FIXED);  // the body has no B-rep faces to read a slide from
  EXPECT_EQ(ram->source, joints::kSourceReparentedDefault);
  EXPECT_LE(ram->confidence, 0.6);

  testing::TempDir dir;
  const fs::path urdf = write_urdf(dir.path(), d);
  const auto check = testing::run_command({"/usr/bin/check_urdf", urdf.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(check.out.find("root Link: body"), std::string::npos) << check.out;
  const auto model = urdf::parseURDF(read_text_file(urdf));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getRoot()->name, "body");
  ASSERT_TRUE(model->getLink("hydraulic_ram"));
  EXPECT_EQ(model->getLink("hydraulic_ram")->getParent()->name, "body");
}

// The same cart converted from an OBJ file: the wheels are typed on the
// conversion road too.
TEST(WheelRoad, ConvertedCartTurnsOnItsWheels) {
  testing::TempDir dir;
  const fs::path obj = dir.path() / "cart.obj";
  {
    std::ofstream out(obj);
    out.precision(17);
    long offset = 1;
    for (const auto& p : jt::cart()) {
      out << "o " << p.mesh.name << "\n";
      for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
        out << "v " << p.mesh.vertices(i, 0) << " " << p.mesh.vertices(i, 1) << " " << p.mesh.vertices(i, 2) << "\n";
      for (Eigen::Index i = 0; i < p.mesh.faces.rows(); ++i)
        out << "f " << p.mesh.faces(i, 0) + offset << " " << p.mesh.faces(i, 1) + offset << " "
            << p.mesh.faces(i, 2) + offset << "\n";
      offset += p.mesh.vertices.rows();
    }
  }
  PipelineOptions options;
  options.record.collect_uploads = false;
  const ConversionResult r = convert(obj, dir.path() / "out", options);
  std::vector<std::string> wheels;
  for (const auto& j : r.joints)
    if (j.kind == JointKind::CONTINUOUS) wheels.push_back(j.child);
  std::sort(wheels.begin(), wheels.end());
  EXPECT_EQ(wheels, (std::vector<std::string>{"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"}));
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", r.urdf_path.string()}).exit_code, 0);

  // The drive pairs become the diff_drive_controller configuration beside the
  // URDF; PyYAML reads the wheel joints, which are joints of the URDF.
  ASSERT_FALSE(r.drive_pairs.empty());
  const fs::path config = dir.path() / "out" / "cart_diff_drive.yaml";
  const std::string script =
      "import sys, yaml\n"
      "p = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))['diff_drive_controller']['ros__parameters']\n"
      "print(' '.join(p['left_wheel_names'] + p['right_wheel_names']), p['wheel_separation'], p['wheel_radius'])\n";
  const auto yaml = testing::run_command({"/usr/bin/python3", "-c", script, config.string()});
  ASSERT_EQ(yaml.exit_code, 0);
  std::istringstream words(yaml.out);
  std::vector<std::string> names(2 * r.drive_pairs.size());
  for (auto& n : names) words >> n;
  double separation = 0.0, radius = 0.0;
  words >> separation >> radius;
  std::vector<std::string> want;
  for (const char* side : {"left", "right"})
    for (const auto& p : r.drive_pairs) want.push_back("j_" + p[side].get<std::string>());
  EXPECT_EQ(names, want);
  const auto model = urdf::parseURDFFile(r.urdf_path.string());
  ASSERT_TRUE(model);
  for (const auto& n : names) {
    ASSERT_TRUE(model->getJoint(n)) << n;
    EXPECT_EQ(model->getJoint(n)->type, urdf::Joint::CONTINUOUS) << n;
  }
  EXPECT_NEAR(separation, r.drive_pairs[0]["separation"].get<double>(), 5e-5);
  EXPECT_NEAR(radius, r.drive_pairs[0]["radius"].get<double>(), 5e-5);
  EXPECT_GT(separation, 0.0);

  // The pairs travel in the review: its unedited apply writes the same drive,
  // not an arm controller commanding the wheels' positions.
  const auto applied = apply_review(dir.path() / "out" / "cart.review.json", dir.path() / "applied", std::nullopt, false);
  EXPECT_EQ(applied.result.drive_pairs, r.drive_pairs);
  EXPECT_EQ(read_text_file(dir.path() / "applied" / "cart_diff_drive.yaml"), read_text_file(config));
}

// A two-wheeled base with a caster at the back (metres, z up): the caster's
// fork (a round swivel plate under the chassis, two cheeks and the axle
// between them) carries a small bored wheel behind the swivel's line. In
// MuJoCo the fork swivels freely about the vertical through its plate and
// its wheel turns about the axle, beside the two drive wheels.
TEST(WheelRoad, CasterSwivelsAndItsWheelTurns) {
  namespace shapes = geometry::shapes;
  using geometry::TriMesh;
  using geometry::Vec3;
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const auto along_y = [](const TriMesh& m, const Vec3& at) { return jt::oriented(m, Vec3::UnitY(), at); };
  const TriMesh fork = shapes::concatenate({shapes::translated(shapes::cylinder(0.03, 0.006, 32), Vec3(-0.15, 0, 0.057)),
                                            box({-0.2, -0.0145, 0.048}, {-0.15, 0.0145, 0.054}),
                                            box({-0.2, -0.0145, 0.015}, {-0.18, -0.0105, 0.048}),
                                            box({-0.2, 0.0105, 0.015}, {-0.18, 0.0145, 0.048}),
                                            along_y(shapes::cylinder(0.004, 0.029, 24), Vec3(-0.19, 0, 0.025))});
  const std::vector<std::pair<std::string, TriMesh>> scene = {
      {"chassis", box({-0.22, -0.15, 0.06}, {0.2, 0.15, 0.14})},
      {"wheel_left", along_y(shapes::cylinder(0.06, 0.03, 48), Vec3(0.1, 0.17, 0.06))},
      {"wheel_right", along_y(shapes::cylinder(0.06, 0.03, 48), Vec3(0.1, -0.17, 0.06))},
      {"caster_fork", fork},
      {"caster_wheel", along_y(jt::bored_cylinder(0.004, 0.025, 0.015, 32), Vec3(-0.19, 0, 0.025))}};
  testing::TempDir dir;
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.output.write_zip = false;
  options.orient.keep_frame = true;
  const ConversionResult r = convert(testing::write_obj(dir.path() / "in" / "base.obj", scene), dir.path() / "out", options);
  const JointPrediction* swivel = testing::joint_of(r, "caster_fork");
  ASSERT_NE(swivel, nullptr);
  EXPECT_EQ(swivel->source, joints::kSourceCasterSwivel);

  std::string error;
  mjModel* m = testing::load_in_mujoco(r.urdf_path, error);
  ASSERT_NE(m, nullptr) << error;
  mjData* data = mj_makeData(m);
  mj_forward(m, data);
  std::map<std::string, std::pair<int, Vec3>> hinges;  // body -> free?, world axis
  for (int j = 0; j < m->njnt; ++j) {
    const Vec3 axis(data->xaxis[3 * j], data->xaxis[3 * j + 1], data->xaxis[3 * j + 2]);
    if (m->jnt_type[j] == mjJNT_HINGE)
      hinges[mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[j])] = {m->jnt_limited[j] ? 0 : 1, axis};
    if (std::string(mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[j])) == "caster_fork") {
      // The swivel's line runs through the plate's centre.
      EXPECT_NEAR(data->xanchor[3 * j], -0.15, 2e-3);
      EXPECT_NEAR(data->xanchor[3 * j + 1], 0.0, 2e-3);
    }
  }
  mj_deleteData(data);
  mj_deleteModel(m);
  ASSERT_EQ(hinges.size(), 4u);
  for (const char* body : {"wheel_left", "wheel_right", "caster_wheel", "caster_fork"}) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(hinges.count(body));
    EXPECT_EQ(hinges[body].first, 1);  // free: no limits
    const int along = std::string(body) == "caster_fork" ? 2 : 1;
    EXPECT_NEAR(std::abs(hinges[body].second[along]), 1.0, 1e-6);
  }
}

}  // namespace
}  // namespace kinemora::pipeline
