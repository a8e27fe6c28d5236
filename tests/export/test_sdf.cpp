/*
 * Exports small robots to SDF and checks the result at three levels: exact text, a compact form of
 * the XML tree, and what sdformat reads back. The helpers build parts as boxes in assembly
 * coordinates and joints with few fields set, so a field left out exercises the exporter's
 * default. Link frames sit at joint origins, which is why many expected poses are a part's
 * position minus its joint's origin. Loop joints are passed to the export separately from the tree
 * joints. Every test writes to its own temporary folder, so none depends on another.
 */
#include "kinemora/export/sdf.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/Root.hh>
#include <sdf/World.hh>

#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/world.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::TempDir;

// The corners lo and hi are in assembly coordinates, in metres. Mass, colour and collision shapes
// stay as the mesh helper leaves them until a test sets them.
AssemblyPart box_part(const std::string& name, Triple lo, Triple hi) {
  AssemblyPart p;
  p.mesh = kinemora::testing::box_part_mesh(name, lo, hi);
  return p;
}

// Sets neither axis, limits nor screw lead, so a test that leaves them alone sees the exporter's
// defaults. The origin is in assembly coordinates, not relative to the parent.
JointPrediction jp(std::string parent, std::string child, JointKind kind, Triple origin = {0, 0, 0}) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.origin_xyz = origin;
  return j;
}

// Returns a copy, because the parsed tree is a temporary that ends with this statement and a
// pointer into it would dangle. The file must have a model directly under its root.
XmlElement read_model(const fs::path& file) { return *parse_xml(read_text_file(file), file.string()).find("model"); }

TEST(SdfNumbers, Forms) {
  // Nine significant digits are kept, so 0.1 + 0.2 reads 0.3. The exponent form starts below
  // 0.0001 and at ten digits: 123456789 stays plain, 1234567890 becomes 1.23456789e+09. A lone
  // negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> single = {
      {0.25, "0.25"}, {2, "2"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {123456789, "123456789"}, {1234567890, "1.23456789e+09"}, {-2.5e-7, "-2.5e-07"},
      {1e16, "1e+16"}, {-3.14159, "-3.14159"}, {-0.0, "-0"}, {1e-12, "1e-12"},
      {std::nan(""), "nan"}, {-INFINITY, "-inf"}};
  for (const auto& [v, text] : single) EXPECT_EQ(sdf_number(v), text) << v;
  // Unlike sdf_number, a vector drops the sign of a negative zero, while a tiny value such as
  // 1e-12 is kept and not rounded to 0.
  EXPECT_EQ(sdf_vector(std::vector<double>{0.0, -0.0, 1e-12}), "0 0 1e-12");
  EXPECT_EQ(sdf_vector(std::vector<double>{1.0, 2, 0.5}), "1 2 0.5");
  EXPECT_EQ(sdf_vector(std::vector<double>{123456789.0, 1234567890.0, 0.0001, 0.00001}),
            "123456789 1.23456789e+09 0.0001 1e-05");
  EXPECT_EQ(sdf_vector(std::vector<double>{}), "");
  EXPECT_EQ(sdf_vector(std::vector<double>{-0.0}), "0");
  // A position alone gets three zero angles appended, since an SDF pose has six numbers.
  EXPECT_EQ(sdf_pose({0.1, 0, 0.25}), "0.1 0 0.25 0 0 0");
}

TEST(SdfModel, OnePartRobotIsByteExact) {
  TempDir tmp;
  AssemblyPart base = box_part("base", {-0.05, -0.1, -0.15}, {0.05, 0.1, 0.15});
  // With 6/12 = 0.5 as the factor, iyy = 0.5 * (0.1^2 + 0.3^2) = 0.05 and izz = 0.5 * (0.1^2 +
  // 0.2^2) = 0.025. The box is centred on the origin, so the inertial pose is all zeros.
  base.mesh.mass = 6.0;
  // The diffuse colour is this one; the ambient is 0.4 times its red, green and blue, giving 0.4
  // 0.2 0.1, with alpha unchanged.
  base.mesh.color = Rgba{1.0, 0.5, 0.25, 1.0};
  // The fields are shape, sizes, position and roll-pitch-yaw. The sizes match the mesh, and the
  // yaw of 0.5 has to show up in the collision's pose alone.
  base.mesh.collision_primitives.push_back({"box", {0.1, 0.2, 0.3}, {0, 0, 0}, {0, 0, 0.5}});
  const auto out = export_sdf("arm", {base}, {}, tmp / "meshes", tmp / "arm.sdf");
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(out.path, tmp / "arm.sdf");
  // The part names no visual file of its own, so the export has to write one from the mesh.
  EXPECT_TRUE(fs::is_regular_file(tmp / "meshes" / "base_visual.stl"));
  // A 0.1 x 0.2 x 0.3 m box of 6 kg: ixx = 6/12 (0.2^2 + 0.3^2) = 0.065 ...
  EXPECT_EQ(read_text_file(out.path), R"(<?xml version="1.0" ?>
<sdf version="1.9">
  <model name="arm">
    <link name="base">
      <pose>0 0 0 0 0 0</pose>
      <inertial>
        <pose>0 0 0 0 0 0</pose>
        <mass>6</mass>
        <inertia>
          <ixx>0.065</ixx>
          <ixy>-0</ixy>
          <ixz>-0</ixz>
          <iyy>0.05</iyy>
          <iyz>-0</iyz>
          <izz>0.025</izz>
        </inertia>
      </inertial>
      <visual name="base_visual">
        <pose>0 0 0 0 0 0</pose>
        <geometry>
          <mesh>
            <uri>meshes/base_visual.stl</uri>
          </mesh>
        </geometry>
        <material>
          <ambient>0.4 0.2 0.1 1</ambient>
          <diffuse>1 0.5 0.25 1</diffuse>
          <specular>0.1 0.1 0.1 1</specular>
        </material>
      </visual>
      <collision name="base_collision_0">
        <pose>0 0 0 0 0 0.5</pose>
        <geometry>
          <box>
            <size>0.1 0.2 0.3</size>
          </box>
        </geometry>
      </collision>
    </link>
  </model>
</sdf>)");
}


