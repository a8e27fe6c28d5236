// The middle piece of a two-axis joint (a cross between a base and a fork)
// hung between its neighbours where the contact tree hung it as a leaf of the
// part after it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/middle_piece.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

TriMesh mm(const TriMesh& m) { return shapes::from_millimetres(m); }

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mm(mesh))}; }

JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& axis, const Vec3& at_mm,
                      const std::string& source, JointKind kind = JointKind::REVOLUTE) {
  auto j = testing::joint(parent, child, kind).at({at_mm.x() * 1e-3, at_mm.y() * 1e-3, at_mm.z() * 1e-3});
  if (kind != JointKind::FIXED) j.axis({axis.x(), axis.y(), axis.z()}).limits(-1.0, 0.5);
  return j.confidence(0.6).source(source);
}

// The same as a contact the tree left out of the chain, closing a loop.
JointPrediction loop_contact(JointPrediction j) {
  j.is_loop = true;
  return j;
}

// Millimetres: a base block whose top is at z = -5 - lift, a 12 mm cross
// piece about the joint centre (the origin) standing on it, and a fork whose
// two cheeks hold the piece's sides at y = +-6 and run up into a link, with a
// tip hung on the link's end.
std::vector<AssemblyPart> yoke_parts(double lift) {
  const TriMesh fork = shapes::concatenate({shapes::box_between({-8, -10, -4}, {8, -6, 14}),
                                            shapes::box_between({-8, 6, -4}, {8, 10, 14}),
                                            shapes::box_between({-8, -10, 14}, {8, 10, 60})});
  return {part("base", shapes::box_between({-20, -20, -30}, {20, 20, -5 - lift})),
          part("cross", shapes::box_between({-6, -6, -5}, {6, 6, 6})), part("fork", fork),
          part("tip", shapes::box_between({-8, -10, 60}, {8, 10, 75}))};
}

