// The rules' findings at a joint candidate as model columns, on generated
// pairs whose answer is known.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/rule_evidence.hpp"

namespace kinemora::ml {
namespace {

using geometry::Vec3;
namespace fx = kinemora::joints::testing;
using fx::Pair;

double diag_of(const Pair& p) {
  const auto a = geometry::bounds(geometry::mesh_of(p.parts[0].mesh));
  const auto b = geometry::bounds(geometry::mesh_of(p.parts[1].mesh));
  return (a.max.cwiseMax(b.max) - a.min.cwiseMin(b.min)).norm();
}

FeatureMap evidence_of(const Pair& p) {
  return rule_evidence(p.parts[0], p.parts[1], {p.contact.x(), p.contact.y(), p.contact.z()}, diag_of(p));
}

TEST(RuleEvidence, TheRulesVerdictItsAxisAndTheNameWords) {
  struct Case {
    const char* what;
    Pair pair;
    bool turns;
    Vec3 axis;  // zero: the rule gives none
    const char* name_word;
  };
  const Vec3 pin_axis = Vec3(1.0, 2.0, 2.0) / 3.0;
  const Case cases[] = {
      // "pin" is one of the hardware words.
      {"a pin turning in its bore", fx::pin_in_bore(pin_axis), true, pin_axis, "child_hardware_name"},
      // The axis leaves with its largest component positive, whichever way
      // the pin was drawn.
      {"the same pin drawn the other way", fx::pin_in_bore(-pin_axis), true, pin_axis, "child_hardware_name"},
      {"a wheel on its axle", fx::wheel_on_axle("wheel_left"), true, Vec3::UnitY(), "child_wheel_name"},
      {"two boxes glued face to face", fx::glued_boxes(), false, Vec3::Zero(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FeatureMap e = evidence_of(c.pair);
    ASSERT_EQ(e.size(), EVIDENCE_NAMES.size());
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].first, EVIDENCE_NAMES[i]);
    EXPECT_EQ(feature_value(e, "rule_turns"), c.turns ? 1.0 : 0.0);
    EXPECT_EQ(feature_value(e, "rule_fixed_default"), c.turns ? 0.0 : 1.0);
    EXPECT_EQ(feature_value(e, "rule_slides"), 0.0);
    const Vec3 axis(feature_value(e, "rule_axis_x"), feature_value(e, "rule_axis_y"), feature_value(e, "rule_axis_z"));
    EXPECT_NEAR((axis - c.axis).norm(), 0.0, 1e-3);
    if (c.turns) {
      EXPECT_GE(feature_value(e, "rule_confidence"), 0.5);
    }
    for (const char* word : {"child_cosmetic_name", "child_sensor_name", "child_hardware_name", "child_wheel_name"})
      EXPECT_EQ(feature_value(e, word), c.name_word && std::string(word) == c.name_word ? 1.0 : 0.0) << word;
  }
}

TEST(RuleEvidence, SizesCompareChildToParent) {
  // The glued top block (10 x 20 x 30 mm) is a tenth of its base (30 x 40 x
  // 50 mm) by volume; the size ratio is the same share, whichever is child.
  const Pair glued = fx::glued_boxes();
  const FeatureMap e = evidence_of(glued);
  EXPECT_NEAR(feature_value(e, "log_volume_ratio"), std::log(6e-6 / 6e-5), 1e-6);
  EXPECT_NEAR(feature_value(e, "parent_log_volume"), std::log(6e-5), 1e-6);
  EXPECT_NEAR(feature_value(e, "size_ratio"), 0.1, 1e-6);
  Pair named = glued;
  named.parts[1].mesh.name = "depth_camera";
  EXPECT_EQ(feature_value(evidence_of(named), "child_sensor_name"), 1.0);
}

}  // namespace
}  // namespace kinemora::ml