// A robot with every joint kind in its tree and loop joints of several kinds,
// two of them closing on the same child, one planar on a planar child, and
// one whose parent is not a part.
struct KindsRobot {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints, loops;
  KindsRobot() {
    int i = 0;
    for (const char* n : {"base", "rev", "cont", "pri", "ball", "screw", "plane", "fix"}) {
      // Parts stand 0.3 m apart in list order, so their centres are at x = 0, 0.3, 0.6 and so on
      // up to 2.1. Each tree joint below has its origin at the centre of its child, and reordering
      // the names would break that match.
      const double x = 0.3 * i++;
      parts.push_back(box_part(n, {x - 0.05, -0.05, 0.0}, {x + 0.05, 0.05, 0.1}));
    }
    auto rev = jp("base", "rev", JointKind::REVOLUTE, {0.3, 0, 0.05});
    rev.axis = Triple{0, 1, 0};
    rev.limits = std::pair{-1.5, 1.5};
    auto cont = jp("base", "cont", JointKind::CONTINUOUS, {0.6, 0, 0.05});
    cont.axis = Triple{1, 0, 0};
    // These limits must not reach the file: a continuous joint is written with bounds of 1e16
    // either way.
    cont.limits = std::pair{-1.0, 1.0};
    auto pri = jp("rev", "pri", JointKind::PRISMATIC, {0.9, 0, 0.05});
    auto ball = jp("pri", "ball", JointKind::SPHERICAL, {1.2, 0, 0.05});
    auto screw = jp("base", "screw", JointKind::SCREW, {1.5, 0, 0.05});
    // A lead of 0.002 m per turn becomes a thread pitch of -2 pi / 0.002, about -3141.59.
    screw.screw_lead = 0.002;
    screw.limits = std::pair{0.0, 6.283185307};
    auto plane = jp("base", "plane", JointKind::PLANAR, {1.8, 0, 0.05});
    plane.axis = Triple{0, 0, 1};
    auto fix = jp("cont", "fix", JointKind::FIXED, {2.1, 0, 0.05});
    joints = {rev, cont, pri, ball, screw, plane, fix};

    // This loop and the next both close on ball, which already has a tree joint, so the names must
    // become j_ball_loop and j_ball_loop_2.
    auto l1 = jp("cont", "ball", JointKind::REVOLUTE, {1.3, 0, 0.05});
    auto l2 = jp("base", "ball", JointKind::PRISMATIC, {1.2, 0, 0.05});
    // The child, plane, already has two helper links from its tree joint, so this loop needs a
    // second pair under other names.
    auto l3 = jp("fix", "plane", JointKind::PLANAR, {1.8, 0, 0.05});
    auto l4 = jp("rev", "screw", JointKind::SCREW, {1.0, 0, 0.0});
    // No part is called ghost, so this loop is to be left out, and without a warning.
    auto l5 = jp("ghost", "ball", JointKind::REVOLUTE);
    // The flag is set through pointers to the locals, so this has to happen before the vector
    // below copies them.
    for (auto* l : {&l1, &l2, &l3, &l4, &l5}) l->is_loop = true;
    loops = {l1, l2, l3, l4, l5};
  }
};

// There is no case for sdformat's continuous type: the exporter writes such joints as revolute,
// and any type it should not produce shows up as "other".
std::string type_name(sdf::JointType t) {
  switch (t) {
    case sdf::JointType::FIXED: return "fixed";
    case sdf::JointType::REVOLUTE: return "revolute";
    case sdf::JointType::PRISMATIC: return "prismatic";
    case sdf::JointType::BALL: return "ball";
    case sdf::JointType::SCREW: return "screw";
    default: return "other";
  }
}

std::string errors_text(const sdf::Errors& errors) {
  std::string out;
  for (const auto& e : errors) out += e.Message() + "\n";
  return out;
}

// Every joint of the model by name, with its type, parent and child as the
// simulator's parser reads them.
std::map<std::string, std::string> joints_of(const sdf::Model& m) {
  // Keyed by name, so the comparison ignores the order of joints in the file.
  std::map<std::string, std::string> out;
  for (uint64_t i = 0; i < m.JointCount(); ++i) {
    const sdf::Joint* j = m.JointByIndex(i);
    out[j->Name()] = type_name(j->Type()) + " " + j->ParentLinkName() + " -> " + j->ChildLinkName();
  }
  return out;
}

