#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "kinemora/validate/joint_screen.hpp"

namespace kinemora::validate {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An engine stand-in: the child turns about z by q (or slides along x by q),
// and its overlaps are whatever `overlap(q)` says. Every joint value set and
// every measurement is recorded.
class FakeBody : public ScreenBody {
 public:
  bool slides = false;
  std::function<OverlapMap(double)> overlap = [](double) { return OverlapMap{}; };
  std::function<bool(double)> non_finite_at = [](double) { return false; };
  int fail_measure_call = -1;  // measurement number (from 0) that throws
  double q = 0.0;
  std::vector<double> set_values;
  std::vector<double> measured;

  void set_joint(int, double value) override {
    q = value;
    set_values.push_back(value);
  }
  LinkPose child_pose(int) override {
    LinkPose p;
    if (non_finite_at(q)) {
      p.position[0] = kNaN;
    } else if (slides) {
      p.position = {q, 0.0, 0.0};
    } else {
      p.position = {std::cos(q), std::sin(q), 0.0};
      p.orientation = {0.0, 0.0, std::sin(q / 2), std::cos(q / 2)};
    }
    return p;
  }
  OverlapMap child_penetrations(int joint, double value) override {
    set_joint(joint, value);
    const int call = static_cast<int>(measured.size());
    measured.push_back(value);
    if (call == fail_measure_call) throw std::runtime_error("contact query failed");
    return overlap(value);
  }
};

ScreenedJoint revolute(double lower, double upper, const std::string& kind = "revolute") {
  return ScreenedJoint{3, "j_arm", "arm", kind, lower, upper};
}

TEST(JointScreen, QuatAngle) {
  const std::array<double, 4> id{0, 0, 0, 1}, neg{0, 0, 0, -1};
  const std::array<double, 4> quarter{0, 0, std::sin(M_PI / 4), std::cos(M_PI / 4)};
  EXPECT_DOUBLE_EQ(quat_angle(id, neg), 0.0);
  EXPECT_NEAR(quat_angle(id, quarter), M_PI / 2, 1e-12);
}

TEST(JointScreen, SamplesNeutralAndSmallStep) {
  const auto qs = screen_samples(0.2, 1.2, 7);
  const std::vector<double> want{0.2, 0.3667, 0.5333, 0.7, 0.8667, 1.0333, 1.2};
  ASSERT_EQ(qs.size(), want.size());
  for (std::size_t i = 0; i < qs.size(); ++i) EXPECT_NEAR(qs[i], want[i], 5e-5);
  EXPECT_EQ(screen_samples(0.3, 0.3, 7), std::vector<double>{0.3});
  EXPECT_EQ(screen_samples(0.3, 0.3, 1), std::vector<double>{0.3});
  for (auto [lo, hi] : {std::pair{0.0, -1.0}, std::pair{kNaN, kNaN}, std::pair{-HUGE_VAL, HUGE_VAL}}) {
    const auto spread = screen_samples(lo, hi, 7);
    EXPECT_EQ(spread.front(), -1.0);
    EXPECT_EQ(spread.back(), 1.0);
    EXPECT_NEAR(spread[2], -1.0 / 3, 1e-15);
  }
  EXPECT_THROW(screen_samples(-1.0, 1.0, 1), std::invalid_argument);

  struct Case {
    std::string kind;
    double lower, upper, neutral, small_q;
  };
  for (const Case& c : {Case{"revolute", 0.2, 1.2, 0.7, 0.787}, Case{"revolute", -0.5, 0.05, 0.0, 0.05},
                        Case{"revolute", 0.5, 1.0, 0.75, 0.837}, Case{"prismatic", 0.0, 0.1, 0.0, 0.002},
                        Case{"continuous", 0.0, -1.0, 0.0, 0.087},
                        // limits that do not compare: rest at 0.0, never at a NaN value
                        Case{"revolute", kNaN, 1.0, 0.0, 0.087}}) {
    EXPECT_NEAR(neutral_value(c.lower, c.upper), c.neutral, 1e-12) << c.lower << " " << c.upper;
    EXPECT_NEAR(small_actuation(c.kind, c.lower, c.upper), c.small_q, 1e-12) << c.lower << " " << c.upper;
  }
}

TEST(JointScreen, FreeJointPassesAndEndsAtZero) {
  FakeBody body;
  const SimJointResult r = screen_joint(body, revolute(-1.0, 1.0), ScreenTuning{});
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.reason, "");
  EXPECT_EQ(r.joint_name, "j_arm");
  EXPECT_EQ(r.child, "arm");
  // 2 m travel on the unit circle chord plus 2 rad of turn between -1 and +1.
  EXPECT_NEAR(r.motion, 2 * std::sin(1.0) + 2.0, 1e-9);
  EXPECT_FALSE(r.suggested_limits);
  EXPECT_EQ(body.q, 0.0);
}