TEST(MiddlePiece, CrossHungAsALeafOfTheForkIsHungBetween) {
  struct Case {
    const char* what;
    double lift = 0.0;                        // mm the base's top stands off the cross
    Vec3 second = Vec3::UnitY();              // the cross's own hinge
    Vec3 second_at = Vec3::Zero();            // a point of it, mm
    JointKind second_kind = JointKind::REVOLUTE;
    bool hung;
    Vec3 first_at = Vec3(0.3, 0, 0);          // where the hinge before was read, mm
  };
  const std::vector<Case> cases = {
      {"crossing axes inside a cross that touches the base", 0.0, Vec3::UnitY(), Vec3::Zero(), JointKind::REVOLUTE,
       true},
      {"the cross stands clear of the base", 3.0, Vec3::UnitY(), Vec3::Zero(), JointKind::REVOLUTE, false},
      {"the axes cross beyond the part: hung after the joint", 0.0, Vec3::UnitY(), Vec3(0, 0, 25),
       JointKind::REVOLUTE, false},
      {"the axes cross at the part's end, not in its middle", 0.0, Vec3::UnitY(), Vec3(0.3, 0, 5.9),
       JointKind::REVOLUTE, false},
      {"the hinge before read far along its line from the piece", 0.0, Vec3::UnitY(), Vec3::Zero(),
       JointKind::REVOLUTE, false, Vec3(0.3, 0, -40)},
      {"the two hinges parallel", 0.0, Vec3::UnitZ(), Vec3(0, 0, 0), JointKind::REVOLUTE, false},
      {"the part turns on nothing", 0.0, Vec3::UnitY(), Vec3::Zero(), JointKind::FIXED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = yoke_parts(c.lift);
    std::vector<JointPrediction> joints = {
        hinge("base", "fork", Vec3::UnitZ(), c.first_at, "geometric:knuckle-axis"),
        hinge("fork", "cross", c.second, c.second_at, "servo:boss-axis", c.second_kind),
        hinge("fork", "tip", Vec3::UnitX(), Vec3(0, 0, 60), "geometric:knuckle-axis")};
    const auto before = joints;
    ASSERT_EQ(hang_middle_pieces(parts, joints), c.hung ? 1u : 0u);
    if (!c.hung) {
      EXPECT_EQ(joints, before);
      continue;
    }
    ASSERT_EQ(joints.size(), 3u);
    // The cross turns in the base about the first axis, the fork on the
    // cross about the second, seen from the cross, its limits in their sense.
    EXPECT_EQ(joints[0].parent, "base");
    EXPECT_EQ(joints[0].child, "cross");
    EXPECT_EQ(joints[0].axis, before[0].axis);
    EXPECT_EQ(joints[0].origin_xyz, before[0].origin_xyz);
    EXPECT_EQ(joints[0].source, before[0].source);
    EXPECT_EQ(joints[1].parent, "cross");
    EXPECT_EQ(joints[1].child, "fork");
    EXPECT_EQ(joints[1].axis, (Triple{0.0, -1.0, 0.0}));
    EXPECT_EQ(joints[1].limits, before[1].limits);
    EXPECT_EQ(joints[1].source, before[1].source);
    EXPECT_FALSE(joints[1].evidence.empty());
    EXPECT_EQ(joints[2], before[2]);  // the fork's other child stays on it
  }
}

// Drawn apart, the base's meeting with the fork shows nothing, but the
// cross's own contact with the base, which the tree left out, turns about the
// first axis: that hinge hangs the cross, listed either way round.
TEST(MiddlePiece, TheFirstAxisReadOnThePiecesLoopContactWithThePartBefore) {
  const auto parts = yoke_parts(0.0);
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "listed cross -> base" : "listed base -> cross");
    std::vector<JointPrediction> joints = {
        hinge("base", "fork", Vec3::UnitZ(), Vec3::Zero(), "geometric:fixed-default", JointKind::FIXED),
        hinge("fork", "cross", Vec3::UnitY(), Vec3::Zero(), "servo:boss-axis"),
        hinge("fork", "tip", Vec3::UnitX(), Vec3(0, 0, 60), "geometric:knuckle-axis")};
    const JointPrediction loop =
        loop_contact(reversed ? hinge("cross", "base", -Vec3::UnitZ(), Vec3(0.3, 0, 0), "geometric:knuckle-axis")
                              : hinge("base", "cross", Vec3::UnitZ(), Vec3(0.3, 0, 0), "geometric:knuckle-axis"));
    const std::vector<JointPrediction> loops = {loop};
    const auto before = joints;
    EXPECT_EQ(hang_middle_pieces(parts, joints), 0u);  // without the loop contact
    EXPECT_EQ(joints, before);
    ASSERT_EQ(hang_middle_pieces(parts, joints, &loops), 1u);
    ASSERT_EQ(joints.size(), 3u);
    EXPECT_EQ(joints[0].parent, "base");
    EXPECT_EQ(joints[0].child, "cross");
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].axis, (Triple{0.0, 0.0, 1.0}));
    EXPECT_EQ(joints[0].source, "geometric:knuckle-axis");
    EXPECT_FALSE(joints[0].is_loop);
    EXPECT_EQ(joints[1].parent, "cross");
    EXPECT_EQ(joints[1].child, "fork");
    EXPECT_EQ(joints[2], before[2]);
  }
  {  // a base -> fork joint read as a hinge keeps its own axis
    std::vector<JointPrediction> joints = {
        hinge("base", "fork", Vec3::UnitZ(), Vec3(0.3, 0, 0), "geometric:knuckle-axis"),
        hinge("fork", "cross", Vec3::UnitY(), Vec3::Zero(), "servo:boss-axis")};
    const JointPrediction loop =
        loop_contact(hinge("base", "cross", Vec3::UnitX(), Vec3::Zero(), "geometric:interface-symmetry"));
    const std::vector<JointPrediction> loops = {loop};
    ASSERT_EQ(hang_middle_pieces(parts, joints, &loops), 1u);
    EXPECT_EQ(joints[0].axis, (Triple{0.0, 0.0, 1.0}));
  }
}