// Fifteen joints come from seven tree joints and four usable loops. Each planar joint turns into
// three, two slides and a turn, so the tree gives 6 + 3 = 9 and the loops 3 + 3 = 6. A joint is
// named after its child, and a loop's suffix comes last, after _px or _py.
const std::map<std::string, std::string> kKindsJoints = {
    {"j_rev", "revolute base -> rev"},
    {"j_cont", "revolute base -> cont"},
    {"j_pri", "prismatic rev -> pri"},
    {"j_ball", "ball pri -> ball"},
    {"j_screw", "screw base -> screw"},
    {"j_plane_px", "prismatic base -> plane__planar_x"},
    {"j_plane_py", "prismatic plane__planar_x -> plane__planar_y"},
    {"j_plane", "revolute plane__planar_y -> plane"},
    {"j_fix", "fixed cont -> fix"},
    {"j_ball_loop", "revolute cont -> ball"},
    {"j_ball_loop_2", "prismatic base -> ball"},
    {"j_plane_px_loop", "prismatic fix -> plane__planar_x_2"},
    {"j_plane_py_loop", "prismatic plane__planar_x_2 -> plane__planar_y_2"},
    {"j_plane_loop", "revolute plane__planar_y_2 -> plane"},
    {"j_screw_loop", "screw rev -> screw"},
};

// Run on the model file and again on the copy inside the world, so that embedding the model cannot
// change its links or joints unnoticed.
void expect_kinds_model(const sdf::Model& m) {
  EXPECT_EQ(m.Name(), "kinds");
  EXPECT_EQ(m.LinkCount(), 12u);  // 8 parts and two helper links per planar joint
  for (const char* n : {"base", "rev", "cont", "pri", "ball", "screw", "plane", "fix", "plane__planar_x",
                        "plane__planar_y", "plane__planar_x_2", "plane__planar_y_2"})
    EXPECT_TRUE(m.LinkNameExists(n)) << n;
  EXPECT_EQ(joints_of(m), kKindsJoints);
  // The file holds -3141.59265 while the exact value goes on with more digits, a difference of
  // about 4e-06, hence the wide tolerance.
  EXPECT_NEAR(m.JointByName("j_screw")->ThreadPitch(), -2 * std::numbers::pi / 0.002, 1e-5);  // nine digits
  EXPECT_EQ(m.JointByName("j_rev")->Axis(0)->Xyz(), ignition::math::Vector3d(0, 1, 0));
  EXPECT_DOUBLE_EQ(m.JointByName("j_rev")->Axis(0)->Upper(), 1.5);
  EXPECT_DOUBLE_EQ(m.JointByName("j_cont")->Axis(0)->Upper(), 1e16);
  // A link's frame lies at the origin of its tree joint, here the one of rev.
  EXPECT_EQ(m.LinkByName("rev")->RawPose().Pos(), ignition::math::Vector3d(0.3, 0, 0.05));
}

TEST(SdfModel, EveryJointKindAndLoopLoadsInTheSimulatorParser) {
  TempDir tmp;
  KindsRobot r;
  const auto out = export_sdf("kinds", r.parts, r.joints, tmp / "meshes", tmp / "kinds.sdf", r.loops);
  EXPECT_TRUE(out.warnings.empty());

  sdf::Root model_root;
  const sdf::Errors errors = model_root.Load(out.path.string());
  // Stops here on a load error and prints the parser's messages, because the model is dereferenced
  // next.
  ASSERT_TRUE(errors.empty()) << errors_text(errors);
  ASSERT_NE(model_root.Model(), nullptr);
  expect_kinds_model(*model_root.Model());

  WorldOptions options;
  options.spawn_xyz = {0, 0, 0.5};
  // Shape, size, position and name. With the ground plane and the robot, this crate makes the
  // three models counted below.
  options.obstacles.push_back({"box", {1, 0.5, 0.25}, {2, 0, 0.125}, "crate"});
  const fs::path world_path = export_world(out.path, tmp / "kinds.world.sdf", options);
  sdf::Root world_root;
  const sdf::Errors world_errors = world_root.Load(world_path.string());
  ASSERT_TRUE(world_errors.empty()) << errors_text(world_errors);
  ASSERT_EQ(world_root.WorldCount(), 1u);
  const sdf::World* world = world_root.WorldByIndex(0);
  EXPECT_EQ(world->ModelCount(), 3u);
  EXPECT_TRUE(world->ModelNameExists("ground_plane"));
  EXPECT_TRUE(world->ModelNameExists("crate"));
  EXPECT_EQ(world->Gravity(), ignition::math::Vector3d(0, 0, -9.81));
  const sdf::Model* robot = world->ModelByName("kinds");
  ASSERT_NE(robot, nullptr);
  expect_kinds_model(*robot);
  // In the world the robot's own pose is the spawn position; the link poses inside it stay
  // relative to the model.
  EXPECT_EQ(robot->RawPose().Pos(), ignition::math::Vector3d(0, 0, 0.5));
}


// One line per element: name, [attributes], ":text", (children).
std::string compact(const XmlElement& e) {
  // Works recursively. For example, an xyz element with one attribute becomes
  // xyz[expressed_in=__model__]:0 1 0. Attributes and children keep their order in the file, so a
  // changed order fails a comparison.
  std::string out = e.name;
  if (!e.attributes.empty()) {
    out += '[';
    for (std::size_t i = 0; i < e.attributes.size(); ++i)
      out += (i ? " " : "") + e.attributes[i].first + "=" + e.attributes[i].second;
    out += ']';
  }
  // Text is shown for elements without children only; text standing beside child elements is
  // dropped.
  if (e.children.empty()) return e.text.empty() ? out : out + ":" + e.text;
  out += '(';
  bool first = true;
  for (const auto& c : e.children) {
    out += (first ? "" : " ") + compact(c);
    first = false;
  }
  return out + ')';
}

