// Servo outputs found by shape: a part on a servo's boss, or a bracket
// straddling the servo with a cheek on each face its output axis leaves
// through, turns about the boss; a part across one face only, cheeks
// farther off than the servo's own half height, or walls standing off round
// a boss its own part covers, does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/servo_boss.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box_between(lo, hi); }

// The pair's one joint (index 0), turned about the servo's boss: its axis
// along z (within `along`) through (12 mm, 0) (within `at` metres).
void expect_turned_about_boss(const std::vector<std::size_t>& turned, const JointPrediction& j,
                              const std::string& source, double along, double at) {
  ASSERT_EQ(turned, std::vector<std::size_t>{0});
  EXPECT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.source, source);
  ASSERT_TRUE(j.axis);
  EXPECT_NEAR(std::abs((*j.axis)[2]), 1.0, along);
  EXPECT_NEAR(j.origin_xyz[0], 0.012, at);
  EXPECT_NEAR(j.origin_xyz[1], 0.0, at);
}

// A bus servo of the 28.5 x 46.5 x 34 mm class (metres) lying along x, its
// output axis +z: a boss of radius 10 mm, 2.5 mm high, at x = 12 mm.
TriMesh servo() {
  return shapes::concatenate({box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}),
                              shapes::translated(shapes::cylinder(0.010, 0.0025, 48), Vec3(0.012, 0.0, 0.03525))});
}

// Plates 2 mm thick across the axis `gap` above the boss's face or below
// the servo's bottom, joined by a web beyond the servo's end.
TriMesh bracket(double gap, bool horn_cheek, bool idle_cheek) {
  std::vector<TriMesh> pieces = {box({-0.037, -0.02, -gap - 0.002}, {-0.035, 0.02, 0.0365 + gap + 0.002})};
  if (horn_cheek) pieces.push_back(box({-0.037, -0.02, 0.0365 + gap}, {0.035, 0.02, 0.0365 + gap + 0.002}));
  if (idle_cheek) pieces.push_back(box({-0.037, -0.02, -gap - 0.002}, {0.035, 0.02, -gap}));
  return shapes::concatenate(pieces);
}

// The servo with a plate of its own part 1 mm over the boss (the walls of a
// bar whose spacer reads as a boss).
TriMesh covered_servo() {
  return shapes::concatenate({servo(), box({-0.02325, -0.01425, 0.0375}, {0.02325, 0.01425, 0.0385})});
}

// A bracket whose horn cheek stands `horn_gap` over the boss's face and whose
// idle cheek stands `idle_gap` below the servo's bottom.
TriMesh cheeks(double horn_gap, double idle_gap) {
  return shapes::concatenate({box({-0.037, -0.02, -idle_gap - 0.002}, {-0.035, 0.02, 0.0365 + horn_gap + 0.002}),
                              box({-0.037, -0.02, 0.0365 + horn_gap}, {0.035, 0.02, 0.0365 + horn_gap + 0.002}),
                              box({-0.037, -0.02, -idle_gap - 0.002}, {0.035, 0.02, -idle_gap})});
}