// A waist piece standing as a round skirt on the flat seat of the part
// before it turns on it about the skirt's line, which no test read on their
// loop contact (a seat is a face, not walls round the line): that reading
// hangs the piece, though the seat lies at the skirt's foot, far along the
// line from where the axes cross in the piece's middle.
TEST(MiddlePiece, ThePiecesSkirtOnTheSeatOfThePartBeforeIsTheFirstAxis) {
  // Metres: the seat is the plane x = 0, the skirt about the x axis stands
  // 0.5 mm off it up to x = 0.14, and the chest turns on it about a line
  // along y through the skirt's middle.
  const TriMesh seat = shapes::seat_face(0.15, 30);
  const TriMesh waist = shapes::skirt(0.0005, 0.14, 0.07, 0.065, 0.0, 0.0);
  const TriMesh chest = shapes::box_between({0.03, -0.12, -0.12}, {0.4, 0.12, 0.12});
  const auto joints_of = [](const char* loop_source) {
    const JointPrediction loop =
        loop_contact(hinge("pelvis", "waist", Vec3::Zero(), Vec3::Zero(), loop_source, JointKind::FIXED));
    return std::pair(std::vector<JointPrediction>{hinge("pelvis", "chest", Vec3::Zero(), Vec3(0, 0, 0),
                                                        "geometric:fixed-default", JointKind::FIXED),
                                                  hinge("chest", "waist", Vec3::UnitY(), Vec3(70, 0, 0),
                                                        "geometric:round-seat")},
                     std::vector<JointPrediction>{loop});
  };
  struct Case {
    const char* what;
    TriMesh piece;
    const char* loop_source;
    bool hung;
  };
  const std::vector<Case> cases = {
      {"a skirt on the seat", waist, "geometric:fixed-default", true},
      {"a block on the seat", shapes::box_between({0.0005, -0.07, -0.07}, {0.14, 0.07, 0.07}),
       "geometric:fixed-default", false},
      {"the loop contact fixed by a fastener", waist, "geometric:fastener", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {AssemblyPart{shapes::as_part("pelvis", seat)},
                                             AssemblyPart{shapes::as_part("waist", c.piece)},
                                             AssemblyPart{shapes::as_part("chest", chest)}};
    auto [joints, loops] = joints_of(c.loop_source);
    const auto before = joints;
    EXPECT_EQ(hang_middle_pieces(parts, joints, nullptr, nullptr), 0u);  // without the loop contacts
    EXPECT_EQ(joints, before);
    ASSERT_EQ(hang_middle_pieces(parts, joints, nullptr, &loops), c.hung ? 1u : 0u);
    if (!c.hung) {
      EXPECT_EQ(joints, before);
      continue;
    }
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(joints[0].parent, "pelvis");
    EXPECT_EQ(joints[0].child, "waist");
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].source, "geometric:skirt-seat");
    ASSERT_TRUE(joints[0].axis);
    EXPECT_GT(std::abs((*joints[0].axis)[0]), 0.999);
    EXPECT_FALSE(joints[0].is_loop);
    EXPECT_EQ(joints[1].parent, "waist");
    EXPECT_EQ(joints[1].child, "chest");
    EXPECT_EQ(joints[1].axis, (Triple{0.0, -1.0, 0.0}));
  }
}

// Metres. A bus servo of the 28.5 x 46.5 x 34 mm class, its output +z
// through (12, 0): a boss of radius 10 mm on its top.
TriMesh bus_servo() {
  return shapes::concatenate({shapes::box_between({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}),
                              shapes::translated(shapes::cylinder(0.010, 0.0025, 48), Vec3(0.012, 0.0, 0.03525))});
}
// A plain block of the servo's outline, boss height included.
TriMesh servo_sized_block() { return shapes::box_between({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.0365}); }
// A round boss of radius 10 mm and 25.75 mm long, its line along y.
TriMesh boss_along_y() {
  geometry::Vertices v = shapes::cylinder(0.010, 0.02575, 48).vertices;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const double y = v(i, 1), z = v(i, 2);
    v(i, 1) = z;
    v(i, 2) = -y;
  }
  return geometry::make_mesh(std::move(v), shapes::cylinder(0.010, 0.02575, 48).faces);
}

