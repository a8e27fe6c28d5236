// Mesh-only mechanisms convert with the hinges an engineer sees, and the
// URDF they give loads in MuJoCo with those hinges on the right axes and
// passes urdfdom's check_urdf.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/quill.hpp"
#include "kinemora/joints/rod_guides.hpp"
#include "kinemora/joints/telescope.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "pipeline/two_link_arm.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;
using joints::testing::bored_cylinder;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); }
TriMesh at(const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); }

struct Hinge {
  Vec3 axis;    // world
  Vec3 anchor;  // world
};

struct Loaded {
  std::vector<Hinge> hinges;
  Vec3 flat_normal = Vec3::Zero();  // world axis of the largest moment of `flat_body`
};

// The hinge joints of the model at its reference pose, in world axes, and
// the axis of the largest principal moment of one body.
Loaded load_hinges(const fs::path& urdf, const char* flat_body = nullptr) {
  std::string error;
  mjModel* model = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(model, nullptr) << error;
  Loaded out;
  if (!model) return out;
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  for (int j = 0; j < model->njnt; ++j) {
    if (model->jnt_type[j] != mjJNT_HINGE) continue;
    out.hinges.push_back({Vec3(data->xaxis[3 * j], data->xaxis[3 * j + 1], data->xaxis[3 * j + 2]),
                          Vec3(data->xanchor[3 * j], data->xanchor[3 * j + 1], data->xanchor[3 * j + 2])});
  }
  if (flat_body != nullptr) {
    const int b = mj_name2id(model, mjOBJ_BODY, flat_body);
    EXPECT_GE(b, 0) << flat_body;
    if (b >= 0) {
      int k = 0;
      for (int i = 1; i < 3; ++i)
        if (model->body_inertia[3 * b + i] > model->body_inertia[3 * b + k]) k = i;
      // ximat: row-major 3x3, columns are the inertial axes in world.
      out.flat_normal = Vec3(data->ximat[9 * b + k], data->ximat[9 * b + 3 + k], data->ximat[9 * b + 6 + k]);
    }
  }
  mj_deleteData(data);
  mj_deleteModel(model);
  return out;
}

void expect_check_urdf_accepts(const fs::path& urdf) {
  const std::string command = "check_urdf '" + urdf.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

PipelineOptions quick() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  return o;
}

TEST(MeshHinges, TwoLinkArmTurnsOnBothPivots) {
  for (int facets : {16, 48}) {
    SCOPED_TRACE(facets);
    testing::TempDir dir;
    const fs::path input = testing::write_obj(dir / "in" / "arm.obj", testing::two_link_arm(facets));
    const ConversionResult r = convert(input, dir / "out", quick());

    // Both pivots turn, whichever side of each the contact tree hangs from
    // the other.
    for (const auto& [one, other] : {std::pair{"base", "upper_link"}, {"upper_link", "fore_link"}}) {
      const auto it = std::find_if(r.joints.begin(), r.joints.end(), [&](const JointPrediction& j) {
        return (j.parent == one && j.child == other) || (j.parent == other && j.child == one);
      });
      ASSERT_NE(it, r.joints.end()) << one << " / " << other;
      EXPECT_EQ(it->kind, JointKind::REVOLUTE) << it->child << " " << it->source;
    }

    // In MuJoCo: two hinges on parallel axes 100 mm apart across them, both
    // along the normal of the plane the arm lies in (the axis of the fore
    // link's largest moment), whatever way the output is turned.
    const Loaded loaded = load_hinges(r.urdf_path, "fore_link");
    const std::vector<Hinge>& hinges = loaded.hinges;
    ASSERT_EQ(hinges.size(), 2u);
    EXPECT_NEAR(std::abs(hinges[0].axis.dot(hinges[1].axis)), 1.0, 1e-3);
    const Vec3 apart = hinges[1].anchor - hinges[0].anchor;
    EXPECT_NEAR((apart - apart.dot(hinges[0].axis) * hinges[0].axis).norm(), 0.1, 0.002);
    for (const Hinge& h : hinges) EXPECT_NEAR(std::abs(h.axis.dot(loaded.flat_normal)), 1.0, 1e-3);
    expect_check_urdf_accepts(r.urdf_path);
  }
}

