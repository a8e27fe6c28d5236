#include "kinemora/joints/drive_series.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "joints/wheel_fixtures.hpp"
#include "kinemora/joints/propellers.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using namespace testing;  // NOLINT: generated discs and blocks

JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& at, const std::string& source) {
  JointPrediction j = kinemora::testing::joint(parent, child, JointKind::REVOLUTE)
                          .axis(Triple{0, 1, 0})
                          .source(source)
                          .confidence(0.75)
                          .limits(-1.0, 1.0);
  j.origin_xyz = triple(at);
  return j;
}

// A drive (a short barrel of radius 0.05 along y) between two links. The
// housing link either wraps the barrel (a sleeve along its whole length) or
// meets it at its far end face only; the output link meets the near end face.
struct Layout {
  std::string what;
  bool upper_wraps;       // the upper link is a sleeve around the barrel
  double barrel_length;   // along the axle
  double gap;             // how far apart the two hinge lines lie (m)
  std::string down_source;
  int demoted;            // 0 none, 1 the upper joint, 2 the lower joint
};

TEST(CollapseDriveSeries, OneHingePerDrive) {
  const std::vector<Layout> layouts = {
      {"housing wraps the barrel: the upper joint is rigid", true, 0.13, 0.004, "geometric:a", 1},
      {"links at both end faces: the lower joint goes", false, 0.13, 0.004, "geometric:a", 2},
      {"lines further apart than the drive allows", true, 0.13, 0.012, "geometric:a", 0},
      {"a long round link between two rolls", true, 0.4, 0.004, "geometric:a", 0},
      {"a declared lower joint", false, 0.13, 0.001, "human:edit", 0},
      {"a propeller on the output: its own evidence", false, 0.13, 0.004, std::string(kSourcePropellerNamed), 0},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const double half = 0.5 * l.barrel_length;
    std::vector<AssemblyPart> parts = {disc("drive", 0.05, l.barrel_length, Vec3::Zero())};
    if (l.upper_wraps) {
      parts.push_back(ring("housing", 0.05, 0.07, l.barrel_length, Vec3::Zero()));
    } else {
      parts.push_back(block("housing", {0.12, 0.02, 0.12}, {0.0, -half - 0.01, 0.0}));
    }
    parts.push_back(block("output", {0.12, 0.02, 0.12}, {0.0, half + 0.01, 0.0}));
    std::vector<JointPrediction> joints = {hinge("housing", "drive", Vec3(0.0, -half, 0.0), "geometric:b"),
                                           hinge("drive", "output", Vec3(l.gap, half, 0.0), l.down_source)};
    const std::vector<JointPrediction> before = joints;
    EXPECT_EQ(collapse_drive_series(parts, joints), l.demoted == 0 ? 0 : 1);
    for (int k = 0; k < 2; ++k) {
      if (l.demoted != k + 1) {
        EXPECT_EQ(joints[k], before[k]);
        continue;
      }
      EXPECT_EQ(joints[k].kind, JointKind::FIXED);
      EXPECT_EQ(joints[k].source, kSourceSeriesDrive);
      EXPECT_FALSE(joints[k].axis);
      EXPECT_FALSE(joints[k].limits);
      EXPECT_DOUBLE_EQ(joints[k].confidence, 0.9);
    }
  }
}

