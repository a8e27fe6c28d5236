// A part reaching over a clevis turns about the line of the lugs' round eyes;
// lugs with square ends, eyes off one line or a joint held rigid by other
// evidence show no pin.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/clevis_lugs.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// A plate between y0 and y1 whose outline across y is `outline` ((x, z) in x
// and z, counter-clockwise), each face fanned about (0, zmid).
TriMesh plate(const std::vector<Vec3>& outline, double y0, double y1, double zmid) {
  const auto m = static_cast<std::int64_t>(outline.size());
  std::vector<Vec3> points;
  for (const double y : {y0, y1})
    for (const Vec3& p : outline) points.emplace_back(p.x(), y, p.z());
  points.emplace_back(0.0, y0, zmid);
  points.emplace_back(0.0, y1, zmid);
  const std::int64_t c0 = 2 * m, c1 = 2 * m + 1;
  std::vector<std::array<std::int64_t, 3>> tris;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t j = (i + 1) % m;
    tris.push_back({c0, i, j});
    tris.push_back({c1, m + j, m + i});
    tris.push_back({i, m + j, j});
    tris.push_back({i, m + i, m + j});
  }
  return shapes::from_lists(points, tris);
}

// A lug: a plate between y0 and y1 whose outline across y is a rectangle
// below z = zc, 2r wide and h tall, and above it a half disc of radius r
// about (x, z) = (0, zc) (square-ended when `round` is false).
TriMesh lug(double y0, double y1, double r, double zc, bool round = true, double h = 0.04) {
  std::vector<Vec3> outline;  // (x, z) in x and z, counter-clockwise
  outline.emplace_back(r, 0.0, zc - h);
  if (round) {
    const int n = 24;
    for (int i = 0; i <= n; ++i) {
      const double a = std::numbers::pi * i / n;
      outline.emplace_back(r * std::cos(a), 0.0, zc + r * std::sin(a));
    }
  } else {
    outline.emplace_back(r, 0.0, zc + r);
    outline.emplace_back(-r, 0.0, zc + r);
  }
  outline.emplace_back(-r, 0.0, zc - h);
  return plate(outline, y0, y1, zc - h / 2.0);
}

// A fork: a base plate under two lugs whose inner faces stand 16 mm either
// side of y = 0, their eyes about z = zl (left) and zr (right); where
// `screw_hole`, a 3 mm hole through both lugs below the eyes, along the pin.
TriMesh fork(double zl, double zr, bool round = true, bool screw_hole = false) {
  std::vector<TriMesh> parts{shapes::box_between({-0.03, -0.03, -0.06}, {0.03, 0.03, -0.045}),
                             lug(0.016, 0.026, 0.02, zl, round), lug(-0.026, -0.016, 0.02, zr, round)};
  if (screw_hole)
    parts.push_back(geometry::transform_mesh(shapes::open_tube(0.003, 0.052, 24),
                                             geometry::make_transform({0.0, 0.0, -0.02}, {std::numbers::pi / 2, 0.0, 0.0})));
  return shapes::concatenate(parts);
}

// A cap reaching over the lugs: a roof above them and two walls hanging down
// beside them along x.
TriMesh cap() {
  return shapes::concatenate({shapes::box_between({-0.05, -0.04, 0.03}, {0.05, 0.04, 0.04}),
                              shapes::box_between({-0.05, -0.04, -0.03}, {-0.04, 0.04, 0.03}),
                              shapes::box_between({0.04, -0.04, -0.03}, {0.05, 0.04, 0.03})});
}

TEST(ClevisLugs, PartOverRoundEyedLugsTurnsAboutTheirLine) {
  struct Case {
    std::string what;
    TriMesh fork;
    bool turns = false;
    std::string source = "geometric:fixed-default";
  };
  const std::vector<Case> cases = {
      {"round eyes on one line", fork(0.0, 0.0), true},
      {"a screw hole beside the eyes", fork(0.0, 0.0, true, true), true},
      {"square-ended lugs", fork(0.0, 0.0, false)},
      {"eyes off one line", fork(0.0, 0.012)},
      {"held rigid by a fastener", fork(0.0, 0.0), false, "fastener:clamped"},
  };
  for (const bool fork_is_parent : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + (fork_is_parent ? " (fork before)" : " (fork after)"));
      const std::vector<AssemblyPart> parts = {{shapes::as_part("neck", c.fork), -1},
                                               {shapes::as_part("head", cap()), -1}};
      std::vector<JointPrediction> joints = {
          fork_is_parent ? kinemora::testing::joint("neck", "head").source(c.source).confidence(0.5).at({0.0, 0.0, 0.035})
                         : kinemora::testing::joint("head", "neck").source(c.source).confidence(0.5).at({0.0, 0.0, 0.035})};
      const std::size_t turned = turn_clevis_lugs(parts, joints);
      const JointPrediction& j = joints[0];
      if (!c.turns) {
        EXPECT_EQ(turned, 0u);
        EXPECT_EQ(j.kind, JointKind::FIXED);
        EXPECT_EQ(j.source, c.source);
        continue;
      }
      ASSERT_EQ(turned, 1u);
      EXPECT_EQ(j.kind, JointKind::REVOLUTE);
      EXPECT_EQ(j.source, "geometric:clevis-lugs");
      EXPECT_LT(j.confidence, 0.85);
      ASSERT_TRUE(j.axis);
      EXPECT_NEAR(std::abs((*j.axis)[1]), 1.0, 1e-6);
      EXPECT_NEAR(j.origin_xyz[0], 0.0, 1e-3);
      EXPECT_NEAR(j.origin_xyz[2], 0.0, 1e-3);
      EXPECT_NE(j.evidence.find("clevis"), std::string::npos);
    }
}