// The model elements after the two regular links of a base -> c robot.
std::vector<std::string> written_joint(const JointPrediction& joint, std::vector<std::string>* warnings = nullptr,
                                       const std::vector<JointPrediction>& loops = {}) {
  // The folder lasts only as long as this call, so the model is read and turned into strings
  // before returning.
  TempDir tmp;
  const auto out = export_sdf("r", {box_part("base", {0, 0, 0}, {0.1, 0.1, 0.1}), box_part("c", {0.2, 0, 0}, {0.3, 0.1, 0.1})},
                              {joint}, tmp / "meshes", tmp / "r.sdf", loops);
  if (warnings) *warnings = out.warnings;
  const XmlElement model = read_model(out.path);
  std::vector<std::string> rest;
  int links = 0;
  // The counter goes up for link elements alone, because the test on the left short-circuits for
  // all others. The links base and c are skipped, while helper links of a planar joint, being
  // third and later, are kept.
  for (const auto& e : model.children)
    if (e.name != "link" || ++links > 2) rest.push_back(compact(e));
  return rest;
}

TEST(SdfJoints, ElementsByKind) {
  struct Case {
    JointKind kind;
    std::optional<Triple> axis;
    std::optional<std::pair<double, double>> limits;
    std::optional<double> lead;
    std::string expected;
  };
  const std::string head = "joint[name=j_c type=";
  const std::string pc = "](parent:base child:c";
  // The columns are kind, axis, limits, lead and expected text. Fixed and ball joints drop both
  // axis and limits. Without an axis, 0 0 1 is written; a given axis is copied as it is, even 0 0
  // 2 or all zeros. Default limits are 3.14159 either way for a revolute joint, 0 to 0.1 for a
  // prismatic and 1 either way for a screw. The default lead of 0.008 gives -2 pi / 0.008 =
  // -785.398163.
  const std::vector<Case> cases = {
      {JointKind::FIXED, Triple{0, 0, 1}, std::pair{0.0, 1.0}, {}, head + "fixed" + pc + ")"},
      {JointKind::SPHERICAL, Triple{0, 0, 1}, {}, {}, head + "ball" + pc + ")"},
      {JointKind::REVOLUTE, Triple{0, 1, 0}, std::pair{-1.5, 1.5}, {},
       head + "revolute" + pc + " axis(xyz[expressed_in=__model__]:0 1 0 limit(lower:-1.5 upper:1.5)))"},
      {JointKind::REVOLUTE, {}, {}, {},
       head + "revolute" + pc + " axis(xyz[expressed_in=__model__]:0 0 1 limit(lower:-3.14159 upper:3.14159)))"},
      {JointKind::CONTINUOUS, Triple{1, 0, 0}, std::pair{-1.0, 1.0}, {},
       head + "revolute" + pc + " axis(xyz[expressed_in=__model__]:1 0 0 limit(lower:-1e+16 upper:1e+16)))"},
      {JointKind::PRISMATIC, Triple{0, 0, 2}, {}, {},
       head + "prismatic" + pc + " axis(xyz[expressed_in=__model__]:0 0 2 limit(lower:0 upper:0.1)))"},
      {JointKind::PRISMATIC, Triple{0, 0, 0}, std::pair{-0.0, 0.05}, {},
       head + "prismatic" + pc + " axis(xyz[expressed_in=__model__]:0 0 0 limit(lower:-0 upper:0.05)))"},
      {JointKind::SCREW, {}, {}, {},
       head + "screw" + pc +
           " thread_pitch:-785.398163 axis(xyz[expressed_in=__model__]:0 0 1 limit(lower:-1 upper:1)))"},
      {JointKind::SCREW, Triple{0, 0, 1}, std::pair{0.0, 6.283185307}, 0.002,
       head + "screw" + pc +
           " thread_pitch:-3141.59265 axis(xyz[expressed_in=__model__]:0 0 1 limit(lower:0 upper:6.283185307)))"},
      // Limits keep every digit the URDF gives them, so no bound lies past the URDF's.
      {JointKind::REVOLUTE, Triple{0, 1, 0}, std::pair{-2.0943951023931953, 1.9634954084936205}, {},
       head + "revolute" + pc +
           " axis(xyz[expressed_in=__model__]:0 1 0 limit(lower:-2.0943951023931953 upper:1.9634954084936205)))"},
  };
  for (const auto& c : cases) {
    // The origin does not appear in the expected text: it is the child link's pose, and a joint
    // without a pose sits at its child's frame.
    auto j = jp("base", "c", c.kind, {0.2, 0.0, 0.1});
    j.axis = c.axis;
    j.limits = c.limits;
    j.screw_lead = c.lead;
    // The expected list has exactly one entry, so a stray helper link or a second joint would also
    // fail.
    EXPECT_EQ(written_joint(j), std::vector<std::string>{c.expected}) << to_string(c.kind);
  }
}