TEST(ServoBoss, PartOnTheBossOrABracketAroundTheServoTurnsAboutTheBoss) {
  struct Case {
    std::string what;
    TriMesh other;
    std::string source;  // empty: left fixed
    TriMesh servo_part = servo();
  };
  const std::vector<Case> cases = {
      {"horn plate on the boss", box({-0.01, -0.015, 0.0365}, {0.06, 0.015, 0.0395}), "servo:boss-axis"},
      // A wall 3 mm thick standing across the boss's line edge-on, from
      // inside the boss's face to above where a horn would sit: its two
      // faces lie round the line, yet along one line through it. A horn
      // arm barely wider than that, lying flat on the boss, spreads across
      // it both ways and still turns.
      {"a wall standing edge-on through the boss's line", box({-0.01, -0.0015, 0.0358}, {0.06, 0.0015, 0.045}), ""},
      {"a narrow horn arm on the boss", box({-0.01, -0.004, 0.0365}, {0.06, 0.004, 0.0395}), "servo:boss-axis"},
      {"bracket straddling the servo", bracket(0.008, true, true), "servo:bracket-fork"},
      {"a cheek on the horn side only", bracket(0.008, true, false), ""},
      {"a cheek on the idle side only", bracket(0.008, false, true), ""},
      {"cheeks beyond half the servo's height", bracket(0.022, true, true), ""},
      // Where the servo's own part covers its boss, only a bracket whose idle
      // cheek rests on the part holds a servo; walls standing off round a
      // covered round face are a housing the part swings inside.
      {"covered boss, idle cheek resting on the part", cheeks(0.008, 0.002), "servo:bracket-fork", covered_servo()},
      {"covered boss, idle cheek standing off", cheeks(0.008, 0.015), "", covered_servo()},
      {"open boss, idle cheek standing off", cheeks(0.008, 0.015), "servo:bracket-fork"},
      // The same bracket drawn slid along the output axis (exported apart
      // along the joint's line): nearer the horn, beyond reach of the idle
      // face, it still straddles the servo read centred between its cheeks;
      // cheeks too far apart for that straddle nothing.
      {"bracket slid towards the horn", cheeks(0.006, 0.020), "servo:bracket-fork"},
      {"bracket slid towards the idle face", cheeks(0.024, 0.003), "servo:bracket-fork"},
      {"cheeks too far apart even centred", cheeks(0.006, 0.032), ""},
      // Slid further than the gap at one face, that cheek is drawn inside
      // the servo's outline: read from half the body's size inside each
      // face, it still sets where the bracket stands.
      {"bracket slid past the horn face into the body", cheeks(-0.008, 0.024), "servo:bracket-fork"},
      {"bracket slid past the idle face into the body", cheeks(0.024, -0.008), "servo:bracket-fork"},
      {"a cheek sunk past the body's middle", cheeks(-0.02, 0.036), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {{shapes::as_part("servo_bracket", c.servo_part), -1},
                                             {shapes::as_part("arm", c.other), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("arm", "servo_bracket", JointKind::FIXED).source("geometric:fixed-default")};
    joints[0].evidence = "kept fixed: no evidence of motion here";
    const auto turned = turn_on_servo_bosses(parts, joints);
    if (c.source.empty()) {
      EXPECT_TRUE(turned.empty());
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      continue;
    }
    expect_turned_about_boss(turned, joints[0], c.source, 1e-9, 2e-4);
    // The review reads why it turns, not the rigid default's reason.
    EXPECT_NE(joints[0].evidence.find("servo body in servo_bracket"), std::string::npos) << joints[0].evidence;
    EXPECT_EQ(joints[0].evidence.find("kept fixed"), std::string::npos);
    EXPECT_EQ(joints[0].actuated, std::optional<bool>(true));
    EXPECT_LT(joints[0].confidence, 0.85);  // reviewed, never accepted unseen
  }
}

// A bracket wrapped round the servo, drawn slid 10 mm down its output axis
// (exported apart along the joint's line): cheeks across z whose outer
// faces stand 44 mm apart, side walls 33.5 mm apart and a round disc on the
// upper cheek off the servo's boss line. It reads as a servo body of its
// own, one class larger, with the servo's top on its "boss"; the servo
// inside it is the one that turns, its bracket read centred round it.
TEST(ServoBoss, ABracketReadAsALargerServoRoundTheServoIsItsBracket) {
  const TriMesh wrapping = shapes::concatenate({
      box({-0.03, -0.01675, 0.028}, {0.03, 0.01675, 0.030}),     // upper cheek
      box({-0.03, -0.01675, -0.014}, {0.03, 0.01675, -0.012}),   // lower cheek
      box({-0.03, 0.01475, -0.012}, {0.03, 0.01675, 0.028}),     // side walls
      box({-0.03, -0.01675, -0.012}, {0.03, -0.01475, 0.028}),
      shapes::translated(shapes::cylinder(0.012, 0.0025, 48), Vec3(-0.008, 0.0, 0.03125)),
  });
  const std::vector<AssemblyPart> parts = {{shapes::as_part("servo_bracket", servo()), -1},
                                           {shapes::as_part("arm", wrapping), -1}};
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("arm", "servo_bracket", JointKind::FIXED).source("geometric:fixed-default")};
  const auto turned = turn_on_servo_bosses(parts, joints);
  expect_turned_about_boss(turned, joints[0], "servo:bracket-fork", 1e-9, 2e-4);
}

// The mesh turned by `deg` degrees about the line along z through (x, y).
TriMesh turned_about_z(const TriMesh& mesh, double deg, double x, double y) {
  TriMesh out = mesh;
  const double a = deg * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  for (Eigen::Index r = 0; r < out.vertices.rows(); ++r) {
    const double dx = mesh.vertices(r, 0) - x, dy = mesh.vertices(r, 1) - y;
    out.vertices(r, 0) = x + c * dx - s * dy;
    out.vertices(r, 1) = y + s * dx + c * dy;
  }
  return out;
}

// A servo and the horn plate on its boss, drawn touching, posed (the plate
// turned about the boss), and exported a clearance apart (every surface
// drawn back 1 mm, so each servo size reads 2 mm under its datasheet's,
// beyond the size tolerance): each turns about the boss. The clearance is
// the assembly's: where the pair apart is one of three joints and the other
// two touch, the drawing is read as drawn and the undersized servo is none.
TEST(ServoBoss, ServoDrawnAClearanceBackStillTurnsAboutItsBoss) {
  const TriMesh plate = box({-0.01, -0.015, 0.0365}, {0.06, 0.015, 0.0395});
  const auto apart = [](const TriMesh& m) { return grown_by(m, -0.001); };
  struct Case {
    std::string what;
    std::vector<AssemblyPart> parts;  // the servo first, then the arm
    bool turns;
  };
  const auto pair = [](const TriMesh& servo_mesh, const TriMesh& arm) {
    return std::vector<AssemblyPart>{{shapes::as_part("servo_bracket", servo_mesh), -1},
                                     {shapes::as_part("arm", arm), -1}};
  };
  std::vector<Case> cases = {
      {"drawn touching", pair(servo(), plate), true},
      {"posed", pair(servo(), turned_about_z(plate, 35.0, 0.012, 0.0)), true},
      {"exported apart", pair(apart(servo()), apart(plate)), true},
      {"posed and exported apart", pair(apart(servo()), apart(turned_about_z(plate, 35.0, 0.012, 0.0))), true},
  };
  // The same pair apart beside two parts that touch the servo flush.
  Case lone{"one pair apart where the others touch", pair(apart(servo()), apart(plate)), false};
  lone.parts.push_back({shapes::as_part("base", box({-0.03, -0.02, -0.003}, {0.03, 0.02, 0.001})), -1});
  lone.parts.push_back({shapes::as_part("cable", box({0.02225, -0.01, 0.005}, {0.03, 0.01, 0.02})), -1});
  cases.push_back(std::move(lone));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("arm", "servo_bracket", JointKind::FIXED).source("geometric:fixed-default")};
    for (std::size_t k = 2; k < c.parts.size(); ++k)
      joints.push_back(kinemora::testing::joint("servo_bracket", c.parts[k].mesh.name, JointKind::FIXED)
                           .source("geometric:fixed-default"));
    const auto turned = turn_on_servo_bosses(c.parts, joints);
    if (!c.turns) {
      EXPECT_TRUE(turned.empty());
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      continue;
    }
    expect_turned_about_boss(turned, joints[0], "servo:boss-axis", 1e-6, 3e-4);
  }
}

