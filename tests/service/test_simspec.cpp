// The physics-preview spec: one box link per part with vertices, joints
// between links with their type, axis, anchor and limits, all rounded, and
// the roots of the joint tree.
#include <gtest/gtest.h>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/pipeline/simspec.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"
#include "support/turned_chain.hpp"
#include "support/urdf_world_poses.hpp"

namespace kinemora::pipeline {
namespace {

using testing::box_part_mesh;

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p;
  p.mesh = box_part_mesh(name, lo, hi);
  return p;
}

// Sets the two ends and the kind alone; axis, origin, limits and actuation keep the record's
// defaults, which the case on joint defaults relies on.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::REVOLUTE) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  return j;
}

TEST(Simspec, DocumentOfLinksJointsAndRoots) {
  std::vector<AssemblyPart> parts = {box("base", {0, 0, 0}, {0.1, 0.2, 0.3}), box("arm", {0, 0, 0.3}, {0.1, 0.1, 0.5}),
                                     AssemblyPart{}, box("tip", {0, 0, 0.5}, {0.1, 0.1, 0.6})};
  parts[2].mesh.name = "ghost";  // no vertices: no link
  auto j1 = joint("base", "arm");
  // The axis is written as given: length 2 comes out as [0.0, 0.0, 2.0], not scaled to a unit
  // vector.
  j1.axis = Triple{0, 0, 2};
  j1.origin_xyz = {0.05, 0.05, 0.3};
  j1.limits = std::pair{-1.5707963, 1.5707963};
  j1.actuated = true;
  auto j2 = joint("arm", "ghost");
  auto j3 = joint("ghost", "tip", JointKind::PLANAR);
  const Json doc = build_simspec(parts, {j1, j2, j3});

  // The whole text is compared, so key order, link order and number format (0.0, not 0) are held
  // too. A field added to the spec has to be added here as well.
  EXPECT_EQ(dataset::jsonl_text(doc),
            R"({"schema": "kinemora.simspec/1", "up_axis": "z", "roots": ["base"], "links": [)"
            R"({"name": "base", "mass": 4.2, "box": {"center": [0.05, 0.1, 0.15], "half": [0.05, 0.1, 0.15]}}, )"
            R"({"name": "arm", "mass": 1.4, "box": {"center": [0.05, 0.05, 0.4], "half": [0.05, 0.05, 0.1]}}, )"
            R"({"name": "tip", "mass": 0.7, "box": {"center": [0.05, 0.05, 0.55], "half": [0.05, 0.05, 0.05]}}], )"
            R"("joints": [{"parent": "base", "child": "arm", "type": "revolute", "axis": [0.0, 0.0, 2.0], )"
            R"("anchor": [0.05, 0.05, 0.3], "lower": -1.570796, "upper": 1.570796, "actuated": true}]})")
      << "the joints to the vertex-less part are left out, yet its child 'tip' is no root";
}

// A compound joint (an ankle's two hinges) runs through a link that holds no
// part: it is a body of its own, so both hinges reach the foot.
TEST(Simspec, CompoundJointKeepsItsHingesThroughTheMasslessLink) {
  auto pitch = joint("shin", "foot__axis_1");
  pitch.origin_xyz = {0.0, 0.0, 0.1};
  auto roll = joint("foot__axis_1", "foot");
  roll.origin_xyz = {0.0, 0.0, 0.1};
  const Json doc = build_simspec({box("shin", {0, 0, 0.1}, {0.1, 0.1, 0.5}), box("foot", {0, 0, 0}, {0.2, 0.1, 0.1})},
                                 {pitch, roll});
  // The link without a part comes after the two part links, hence index 2. It gets a mass of one
  // gram and a tiny box about the hinge point. Both hinges give z = 0.1 and the centre is 0.1 too,
  // not 0.2: origins are not summed down the chain.
  EXPECT_EQ(doc["links"][2], Json::parse(R"({"name": "foot__axis_1", "mass": 0.001, )"
                                         R"("box": {"center": [0.0, 0.0, 0.1], "half": [0.0001, 0.0001, 0.0001]}})"));
  ASSERT_EQ(doc["links"].size(), 3u);
  ASSERT_EQ(doc["joints"].size(), 2u);
  EXPECT_EQ(doc["joints"][1]["parent"], "foot__axis_1");
  EXPECT_EQ(doc["joints"][1]["child"], "foot");
  // foot__axis_1 is the child of one hinge and foot the child of the other, which leaves shin as
  // the root.
  EXPECT_EQ(doc["roots"], Json::array({"shin"}));
}