TEST(SdfJoints, PlanarDecomposesThroughTwoMasslessLinks) {
  auto j = jp("base", "c", JointKind::PLANAR, {0.2, 0.0, 0.1});
  j.axis = Triple{1, 0, 0};
  j.limits = std::pair{-5.0, 5.0};  // not used: the in-plane travel is fixed
  // The helper links are not quite massless: each carries 1e-05 kg and a matching tiny inertia.
  const std::string tiny =
      " inertial(mass:1e-05 inertia(ixx:1e-09 iyy:1e-09 izz:1e-09 ixy:0 ixz:0 iyz:0)))";
  // With the normal along x, the two slides run along 0 0 -1 and 0 1 0, both at right angles to
  // it, and the final joint turns about the normal itself. Both helper links share the joint's
  // origin. The chain goes base, c__planar_x, c__planar_y, c, and only the last joint keeps the
  // plain name j_c.
  EXPECT_EQ(written_joint(j),
            (std::vector<std::string>{
                "link[name=c__planar_x](pose:0.2 0 0.1 0 0 0" + tiny,
                "link[name=c__planar_y](pose:0.2 0 0.1 0 0 0" + tiny,
                "joint[name=j_c_px type=prismatic](parent:base child:c__planar_x "
                "axis(xyz[expressed_in=__model__]:0 0 -1 limit(lower:-0.1 upper:0.1)))",
                "joint[name=j_c_py type=prismatic](parent:c__planar_x child:c__planar_y "
                "axis(xyz[expressed_in=__model__]:0 1 0 limit(lower:-0.1 upper:0.1)))",
                "joint[name=j_c type=revolute](parent:c__planar_y child:c "
                "axis(xyz[expressed_in=__model__]:1 0 0 limit(lower:-3.14159 upper:3.14159)))"}));
}

TEST(SdfJoints, LoopJointsArePlacedNamedAndFiltered) {
  const auto tree = jp("base", "c", JointKind::REVOLUTE, {0.2, 0.0, 0.1});
  // A loop joint's pose is relative to its child's frame: 0.3 minus the tree joint's 0.2 gives the
  // 0.1 expected in x.
  auto loop = jp("base", "c", JointKind::SPHERICAL, {0.3, 0.0, 0.1});
  auto screw = jp("base", "c", JointKind::SCREW, {0.9, 0.9, 0.9});  // screw loops carry no pose
  // A lead of zero would mean dividing by zero, so the default of 0.008 is written and a warning
  // names the joint.
  screw.screw_lead = 0.0;
  auto dangling = jp("base", "ghost", JointKind::REVOLUTE);
  auto self = jp("c", "c", JointKind::REVOLUTE);
  std::vector<std::string> warnings;
  // Of the five loops, the one to ghost and the one from c to itself are dropped. They use up no
  // number, so the rest are named _loop, _loop_2 and _loop_3. The first element of the result is
  // the tree joint.
  const auto rest = written_joint(tree, &warnings, {loop, dangling, screw, self, loop});
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[1], "joint[name=j_c_loop type=ball](parent:base child:c pose:0.1 0 0 0 0 0)");
  EXPECT_EQ(rest[2], "joint[name=j_c_loop_2 type=screw](parent:base child:c thread_pitch:-785.398163 "
                     "axis(xyz[expressed_in=__model__]:0 0 1 limit(lower:-1 upper:1)))");
  EXPECT_EQ(rest[3], "joint[name=j_c_loop_3 type=ball](parent:base child:c pose:0.1 0 0 0 0 0)");
  // Only the zero lead is reported; the dropped loops add no warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "[WARNING] SDF export: screw joint 'j_c_loop_2' has lead 0; written with the default lead of 0.008 m "
            "per turn.");
}