// A narrow cap over the lugs (a bracket's strap, a rod end's saddle): a
// roof above them and two walls hanging down outside them, narrower across
// the pin than the eyes, tilted about the pin by `tilt` radians. Where the
// two parts' boxes meet, it covers only the middle of each eye: the eyes'
// walls there turn well under a quarter turn, while the lugs' own ends turn
// more than a half.
TriMesh tongue(double tilt) {
  return geometry::transform_mesh(
      shapes::concatenate({shapes::box_between({-0.008, -0.04, 0.03}, {0.008, 0.04, 0.04}),
                           shapes::box_between({-0.008, -0.04, -0.012}, {0.008, -0.03, 0.03}),
                           shapes::box_between({-0.008, 0.03, -0.012}, {0.008, 0.04, 0.03})}),
      geometry::make_transform({0.0, 0.0, 0.0}, {0.0, tilt, 0.0}));
}

// An eye lug: a plate between y0 and y1 whose outline across y is a stem
// 1.2 r wide below z = zc, ending in a round eye of radius r about
// (x, z) = (0, zc) that reaches round below its centre to the stem.
TriMesh eye_lug(double y0, double y1, double r, double zc) {
  const double w = 0.6 * r, h = 0.05;
  const double a0 = std::acos(w / r);
  std::vector<Vec3> outline{{w, 0.0, zc - h}};
  const int n = 36;
  for (int i = 0; i <= n; ++i) {
    const double a = -a0 + (std::numbers::pi + 2.0 * a0) * i / n;
    outline.emplace_back(r * std::cos(a), 0.0, zc + r * std::sin(a));
  }
  outline.emplace_back(-w, 0.0, zc - h);
  return plate(outline, y0, y1, zc - h / 2.0);
}

// A fork of two eye lugs on a base plate, the inner faces as in fork(), the
// right eye about z = zr.
TriMesh eye_fork(double zr = 0.0) {
  return shapes::concatenate({shapes::box_between({-0.03, -0.03, -0.065}, {0.03, 0.03, -0.05}),
                              eye_lug(0.016, 0.026, 0.02, 0.0), eye_lug(-0.026, -0.016, 0.02, zr)});
}

TEST(ClevisLugs, AnEyeIsReadOnTheForkWhateverPartOfItTheHeldPartCovers) {
  struct Case {
    std::string what;
    TriMesh fork;
    double tilt = 0.0;
    bool turns = false;
  };
  const std::vector<Case> cases = {
      {"a narrow cap, upright", eye_fork(), 0.0, true},
      {"a narrow cap, tilted one way", eye_fork(), 0.3, true},
      {"a narrow cap, tilted the other way", eye_fork(), -0.5, true},
      {"square-ended lugs", fork(0.0, 0.0, false), 0.0, false},
      {"eyes off one line", eye_fork(0.012), 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {{shapes::as_part("fork", c.fork), -1},
                                             {shapes::as_part("tongue", tongue(c.tilt)), -1}};
    std::vector<JointPrediction> joints = {kinemora::testing::joint("fork", "tongue")
                                               .source("geometric:fixed-default")
                                               .confidence(0.5)
                                               .at({0.0, 0.0, 0.01})};
    const std::size_t turned = turn_clevis_lugs(parts, joints);
    const JointPrediction& j = joints[0];
    if (!c.turns) {
      EXPECT_EQ(turned, 0u);
      EXPECT_EQ(j.kind, JointKind::FIXED);
      continue;
    }
    ASSERT_EQ(turned, 1u);
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs((*j.axis)[1]), 1.0, 1e-6);
    EXPECT_NEAR(j.origin_xyz[0], 0.0, 1e-3);
    EXPECT_NEAR(j.origin_xyz[2], 0.0, 1e-3);
  }
}

}  // namespace
}  // namespace kinemora::joints
