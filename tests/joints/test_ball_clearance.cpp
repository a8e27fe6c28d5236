// A ball-ended part that swings clear of the other part about one line
// across the hinge only bends about that line; a part free every way or held
// every way shows none.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/ball_clearance.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// The part before the joint: a block whose end face stands 3 mm clear of the
// moving part's round end, 40 mm from the hinge point at the origin (the
// hinge along x).
TriMesh upper() { return shapes::box_between({-0.15, -0.1, -0.1}, {-0.043, 0.1, 0.1}); }

// The moving part's round end about the origin and a bar beyond it (half
// 30 mm across): `knuckle` a disc of radius 40 mm about z, 60 mm tall, round
// only about z; otherwise a ball, round every way, and a bar `wide` across.
TriMesh lower(bool knuckle, double wide = 0.03) {
  const TriMesh end = knuckle ? shapes::cylinder(0.04, 0.06, 64) : shapes::uv_sphere(0.04, 24, 48);
  return shapes::concatenate({end, shapes::box_between({0.03, -wide, -wide}, {0.15, wide, wide})});
}

// Flat cheeks 5 mm above and below the moving part's 60 mm tall end, and
// nothing across the hinge: about z the part swings the whole sweep both
// ways without meeting a stop.
TriMesh cheeks() {
  return shapes::concatenate({shapes::box_between({-0.15, -0.1, 0.035}, {0.15, 0.1, 0.1}),
                              shapes::box_between({-0.15, -0.1, -0.1}, {0.15, 0.1, -0.035})});
}

TEST(BallClearance, TheOneLineThePartSwingsClearAboutIsTheSecondAxis) {
  struct Case {
    std::string what;
    TriMesh part;
    bool found = false;
  };
  const std::vector<Case> cases = {
      {"a disc knuckle round about z bends about z", lower(true), true},
      {"a ball and a thin bar: free every way", lower(false, 0.008)},
      {"a disc knuckle and a wide bar: held every way", lower(true, 0.1)},
  };
  // Free through the whole sweep both ways, the widest line is read at the
  // sweep's bound, not at a stop: it is not measured, and none is taken.
  EXPECT_FALSE(clearance_axis(lower(true), cheeks(), BallEnd{Vec3::Zero(), 0.04, 1.0}, Vec3(1.0, 0.0, 0.0)));
  const BallEnd ball{Vec3::Zero(), 0.04, 1.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto line = clearance_axis(c.part, upper(), ball, Vec3(1.0, 0.0, 0.0));
    if (!c.found) {
      EXPECT_FALSE(line) << "found (" << line->axis.transpose() << ")";
      continue;
    }
    ASSERT_TRUE(line);
    EXPECT_GT(std::abs(line->axis.z()), std::cos(16.0 * 3.14159265358979 / 180.0));
    EXPECT_LT(line->point.norm(), 0.005);
    EXPECT_GE(line->child_arc_deg, kClearMinRangeDeg);
  }
  // The same with the part turned a quarter about the hinge: the line turns with it.
  const TriMesh part = lower(true);
  Vertices v(part.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) << part.vertices(i, 0), -part.vertices(i, 2), part.vertices(i, 1);
  const auto turned = clearance_axis(geometry::make_mesh(v, part.faces), upper(), ball, Vec3(1.0, 0.0, 0.0));
  ASSERT_TRUE(turned);
  EXPECT_GT(std::abs(turned->axis.y()), std::cos(16.0 * 3.14159265358979 / 180.0));
}

// A clevis on the part before the joint: its end block, cheeks 5 mm above
// and below the moving part's 60 mm tall end reaching past the hinge, and a
// post between them on one side that stops the moving part's bar some 20
// deg round about z that way.
TriMesh clevis() {
  return shapes::concatenate({upper(), shapes::box_between({-0.043, -0.1, 0.035}, {0.06, 0.1, 0.1}),
                              shapes::box_between({-0.043, -0.1, -0.1}, {0.06, 0.1, -0.035}),
                              shapes::box_between({-0.043, 0.05, -0.035}, {0.06, 0.1, 0.035})});
}