TEST(JointScreen, NoMotionUsesAStrictThreshold) {
  FakeBody body;
  const SimJointResult equal = screen_joint(body, revolute(0.4, 0.4), ScreenTuning{});
  EXPECT_FALSE(equal.passed);
  EXPECT_EQ(equal.reason, REASON_NO_MOTION);
  EXPECT_EQ(equal.motion, 0.0);
  EXPECT_EQ(body.q, 0.0);
  EXPECT_TRUE(body.measured.empty());

  FakeBody slide;
  slide.slides = true;
  const SimJointResult at_eps = screen_joint(slide, ScreenedJoint{0, "j", "c", "prismatic", 0.0, 0.001},
                                             ScreenTuning{7, 0.001, PENETRATION_TOL});
  EXPECT_EQ(at_eps.motion, 0.001);
  EXPECT_TRUE(at_eps.passed);
}

TEST(JointScreen, SelfCollisionCountsOnlyOverlapGrowth) {
  struct Case {
    double at_rest, after_step, back, tol;
    bool flagged;
  };
  // depths in metres at rest, after the step and after the step back; 0.0
  // means no entry for the link
  for (const Case& c : {Case{0.005, 0.0055, 0.0055, 0.001, false}, Case{0.005, 0.0065, 0.004, 0.001, true},
                        Case{0.005, 0.0065, 0.005, 0.001, true},  // steady the other way
                        Case{0.0, 0.002, 0.002, 0.001, true}, Case{0.5, 0.75, 0.5, 0.25, false},  // growth exactly tol
                        Case{0.004, 0.001, 0.001, 0.001, false}}) {
    FakeBody body;
    body.overlap = [&](double q) {
      const double depth = q == 0.0 ? c.at_rest : q > 0 ? c.after_step : c.back;
      return depth > 0 ? OverlapMap{{7, depth}} : OverlapMap{};
    };
    const SimJointResult r = screen_joint(body, revolute(-1.0, 1.0), ScreenTuning{7, MOTION_EPS, c.tol});
    EXPECT_EQ(r.passed, !c.flagged) << c.at_rest << " -> " << c.after_step;
    EXPECT_EQ(r.reason, c.flagged ? REASON_SELF_COLLISION : "");
    // the step back only for an overlap at rest that grew
    const bool back = c.at_rest > 0 && c.after_step - c.at_rest > c.tol;
    const std::vector<double> want =
        back ? std::vector<double>{0.0, SMALL_STEP_RAD, -SMALL_STEP_RAD} : std::vector<double>{0.0, SMALL_STEP_RAD};
    EXPECT_EQ(body.measured, want);
    EXPECT_EQ(body.q, 0.0);
  }
}