// The output link drawn slid along the line onto the drive's barrel (a knee
// exported apart along its axis): a skirt round the output end now runs on
// along the barrel's side past the flange's few stations, but only at that
// end, while the housing wraps the other half too; the drive still rides
// with the housing, so the upper joint is the rigid one. A skirt reaching
// into the inner half of its end, or a housing that holds only the output
// half, leaves the lower joint to go, as before.
TEST(CollapseDriveSeries, AnOutputSkirtSlidOntoTheBarrelKeepsTheDriveInItsHousing) {
  const double length = 0.13, half = 0.5 * length;
  struct Case {
    std::string what;
    double skirt;        // how far the output's skirt runs along the barrel from its end face
    bool housing_whole;  // the housing wraps the whole barrel, else only the output half
    int demoted;         // 1 the upper joint, 2 the lower joint
  };
  for (const Case& c : {Case{"skirt over the output end", 0.4 * half, true, 1},
                        Case{"skirt past the middle of its half", 0.7 * half, true, 2},
                        Case{"housing over the output half only", 0.4 * half, false, 2}}) {
    SCOPED_TRACE(c.what);
    const double sleeve = c.housing_whole ? length : half;
    const AssemblyPart housing =
        ring("housing", 0.05, 0.07, sleeve, Vec3(0.0, c.housing_whole ? 0.0 : 0.5 * half, 0.0));
    const AssemblyPart plate = block("output", {0.12, 0.02, 0.12}, {0.0, half + 0.01, 0.0});
    const AssemblyPart skirt = ring("skirt", 0.05, 0.06, c.skirt, Vec3(0.0, half - 0.5 * c.skirt, 0.0));
    AssemblyPart output = part("output", shapes::concatenate({geometry::mesh_of(plate.mesh), geometry::mesh_of(skirt.mesh)}));
    std::vector<AssemblyPart> parts = {disc("drive", 0.05, length, Vec3::Zero()), housing, output};
    std::vector<JointPrediction> joints = {hinge("housing", "drive", Vec3(0.0, -half, 0.0), "geometric:b"),
                                           hinge("drive", "output", Vec3(0.004, half, 0.0), "geometric:a")};
    EXPECT_EQ(collapse_drive_series(parts, joints), 1);
    EXPECT_EQ(joints[0].kind, c.demoted == 1 ? JointKind::FIXED : JointKind::REVOLUTE);
    EXPECT_EQ(joints[1].kind, c.demoted == 2 ? JointKind::FIXED : JointKind::REVOLUTE);
  }
}

// A drive with a connector box on its side is round enough (the box's far
// corners stand out in two sectors) however finely its facets are cut: the
// midpoints of the box's flat faces, which a finer export adds, lie in the
// sectors the box only crosses and carry no outline of their own.
TEST(CollapseDriveSeries, ADriveWithAConnectorStaysADriveCutFiner) {
  const double length = 0.13, half = 0.5 * length;
  const AssemblyPart barrel = disc("drive", 0.05, length, Vec3::Zero());
  const TriMesh connector = shapes::box_between(Vec3(0.02, -0.03, -0.045), Vec3(0.07, 0.03, 0.045));
  const TriMesh drive = shapes::concatenate(
      {geometry::make_mesh(barrel.mesh.vertices, barrel.mesh.faces), connector});
  for (int cuts = 0; cuts <= 2; ++cuts) {
    SCOPED_TRACE(cuts);
    TriMesh drawn = drive;
    for (int k = 0; k < cuts; ++k) drawn = shapes::cut_in_four(drawn);
    std::vector<AssemblyPart> parts = {part("drive", drawn),
                                       block("housing", {0.12, 0.02, 0.12}, {0.0, -half - 0.01, 0.0}),
                                       block("output", {0.12, 0.02, 0.12}, {0.0, half + 0.01, 0.0})};
    std::vector<JointPrediction> joints = {hinge("housing", "drive", Vec3(0.0, -half, 0.0), "geometric:b"),
                                           hinge("drive", "output", Vec3(0.004, half, 0.0), "geometric:a")};
    EXPECT_EQ(collapse_drive_series(parts, joints), 1);
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[1].source, kSourceSeriesDrive);
  }
}

