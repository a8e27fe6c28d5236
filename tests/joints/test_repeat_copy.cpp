// Repeated limbs: a hinge found from round evidence on one limb is carried to
// the same meeting of the limb that mirrors or copies it, where that meeting
// was left fixed for want of evidence; rigid repeats stay rigid.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/repeat_copy_fixture.hpp"
#include "kinemora/joints/repeat_copy.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;
using testing::drum;
using testing::Figure;
using testing::fixed;
using testing::hinge;
using testing::mirrored;
using testing::part;
using testing::two_armed;

Vec3 vec(const Triple& t) { return {t[0], t[1], t[2]}; }

double off_line(const JointPrediction& j, const Vec3& point, const Vec3& axis) {
  const Vec3 d = vec(j.origin_xyz) - point;
  return (d - d.dot(axis) * axis).norm();
}

TEST(RepeatCopy, TheMirroredArmGetsTheHingesOfTheArmItMirrors) {
  Figure f = two_armed();
  EXPECT_EQ(carry_repeated_hinges(f.parts, f.joints), 3);
  const struct {
    const char* what;
    std::size_t index;
    Vec3 point;
    double original;
  } expect[] = {{"shoulder", 2, {0.12, 0, 0.35}, 0.7},
                {"elbow", 3, {0.135, 0, 0.15}, 0.72},
                {"wrist", 5, {0.1275, 0, -0.008}, 0.66}};
  for (const auto& e : expect) {
    const JointPrediction& j = f.joints[e.index];
    ASSERT_EQ(j.kind, JointKind::REVOLUTE) << e.what;
    EXPECT_EQ(j.source, kSourceMirrorCopy) << e.what;
    ASSERT_TRUE(j.axis) << e.what;
    // The mirrored axis in the canonical sense, on the mirrored line.
    EXPECT_NEAR((*j.axis)[0], 1.0, 1e-6) << e.what;
    EXPECT_LT(off_line(j, e.point, Vec3::UnitX()), 1e-3) << e.what;
    EXPECT_LT(j.confidence, e.original) << e.what;
    EXPECT_FALSE(j.evidence.empty()) << e.what;
  }
  // The elbow's own cheeks are round about the carried line on both sides;
  // at the shoulder only the arm is: the elbow's copy is the surer.
  EXPECT_GT(f.joints[3].confidence, f.joints[2].confidence);
  // The originals are as they were.
  const Figure before = two_armed();
  EXPECT_EQ(f.joints[0], before.joints[0]);
  EXPECT_EQ(f.joints[1], before.joints[1]);
  EXPECT_EQ(f.joints[4], before.joints[4]);
}

TEST(RepeatCopy, AHingeFoundFromANestedRoundEndCarriesToo) {
  // The left wrist's flange read from its end sunk in the forearm.
  Figure f = two_armed();
  f.joints[4].source = "geometric:nested-symmetry";
  carry_repeated_hinges(f.parts, f.joints);
  const JointPrediction& j = f.joints[5];
  ASSERT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.source, kSourceMirrorCopy);
  EXPECT_LT(off_line(j, {0.1275, 0, -0.008}, Vec3::UnitX()), 1e-3);
}

TEST(RepeatCopy, OnlyARepeatLeftFixedForWantOfEvidenceTurns) {
  const struct {
    const char* what;
    std::string source;  // of the right elbow
  } cases[] = {{"declared by a person", "human"},
               {"a fastener", "fastener:screw"},
               {"bolted", "brep:multibolt-rigid"},
               {"vetoed by the names", "corpus:veto(rigid|geometric:fixed-default)"}};
  for (const auto& c : cases) {
    Figure f = two_armed();
    f.joints[3].source = c.source;
    const JointPrediction kept = f.joints[3];
    carry_repeated_hinges(f.parts, f.joints);
    EXPECT_EQ(f.joints[3], kept) << c.what;
  }
}