// A simulator reading the model (or the world around it) must drive and damp
// each joint as one reading the URDF beside it does: the same effort,
// velocity, damping and friction, to the last digit. Nothing else moves: the
// loop joint, the screw (two joints in the URDF) and a joint the URDF gives
// no dynamics keep their text.
TEST(SdfJoints, CarryTheUrdfsEffortVelocityAndDynamics) {
  TempDir tmp;
  std::vector<AssemblyPart> parts;
  for (const char* n : {"base", "rev", "pri", "cont", "screw"}) parts.push_back(box_part(n, {0, 0, 0}, {0.1, 0.1, 0.1}));
  auto rev = jp("base", "rev", JointKind::REVOLUTE, {0.1, 0, 0});
  rev.axis = Triple{0, 1, 0};
  rev.limits = std::pair{-1.5, 1.5};
  const std::vector<JointPrediction> joints = {rev, jp("rev", "pri", JointKind::PRISMATIC),
                                               jp("base", "cont", JointKind::CONTINUOUS),
                                               jp("base", "screw", JointKind::SCREW)};
  const std::vector<JointPrediction> loops = {jp("pri", "cont", JointKind::REVOLUTE)};
  // The 9s on j_screw and j_cont_loop are decoys: neither joint may take its values from the URDF,
  // so a 9 in the output gives the mistake away. j_pri has no dynamics element, and the limit of
  // j_cont has no bounds.
  const engine::Robot urdf = engine::parse_urdf_text(R"(<robot name="d">
  <link name="base"/><link name="rev"/><link name="pri"/><link name="cont"/><link name="screw"/>
  <joint name="j_rev" type="revolute"><parent link="base"/><child link="rev"/><axis xyz="0 1 0"/>
    <limit lower="-1.5" upper="1.5" effort="12.5" velocity="2.0943951023931953"/>
    <dynamics damping="0.30000000000000004" friction="1e-07"/></joint>
  <joint name="j_pri" type="prismatic"><parent link="rev"/><child link="pri"/>
    <limit lower="0" upper="0.1" effort="40" velocity="0.25"/></joint>
  <joint name="j_cont" type="continuous"><parent link="base"/><child link="cont"/>
    <limit effort="3" velocity="1"/><dynamics damping="0" friction="0.5"/></joint>
  <joint name="j_screw" type="prismatic"><parent link="base"/><child link="screw"/>
    <limit lower="-1" upper="1" effort="9" velocity="9"/><dynamics damping="9" friction="9"/></joint>
  <joint name="j_cont_loop" type="revolute"><parent link="pri"/><child link="cont"/>
    <limit lower="-1" upper="1" effort="9" velocity="9"/><dynamics damping="9" friction="9"/></joint>
</robot>)");
  // Each export gets its own folder with the same file and mesh folder names, so mesh paths read
  // alike and the two texts can be compared line by line. The folders are made here because
  // export_sdf does not create them.
  fs::create_directories(tmp / "plain");
  fs::create_directories(tmp / "driven");
  const auto plain = export_sdf("d", parts, joints, tmp / "plain" / "meshes", tmp / "plain" / "d.sdf", loops);
  const auto driven =
      export_sdf("d", parts, joints, tmp / "driven" / "meshes", tmp / "driven" / "d.sdf", loops, false, &urdf);

  std::map<std::string, std::string> written;
  // Every joint in this model has an axis, fixed and ball joints being absent, so the lookup
  // always finds one.
  for (const auto& e : read_model(driven.path).children)
    if (e.name == "joint") written[*e.attribute("name")] = compact(*e.find("axis"));
  // The dynamics come before the limit, and all digits are kept: the nine-digit form would turn
  // 0.30000000000000004 into 0.3.
  EXPECT_EQ(written["j_rev"],
            "axis(xyz[expressed_in=__model__]:0 1 0 dynamics(damping:0.30000000000000004 friction:1e-07) "
            "limit(lower:-1.5 upper:1.5 effort:12.5 velocity:2.0943951023931953))");
  EXPECT_EQ(written["j_pri"], "axis(xyz[expressed_in=__model__]:0 0 1 limit(lower:0 upper:0.1 effort:40 velocity:0.25))");

  // Only the new elements differ from the model written without the URDF.
  std::string kept;
  std::istringstream lines(read_text_file(driven.path));
  bool in_dynamics = false;
  for (std::string line; std::getline(lines, line);) {
    // Tested with the state from before this line, so the closing dynamics tag still counts as
    // added. The order of the two statements matters: updating the state first would let that
    // closing tag through and the comparison below would fail.
    const bool added = in_dynamics || line.find("<dynamics>") != std::string::npos ||
                       line.find("<effort>") != std::string::npos || line.find("<velocity>") != std::string::npos;
    in_dynamics = (in_dynamics || line.find("<dynamics>") != std::string::npos) &&
                  line.find("</dynamics>") == std::string::npos;
    // Newlines go between lines and not after the last one, matching a file that ends right after
    // its closing sdf tag.
    if (!added) kept += (kept.empty() ? "" : "\n") + line;
  }
  // This also covers the joints not looked at above: had the screw or the loop gained a value, its
  // limit or its dynamics would have stayed out of kept but the axis checks on j_rev and j_pri
  // would not show it.
  EXPECT_EQ(kept, read_text_file(plain.path));

  // The simulator's parser reads the URDF's values back, in the model and in the world.
  sdf::Root model_root;
  const sdf::Errors errors = model_root.Load(driven.path.string());
  ASSERT_TRUE(errors.empty()) << errors_text(errors);
  sdf::Root world_root;
  const sdf::Errors world_errors = world_root.Load(export_world(driven.path, tmp / "d.world.sdf").string());
  ASSERT_TRUE(world_errors.empty()) << errors_text(world_errors);
  for (const sdf::Model* m : {model_root.Model(), world_root.WorldByIndex(0)->ModelByName("d")}) {
    ASSERT_NE(m, nullptr);
    for (const char* name : {"j_rev", "j_pri", "j_cont"}) {
      const engine::Joint& want = *urdf.find_joint(name);
      const sdf::JointAxis& axis = *m->JointByName(name)->Axis(0);
      // Compared exactly, with no tolerance: the text must bring back the very same double the
      // URDF reader produced.
      EXPECT_EQ(axis.Effort(), want.limits->effort) << name;
      EXPECT_EQ(axis.MaxVelocity(), want.limits->velocity) << name;
      // Without a dynamics element in the URDF, as for j_pri, the parser has to report zero
      // damping and friction.
      EXPECT_EQ(axis.Damping(), want.dynamics ? want.dynamics->damping : 0.0) << name;
      EXPECT_EQ(axis.Friction(), want.dynamics ? want.dynamics->friction : 0.0) << name;
    }
  }
}