// A robot built of one servo model, drawn at another scale than its servos:
// three servos, each with an arm plate on its boss, in a row along y. Drawn
// at half or twice the servo's size, no datasheet size fits, yet the three
// bodies agree on one scale and each arm turns about its boss, as at full
// size; a lone servo of no datasheet size repeats nothing and stays rigid.
TEST(ServoBoss, AServoBuiltRobotDrawnAtAnotherScaleTurnsAboutItsBosses) {
  const TriMesh plate = box({-0.01, -0.015, 0.0365}, {0.06, 0.015, 0.0395});
  for (const double scale : {0.5, 1.0, 2.0}) {
    for (const std::size_t servos : {std::size_t{3}, std::size_t{1}}) {
      SCOPED_TRACE(std::to_string(scale) + " x, servos " + std::to_string(servos));
      const auto drawn = [&](const TriMesh& m, std::size_t k) {
        TriMesh out = shapes::translated(m, Vec3(0.0, 0.1 * static_cast<double>(k), 0.0));
        out.vertices *= scale;
        return out;
      };
      std::vector<AssemblyPart> parts;
      std::vector<JointPrediction> joints;
      for (std::size_t k = 0; k < servos; ++k) {
        const std::string servo_name = "servo_" + std::to_string(k), arm_name = "arm_" + std::to_string(k);
        parts.push_back({shapes::as_part(servo_name, drawn(servo(), k)), -1});
        parts.push_back({shapes::as_part(arm_name, drawn(plate, k)), -1});
        joints.push_back(
            kinemora::testing::joint(servo_name, arm_name, JointKind::FIXED).source("geometric:fixed-default"));
      }
      const auto turned = turn_on_servo_bosses(parts, joints);
      if (servos == 1 && scale != 1.0) {
        EXPECT_TRUE(turned.empty());
        continue;
      }
      ASSERT_EQ(turned.size(), servos);
      for (std::size_t k = 0; k < servos; ++k) {
        const JointPrediction& j = joints[k];
        EXPECT_EQ(j.source, "servo:boss-axis");
        ASSERT_TRUE(j.axis);
        EXPECT_NEAR(std::abs((*j.axis)[2]), 1.0, 1e-6);
        EXPECT_NEAR(j.origin_xyz[0], 0.012 * scale, 3e-4 * scale);
        EXPECT_NEAR(j.origin_xyz[1], 0.1 * static_cast<double>(k) * scale, 3e-4 * scale);
      }
    }
  }
}