TEST(RepeatCopy, AnArmThatIsNoRepeatOrAnOriginalWithoutRoundEvidenceCarriesNothing) {
  const struct {
    const char* what;
    void (*change)(Figure&);
  } cases[] = {
      {"the original's evidence is not round",
       [](Figure& f) { f.joints[1].source = "geometric:whole-symmetry"; }},
      {"interface symmetry below the cut", [](Figure& f) {
         f.joints[1].source = "geometric:interface-symmetry";
         f.joints[1].confidence = 0.62;
       }},
      {"the right forearm is longer", [](Figure& f) {
         f.parts[4] = part("fore_r", mirrored(shapes::concatenate(
                                         {drum(-0.135, -0.12, 0.02, 0, 0.15),
                                          shapes::box_between({-0.135, -0.012, -0.03}, {-0.12, 0.012, 0.14}),
                                          shapes::box_between({-0.135, 0.012, 0.05}, {-0.128, 0.025, 0.08})})));
       }},
      {"the right forearm hangs turned on its upper arm", [](Figure& f) {
         // The same forearm, turned a quarter about its own long axis: the
         // pose relative to the upper arm is not the left one's.
         TriMesh fore;
         fore.vertices = f.parts[4].mesh.vertices;
         fore.faces = f.parts[4].mesh.faces;
         const Vec3 c(0.1275, 0.0, 0.07);
         for (Eigen::Index i = 0; i < fore.vertices.rows(); ++i) {
           const Vec3 d = fore.vertices.row(i).transpose() - c;
           fore.vertices.row(i) = (c + Vec3(-d.y(), d.x(), d.z())).transpose();
         }
         f.parts[4] = part("fore_r", fore);
       }},
  };
  for (const auto& c : cases) {
    Figure f = two_armed();
    c.change(f);
    const JointPrediction kept = f.joints[3];
    carry_repeated_hinges(f.parts, f.joints);
    EXPECT_EQ(f.joints[3], kept) << c.what;
  }
}

TEST(RepeatCopy, ARepeatReadOffItsBandTakesThePinLineOfTheArmItMirrors) {
  // The right elbow was found turning, but read off its band about a line
  // tilted 8 degrees; the left elbow's pin line, mirrored, is round on both
  // of the right elbow's cheeks.
  const Vec3 tilted(std::cos(8.0 * M_PI / 180.0), 0.0, std::sin(8.0 * M_PI / 180.0));
  const struct {
    const char* what;
    std::string source;            // of the right elbow
    std::string original;          // of the left elbow
    Vec3 axis;                     // the right elbow's line, through its pin's centre
    bool moves;
  } cases[] = {
      {"band symmetry", "geometric:interface-symmetry", "geometric:knuckle-axis", tilted, true},
      {"a round patch", "geometric:local-circularity", "geometric:knuckle-axis", tilted, true},
      {"a corpus prior", "corpus:prior(revolute)", "geometric:round-seat", tilted, true},
      {"read as a pin itself", "geometric:knuckle-axis", "geometric:knuckle-axis", tilted, false},
      {"declared by a person", "human", "geometric:knuckle-axis", tilted, false},
      {"the original read off its band too", "geometric:interface-symmetry", "geometric:interface-symmetry",
       tilted, false},
      {"the lines agree", "geometric:interface-symmetry", "geometric:knuckle-axis",
       Vec3(std::cos(1.0 * M_PI / 180.0), 0.0, std::sin(1.0 * M_PI / 180.0)), false},
  };
  for (const auto& c : cases) {
    Figure f = two_armed();
    f.joints[1].source = c.original;
    f.joints[3] = hinge("upper_r", "fore_r", c.axis, {0.135, 0.0, 0.15}, 0.72, c.source);
    const JointPrediction kept = f.joints[3];
    carry_repeated_hinges(f.parts, f.joints);
    const JointPrediction& j = f.joints[3];
    if (!c.moves) {
      EXPECT_EQ(j, kept) << c.what;
      continue;
    }
    ASSERT_EQ(j.kind, JointKind::REVOLUTE) << c.what;
    EXPECT_EQ(j.source, kSourceMirrorCopy) << c.what;
    ASSERT_TRUE(j.axis) << c.what;
    EXPECT_NEAR((*j.axis)[0], 1.0, 1e-6) << c.what;
    EXPECT_LT(off_line(j, {0.135, 0, 0.15}, Vec3::UnitX()), 1e-3) << c.what;
    EXPECT_LT(j.confidence, 0.72) << c.what;
    EXPECT_NE(j.evidence.find(c.source), std::string::npos) << c.what;
  }
}