TEST(MeshHinges, BundledSampleLoadsWithItsHinge) {
  testing::TempDir dir;
  const ConversionResult r = convert(testing::examples_dir() / "sample_mechanism.obj", dir / "out", quick());
  const auto revolute = std::count_if(r.joints.begin(), r.joints.end(),
                                      [](const JointPrediction& j) { return j.kind == JointKind::REVOLUTE; });
  const std::vector<Hinge> hinges = load_hinges(r.urdf_path).hinges;
  ASSERT_EQ(static_cast<long>(hinges.size()), revolute);
  ASSERT_GE(hinges.size(), 1u);
  // The spindle turns about the plate normal, vertical in the output.
  for (const Hinge& h : hinges) EXPECT_NEAR(std::abs(h.axis.z()), 1.0, 1e-3);
  expect_check_urdf_accepts(r.urdf_path);
}

// Counts of MuJoCo's hinge and slide joints in a written URDF.
std::pair<int, int> hinges_and_slides(const fs::path& urdf) {
  std::string error;
  mjModel* model = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(model, nullptr) << error;
  if (!model) return {-1, -1};
  int hinges = 0, slides = 0;
  for (int j = 0; j < model->njnt; ++j) {
    hinges += model->jnt_type[j] == mjJNT_HINGE ? 1 : 0;
    slides += model->jnt_type[j] == mjJNT_SLIDE ? 1 : 0;
  }
  mj_deleteModel(model);
  return {hinges, slides};
}

// Millimetres: a block resting on the floor of a U channel five times its
// length, held between the channel's two walls, slides along the channel;
// a round boss standing flat on a plate is held there by nothing round on
// the plate's side and stays fixed.
TEST(MeshHinges, ChannelBlockSlidesAndRoundBossOnAPlateStaysFixed) {
  testing::TempDir dir;
  const TriMesh channel = shapes::concatenate(
      {box({0, -20, 0}, {200, 20, 5}), box({0, -20, 5}, {200, -15, 25}), box({0, 15, 5}, {200, 20, 25})});
  const fs::path slider = testing::write_obj(dir / "in" / "slider.obj",
                                             {{"channel", channel}, {"block", box({60, -15, 5}, {100, 15, 20})}});
  const ConversionResult r = convert(slider, dir / "slider", quick());
  EXPECT_EQ(hinges_and_slides(r.urdf_path), std::make_pair(0, 1));
  const JointPrediction* slide = testing::joint_of(r, "block");
  if (slide == nullptr) slide = testing::joint_of(r, "channel");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide->kind, JointKind::PRISMATIC);
  EXPECT_EQ(slide->source, joints::kSourceChannelSlide);
  EXPECT_LT(slide->confidence, model::kAutoAcceptConfidence);  // reviewed before it is taken

  for (int facets : {24, 64}) {
    SCOPED_TRACE(facets);
    const fs::path glued = testing::write_obj(
        dir / "in" / ("boss" + std::to_string(facets) + ".obj"),
        {{"plate", box({-50, -40, -5}, {50, 40, 0})}, {"boss", at(shapes::cylinder(10.0, 15.0, facets), Vec3(20, 10, 7.5))}});
    const ConversionResult b = convert(glued, dir / ("boss" + std::to_string(facets)), quick());
    EXPECT_EQ(hinges_and_slides(b.urdf_path).first, 0);
    for (const JointPrediction& j : b.joints) EXPECT_EQ(j.kind, JointKind::FIXED) << j.child << " " << j.source;
  }
}

// Millimetres: a carriage riding on two parallel rods held by a base's end
// blocks slides along the rods.
TEST(MeshHinges, CarriageOnTwoRodsSlides) {
  const auto along_x = [](const TriMesh& m, const Vec3& at) { return joints::testing::oriented(m, Vec3::UnitX(), at); };
  std::vector<TriMesh> base = {box({-160, -70, 0}, {-140, 70, 60}), box({140, -70, 0}, {160, 70, 60})};
  std::vector<TriMesh> carriage = {box({25, -50, 42}, {75, 50, 50})};
  for (double y : {-40.0, 40.0}) {
    base.push_back(along_x(shapes::cylinder(6.0, 280.0, 32), Vec3(0, y, 30)));
    carriage.push_back(along_x(bored_cylinder(6.0, 12.0, 50.0, 32), Vec3(50, y, 30)));
  }
  testing::TempDir dir;
  const fs::path input = testing::write_obj(
      dir / "in" / "rods.obj", {{"base", shapes::concatenate(base)}, {"carriage", shapes::concatenate(carriage)}});
  const ConversionResult r = convert(input, dir / "out", quick());
  EXPECT_EQ(hinges_and_slides(r.urdf_path), std::make_pair(0, 1));
  const auto slide = std::find_if(r.joints.begin(), r.joints.end(),
                                  [](const JointPrediction& j) { return j.kind == JointKind::PRISMATIC; });
  ASSERT_NE(slide, r.joints.end());
  EXPECT_EQ(slide->source, joints::kSourceRodGuideSlide);
}