// Where the hinge stood when the parts were exported is no evidence: the
// disc knuckle turned about the hinge, so that its end stands across the
// clevis's cheeks and no line turns it clear, and bent about its own line,
// still bends about that line, turned as the part was.
TEST(BallClearance, TheLineDoesNotDependOnThePoseThePartWasExportedIn) {
  const BallEnd ball{Vec3::Zero(), 0.04, 1.0};
  const TriMesh part = lower(true);
  const double deg = 3.14159265358979 / 180.0;
  // Bent 10 deg towards the post, the bar stands a few degrees off its stop:
  // a bend exported near the end of its range is still a bend.
  const std::vector<std::pair<double, double>> poses = {{0.0, -30.0}, {45.0, 0.0}, {90.0, 0.0}, {90.0, -30.0}, {0.0, 10.0}};
  for (const auto& [roll, bend] : poses) {
    SCOPED_TRACE("turned " + std::to_string(roll) + " deg about the hinge, bent " + std::to_string(bend) + " deg");
    const Eigen::Matrix3d pose =
        (Eigen::AngleAxisd(roll * deg, Vec3::UnitX()) * Eigen::AngleAxisd(bend * deg, Vec3::UnitZ())).toRotationMatrix();
    Vertices v(part.vertices.rows(), 3);
    for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) = (pose * part.vertices.row(i).transpose()).transpose();
    const auto line = clearance_axis(geometry::make_mesh(v, part.faces), clevis(), ball, Vec3(1.0, 0.0, 0.0));
    ASSERT_TRUE(line);
    EXPECT_GT(std::abs(line->axis.dot(pose * Vec3::UnitZ())), std::cos(16.0 * deg)) << line->axis.transpose();
  }
}