// Two identical brackets on one plate, the first (wrongly) found turning
// about the upright line through its first stud. `studs`: each bracket's
// foot holds that many round studs in round sockets of the plate, 18 mm
// apart. `inner`: a second round line, a small peg in a small socket, stands
// `inner` metres off the first stud's line (inside its socket where that is
// under the socket's radius).
Figure brackets(int studs, bool round, double inner = 0.0) {
  const auto bracket = [&](double dx) {
    std::vector<TriMesh> pieces = {shapes::box_between({-0.07 + dx, -0.02, 0.0}, {-0.02 + dx, 0.02, 0.005}),
                                   shapes::box_between({-0.07 + dx, -0.02, 0.005}, {-0.064 + dx, 0.02, 0.05}),
                                   shapes::box_between({-0.064 + dx, 0.012, 0.005}, {-0.055 + dx, 0.02, 0.015})};
    for (int s = 0; s < studs && round; ++s)
      pieces.push_back(shapes::translated(shapes::cylinder(0.004, 0.01, 24), Vec3(-0.045 + dx + 0.018 * s, 0, -0.005)));
    if (inner > 0.0)
      pieces.push_back(shapes::translated(shapes::cylinder(0.0015, 0.01, 24), Vec3(-0.045 + dx, inner, -0.005)));
    return shapes::concatenate(pieces);
  };
  std::vector<TriMesh> plate = {shapes::box_between({-0.1, -0.05, -0.01}, {0.1, 0.05, 0.0})};
  for (const double dx : {0.0, 0.1}) {
    for (int s = 0; s < studs && round; ++s)
      plate.push_back(
          shapes::translated(shapes::open_tube(0.0042, 0.01, 24), Vec3(-0.045 + dx + 0.018 * s, 0, -0.005)));
    if (inner > 0.0)
      plate.push_back(shapes::translated(shapes::open_tube(0.0017, 0.01, 24), Vec3(-0.045 + dx, inner, -0.005)));
  }
  Figure f;
  f.parts.push_back(part("plate", shapes::concatenate(plate)));
  f.parts.push_back(part("bracket_a", bracket(0.0)));
  f.parts.push_back(part("bracket_b", bracket(0.1)));
  f.joints.push_back(hinge("plate", "bracket_a", Vec3::UnitZ(), {-0.045, 0, 0}, 0.7, "geometric:knuckle-axis"));
  f.joints.push_back(fixed("plate", "bracket_b", {0.055, 0.0, 0.0}));
  return f;
}

TEST(RepeatCopy, IdenticalBracketsBoltedToOnePlateStayFixed) {
  const struct {
    const char* what;
    int studs;
    bool round;
    double inner;
    bool turns;
  } cases[] = {
      {"flat feet: nothing round where the second bracket meets the plate", 1, false, 0.0, false},
      {"two studs each: a bolt pattern, no pin", 2, true, 0.0, false},
      {"a peg in its own socket beside the stud's: a pattern", 1, true, 0.008, false},
      // The same pair with one stud is a pin both parts are round about: the
      // guard above is the bolt pattern, not the brackets' shape.
      {"one stud each: a pin", 1, true, 0.0, true},
      // Round walls standing inside the stud's socket are the same seat, not
      // a second hole beside it.
      {"a peg within the stud's socket: still a pin", 1, true, 0.003, true},
  };
  for (const auto& c : cases) {
    Figure f = brackets(c.studs, c.round, c.inner);
    const auto before = f.joints;
    const int changed = carry_repeated_hinges(f.parts, f.joints);
    if (c.turns) {
      EXPECT_EQ(changed, 1) << c.what;
      EXPECT_EQ(f.joints[1].kind, JointKind::REVOLUTE) << c.what;
      EXPECT_EQ(f.joints[1].source, kSourceRepeatCopy) << c.what;
      EXPECT_LT(off_line(f.joints[1], {0.055, 0, 0}, Vec3::UnitZ()), 1e-3) << c.what;
    } else {
      EXPECT_EQ(changed, 0) << c.what;
      EXPECT_EQ(f.joints, before) << c.what;
    }
  }
}