// Through a part that is not round, only a prior's hinge is held to the
// plain coaxial tolerance; hinges about crossing axes are never touched.
TEST(CollapseDriveSeries, PlainTolerancesAndCrossingAxes) {
  const std::vector<AssemblyPart> parts = {block("bracket", {0.2, 0.05, 0.08}, Vec3::Zero()),
                                           block("a", {0.05, 0.05, 0.05}, {-0.15, 0.0, 0.0}),
                                           block("b", {0.05, 0.05, 0.05}, {0.15, 0.0, 0.0})};
  std::vector<JointPrediction> joints = {hinge("a", "bracket", Vec3(0.0, 0.0, 0.0), "geometric:a"),
                                         hinge("bracket", "b", Vec3(0.0015, 0.1, 0.0), "corpus:prior(revolute)")};
  EXPECT_EQ(collapse_drive_series(parts, joints), 1);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);

  joints = {hinge("a", "bracket", Vec3(0.0, 0.0, 0.0), "geometric:a"),
            hinge("bracket", "b", Vec3(0.004, 0.1, 0.0), "corpus:prior(revolute)")};
  EXPECT_EQ(collapse_drive_series(parts, joints), 0);

  // The same bracket at twice the size: its lines lie twice as far apart
  // (3 mm) and are still one line.
  const std::vector<AssemblyPart> large = {block("bracket", {0.4, 0.1, 0.16}, Vec3::Zero()),
                                           block("a", {0.1, 0.1, 0.1}, {-0.3, 0.0, 0.0}),
                                           block("b", {0.1, 0.1, 0.1}, {0.3, 0.0, 0.0})};
  joints = {hinge("a", "bracket", Vec3(0.0, 0.0, 0.0), "geometric:a"),
            hinge("bracket", "b", Vec3(0.003, 0.2, 0.0), "corpus:prior(revolute)")};
  EXPECT_EQ(collapse_drive_series(large, joints), 1);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);

  // Both from the geometry, through a part that is no drive: the coaxial
  // collapse has judged them already.
  joints = {hinge("a", "bracket", Vec3(0.0, 0.0, 0.0), "geometric:a"),
            hinge("bracket", "b", Vec3(0.001, 0.1, 0.0), "geometric:a")};
  EXPECT_EQ(collapse_drive_series(parts, joints), 0);

  joints = {hinge("a", "bracket", Vec3(0.0, 0.0, 0.0), "geometric:a"),
            hinge("bracket", "b", Vec3(0.0, 0.0, 0.0), "geometric:a")};
  joints[1].axis = Triple{1, 0, 0};
  EXPECT_EQ(collapse_drive_series(parts, joints), 0);
}