// A thumb's base: the piece is a servo whose output the part after is bolted
// to, and it sits on the round output face of the drive in the part before
// it; nothing else the two show is round about that line. The seat's line
// through the servo, crossing its output line in its middle, is the first
// axis, read the same with every triangle cut finer.
TEST(MiddlePiece, TheRoundSeatAServoPieceStandsOnIsTheFirstAxis) {
  const TriMesh servo = bus_servo();
  const TriMesh block = servo_sized_block();
  // The base's round boss (radius 10 mm) along y, its face 2 mm off the
  // servo's side at y = -14.25 mm, centred `seat_x` along x and at z = 17
  // mm; a square pad of the base beside it touches that side.
  const auto parts_of = [&](double seat_x, bool finer, bool round, bool a_servo) {
    const TriMesh along_y = boss_along_y();
    const TriMesh seat = round ? shapes::translated(along_y, Vec3(seat_x, -0.029125, 0.017))
                               : shapes::box_between({seat_x - 0.009, -0.042, 0.008}, {seat_x + 0.009, -0.01625, 0.026});
    const TriMesh base = shapes::concatenate({shapes::box_between({-0.06, -0.08, -0.04}, {0.08, -0.04, 0.07}), seat,
                                              shapes::box_between({-0.006, -0.042, 0.014}, {-0.002, -0.01425, 0.02})});
    const TriMesh arm = shapes::box_between({-0.005, -0.01, 0.0365}, {0.12, 0.01, 0.04});
    const TriMesh tip = shapes::box_between({0.12, -0.01, 0.02}, {0.15, 0.01, 0.04});
    const auto cut = [&](const TriMesh& m) { return finer ? shapes::cut_in_four(m) : m; };
    return std::vector<AssemblyPart>{AssemblyPart{shapes::as_part("base", cut(base))},
                                     AssemblyPart{shapes::as_part("servo", cut(a_servo ? servo : block))},
                                     AssemblyPart{shapes::as_part("arm", cut(arm))},
                                     AssemblyPart{shapes::as_part("tip", cut(tip))}};
  };
  struct Case {
    const char* what;
    double seat_x = 0.012;
    bool finer = false;
    bool round = true;
    bool a_servo = true;
    bool hung;
  };
  const std::vector<Case> cases = {
      {"on the seat", 0.012, false, true, true, true},
      {"cut finer", 0.012, true, true, true, true},
      {"the seat's line passes beside the crossing", 0.0, false, true, true, false},
      {"a square block under the piece", 0.012, false, false, true, false},
      {"the piece is no servo", 0.012, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = parts_of(c.seat_x, c.finer, c.round, c.a_servo);
    const Vec3 second = Vec3::UnitZ();
    std::vector<JointPrediction> joints = {
        hinge("base", "arm", Vec3::Zero(), Vec3::Zero(), "geometric:fixed-default", JointKind::FIXED),
        hinge("arm", "servo", second, Vec3(12, 0, 17), "servo:boss-axis"),
        hinge("arm", "tip", Vec3::UnitY(), Vec3(120, 0, 30), "geometric:knuckle-axis")};
    const JointPrediction loop =
        loop_contact(hinge("base", "servo", Vec3::Zero(), Vec3::Zero(), "geometric:fixed-default", JointKind::FIXED));
    const std::vector<JointPrediction> loops = {loop};
    const auto before = joints;
    // Only a loop contact left rigid for want of evidence is read so.
    EXPECT_EQ(hang_middle_pieces(parts, joints), 0u);
    EXPECT_EQ(joints, before);
    ASSERT_EQ(hang_middle_pieces(parts, joints, nullptr, &loops), c.hung ? 1u : 0u);
    if (!c.hung) {
      EXPECT_EQ(joints, before);
      continue;
    }
    ASSERT_EQ(joints.size(), 3u);
    EXPECT_EQ(joints[0].parent, "base");
    EXPECT_EQ(joints[0].child, "servo");
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].source, kSourceSeatRim);
    ASSERT_TRUE(joints[0].axis);
    EXPECT_GT(std::abs((*joints[0].axis)[1]), 0.999);
    // The line runs through the seat's centre.
    EXPECT_LT(std::hypot(joints[0].origin_xyz[0] - 0.012, joints[0].origin_xyz[2] - 0.017), 1e-4);
    EXPECT_FALSE(joints[0].evidence.empty());
    EXPECT_EQ(joints[1].parent, "servo");
    EXPECT_EQ(joints[1].child, "arm");
    EXPECT_EQ(joints[2], before[2]);
  }
}