// The drawing's scale read through the per-class index of scales is the
// one every body's agreeing parts, each read in full, give: on generated
// tables of bodies with scales clustered, repeated exactly, spread, and
// placed about the agreement's edge, some parts holding none, some many.
TEST(ServoBoss, ScaledDrawingMatchesTheFullVote) {
  const auto direct = [](const std::vector<std::vector<features::ServoBody>>& held) {
    std::size_t most = 0;
    double drawn_at = 0.0;
    for (const auto& bodies : held)
      for (const auto& body : bodies) {
        std::vector<double> scales;
        for (const auto& of_part : held) {
          const auto b = std::find_if(of_part.begin(), of_part.end(), [&](const features::ServoBody& o) {
            return o.cls == body.cls && std::abs(std::log(o.scale / body.scale)) <= kScaledServoAgree;
          });
          if (b != of_part.end()) scales.push_back(b->scale);
        }
        if (scales.size() < kScaledServoRepeat || scales.size() <= most) continue;
        most = scales.size();
        std::nth_element(scales.begin(), scales.begin() + static_cast<std::ptrdiff_t>(scales.size() / 2),
                         scales.end());
        drawn_at = scales[scales.size() / 2];
      }
    return drawn_at;
  };
  const std::vector<std::string> classes{"bus", "hobby", "micro"};
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::size_t found = 0;
  for (int table = 0; table < 200; ++table) {
    const std::size_t parts = 1 + rng() % 40;
    const double centre = 0.2 + 4.0 * unit(rng);
    const double spread = table % 4 == 0 ? 0.0 : table % 4 == 1 ? 0.02 : table % 4 == 2 ? 0.1 : 0.5;
    std::vector<std::vector<features::ServoBody>> held(parts);
    for (auto& bodies : held) {
      const std::size_t count = rng() % 4;
      for (std::size_t b = 0; b < count; ++b) {
        features::ServoBody body;
        body.cls = classes[rng() % classes.size()];
        // On the edge of agreement with the centre, now and then exactly.
        const double log_off = rng() % 7 == 0 ? (rng() % 2 ? 1.0 : -1.0) * kScaledServoAgree
                                              : spread * (2.0 * unit(rng) - 1.0);
        body.scale = centre * std::exp(log_off);
        if (rng() % 5 == 0 && !bodies.empty()) body.scale = bodies.front().scale;
        bodies.push_back(body);
      }
    }
    const double expected = direct(held);
    found += expected > 0.0 ? 1 : 0;
    EXPECT_EQ(scaled_servo_drawing(held), expected) << "table " << table;
  }
  // The tables reach both answers.
  EXPECT_GT(found, 20u);
  EXPECT_LT(found, 200u);
}

}  // namespace
}  // namespace kinemora::joints