TEST(RepeatCopy, CopyTestsByIndexAnswerAsTheTestsOnTheMeshes) {
  // Boxes of one size in several places, a longer box, a cube (its frame
  // free) and a part with no surface; two samples held at a time, so most
  // parts' samples are dropped and drawn again between the questions.
  std::vector<geometry::TriMesh> parts;
  for (int k = 0; k < 4; ++k)
    parts.push_back(shapes::box_between(Vec3(1.1 * k, 0.0, 0.0), Vec3(1.1 * k + 1.2, 1.1, 1.0)));
  parts.push_back(shapes::box_between(Vec3(0.0, 2.0, 0.0), Vec3(1.6, 3.1, 1.0)));
  parts.push_back(shapes::box_between(Vec3(0.0, 4.0, 0.0), Vec3(1.0, 5.0, 1.0)));
  parts.push_back(geometry::TriMesh{});
  CopyTests copies(parts, 2);
  const std::size_t n = parts.size();
  // The same tests with the motions of some pairs found beforehand (a pair
  // of a part with itself or with the empty part among them, and a pair
  // asked twice): the answers are the same whether found before or asked.
  CopyTests prepared(parts, 2);
  std::vector<std::pair<std::size_t, std::size_t>> ahead;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if ((i + j) % 2 == 0) ahead.emplace_back(i, j);
  ahead.emplace_back(1, 2);
  ahead.emplace_back(1, 2);
  prepared.prepare(ahead);
  // Only whether each pair is one shape found beforehand; and pairs that
  // straddle the end of a block, so that parts named on both sides keep
  // their samples from one block into the next.
  CopyTests prepared_shapes(parts, 2);
  prepared_shapes.prepare_one_shape(ahead);
  for (const auto& [i, j] : ahead)
    if (i != j) EXPECT_EQ(prepared_shapes.known_one_shape(i, j), std::optional<bool>(one_shape(parts[i], parts[j]))) << i << " and " << j;
  std::vector<std::pair<std::size_t, std::size_t>> straddling(kCopyPrepareBlock - 3, {0, 0});
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      if (i != j) straddling.emplace_back(i, j);
  straddling.emplace_back(4, 0);
  CopyTests straddled(parts, 2), straddled_shapes(parts, 2);
  straddled.prepare(straddling);
  straddled_shapes.prepare_one_shape(straddling);
  // Starting from the shapes the mirror search measured, handed over, with
  // and without pairs found beforehand; and from shapes measured of other
  // arrays (the same parts in reverse order), which must not be taken.
  CopyShapes kept;
  mirror_twins(parts, &kept);
  ASSERT_TRUE(kept.held);
  CopyTests handed(parts, 2, &kept);
  EXPECT_FALSE(kept.held);
  mirror_twins(parts, &kept);
  CopyTests handed_prepared(parts, 2, &kept);
  handed_prepared.prepare(ahead);
  const std::vector<geometry::TriMesh> reversed(parts.rbegin(), parts.rend());
  CopyShapes others;
  mirror_twins(reversed, &others);
  CopyTests not_taken(parts, 2, &others);
  const struct {
    const char* what;
    CopyTests& tests;
  } variants[] = {{"asked", copies},
                  {"prepared", prepared},
                  {"prepared for one_shape", prepared_shapes},
                  {"prepared across blocks", straddled},
                  {"prepared for one_shape across blocks", straddled_shapes},
                  {"shapes handed over", handed},
                  {"shapes handed over, prepared", handed_prepared},
                  {"shapes of other arrays", not_taken}};
  const Triple point{0.3, -0.2, 0.5};
  int copied = 0;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t a = (i + 3 * j) % n, b = (5 * i + j) % n;
        const std::vector<Triple> want = copied_points(parts[a], parts[b], point);
        const bool same = one_shape(parts[a], parts[b]);
        for (const auto& v : variants) {
          // What is told without a search, before the pair is asked, is the
          // answer; once asked it is always told.
          if (const std::optional<bool> told = v.tests.known_one_shape(a, b))
            EXPECT_EQ(*told, same) << a << " and " << b << ", " << v.what << ", told before";
          EXPECT_EQ(v.tests.copied_points(a, b, point), want) << a << " onto " << b << ", " << v.what;
          EXPECT_EQ(v.tests.one_shape(a, b), same) << a << " and " << b << ", " << v.what;
          EXPECT_EQ(v.tests.known_one_shape(a, b), std::optional<bool>(same)) << a << " and " << b << ", " << v.what;
        }
        copied += want.empty() ? 0 : 1;
      }
  EXPECT_GT(copied, 0);
}

}  // namespace
}  // namespace kinemora::joints