TEST(SdfModel, ForestIsCutToTheRootTreeWithAWarning) {
  TempDir tmp;
  std::vector<AssemblyPart> parts;
  for (const char* n : {"a", "b", "c", "d"}) parts.push_back(box_part(n, {0, 0, 0}, {0.1, 0.1, 0.1}));
  // Both a and c are nobody's child, so there are two trees. The one under a, the first such part,
  // is kept. The loop from b to d goes as well, because d is left out, and it causes no warning of
  // its own.
  const auto out = export_sdf("f", parts, {jp("a", "b", JointKind::FIXED), jp("c", "d", JointKind::FIXED)},
                              tmp / "meshes", tmp / "f.sdf", {jp("b", "d", JointKind::REVOLUTE)});
  const XmlElement model = read_model(out.path);
  std::vector<std::string> names;
  for (const auto& e : model.children) names.push_back(e.name + " " + *e.attribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"link a", "link b", "joint j_b"}));
  EXPECT_EQ(out.warnings, std::vector<std::string>{"[WARNING] SDF export: 2 part(s) not connected to the root link "
                                                   "'a' were left out of the SDF model: 'c', 'd'"});
}

TEST(SdfModel, LinksBreadthFirstBeforeJoints) {
  TempDir tmp;
  std::vector<AssemblyPart> parts;
  // The root stands third in the list, so it has to be found from the joints and not by its place.
  for (const char* n : {"leaf", "mid", "root", "side"}) parts.push_back(box_part(n, {0, 0, 0}, {0.1, 0.1, 0.1}));
  // Every part is some joint's child but "root"; children in joint order.
  const auto out = export_sdf("o", parts,
                              {jp("mid", "leaf", JointKind::FIXED), jp("root", "side", JointKind::REVOLUTE, {1, 0, 0}),
                               jp("root", "mid", JointKind::FIXED)},
                              tmp / "meshes", tmp / "o.sdf");
  const XmlElement model = read_model(out.path);
  std::vector<std::string> order;
  for (const auto& e : model.children) order.push_back(e.name + " " + *e.attribute("name"));
  // Links go level by level: root, then side and mid in the order of their joints, then leaf. The
  // joints follow the order of their child links, so j_leaf comes last although it was passed
  // first.
  EXPECT_EQ(order, (std::vector<std::string>{"link root", "link side", "link mid", "link leaf", "joint j_side",
                                             "joint j_mid", "joint j_leaf"}));
  EXPECT_EQ(model.children.front().find("pose")->text, "0 0 0 0 0 0");
  EXPECT_EQ(std::next(model.children.begin())->find("pose")->text, "1 0 0 0 0 0");
  // a link under a movable joint gets its frame at the hinge; its visual sits at minus that
  EXPECT_EQ(std::next(model.children.begin())->find("visual")->find("pose")->text, "-1 0 0 0 0 0");
}

TEST(SdfModel, VisualFilesAreReusedAndNeverTakeAnotherLinksName) {
  TempDir tmp;
  const fs::path meshes = tmp / "meshes";
  // Plain text instead of a mesh, so that reading it back at the end shows whether the export
  // wrote over it.
  const fs::path kept = tmp.write("meshes/a_b_visual.stl", "kept");
  const fs::path elsewhere = tmp.write("other/x.stl", "x");
  auto ab = box_part("a_b", {0, 0, 0}, {0.1, 0.1, 0.1});
  ab.mesh.visual_path = kept;
  // The dot becomes an underscore in the file name, which would give a_b_visual.stl. That name
  // belongs to the first link, so this one gets a_b_2_visual.stl.
  auto dotted = box_part("a.b", {0, 0, 0}, {0.1, 0.1, 0.1});  // same file stem, no visual yet
  auto moved = box_part("m", {0, 0, 0}, {0.1, 0.1, 0.1});
  moved.mesh.visual_path = elsewhere;
  auto gone = box_part("g", {0, 0, 0}, {0.1, 0.1, 0.1});
  // The path is set but nothing is there, so a new visual is written under the link's own name.
  gone.mesh.visual_path = tmp / "meshes" / "missing.stl";
  const auto out = export_sdf("v", {ab, dotted, moved, gone},
                              {jp("a_b", "a.b", JointKind::FIXED), jp("a_b", "m", JointKind::FIXED),
                               jp("a_b", "g", JointKind::FIXED)},
                              meshes, tmp / "v.sdf");
  std::vector<std::string> uris;
  for (const auto& e : read_model(out.path).children)
    if (e.name == "link") uris.push_back(e.find("visual")->find("geometry")->find("mesh")->find("uri")->text);
  // For a visual from another folder, only the file name survives in the URI, behind the meshes
  // folder: other/x.stl becomes meshes/x.stl.
  EXPECT_EQ(uris, (std::vector<std::string>{"meshes/a_b_visual.stl", "meshes/a_b_2_visual.stl",
                                            "meshes/x.stl", "meshes/g_visual.stl"}));
  EXPECT_EQ(read_text_file(kept), "kept");
  EXPECT_TRUE(fs::is_regular_file(meshes / "a_b_2_visual.stl"));
  EXPECT_TRUE(fs::is_regular_file(meshes / "g_visual.stl"));
}

