// A cover the contact tree hung from a hip turning in one of its cutouts hung
// back from the trunk both hips turn against; a bar hung on a servo horn it
// only rests on beside the servo hung back from the servo.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/ring_covers.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

struct Fixture {
  std::vector<AssemblyPart> parts;
  std::vector<TriMesh> meshes;
  std::vector<JointPrediction> joints, loops;
  std::vector<ContactEdge> loop_contacts;
};

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::FIXED,
                      const Vec3& origin = Vec3::Zero()) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  if (kind != JointKind::FIXED) j.axis = Triple{1.0, 0.0, 0.0};
  j.origin_xyz = {origin.x() / 1000.0, origin.y() / 1000.0, origin.z() / 1000.0};
  return j;
}

// The fixture's meshes, drawn in millimetres, in metres as parts of those
// names; the second part hung from the first and the third from the second.
void name_parts(Fixture& f, const std::vector<std::string>& names) {
  for (std::size_t k = 0; k < f.meshes.size(); ++k) {
    f.meshes[k] = shapes::from_millimetres(f.meshes[k]);
    f.parts.push_back(AssemblyPart{});
    f.parts[k].mesh = shapes::as_part(names[k], f.meshes[k]);
  }
  f.parts[1].parent_index = 0;
  f.parts[2].parent_index = 1;
}

// Millimetres: 0 trunk, a block whose front face is x = 0; 1 hip, a round
// drum along x on that face at y = -50, hinged to the trunk about its own
// axis; 2 cover, hung rigidly from the hip as the contact tree hung it (it
// touches the hip more closely), which also touches the trunk (a loop
// contact, read fixed). With a second hip (3, at y = +50, on a line of its
// own, from x = `second_at`) the tree hung it from the cover.
Fixture hips_and_cover(const TriMesh& cover, bool second_hip, double second_at = 0.0) {
  Fixture f;
  const TriMesh drum = shapes::revolved({{0.0, 20.0}, {40.0, 20.0}}, 48);
  f.meshes = {shapes::box_between({-60, -110, -60}, {0, 110, 60}), shapes::translated(drum, {0, -50, 0}), cover};
  std::vector<std::string> names{"trunk", "hip", "cover"};
  if (second_hip) {
    f.meshes.push_back(shapes::translated(drum, {second_at, 50, 0}));
    names.emplace_back("other_hip");
  }
  name_parts(f, names);
  f.joints = {joint("trunk", "hip", JointKind::REVOLUTE, {0, -50, 0}), joint("hip", "cover")};
  if (second_hip) {
    f.parts[3].parent_index = 2;
    f.joints.push_back(joint("cover", "other_hip", JointKind::REVOLUTE, {second_at, 50, 0}));
  }
  JointPrediction loop = joint("trunk", "cover");
  loop.is_loop = true;
  loop.source = "fixed-loop";
  f.loops = {loop};
  f.loop_contacts = {ContactEdge{0, 2, {0.0, 0.0, 0.0}, 0.003}};
  return f;
}

// A plate 3 mm off the trunk's face with a cutout 1 mm clear of each hip
// (or of the one at y = -50 only, a solid plate beside it): two square
// halves side by side. `arc` keeps that arc of each cutout's plate.
TriMesh cover_plate(bool two_cutouts, double arc = 360.0) {
  const TriMesh cut = shapes::cut_out_plate(3.0, 7.0, 21.0, 50.0, 64, arc);
  return shapes::concatenate({shapes::translated(cut, {0, -50, 0}),
                              two_cutouts ? shapes::translated(cut, {0, 50, 0})
                                          : shapes::box_between({3, 0, -50}, {7, 100, 50})});
}

int rehang(Fixture& f) { return rehang_ring_covers(f.parts, f.meshes, f.loop_contacts, f.joints, &f.loops, 0.004); }

// The third part hangs from the first by its fixed loop joint, and its
// joint `was` before is the only loop.
void expect_hung_from_the_loop(const Fixture& f, const JointPrediction& was) {
  EXPECT_EQ(f.joints[1].parent, f.parts[0].mesh.name);
  EXPECT_EQ(f.joints[1].child, f.parts[2].mesh.name);
  EXPECT_EQ(f.joints[1].kind, JointKind::FIXED);
  EXPECT_FALSE(f.joints[1].is_loop);
  EXPECT_EQ(f.joints[1].source, "fixed-loop");
  EXPECT_EQ(f.parts[2].parent_index, 0);
  ASSERT_EQ(f.loops.size(), 1u);
  JointPrediction loop = was;
  loop.is_loop = true;
  EXPECT_EQ(f.loops[0], loop);
}

// A cover round two hips (each cutout whole, or open at the plate's edge)
// cannot turn with both: it hangs from the trunk, its old joint with the hip
// becomes the loop, and the second hip still hangs from it (now of the
// trunk's body).
TEST(RingCovers, CoverRoundTwoHipsHangsFromTheTrunk) {
  for (const double arc : {360.0, 240.0}) {
    SCOPED_TRACE(arc);
    Fixture f = hips_and_cover(cover_plate(true, arc), true);
    const JointPrediction was = f.joints[1];
    EXPECT_EQ(rehang(f), 1);
    expect_hung_from_the_loop(f, was);
    EXPECT_EQ(f.joints[0].parent, "trunk");  // the hinges stay
    EXPECT_EQ(f.joints[2].parent, "cover");
    EXPECT_EQ(f.parts[3].parent_index, 2);
  }
}

