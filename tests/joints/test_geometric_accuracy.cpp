// Accuracy of the mesh-symmetry classifier over generated mechanisms with a
// known joint (the table the joint classifier benchmark prints): every
// turning pair is a hinge on the right axis, no rigid look-alike is.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "joints/mechanism_fixtures.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {

using namespace testing;

TEST(ClassifierAccuracy, EveryTurningPairFoundNoFalseHinge) {
  std::set<std::string> classes;
  for (const Mechanism& m : mechanisms()) {
    SCOPED_TRACE(m.label);
    classes.insert(m.cls);
    const JointPrediction j = classify_joint("parent", "child", m.child, triple(m.contact), m.assembly_diag, m.parent);
    if (!m.turns) {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.source;
      EXPECT_EQ(j.source, kSourceFixedDefault);
      continue;
    }
    ASSERT_EQ(j.kind, JointKind::REVOLUTE) << j.source;
    // Axis within 3 degrees, origin within 2 % of the child's size of the axis line.
    EXPECT_GE(std::abs(vec(*j.axis).dot(m.axis)), std::cos(3.0 * M_PI / 180.0));
    EXPECT_LE(line_distance(vec(j.origin_xyz), m.on_axis, m.axis), 0.02 * geometry::extents(m.child).norm());
    EXPECT_EQ(*j.limits, std::make_pair(-3.14159, 3.14159));
  }
  EXPECT_EQ(classes.size(), 14u);  // the table reached every class
}

}  // namespace
}  // namespace kinemora::joints