// The centres are measured side by side, each stopping where what the others
// showed settles it, and a part exported turned about the hinge is read
// turned back both ways at once: on one thread or several, the same line to
// the bit.
TEST(BallClearance, TheSameLineOnOneThreadAsOnSeveral) {
  const BallEnd ball{Vec3::Zero(), 0.04, 1.0};
  const auto rolled = [](const TriMesh& part, double deg) {
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(deg * 3.14159265358979 / 180.0, Vec3::UnitX()).toRotationMatrix();
    Vertices v(part.vertices.rows(), 3);
    for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) = (turn * part.vertices.row(i).transpose()).transpose();
    return geometry::make_mesh(v, part.faces);
  };
  struct Case {
    const char* what;
    TriMesh part, other;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a disc knuckle", lower(true, 0.03), upper(), true},
      {"a ball free every way", lower(false, 0.008), upper(), false},
      {"a disc knuckle turned square across the cheeks", rolled(lower(true), 90.0), clevis(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<KnuckleAxis> one, several;
    {
      const kinemora::testing::ScopedEnv threads(kThreadsEnv, "1");
      one = clearance_axis(c.part, c.other, ball, Vec3(1.0, 0.0, 0.0));
    }
    {
      const kinemora::testing::ScopedEnv threads(kThreadsEnv, "4");
      several = clearance_axis(c.part, c.other, ball, Vec3(1.0, 0.0, 0.0));
    }
    ASSERT_EQ(one.has_value(), c.found);
    ASSERT_EQ(several.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(one->axis, several->axis);
    EXPECT_EQ(one->point, several->point);
    EXPECT_EQ(one->child_arc_deg, several->child_arc_deg);
  }
}


// Two elbows, the right the left mirrored across y = -0.25: the forearm's
// ball (radius 40 mm about the hinge point) and a bar wider than it is tall;
// the upper arm's end block 3 mm clear of the ball, cheeks 3 mm above and
// below it, and a thin post between the cheeks that stops the bar some 40
// deg round about z one way. On the right (`post_stops` false) the post is
// left off and the end block stands 10 mm clear: the forearm bends the whole
// sweep both ways there, which tells no bend from a part the other never
// reaches, so its own sweep names no line, as a finer cut or a pose leaves
// one twin's count just short of its stop. The upper arms stay of one size.
// `bar_long` lengthens the right bar: the forearms are no longer twins.
std::vector<AssemblyPart> elbows(bool post_stops, double bar_long = 0.15) {
  const auto forearm = [](double length) {
    return shapes::concatenate(
        {shapes::uv_sphere(0.04, 24, 48), shapes::box_between({0.03, -0.03, -0.018}, {length, 0.03, 0.018})});
  };
  const auto upper_arm = [](bool stops) {
    const double end = stops ? -0.043 : -0.05;
    std::vector<TriMesh> arm = {shapes::box_between({-0.15, -0.1, -0.1}, {end, 0.1, 0.1}),
                                shapes::box_between({end, -0.1, 0.043}, {0.1, 0.1, 0.1}),
                                shapes::box_between({end, -0.1, -0.1}, {0.1, 0.1, -0.043})};
    if (stops) arm.push_back(shapes::box_between({-0.043, 0.09, -0.025}, {0.06, 0.1, 0.025}));
    return shapes::concatenate(arm);
  };
  const auto mirrored = [](const TriMesh& mesh) {
    TriMesh out = mesh;
    out.vertices.col(1) = (-0.5 - mesh.vertices.col(1).array()).matrix();
    return shapes::inverted(out);
  };
  return {{shapes::as_part("upper_l", upper_arm(true)), -1},
          {shapes::as_part("forearm_l", forearm(0.15)), -1},
          {shapes::as_part("upper_r", mirrored(upper_arm(post_stops))), -1},
          {shapes::as_part("forearm_r", mirrored(forearm(bar_long))), -1}};
}

// The roll hinge along each upper arm, as the band between the parts reads it.
JointPrediction roll_hinge(const std::string& side, double y) {
  JointPrediction j;
  j.parent = "upper_" + side;
  j.child = "forearm_" + side;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{1.0, 0.0, 0.0};
  j.origin_xyz = Triple{0.0, y, 0.0};
  j.source = "geometric:interface-symmetry";
  j.confidence = 0.76;
  return j;
}

// Where one elbow's sweep names the line its forearm bends about and its
// twin's names none, the twin bends about the same line mirrored, through
// its own ball: not where the forearms differ, and not from no twin at all.
TEST(BallClearance, AnElbowWhoseSweepNamesNoLineTakesItsTwinsLine) {
  struct Case {
    const char* what;
    std::vector<AssemblyPart> parts;
    bool with_left = true;
    bool carried = false;
  };
  const std::vector<Case> cases = {
      {"the twin reads its line", elbows(false), true, true},
      {"no twin asked", elbows(false), false, false},
      {"the forearms differ", elbows(false, 0.2), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> js;
    if (c.with_left) js.push_back(roll_hinge("l", 0.0));
    js.push_back(roll_hinge("r", -0.5));
    split_compound_joints(c.parts, js);
    const JointPrediction* left = nullptr;
    const JointPrediction* right = nullptr;
    for (const JointPrediction& j : js) {
      if (j.parent == "upper_l") left = &j;
      if (j.parent == "upper_r") right = &j;
    }
    if (c.with_left) {
      ASSERT_TRUE(left && left->axis);
      EXPECT_EQ(left->source, kSourceBallClearance);
      EXPECT_GT(std::abs((*left->axis)[2]), std::cos(16.0 * 3.14159265358979 / 180.0));
    }
    ASSERT_TRUE(right);
    if (!c.carried) {
      EXPECT_EQ(right->child, "forearm_r") << right->source;
      continue;
    }
    // A forearm its own mirror image is carried by a plain motion as well.
    EXPECT_TRUE(right->source == kSourceMirrorCopy || right->source == kSourceRepeatCopy) << right->source;
    EXPECT_LT(right->confidence, kBallClearanceConfidence);
    ASSERT_TRUE(right->axis);
    EXPECT_GT(std::abs((*right->axis)[2]), std::cos(16.0 * 3.14159265358979 / 180.0));
    EXPECT_NEAR(right->origin_xyz[1], -0.5, 0.005);
    EXPECT_NE(right->evidence.find("forearm_l"), std::string::npos);
  }
}

}  // namespace
}  // namespace kinemora::joints