// A bracket that is no drive, bored for a drive hung from it as a leaf on
// the line the bracket turns on: both lines are read from the drive's
// barrel and lie a share of its radius apart; the leaf's hinge goes, unless
// something turns below the drive or the lines lie further apart than the
// drive allows.
TEST(CollapseDriveSeries, ALeafDriveOnTheLineItsBracketTurnsOn) {
  struct Case {
    std::string what;
    double gap;
    bool turns_below;
    int demoted;
  };
  const std::vector<Case> cases = {
      {"a leaf drive 4 mm off the bracket's line", 0.004, false, 1},
      {"something turns below the drive", 0.004, true, 0},
      {"lines further apart than the drive allows", 0.012, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {block("cover", {0.2, 0.02, 0.2}, {0.0, -0.1, 0.0}),
                                             block("bracket", {0.2, 0.08, 0.16}, {0.05, 0.0, 0.0}),
                                             disc("drive", 0.05, 0.13, {0.0, 0.1, 0.0}),
                                             block("output", {0.05, 0.05, 0.05}, {0.0, 0.2, 0.0})};
    std::vector<JointPrediction> joints = {hinge("cover", "bracket", Vec3(c.gap, -0.09, 0.0), "geometric:a"),
                                           hinge("bracket", "drive", Vec3(0.0, 0.035, 0.0), "geometric:b")};
    if (c.turns_below) {
      joints.push_back(hinge("drive", "output", Vec3(0.0, 0.2, 0.0), "geometric:c"));
      joints.back().axis = Triple{1, 0, 0};
    }
    const std::vector<JointPrediction> before = joints;
    EXPECT_EQ(collapse_drive_series(parts, joints), c.demoted);
    EXPECT_EQ(joints[0], before[0]);
    if (c.demoted == 1) {
      EXPECT_EQ(joints[1].kind, JointKind::FIXED);
      EXPECT_EQ(joints[1].source, kSourceSeriesDrive);
    } else {
      EXPECT_EQ(joints[1], before[1]);
    }
  }
}

// A drive round about the line its output turns on, wrapped by the link it
// is mounted in, whose own hinge was read off the barrel's side: a line
// parallel to the drive's axis through its barrel is the drive's one
// turning, and the mounting link's hinge goes. A parallel line outside the
// barrel is another hinge and stays, so does one through a part that is no
// drive, and so do both where the upper link does not hold the barrel (the
// off line is then the doubtful one, and the lower hinge is the drive's).
TEST(CollapseDriveSeries, AHingeReadOffADrivesBarrel) {
  struct Case {
    std::string what;
    double off;   // the upper line's distance from the drive's axis (m)
    bool round;   // the part between the hinges is the round drive
    bool wraps;   // the upper link is a sleeve around the barrel
    int demoted;
  };
  const std::vector<Case> cases = {
      {"the upper line through the barrel, off its axis", 0.03, true, true, 1},
      {"the upper line outside the barrel", 0.08, true, true, 0},
      {"a part that is no drive", 0.03, false, true, 0},
      {"the upper link meets the barrel's end face only", 0.03, true, false, 0},
  };
  const double length = 0.13, half = 0.5 * length;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        c.round ? disc("drive", 0.05, length, Vec3::Zero()) : block("drive", {0.12, length, 0.05}, Vec3::Zero()),
        c.wraps ? ring("housing", 0.05, 0.07, length, Vec3::Zero())
                : block("housing", {0.12, 0.02, 0.12}, {0.0, -half - 0.01, 0.0}),
        block("output", {0.12, 0.02, 0.12}, {0.0, half + 0.01, 0.0})};
    std::vector<JointPrediction> joints = {hinge("housing", "drive", Vec3(c.off, -half, 0.0), "geometric:b"),
                                           hinge("drive", "output", Vec3(0.0, half, 0.0), "geometric:a")};
    const std::vector<JointPrediction> before = joints;
    EXPECT_EQ(collapse_drive_series(parts, joints), c.demoted);
    EXPECT_EQ(joints[1], before[1]);
    if (c.demoted == 1) {
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      EXPECT_EQ(joints[0].source, kSourceSeriesDrive);
    } else {
      EXPECT_EQ(joints[0], before[0]);
    }
  }
}

// Both lines read off the drive's bearings a few mm beside its axis, on
// opposite sides (7 % of the radius each, past the roundness tolerance about
// either line): the drive is still round about its own centre, so it is
// still one drive and its housing joint the rigid one; a square bar read
// the same way is still no drive.
TEST(CollapseDriveSeries, LinesReadBesideTheDrivesAxis) {
  struct Case {
    std::string what;
    bool round;
    int demoted;
  };
  const std::vector<Case> cases = {
      {"a round drive", true, 1},
      {"a square bar", false, 0},
  };
  const double length = 0.13, half = 0.5 * length, off = 0.0035;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        c.round ? disc("drive", 0.05, length, Vec3::Zero()) : block("drive", {0.1, length, 0.1}, Vec3::Zero()),
        ring("housing", 0.05, 0.07, length, Vec3::Zero()),
        block("output", {0.12, 0.02, 0.12}, {0.0, half + 0.01, 0.0})};
    std::vector<JointPrediction> joints = {hinge("housing", "drive", Vec3(off, -half, 0.0), "geometric:b"),
                                           hinge("drive", "output", Vec3(-off, half, 0.0), "geometric:a")};
    const std::vector<JointPrediction> before = joints;
    EXPECT_EQ(collapse_drive_series(parts, joints), c.demoted);
    EXPECT_EQ(joints[1], before[1]);
    EXPECT_EQ(joints[0].kind, c.demoted == 1 ? JointKind::FIXED : JointKind::REVOLUTE);
  }
}

}  // namespace
}  // namespace kinemora::joints