// A part that rings one hinge only (a limb link wrapping its own joint, with
// or without a second hinge whose end face rests on it), or rings none, or
// whose contact with the trunk was read moving, or whose hip does not turn,
// or which turns against the hip (a bearing ring and the link beyond it,
// both read turning on one line: which turns is not the cover's to say),
// stays as the tree hung it.
TEST(RingCovers, OneRingOrNoFixedContactWithTheTrunkChangesNothing) {
  struct Case {
    const char* what;
    TriMesh cover;
    bool second_hip = false, loop_moves = false, hinge_fixed = false;
    double second_at = 0.0;
    std::optional<Vec3> turns_at;  // the cover read turning about x there
  };
  const std::vector<Case> cases{
      {"one cutout, one hip", cover_plate(false)},
      {"one cutout, the other hip's end face on the solid plate", cover_plate(false), true, false, false, 7.0},
      {"a plate on the hip's end face", shapes::box_between({40, -75, -25}, {44, -25, 25})},
      {"a block along the hip's side", shapes::box_between({5, -29.5, -8}, {35, -20, 8})},
      {"cutouts a quarter round", cover_plate(true, 90.0), true},
      {"loop contact read moving", cover_plate(true), true, true},
      {"hip rigid", cover_plate(true), true, false, true},
      {"cover turning on the hip's line", cover_plate(true), true, false, false, 0.0, Vec3(20, -50, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = hips_and_cover(c.cover, c.second_hip, c.second_at);
    if (c.loop_moves) f.loops[0].kind = JointKind::REVOLUTE;
    if (c.hinge_fixed) f.joints[0].kind = JointKind::FIXED;
    if (c.turns_at) f.joints[1] = joint("hip", "cover", JointKind::REVOLUTE, *c.turns_at);
    const std::vector<JointPrediction> joints = f.joints, loops = f.loops;
    EXPECT_EQ(rehang(f), 0);
    EXPECT_EQ(f.joints, joints);
    EXPECT_EQ(f.loops, loops);
    EXPECT_EQ(f.parts[2].parent_index, 1);
  }
}

// Millimetres: 0 servo, a block whose output face is x = 0 (with, where
// `shelf`, a shelf above the horn reaching to x = 3; with `collar`, a round
// collar about the horn's line up to x = 3); 1 horn, a disc 3 mm thick on that
// face turning about x; 2 bar, a block on the horn's end face, hung rigidly
// from the horn as the contact tree hung it, reaching up to z = `bar_top`.
// The bar's contact with the servo is a loop joint read fixed.
Fixture servo_horn_bar(bool shelf, bool collar, double bar_top) {
  Fixture f;
  std::vector<TriMesh> servo{shapes::box_between({-40, -20, -20}, {0, 20, 20})};
  if (shelf) {
    servo.push_back(shapes::box_between({-40, -20, 20}, {3, 20, 40}));
    servo.push_back(shapes::translated(shapes::seat_face(10.0, 40), {3, 0, 30}));  // its face, finely meshed
  }
  if (collar) servo.push_back(shapes::skirt(-2, 3, 15, 13, 0, 0));
  f.meshes = {shapes::concatenate(servo), shapes::revolved({{0.0, 10.0}, {3.0, 10.0}}, 48),
              shapes::box_between({3, -20, -20}, {8, 20, bar_top})};
  const std::vector<std::string> names{"servo", "horn", "bar"};
  name_parts(f, names);
  f.joints = {joint("servo", "horn", JointKind::REVOLUTE), joint("horn", "bar")};
  JointPrediction loop = joint("servo", "bar");
  loop.is_loop = true;
  loop.source = "fixed-loop";
  f.loops = {loop};
  return f;
}

// A bar bolted on the horn that also lies flat on the servo's shelf cannot
// turn with the horn: it hangs from the servo, and its old joint on the horn
// becomes the loop.
TEST(HornLoads, BarLyingOnTheServoHangsFromIt) {
  Fixture f = servo_horn_bar(true, false, 35.0);
  const JointPrediction was = f.joints[1];
  EXPECT_EQ(hang_horn_loads(f.parts, {0}, f.joints, f.loops), std::vector<std::size_t>{0});
  expect_hung_from_the_loop(f, was);
  EXPECT_EQ(f.joints[0].parent, "servo");  // the horn still turns on the servo
  EXPECT_EQ(f.joints[0].kind, JointKind::REVOLUTE);
}

// A bar on the horn alone, or resting on a collar round the horn's line (the
// ring the horn turns in), or whose contact with the servo was read moving,
// or on a horn no servo pass just turned, stays on the horn.
TEST(HornLoads, BarOnTheHornAloneOrOnARingStays) {
  struct Case {
    const char* what;
    bool shelf = false, collar = false, loop_moves = false, turned = true;
    double bar_top = 20.0;
  };
  const std::vector<Case> cases{
      {"the bar touches the horn only", false, false, false, true, 15.0},
      {"the bar rests on a collar round the horn", false, true},
      {"loop contact read moving", true, false, true, true, 35.0},
      {"horn not turned by the pass", true, false, false, false, 35.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = servo_horn_bar(c.shelf, c.collar, c.bar_top);
    if (c.loop_moves) f.loops[0].kind = JointKind::REVOLUTE;
    const std::vector<JointPrediction> joints = f.joints, loops = f.loops;
    EXPECT_TRUE(hang_horn_loads(f.parts, c.turned ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}, f.joints,
                                f.loops)
                    .empty());
    EXPECT_EQ(f.joints, joints);
    EXPECT_EQ(f.loops, loops);
    EXPECT_EQ(f.parts[2].parent_index, 1);
  }
}

}  // namespace
}  // namespace kinemora::joints