// The preview stands as the URDF does at joint value zero, also below a
// turned joint frame, whatever its child carries: each box around its
// part's vertices where the URDF puts them, each anchor and axis where the
// link frames and joint axes of the URDF are.
TEST(Simspec, BoxesAnchorsAndAxesStandWhereTheUrdfPutsThem) {
  // Rounding to six places moves a value by up to 5e-7, so an exact comparison would fail; 2e-6
  // leaves room for that.
  const auto near = [](const Json& got, const Eigen::Vector3d& want, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k].get<double>(), want[k], 2e-6) << what << " " << k;
  };
  const testing::TempDir tmp;
  for (const auto& [label, child_turn] : testing::turned_chain_cases()) {
    SCOPED_TRACE(label);
    const std::vector<JointPrediction> joints = testing::turned_chain_joints(child_turn);
    const std::vector<AssemblyPart> chain = testing::turned_chain_parts();
    // build_robot works on this copy, so chain stays the same input for the simspec and for the
    // expected boxes, whatever the build does to its parts.
    std::vector<AssemblyPart> parts = chain;
    const testing::WorldPoses urdf = testing::world_poses(
        assemble::build_robot("chain", parts, joints, tmp / label, {.static_base = false}).export_urdf());
    const Json doc = build_simspec(chain, joints);
    ASSERT_EQ(doc["links"].size(), chain.size());
    // Link i is checked against part i, so this also holds the links to the order of the parts.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::string& name = chain[i].mesh.name;
      const Eigen::Isometry3d at = urdf.at.at(name + "/visual0");
      // The bounds start inside out, lo at 1e9 and hi at -1e9, so the first vertex replaces both.
      // They are taken over the turned vertices because the preview's box is aligned to the world
      // axes: turning a box's half sizes alone would not give its new extent.
      Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9), hi = -lo;
      for (Eigen::Index r = 0; r < chain[i].mesh.vertices.rows(); ++r) {
        const Eigen::Vector3d p = at * Eigen::Vector3d(chain[i].mesh.vertices.row(r).transpose());
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
      }
      near(doc["links"][i]["box"]["center"], (lo + hi) / 2.0, name + " centre");
      near(doc["links"][i]["box"]["half"], (hi - lo) / 2.0, name + " half");
    }
    ASSERT_EQ(doc["joints"].size(), joints.size());
    // Joints are matched to the URDF by child name, not by position: the child's link frame gives
    // the anchor, and the joint named "j_" plus the child gives the axis. An axis is compared only
    // where the URDF poses hold one under that name.
    for (const Json& j : doc["joints"]) {
      const std::string child = j["child"].get<std::string>();
      if (j["type"] != "fixed") near(j["anchor"], urdf.at.at(child).translation(), child + " anchor");
      // A ball has no axis of its own (the URDF writes it as a chain of hinges).
      if (j["type"] != "spherical" && urdf.axis.count("j_" + child)) near(j["axis"], urdf.axis.at("j_" + child).normalized(), child + " axis");
    }
  }
}

TEST(Simspec, MassesAndBoxes) {
  struct Case {
    const char* what;
    Triple hi;
    std::optional<double> mass, density;
    double expected;
  };
  // Worked masses: 0.006 cubic metres at 700 is 4.2 kg, and 0.001 at its own density of 1000 is
  // 1.0 kg. The steel cube is 1e-9 cubic metres, so 7850 gives 7.85e-6 kg, which is raised to
  // 0.001. A given mass goes before the estimate: the first box would otherwise weigh 700 kg.
  const Case cases[] = {
      {"own mass, no floor", {1, 1, 1}, 2.5, std::nullopt, 2.5},
      {"box at the default density", {0.1, 0.2, 0.3}, std::nullopt, std::nullopt, 4.2},
      {"mass 0 counts as none", {0.1, 0.2, 0.3}, 0.0, std::nullopt, 4.2},
      {"own density", {0.1, 0.1, 0.1}, std::nullopt, 1000.0, 1.0},
      {"1 mm cube: the one-gram floor", {0.001, 0.001, 0.001}, std::nullopt, std::nullopt, 0.001},
      {"1 mm steel cube: still the floor", {0.001, 0.001, 0.001}, std::nullopt, 7850.0, 0.001},
  };
  for (const auto& c : cases) {
    auto p = box("p", {0, 0, 0}, c.hi);
    p.mesh.mass = c.mass;
    p.mesh.density = c.density;
    EXPECT_DOUBLE_EQ(build_simspec({p}, {})["links"][0]["mass"].get<double>(), c.expected) << c.what;
  }
  // A flat part gets a box 0.2 mm thick, centred on its plane.
  const Json flat = build_simspec({box("plate", {0, 0, 0.25}, {0.4, 0.2, 0.25})}, {})["links"][0]["box"];
  // The plate runs from z = 0.25 to z = 0.25, so its half height of 0 becomes 0.0001, while the
  // halves 0.2 and 0.1 stay as they are.
  EXPECT_EQ(flat, Json::parse(R"({"center": [0.2, 0.1, 0.25], "half": [0.2, 0.1, 0.0001]})"));
}