// An overlap at rest that deepens whichever way the joint moves is collision
// shapes standing inside each other, not a contact met: it flags nothing, but
// a new link met on the way, or a range that leaves no room to step back,
// still does.
TEST(JointScreen, RestOverlapThatDeepensBothWaysIsNoSelfCollision) {
  const auto deepening = [](double q) { return 0.01 + 0.02 * std::abs(q); };
  struct Case {
    const char* what;
    std::function<OverlapMap(double)> overlap;
    double lower, upper;
    std::vector<double> measured;
    bool flagged;
  };
  const std::vector<Case> cases = {
      {"deepens both ways", [&](double q) { return OverlapMap{{1, deepening(q)}}; }, -1.0, 1.0,
       {0.0, SMALL_STEP_RAD, -SMALL_STEP_RAD}, false},
      {"deepens both ways around a neutral mid-range", [&](double q) { return OverlapMap{{1, deepening(q - 0.75)}}; },
       0.5, 1.0, {0.75, 0.75 + SMALL_STEP_RAD, 0.75 - SMALL_STEP_RAD}, false},
      {"and a new link is met", [&](double q) {
         return q > 0 ? OverlapMap{{1, deepening(q)}, {2, 0.002}} : OverlapMap{{1, deepening(q)}};
       }, -1.0, 1.0, {0.0, SMALL_STEP_RAD, -SMALL_STEP_RAD}, true},
      {"no room below neutral", [&](double q) { return OverlapMap{{1, deepening(q)}}; }, 0.0, 1.0,
       {0.0, SMALL_STEP_RAD}, true},
      {"prismatic, deepens both ways", [](double q) { return OverlapMap{{1, 0.01 + std::abs(q)}}; }, -0.1, 0.1,
       {0.0, SMALL_STEP_M, -SMALL_STEP_M}, false},
  };
  for (const Case& c : cases) {
    FakeBody body;
    body.overlap = c.overlap;
    const bool slides = std::string(c.what).starts_with("prismatic");
    body.slides = slides;
    const SimJointResult r =
        screen_joint(body, ScreenedJoint{3, "j", "c", slides ? "prismatic" : "revolute", c.lower, c.upper},
                     ScreenTuning{});
    EXPECT_EQ(r.reason, c.flagged ? REASON_SELF_COLLISION : "") << c.what;
    ASSERT_EQ(body.measured.size(), c.measured.size()) << c.what;
    for (std::size_t i = 0; i < c.measured.size(); ++i) EXPECT_NEAR(body.measured[i], c.measured[i], 1e-12) << c.what;
    EXPECT_EQ(body.q, 0.0) << c.what;
  }

  // A failing step back leaves the joint unflagged, like any failing measure.
  FakeBody failing;
  failing.fail_measure_call = 2;
  failing.overlap = [](double q) { return OverlapMap{{1, q > 0 ? 0.02 : 0.01}}; };
  EXPECT_TRUE(screen_joint(failing, revolute(-1.0, 1.0), ScreenTuning{}).passed);
}

TEST(JointScreen, FailingMeasurementLeavesJointUnflagged) {
  FakeBody body;
  body.fail_measure_call = 1;
  body.overlap = [](double) { return OverlapMap{{2, 0.5}}; };
  const SimJointResult r = screen_joint(body, revolute(-1.0, 1.0), ScreenTuning{});
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(body.q, 0.0);
}

TEST(JointScreen, InstabilityStopsAtTheFirstNonFiniteSample) {
  FakeBody body;
  const double third = -1.0 + 2.0 * 2 / 6;
  body.non_finite_at = [&](double q) { return q == third; };
  const SimJointResult r = screen_joint(body, revolute(-1.0, 1.0), ScreenTuning{}, true);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.reason, REASON_INSTABILITY);
  EXPECT_EQ(r.motion, 0.0);
  EXPECT_FALSE(r.suggested_limits);
  EXPECT_EQ(body.set_values, (std::vector<double>{-1.0, -1.0 + 2.0 / 6, third, 0.0}));
  EXPECT_TRUE(body.measured.empty());
}

TEST(JointScreen, FlaggedJointIsStillSweptButContinuousNever) {
  FakeBody body;
  body.overlap = [](double q) { return q > 0.05 ? OverlapMap{{5, 0.01}} : OverlapMap{}; };
  const SimJointResult r = screen_joint(body, revolute(-1.0, 1.0), ScreenTuning{}, true);
  EXPECT_EQ(r.reason, REASON_SELF_COLLISION);
  ASSERT_TRUE(r.suggested_limits);
  EXPECT_EQ(r.suggested_limits->first, -1.0);
  EXPECT_EQ(r.suggested_limits->second, 1.0 / 24);
  EXPECT_TRUE(r.limits_bounded);

  FakeBody spin;
  const SimJointResult c = screen_joint(spin, revolute(0.0, -1.0, "continuous"), ScreenTuning{}, true);
  EXPECT_TRUE(c.passed);
  EXPECT_FALSE(c.suggested_limits);
  EXPECT_EQ(spin.measured.size(), 2u);  // the self-collision test only
}

TEST(LimitSweep, EmptyRangeTouchesNothing) {
  for (auto [lo, hi] : {std::pair{1.0, 1.0}, std::pair{1.0, -1.0}, std::pair{kNaN, 1.0}}) {
    FakeBody body;
    body.q = 0.3;
    const LimitEstimate e = sweep_limit_bounds(body, 0, lo, hi, PENETRATION_TOL);
    EXPECT_FALSE(e.suggested_limits);
    EXPECT_FALSE(e.bounded);
    EXPECT_TRUE(body.set_values.empty());
    EXPECT_EQ(body.q, 0.3);
  }
}