// A square tube along x from x0 to x1, `outer` wide, hollow `inner` wide
// (solid when inner is 0).
TriMesh square_tube(double outer, double inner, double x0, double x1) {
  const double o = outer / 2.0, i = inner / 2.0;
  if (inner <= 0.0) return box({x0, -o, -o}, {x1, o, o});
  return shapes::concatenate({box({x0, -o, -o}, {x1, o, -i}), box({x0, -o, i}, {x1, o, o}),
                              box({x0, -o, -i}, {x1, -i, i}), box({x0, i, -i}, {x1, o, i})});
}

// A three-stage telescoping boom: each stage nested in the one before, of
// the same square section, sticking out of its end: three slides along the
// boom. Resting flat on its base plate the base tube stays put.
TEST(MeshHinges, ThreeStageTelescopingBoomGivesThreeSlides) {
  testing::TempDir dir;
  const fs::path boom = testing::write_obj(dir / "in" / "boom.obj",
                                           {{"base_tube", square_tube(80, 70, 0, 300)},
                                            {"stage_a", square_tube(70, 60, 200, 500)},
                                            {"stage_b", square_tube(60, 50, 400, 700)},
                                            {"stage_c", square_tube(50, 0, 600, 900)}});
  const ConversionResult r = convert(boom, dir / "out", quick());
  EXPECT_EQ(hinges_and_slides(r.urdf_path), std::make_pair(0, 3));
  for (const JointPrediction& j : r.joints) {
    if (j.kind != JointKind::PRISMATIC) continue;
    ASSERT_TRUE(j.axis);
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    EXPECT_GT(axis.cwiseAbs().maxCoeff(), 0.99) << j.child;  // along the boom, however the frame was turned
    EXPECT_EQ(j.source, joints::kSourceTelescopingSlide) << j.child;
    ASSERT_TRUE(j.limits);
    EXPECT_LT(j.limits->first, j.limits->second);
  }
}