TEST(Simspec, TakesTheModelsLinkMasses) {
  Json doc = build_simspec({box("base", {0, 0, 0}, {0.1, 0.2, 0.3}), box("arm", {0, 0, 0.3}, {0.1, 0.1, 0.5}),
                            box("tip", {0, 0, 0.5}, {0.1, 0.1, 0.6})},
                           {});
  // The inertia values are mere filler here: the check below reads masses alone.
  const auto weighing = [](double kg) {
    return engine::Inertial{.mass = kg, .origin = {}, .inertia = engine::InertiaTensor(1e-3, 1e-3, 1e-3)};
  };
  engine::Robot model;
  // The model's links stand in another order than the spec's, with "world" between arm and tip.
  // Matching by index would give tip the mass of "world"; only matching by name passes.
  model.links.resize(4);
  model.links[0].name = "base";
  model.links[0].inertial = weighing(2.71828183);
  model.links[1].name = "arm";  // no inertial: keeps its estimate
  model.links[2].name = "world";
  model.links[2].inertial = weighing(1e-6);
  model.links[3].name = "tip";
  model.links[3].inertial = weighing(0.25);
  take_model_masses(doc, model);
  std::vector<double> masses;
  for (const auto& l : doc["links"]) masses.push_back(l["mass"].get<double>());
  // base goes from its estimate of 4.2 to the model's mass rounded to six places, and tip from 0.7
  // to 0.25. "world" has no link in the spec and adds none.
  EXPECT_EQ(masses, (std::vector<double>{2.718282, 1.4, 0.25}));
}

TEST(Simspec, JointFieldsAndDefaults) {
  const std::vector<AssemblyPart> parts = {box("a", {0, 0, 0}, {1, 1, 1}), box("b", {0, 0, 1}, {1, 1, 2})};
  // Planar and screw joints have no type of their own in the spec and are written as fixed, so the
  // preview holds such a child still.
  const std::pair<JointKind, const char*> kinds[] = {
      {JointKind::REVOLUTE, "revolute"},   {JointKind::CONTINUOUS, "continuous"}, {JointKind::PRISMATIC, "prismatic"},
      {JointKind::FIXED, "fixed"},         {JointKind::SPHERICAL, "spherical"},   {JointKind::PLANAR, "fixed"},
      {JointKind::SCREW, "fixed"}};
  for (const auto& [kind, name] : kinds) EXPECT_EQ(build_simspec(parts, {joint("a", "b", kind)})["joints"][0]["type"], name);

  auto bare = joint("a", "b");
  bare.origin_xyz = {0.1234564, 0, 0};  // rounded to 6 places
  const Json j = build_simspec(parts, {bare})["joints"][0];
  EXPECT_EQ(j["axis"], Json::parse("[0.0, 0.0, 1.0]"));
  EXPECT_EQ(j["anchor"], Json::parse("[0.123456, 0.0, 0.0]"));
  // Unset limits and actuation are written as null, which keeps "not known" apart from a limit of
  // 0 or an actuated value of false.
  EXPECT_TRUE(j["lower"].is_null() && j["upper"].is_null() && j["actuated"].is_null());
}

TEST(Simspec, DuplicateNamesAndEmptyInput) {
  // Parts sharing a name are not merged: each keeps its link, but the name is listed once among
  // the roots.
  const Json doc = build_simspec({box("a", {0, 0, 0}, {1, 1, 1}), box("a", {0, 0, 1}, {1, 1, 2})}, {});
  EXPECT_EQ(doc["links"].size(), 2u);
  EXPECT_EQ(doc["roots"], Json::array({"a"}));
  // Neither end of this joint is a part, and no link is made up for it: links, joints and roots
  // stay empty arrays beside the usual header fields.
  const Json empty = build_simspec({}, {joint("a", "b")});
  EXPECT_EQ(dataset::jsonl_text(empty),
            R"({"schema": "kinemora.simspec/1", "up_axis": "z", "roots": [], "links": [], "joints": []})");
}

}  // namespace
}  // namespace kinemora::pipeline