TEST(LimitSweep, ClearSidesGiveTheFullExtent) {
  FakeBody body;
  const LimitEstimate e = sweep_limit_bounds(body, 0, -1.0, 1.0, PENETRATION_TOL);
  EXPECT_EQ(e.suggested_limits, std::make_pair(-1.0, 1.0));
  EXPECT_FALSE(e.bounded);
  ASSERT_EQ(body.measured.size(), 49u);
  EXPECT_EQ(body.measured[0], 0.0);
  for (int k = 1; k <= 24; ++k) EXPECT_EQ(body.measured[static_cast<std::size_t>(24 + k)], k / 24.0);
  EXPECT_EQ(body.q, 0.0);

  // Each side spans the magnitude of its own limit, whatever the limit's sign.
  FakeBody shifted;
  const LimitEstimate s = sweep_limit_bounds(shifted, 0, 0.3, 1.2, PENETRATION_TOL);
  EXPECT_EQ(s.suggested_limits, std::make_pair(-0.3, 1.2));
  EXPECT_EQ(shifted.q, 0.0);

  for (double lower : {0.0, 1e-10}) {
    FakeBody half;
    const LimitEstimate h = sweep_limit_bounds(half, 0, lower, 1.0, PENETRATION_TOL);
    EXPECT_EQ(h.suggested_limits, std::make_pair(0.0, 1.0));
    EXPECT_EQ(half.measured.size(), 25u);  // rest plus the positive side
    EXPECT_GT(half.measured[1], 0.0);
  }
}

TEST(LimitSweep, StopsBeforeTheFirstCollision) {
  FakeBody body;
  body.overlap = [](double q) { return q >= 0.5 - 1e-12 ? OverlapMap{{4, 0.01}} : OverlapMap{}; };
  const LimitEstimate e = sweep_limit_bounds(body, 0, -1.0, 1.0, PENETRATION_TOL);
  EXPECT_EQ(e.suggested_limits, std::make_pair(-1.0, 0.4583333333333333));
  EXPECT_TRUE(e.bounded);
  EXPECT_EQ(body.q, 0.0);

  FakeBody at_once;
  at_once.overlap = [](double q) { return q > 0 ? OverlapMap{{4, 0.01}} : OverlapMap{}; };
  const LimitEstimate first = sweep_limit_bounds(at_once, 0, -1.0, 1.0, PENETRATION_TOL);
  EXPECT_EQ(first.suggested_limits, std::make_pair(-1.0, 0.0));
  EXPECT_TRUE(first.bounded);
}

TEST(LimitSweep, RestOverlapCountsOnlyByGrowth) {
  // 3 mm at rest; 3.5 mm within the first half of the positive side, 4.5 mm beyond.
  FakeBody body;
  body.overlap = [](double q) {
    if (q == 0.0 || q < 0) return OverlapMap{{1, 0.003}};
    return OverlapMap{{1, q <= 0.5 ? 0.0035 : 0.0045}};
  };
  const LimitEstimate e = sweep_limit_bounds(body, 0, -1.0, 1.0, PENETRATION_TOL);
  EXPECT_EQ(e.suggested_limits, std::make_pair(-1.0, 0.5));
  EXPECT_TRUE(e.bounded);
}