// A SCARA: the two-link arm's pivots, and at the end of the fore link a
// column bored along the pivots' direction with a round quill in it,
// sticking out of both ends of the column far beyond the column's length:
// two hinges and a slide along the pivots. The quill alone in its column,
// with no arm around it, is a shaft in a short bearing and turns.
TEST(MeshHinges, ScaraQuillSlidesInItsColumnAndALoneShaftTurns) {
  const TriMesh column = at(bored_cylinder(4.0, 9.0, 30.0, 48), Vec3(190, 0, 11));
  const TriMesh quill = at(shapes::cylinder(4.0, 90.0, 48), Vec3(190, 0, -9));
  std::vector<std::pair<std::string, TriMesh>> scara = testing::two_link_arm(48);
  scara[2].second = shapes::concatenate({scara[2].second, column});
  scara.push_back({"part_q", quill});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, TriMesh>> scene;
    std::pair<int, int> hinges_slides;
  };
  const std::vector<Case> cases = {{"scara", scara, {2, 1}},
                                   {"lone shaft", {{"block", column}, {"part_q", quill}}, {1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const ConversionResult r = convert(testing::write_obj(dir / "in" / "arm.obj", c.scene), dir / "out", quick());
    EXPECT_EQ(hinges_and_slides(r.urdf_path), c.hinges_slides);
    // The quill's joint, whichever side of it the tree hangs from.
    const auto q = std::find_if(r.joints.begin(), r.joints.end(),
                                [](const JointPrediction& j) { return j.child == "part_q" || j.parent == "part_q"; });
    ASSERT_NE(q, r.joints.end());
    ASSERT_TRUE(q->axis);
    EXPECT_GT(std::abs((*q->axis)[2]), 0.99);  // along the pivots, as the column is bored
    if (c.hinges_slides.second == 0) continue;
    EXPECT_EQ(q->kind, JointKind::PRISMATIC);
    EXPECT_EQ(q->source, joints::kSourceQuillSlide);
    ASSERT_TRUE(q->limits);
    EXPECT_LT(q->limits->first, 0.0);  // the column sits between the quill's ends
    EXPECT_GT(q->limits->second, 0.0);
  }
}

// The pass alone on the SCARA's chain as joints: the quill in its column
// slides when what it carries is welded to it, and stays fixed when a joint
// below it moves, or when what it carries reaches back to the column (a
// loop, so the column would ride on the slide).
TEST(MeshHinges, AQuillSlidesOnlyWithWhatItCarriesWeldedAndClearOfItsColumn) {
  const TriMesh column = bored_cylinder(4.0, 9.0, 30.0, 48);
  const TriMesh quill = at(shapes::cylinder(4.0, 90.0, 48), Vec3(0, 0, -20));
  const std::vector<AssemblyPart> parts = {joints::testing::part("column", column),
                                           joints::testing::part("quill", quill)};
  const auto joint = [](const std::string& parent, const std::string& child, JointKind kind) -> JointPrediction {
    return kinemora::testing::joint(parent, child, kind)
        .axis_if_moving({0, 0, 1})
        .confidence(0.3)
        .source("geometric:fixed-default");
  };
  struct Case {
    const char* what;
    std::vector<JointPrediction> below;  // the joints under the quill
    bool slides;
  };
  const std::vector<Case> cases = {
      {"a tool welded on", {joint("quill", "tool", JointKind::FIXED), joint("tool", "tip", JointKind::FIXED)}, true},
      {"a turning tool", {joint("quill", "tool", JointKind::FIXED), joint("tool", "tip", JointKind::REVOLUTE)}, false},
      {"a loop to the column", {joint("quill", "tool", JointKind::FIXED), joint("tool", "column", JointKind::FIXED)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> chain = {joint("base", "upper", JointKind::REVOLUTE),
                                          joint("upper", "column", JointKind::REVOLUTE),
                                          joint("column", "quill", JointKind::FIXED)};
    chain.insert(chain.end(), c.below.begin(), c.below.end());
    joints::slide_quills(parts, chain);
    EXPECT_EQ(chain[2].kind, c.slides ? JointKind::PRISMATIC : JointKind::FIXED);
    if (c.slides) {
      EXPECT_EQ(chain[2].source, joints::kSourceQuillSlide);
    }
  }
}

// A closed disc of `radius` about z, `width` thick, whose rim carries `lugs`
// flat-topped lugs `depth` deep with grooves as wide as the lugs between
// them (a knobbly tyre).
TriMesh knobbly_tyre(double radius, double width, int lugs, double depth) {
  const int per_lug = 8, steps = lugs * per_lug;
  return shapes::star_prism(
      [&](double a) {
        const long i = std::lround(a / (2.0 * std::numbers::pi) * steps);
        return (i % per_lug) < per_lug / 2 ? radius : radius - depth;
      },
      steps, width);
}

// Metres: a skid-steer base, a chassis on four knobbly tyres (24 lugs 6 mm
// deep on a 0.1 m radius, grooves as wide as the lugs), each on a hub boss
// standing 3 mm off the chassis' side, unnamed: four wheels turning about
// their axles across the base.
TEST(MeshHinges, SkidSteerBaseOnKnobblyTyresGivesFourWheels) {
  std::vector<std::pair<std::string, TriMesh>> base = {
      {"chassis", box({-0.28, -0.15, 0.10}, {0.28, 0.15, 0.24})}};
  const auto across = [](const TriMesh& m, const Vec3& at) { return joints::testing::oriented(m, Vec3::UnitY(), at); };
  int k = 0;
  for (double x : {0.18, -0.18})
    for (double side : {1.0, -1.0}) {
      const TriMesh hub = across(shapes::cylinder(0.035, 0.012, 48), Vec3(x, side * 0.159, 0.1));
      const TriMesh tyre = across(knobbly_tyre(0.1, 0.07, 24, 0.006), Vec3(x, side * 0.2, 0.1));
      base.push_back({"part_" + std::to_string(k++), shapes::concatenate({hub, tyre})});
    }
  testing::TempDir dir;
  const ConversionResult r = convert(testing::write_obj(dir / "in" / "base.obj", base), dir / "out", quick());
  EXPECT_EQ(hinges_and_slides(r.urdf_path), std::make_pair(4, 0));
  int wheels = 0;
  for (const JointPrediction& j : r.joints) {
    if (j.kind != JointKind::CONTINUOUS) continue;
    ++wheels;
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs((*j.axis)[1]), 0.99) << j.child;  // across the base
  }
  EXPECT_EQ(wheels, 4);
}

// Metres: a deck on two drive wheels standing 4 mm off its sides and, at
// its back, a caster: a fork (a stem under the deck, a top plate, two
// cheeks), an axle rod across the cheeks and a small wheel on it. The
// drive wheels and the caster's wheel turn, and the fork swivels about the
// vertical.
TEST(MeshHinges, CasterForkSwivelsAndEveryWheelTurns) {
  const auto across = [](const TriMesh& m, const Vec3& at) { return joints::testing::oriented(m, Vec3::UnitY(), at); };
  std::vector<std::pair<std::string, TriMesh>> cart = {{"deck", box({-0.2, -0.15, 0.10}, {0.2, 0.15, 0.16})}};
  for (double side : {1.0, -1.0})
    cart.push_back({side > 0 ? "drive_left" : "drive_right",
                    shapes::concatenate({across(shapes::cylinder(0.02, 0.008, 48), Vec3(0.08, side * 0.158, 0.08)),
                                         across(bored_cylinder(0.02, 0.08, 0.032, 96), Vec3(0.08, side * 0.178, 0.08))})});
  cart.push_back({"yoke", shapes::concatenate({at(shapes::cylinder(0.008, 0.03, 32), Vec3(-0.14, 0, 0.085)),
                                               at(shapes::cylinder(0.02, 0.006, 48), Vec3(-0.14, 0, 0.067)),
                                               box({-0.175, 0.013, 0.014}, {-0.145, 0.019, 0.064}),
                                               box({-0.175, -0.019, 0.014}, {-0.145, -0.013, 0.064})})});
  cart.push_back({"axle", across(shapes::cylinder(0.004, 0.038, 24), Vec3(-0.16, 0, 0.03))});
  cart.push_back({"roller", across(bored_cylinder(0.004, 0.03, 0.024, 64), Vec3(-0.16, 0, 0.03))});
  testing::TempDir dir;
  const ConversionResult r = convert(testing::write_obj(dir / "in" / "cart.obj", cart), dir / "out", quick());
  EXPECT_EQ(hinges_and_slides(r.urdf_path).second, 0);
  const auto joint_between = [&](const std::string& a, const std::string& b) {
    return std::find_if(r.joints.begin(), r.joints.end(), [&](const JointPrediction& j) {
      return (j.parent == a && j.child == b) || (j.parent == b && j.child == a);
    });
  };
  for (const char* wheel : {"drive_left", "drive_right"}) {
    const auto j = joint_between("deck", wheel);
    ASSERT_NE(j, r.joints.end()) << wheel;
    EXPECT_NE(j->kind, JointKind::FIXED) << wheel << " " << j->source;
  }
  const auto swivel = joint_between("deck", "yoke");
  ASSERT_NE(swivel, r.joints.end());
  EXPECT_EQ(swivel->kind, JointKind::CONTINUOUS) << swivel->source;
  ASSERT_TRUE(swivel->axis);
  EXPECT_GT(std::abs((*swivel->axis)[2]), 0.99);
  const auto roller = std::find_if(r.joints.begin(), r.joints.end(),
                                   [](const JointPrediction& j) { return j.child == "roller"; });
  ASSERT_NE(roller, r.joints.end());
  EXPECT_EQ(roller->kind, JointKind::CONTINUOUS) << roller->source;
}

// A plate and an arm lying on it, joined by nothing but a pin through the
// bores of both: the arm turns on the pin about the pin's axis.
TEST(MeshHinges, NamedPivotPinBetweenAPlateAndAnArmGivesOneHinge) {
  testing::TempDir dir;
  const int n = 48;
  const TriMesh plate =
      shapes::concatenate({at(bored_cylinder(3.0, 15.0, 5.0, n), Vec3(0, 0, -2.5)), box({14, -15, -5}, {90, 15, 0})});
  const TriMesh arm =
      shapes::concatenate({at(bored_cylinder(3.0, 10.0, 5.0, n), Vec3(0, 0, 2.5)), box({-70, -6, 0}, {-9.5, 6, 5})});
  const TriMesh pin = shapes::concatenate(
      {at(shapes::cylinder(3.0, 14.0, n), Vec3(0, 0, -1.0)), at(shapes::cylinder(5.0, 2.0, n), Vec3(0, 0, 6.0))});
  const fs::path input =
      testing::write_obj(dir / "in" / "pivot.obj", {{"plate", plate}, {"arm", arm}, {"pivot_pin", pin}});
  const ConversionResult r = convert(input, dir / "out", quick());
  const Loaded loaded = load_hinges(r.urdf_path);
  ASSERT_EQ(loaded.hinges.size(), 1u);
  const auto movable = std::count_if(r.joints.begin(), r.joints.end(),
                                     [](const JointPrediction& j) { return is_movable(j.kind); });
  EXPECT_EQ(movable, 1);
}

// A z-axis mesh turned a quarter turn about x, so its axis runs along -y.
TriMesh along_y(const TriMesh& m) {
  Vertices v(m.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) << m.vertices(i, 0), -m.vertices(i, 2), m.vertices(i, 1);
  return geometry::make_mesh(v, m.faces);
}

// Millimetres to metres.
TriMesh mm(const TriMesh& m) { return geometry::make_mesh(Vertices(m.vertices * 0.001), m.faces); }

// A pan-tilt unit of unnamed parts (drawn in millimetres, written in
// metres, the size a servo's datasheet gives): two servo-sized boxes
// (28.5 x 46.5 x 34 mm) each with a round output boss off its centre, a base
// under the pan servo, a bracket on the pan boss carrying the tilt servo and
// a plate on the tilt boss. It turns about the two bosses and nothing else.
TEST(MeshHinges, PanTiltOfUnnamedServoBoxesTurnsAboutTheirBosses) {
  testing::TempDir dir;
  const TriMesh pan = shapes::concatenate({box({-35.25, -14.25, 0}, {11.25, 14.25, 34}),
                                           at(shapes::cylinder(10.0, 3.0, 48), Vec3(0, 0, 35.5))});
  const TriMesh tilt = shapes::concatenate({box({-35.25, -17, 41}, {11.25, 17, 69.5}),
                                            at(along_y(shapes::cylinder(10.0, 3.0, 48)), Vec3(0, 18.5, 55.25))});
  const fs::path input = testing::write_obj(dir / "in" / "pan_tilt.obj",
                                            {{"part_a", mm(box({-60, -40, -6}, {40, 40, 0}))},
                                             {"part_b", mm(pan)},
                                             {"part_c", mm(box({-40, -22, 37}, {16, 22, 41}))},
                                             {"part_d", mm(tilt)},
                                             {"part_e", mm(box({-16, 20, 44}, {16, 24, 72}))}});
  PipelineOptions options = quick();
  options.orient.keep_frame = true;
  const ConversionResult r = convert(input, dir / "out", options);
  expect_check_urdf_accepts(r.urdf_path);
  const Loaded loaded = load_hinges(r.urdf_path);
  ASSERT_EQ(loaded.hinges.size(), 2u);
  int about_z = 0, about_y = 0;
  for (const Hinge& h : loaded.hinges) {
    if (std::abs(h.axis.normalized().z()) > 0.999) ++about_z;
    if (std::abs(h.axis.normalized().y()) > 0.999) ++about_y;
  }
  EXPECT_EQ(about_z, 1);
  EXPECT_EQ(about_y, 1);
  // Each hinge on its boss's line: the pan boss at x = y = 0, the tilt boss
  // at x = 0, z = 55.25 mm.
  for (const Hinge& h : loaded.hinges) {
    if (std::abs(h.axis.normalized().z()) > 0.999) {
      EXPECT_NEAR(h.anchor.x(), 0.0, 1e-3);
      EXPECT_NEAR(h.anchor.y(), 0.0, 1e-3);
    } else {
      EXPECT_NEAR(h.anchor.x(), 0.0, 1e-3);
      EXPECT_NEAR(h.anchor.z(), 0.05525, 1e-3);
    }
  }
  for (const JointPrediction& j : r.joints) {
    if (j.kind == JointKind::FIXED) continue;
    EXPECT_EQ(j.kind, JointKind::REVOLUTE) << j.parent << " -> " << j.child << " " << j.source;
    EXPECT_TRUE(j.actuated.value_or(false)) << j.source;
  }
}

}  // namespace
}  // namespace kinemora::pipeline