// The same thumb base drawn apart: the tree hung the servo and the part
// bolted on its output side by side from the part before, the servo as a
// leaf, and read the servo's contact with that part as nothing. The servo
// turns the part on its output, so the part hangs from the servo about the
// output line; the servo's own first axis comes from the round seat it
// stands on where there is one, and stays rigid where there is none.
TEST(MiddlePiece, APartOnTheOutputOfAServoLeafBesideItHangsFromTheServo) {
  // Metres: the servo, the arm on its boss and the base's round seat (or a
  // square block) as in the test above.
  const TriMesh servo = bus_servo();
  const TriMesh block = servo_sized_block();
  const auto parts_of = [&](bool round, bool a_servo) {
    const TriMesh along_y = boss_along_y();
    const TriMesh seat = round ? shapes::translated(along_y, Vec3(0.012, -0.029125, 0.017))
                               : shapes::box_between({0.003, -0.042, 0.008}, {0.021, -0.01625, 0.026});
    const TriMesh base = shapes::concatenate({shapes::box_between({-0.06, -0.08, -0.04}, {0.08, -0.04, 0.07}), seat});
    return std::vector<AssemblyPart>{
        AssemblyPart{shapes::as_part("base", base)}, AssemblyPart{shapes::as_part("servo", a_servo ? servo : block)},
        AssemblyPart{shapes::as_part("arm", shapes::box_between({-0.005, -0.01, 0.0365}, {0.12, 0.01, 0.04}))},
        AssemblyPart{shapes::as_part("tip", shapes::box_between({0.12, -0.01, 0.02}, {0.15, 0.01, 0.04}))}};
  };
  struct Case {
    const char* what;
    bool round = true, a_servo = true, open_loop = true;
    bool hung;
    const char* first;  // the servo's joint to the base once hung
  };
  const std::vector<Case> cases = {
      {"on the round seat", true, true, true, true, "geometric:seat-rim"},
      {"no round seat under the servo", false, true, true, true, "geometric:fixed-default"},
      {"the piece is no servo", true, false, true, false, ""},
      {"the two read as touching nothing", true, true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = parts_of(c.round, c.a_servo);
    std::vector<JointPrediction> joints = {
        hinge("base", "servo", Vec3::Zero(), Vec3::Zero(), "geometric:fixed-default", JointKind::FIXED),
        hinge("base", "arm", Vec3::UnitX(), Vec3(0, 0, 38), "geometric:round-seat"),
        hinge("arm", "tip", Vec3::UnitY(), Vec3(120, 0, 30), "geometric:knuckle-axis")};
    const JointPrediction loop =
        loop_contact(hinge("servo", "arm", Vec3::Zero(), Vec3::Zero(), "geometric:fixed-default", JointKind::FIXED));
    const std::vector<JointPrediction> loops = {loop}, none;
    const auto before = joints;
    ASSERT_EQ(hang_middle_pieces(parts, joints, nullptr, c.open_loop ? &loops : &none), c.hung ? 1u : 0u);
    if (!c.hung) {
      EXPECT_EQ(joints, before);
      continue;
    }
    ASSERT_EQ(joints.size(), 3u);
    EXPECT_EQ(joints[0].parent, "base");
    EXPECT_EQ(joints[0].child, "servo");
    EXPECT_EQ(joints[0].source, c.first);
    EXPECT_EQ(joints[1].parent, "servo");
    EXPECT_EQ(joints[1].child, "arm");
    EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[1].source, "servo:boss-axis");
    ASSERT_TRUE(joints[1].axis);
    EXPECT_GT(std::abs((*joints[1].axis)[2]), 0.999);
    EXPECT_NEAR(joints[1].origin_xyz[0], 0.012, 1e-4);
    EXPECT_NEAR(joints[1].origin_xyz[1], 0.0, 1e-4);
    EXPECT_EQ(joints[1].actuated, std::optional<bool>(true));
    EXPECT_EQ(joints[2], before[2]);
  }
}

TEST(MiddlePiece, APieceThatCarriesAPartOrIsFollowedStays) {
  const auto parts = yoke_parts(0.0);
  std::vector<JointPrediction> carries = {
      hinge("base", "fork", Vec3::UnitZ(), Vec3::Zero(), "geometric:knuckle-axis"),
      hinge("fork", "cross", Vec3::UnitY(), Vec3::Zero(), "servo:boss-axis"),
      hinge("cross", "tip", Vec3::UnitX(), Vec3(0, 0, 60), "geometric:knuckle-axis")};
  auto before = carries;
  EXPECT_EQ(hang_middle_pieces(parts, carries), 0u);
  EXPECT_EQ(carries, before);

  std::vector<JointPrediction> followed = {
      hinge("base", "fork", Vec3::UnitZ(), Vec3::Zero(), "geometric:knuckle-axis"),
      hinge("fork", "cross", Vec3::UnitY(), Vec3::Zero(), "servo:boss-axis"),
      hinge("fork", "tip", Vec3::UnitX(), Vec3(0, 0, 60), "geometric:knuckle-axis")};
  followed[2].mimic = std::make_pair(std::string("cross"), 1.0);
  before = followed;
  EXPECT_EQ(hang_middle_pieces(parts, followed), 0u);
  EXPECT_EQ(followed, before);
}

}  // namespace
}  // namespace kinemora::joints