TEST(SdfModel, CollisionsMaterialsAndFrames) {
  TempDir tmp;
  auto base = box_part("base", {0, 0, 0}, {0.1, 0.1, 0.1});
  auto arm = box_part("arm", {0.5, 0, 0}, {0.6, 0.1, 0.1});
  // Channels are clamped to the range 0 to 1 and NaN becomes 1, so the diffuse colour is 1 0 1
  // with the alpha of 0.5 kept. The ambient is 0.4 times the clamped values.
  arm.mesh.color = Rgba{1.7, -0.2, std::nan(""), 0.5};
  // A cylinder uses radius and length, so the third size, 9, is ignored. Positions are in assembly
  // coordinates: minus the joint's 0.5, the cylinder lands at 0 and the sphere at 0.1, with its
  // roll of 0.1 unchanged.
  arm.mesh.collision_primitives = {{"cylinder", {0.1, 0.5, 9}, {0.5, 0, 0}, {0, 0, 0}},
                                   {"sphere", {0.25}, {0.6, 0, 0}, {0.1, 0, 0}}};
  arm.mesh.collision_paths = {"/somewhere/arm_col.stl"};  // ignored: primitives win
  // Only the file names reach the URIs, whether the path is absolute or relative. The base has no
  // colour set, so its visual is expected without a material.
  base.mesh.collision_paths = {"/somewhere/base_col_0.stl", "rel/base_col_1.stl"};
  const auto out = export_sdf("c", {base, arm}, {jp("base", "arm", JointKind::REVOLUTE, {0.5, 0, 0})},
                              tmp / "meshes", tmp / "c.sdf");
  std::vector<std::string> lines;
  for (const auto& e : read_model(out.path).children)
    for (const auto& c : e.children)
      if (c.name == "collision" || c.name == "visual") lines.push_back(compact(c));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "visual[name=base_visual](pose:0 0 0 0 0 0 geometry(mesh(uri:meshes/base_visual.stl)))",
                "collision[name=base_collision_0](pose:0 0 0 0 0 0 geometry(mesh(uri:meshes/base_col_0.stl)))",
                "collision[name=base_collision_1](pose:0 0 0 0 0 0 geometry(mesh(uri:meshes/base_col_1.stl)))",
                "visual[name=arm_visual](pose:-0.5 0 0 0 0 0 geometry(mesh(uri:meshes/arm_visual.stl)) "
                "material(ambient:0.4 0 0.4 0.5 diffuse:1 0 1 0.5 specular:0.1 0.1 0.1 1))",
                "collision[name=arm_collision_0](pose:0 0 0 0 0 0 geometry(cylinder(radius:0.1 length:0.5)))",
                "collision[name=arm_collision_1](pose:0.1 0 0 0.1 0 0 geometry(sphere(radius:0.25)))"}));
}

// A flat face fits a primitive of zero (or unmeasurable) thickness; the URDF
// floors such a size, and the SDF must collide with the same shape.
TEST(SdfModel, PrimitiveSizesAreTheUrdfsFlooredOnes) {
  TempDir tmp;
  auto disc = box_part("disc", {0, 0, 0}, {0.1, 0.1, 0.001});
  // The floor is 0.0002. It replaces the cylinder's zero length, the box's 2.5e-5 and NaN, and the
  // sphere's zero radius, while sizes above it, such as 0.05 and 0.1, stay as given.
  disc.mesh.collision_primitives = {{"cylinder", {0.05, 0.0}, {0.05, 0.05, 0}, {0, 0, 0}},
                                    {"box", {0.1, 2.5e-5, std::nan("")}, {0.05, 0.05, 0}, {0, 0, 0}},
                                    {"sphere", {0.0}, {0.05, 0.05, 0}, {0, 0, 0}}};
  const auto out = export_sdf("d", {disc}, {}, tmp / "meshes", tmp / "d.sdf");
  std::vector<std::string> shapes;
  for (const auto& e : read_model(out.path).children)
    for (const auto& c : e.children)
      if (c.name == "collision") shapes.push_back(compact(*c.find("geometry")));
  EXPECT_EQ(shapes, (std::vector<std::string>{"geometry(cylinder(radius:0.05 length:0.0002))",
                                              "geometry(box(size:0.1 0.0002 0.0002))",
                                              "geometry(sphere(radius:0.0002))"}));
}

TEST(SdfModel, BadInputFailsBeforeTheFileIsTouched) {
  TempDir tmp;
  // An earlier result at the output path. It must still read "old" after the two failed exports
  // below, so shapes have to be checked before the file is opened for writing.
  const fs::path file = tmp.write("bad.sdf", "old");
  auto part = box_part("p", {0, 0, 0}, {0.1, 0.1, 0.1});
  part.mesh.collision_primitives = {{"capsule", {0.1, 0.2}}};
  // A try block instead of EXPECT_THROW, because the message is checked too and has to name the
  // shape.
  try {
    export_sdf("bad", {part}, {}, tmp / "meshes", file);
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.message(), "unknown primitive shape: 'capsule'");
  }
  // A cylinder needs both radius and length, so a single size is refused rather than filled in.
  part.mesh.collision_primitives = {{"cylinder", {0.1}}};
  EXPECT_THROW(export_sdf("bad", {part}, {}, tmp / "meshes", file), ExportError);
  EXPECT_EQ(read_text_file(file), "old");
  // A robot without parts has no root link and is an error, not an empty model.
  EXPECT_THROW(export_sdf("bad", {}, {}, tmp / "meshes", file), ExportError);
  // the output's folder is not created for the caller
  EXPECT_ANY_THROW(export_sdf("bad", {box_part("p", {0, 0, 0}, {1, 1, 1})}, {}, tmp / "meshes", tmp / "no" / "x.sdf"));
}

}  // namespace
}  // namespace kinemora::formats