// A link overlapping at rest stops a side only when the other side's first
// two steps do not deepen it: a contact eases as the joint turns away from
// it and goes on easing, shapes standing inside each other deepen either way
// (one step may land on a dip as their faces pass).
TEST(LimitSweep, RestOverlapThatDeepensBothWaysStopsNothing) {
  struct Case {
    const char* what;
    std::function<OverlapMap(double)> overlap;
    std::pair<double, double> limits;
    bool bounded;
  };
  const auto deepening = [](double q) { return 0.01 + 0.02 * std::abs(q); };  // 10 mm at rest, either way deeper
  const auto nested_with_dip = [](double q) {
    if (q > 0 && q < 1.5 / 24) return OverlapMap{{1, 0.0247}};
    return OverlapMap{{1, 0.025 + 0.03 * std::abs(q)}};
  };
  const std::vector<Case> cases = {
      {"deepens both ways", [&](double q) { return OverlapMap{{1, deepening(q)}}; }, {-1.0, 1.0}, false},
      {"deepens both ways, a new link met at 0.5",
       [&](double q) {
         if (q >= 0.5 - 1e-12) return OverlapMap{{1, deepening(q)}, {2, 0.01}};
         return OverlapMap{{1, deepening(q)}};
       },
       {-1.0, 0.4583333333333333}, true},
      {"eases away from the stop on +",
       [](double q) { return OverlapMap{{1, std::max(0.0, 0.01 + 0.02 * q)}}; }, {-1.0, 1.0 / 24}, true},
      {"steady the other way", [](double q) { return OverlapMap{{1, q > 0 ? 0.01 + 0.02 * q : 0.01}}; },
       {-1.0, 1.0 / 24}, true},
      // Shapes standing 25 mm inside each other: the first step one way
      // lands on a dip, the next deepens; a twin drawn mirrored reads the
      // same, so neither side stops at rest.
      {"dips one step the other way, then deepens", nested_with_dip, {-1.0, 1.0}, false},
      {"the same, mirrored", [&](double q) { return nested_with_dip(-q); }, {-1.0, 1.0}, false},
      {"eases two steps the other way, then deepens",
       [](double q) {
         if (q > 0 && q < 2.5 / 24) return OverlapMap{{1, 0.025 - 0.01 * q}};
         return OverlapMap{{1, 0.025 + 0.03 * std::abs(q)}};
       },
       {0.0, 1.0}, true},
  };
  for (const Case& c : cases) {
    FakeBody body;
    body.overlap = c.overlap;
    const LimitEstimate e = sweep_limit_bounds(body, 0, -1.0, 1.0, PENETRATION_TOL);
    ASSERT_TRUE(e.suggested_limits) << c.what;
    EXPECT_NEAR(e.suggested_limits->first, c.limits.first, 1e-12) << c.what;
    EXPECT_NEAR(e.suggested_limits->second, c.limits.second, 1e-12) << c.what;
    EXPECT_EQ(e.bounded, c.bounded) << c.what;
    EXPECT_LE(body.measured.size(), 49u) << c.what;
    EXPECT_EQ(body.q, 0.0) << c.what;
  }

  // With overlap at rest both sides' first two steps come before either side
  // goes on, in turn, each measured once; one that fails ends its own side
  // unbounded only.
  FakeBody order;
  order.overlap = [](double) { return OverlapMap{{1, 0.01}}; };
  sweep_limit_bounds(order, 0, -1.0, 1.0, PENETRATION_TOL);
  ASSERT_EQ(order.measured.size(), 49u);
  EXPECT_EQ(order.measured[1], -1.0 / 24);
  EXPECT_EQ(order.measured[2], 1.0 / 24);
  EXPECT_EQ(order.measured[3], -2.0 / 24);
  EXPECT_EQ(order.measured[4], 2.0 / 24);
  EXPECT_EQ(order.measured[5], -3.0 / 24);

  FakeBody failing;
  failing.fail_measure_call = 2;  // the positive side's first step
  failing.overlap = [](double q) { return OverlapMap{{1, q < -0.5 ? 0.02 : 0.01}}; };
  const LimitEstimate f = sweep_limit_bounds(failing, 0, -1.0, 1.0, PENETRATION_TOL);
  ASSERT_TRUE(f.suggested_limits);
  EXPECT_NEAR(f.suggested_limits->first, -0.5, 1e-12);
  EXPECT_EQ(f.suggested_limits->second, 1.0);
  EXPECT_TRUE(f.bounded);
}

TEST(LimitSweep, FailingQueryEndsOnlyThatSideUnbounded) {
  FakeBody body;
  body.fail_measure_call = 1 + 24 + 4;  // rest, negative side, then the fifth positive step
  body.overlap = [](double q) { return q > 0.5 ? OverlapMap{{4, 0.01}} : OverlapMap{}; };
  const LimitEstimate e = sweep_limit_bounds(body, 0, -1.0, 1.0, PENETRATION_TOL);
  EXPECT_EQ(e.suggested_limits, std::make_pair(-1.0, 1.0));
  EXPECT_FALSE(e.bounded);
  EXPECT_EQ(body.q, 0.0);

  FakeBody rest_fails;
  rest_fails.fail_measure_call = 0;
  EXPECT_THROW(sweep_limit_bounds(rest_fails, 0, -1.0, 1.0, PENETRATION_TOL), std::runtime_error);
}

}  // namespace
}  // namespace kinemora::validate
