#include "kinemora/validate/joint_screen.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace kinemora::validate {
namespace {

// Steps of each side measured before either side goes on, when the child
// overlaps a link at rest.
constexpr int kLeadSteps = 2;

// A range is usable when both limits are finite and upper > lower.
bool usable_range(double lower, double upper) {
  return std::isfinite(lower) && std::isfinite(upper) && upper > lower;
}

double depth_in(const OverlapMap& map, int link) {
  for (const auto& o : map) {
    if (o.link == link) return o.depth;
  }
  return 0.0;
}

// True when the child meets a contact at `now`: some link overlaps it deeper
// than at `rest` by strictly more than `tol`, except a link that overlaps at
// rest and that one of `other_way` (the first steps from rest the other way
// that were measured) deepens too. A contact the joint rests against eases
// as it turns away from it, and goes on easing; one that deepens whichever
// way it turns is two collision shapes standing inside each other, and their
// depth changes with the turn without any contact being met. Such a depth
// rises and dips as the shapes' faces pass each other, so one step away may
// land on a dip: the first steps away together tell the two apart.
bool meets_contact(const OverlapMap& rest, const OverlapMap& now, const std::vector<OverlapMap>& other_way,
                   double tol) {
  for (const auto& o : now) {
    const double rest_depth = depth_in(rest, o.link);
    if (o.depth - rest_depth <= tol) continue;
    const bool at_rest = std::any_of(rest.begin(), rest.end(), [&](const Overlap& r) { return r.link == o.link; });
    const bool deepens_away = std::any_of(other_way.begin(), other_way.end(),
                                          [&](const OverlapMap& away) { return depth_in(away, o.link) > rest_depth; });
    if (at_rest && deepens_away) continue;
    return true;
  }
  return false;
}

bool finite_pose(const LinkPose& pose) {
  for (double v : pose.position) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : pose.orientation) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

double quat_angle(const std::array<double, 4>& qa, const std::array<double, 4>& qb) {
  double dot = std::fabs(qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3]);
  dot = std::max(-1.0, std::min(1.0, dot));
  return 2.0 * std::acos(dot);
}

std::vector<double> screen_samples(double lower, double upper, int samples) {
  double from = -DEFAULT_HALF_RANGE, to = DEFAULT_HALF_RANGE;
  if (std::isfinite(lower) && std::isfinite(upper)) {
    if (upper == lower) return {lower};
    if (upper > lower) {
      from = lower;
      to = upper;
    }
  }
  if (samples < 2) throw std::invalid_argument("samples must be at least 2 to spread joint values over a range");
  std::vector<double> qs;
  qs.reserve(static_cast<std::size_t>(samples));
  for (int k = 0; k < samples; ++k) qs.push_back(from + (to - from) * k / (samples - 1));
  return qs;
}

double neutral_value(double lower, double upper) {
  if (!usable_range(lower, upper)) return 0.0;
  if (lower <= 0.0 && 0.0 <= upper) return 0.0;
  return 0.5 * (lower + upper);
}

double small_actuation(const std::string& kind, double lower, double upper, double direction) {
  const double step = kind == "prismatic" ? SMALL_STEP_M : SMALL_STEP_RAD;
  double q = neutral_value(lower, upper) + direction * step;
  if (usable_range(lower, upper)) q = std::min(std::max(q, lower), upper);
  return q;
}

SimJointResult screen_joint(ScreenBody& body, const ScreenedJoint& joint, const ScreenTuning& tuning,
                            bool estimate_limits) {
  SimJointResult result;
  result.joint_name = joint.joint_name;
  result.child = joint.child;
  result.kind = joint.kind;

  // Sampling: the joint goes straight from one value to the next.
  std::vector<LinkPose> states;
  for (double q : screen_samples(joint.lower, joint.upper, tuning.samples)) {
    body.set_joint(joint.id, q);
    LinkPose pose = body.child_pose(joint.id);
    if (!finite_pose(pose)) {
      body.set_joint(joint.id, 0.0);
      result.passed = false;
      result.reason = REASON_INSTABILITY;
      return result;
    }
    states.push_back(pose);
  }

  // Motion: translation (metres) plus rotation (radians) from the first sample.
  double motion = 0.0;
  for (std::size_t i = 1; i < states.size(); ++i) {
    const double d = distance(states[i].position, states[0].position) +
                     quat_angle(states[i].orientation, states[0].orientation);
    motion = std::max(motion, d);
  }
  result.motion = motion;
  if (motion < tuning.motion_eps) {
    body.set_joint(joint.id, 0.0);
    result.passed = false;
    result.reason = REASON_NO_MOTION;
    return result;
  }

  // Self-collision: overlap growth from the rest value to a small actuation.
  // Only when an overlap present at rest grew is the same step the other way
  // measured too, to tell a contact met from shapes standing inside each
  // other. A failing measurement leaves the joint unflagged.
  std::string reason;
  try {
    const double neutral = neutral_value(joint.lower, joint.upper);
    const OverlapMap base_pen = body.child_penetrations(joint.id, neutral);
    const OverlapMap step_pen = body.child_penetrations(joint.id, small_actuation(joint.kind, joint.lower, joint.upper));
    if (meets_contact(base_pen, step_pen, {}, tuning.penetration_tol)) {
      std::vector<OverlapMap> back_pen;
      const double back_q = small_actuation(joint.kind, joint.lower, joint.upper, -1.0);
      if (!base_pen.empty() && back_q != neutral) back_pen.push_back(body.child_penetrations(joint.id, back_q));
      if (meets_contact(base_pen, step_pen, back_pen, tuning.penetration_tol)) reason = REASON_SELF_COLLISION;
    }
  } catch (const std::exception&) {
    reason.clear();
  }
  body.set_joint(joint.id, 0.0);

  if (estimate_limits && (joint.kind == "revolute" || joint.kind == "prismatic")) {
    LimitEstimate estimate = sweep_limit_bounds(body, joint.id, joint.lower, joint.upper, tuning.penetration_tol);
    result.suggested_limits = estimate.suggested_limits;
    result.limits_bounded = estimate.bounded;
  }

  result.passed = reason.empty();
  result.reason = reason;
  return result;
}

LimitEstimate sweep_limit_bounds(ScreenBody& body, int joint, double lower, double upper,
                                 double penetration_tol) {
  if (!usable_range(lower, upper)) return {};
  const OverlapMap base_pen = body.child_penetrations(joint, 0.0);

  // The first kLeadSteps steps of a side; with overlap at rest they are
  // measured on both sides, in turn, before either side goes further, so
  // each side can see whether a link it presses into also deepens the other
  // way. A failing measurement ends the side's lead steps, and the side, as
  // before.
  struct LeadSteps {
    std::vector<OverlapMap> pens;  // the measured steps, from the first
    bool failed = false;           // the step after them failed
  };
  const auto span_of = [](double bound) { return std::fabs(bound); };
  const auto step_q = [](double sign, double span, int k) { return ((sign * span) * k) / LIMIT_SWEEP_SAMPLES; };
  const auto measure = [&](double q) -> std::optional<OverlapMap> {
    try {
      return body.child_penetrations(joint, q);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  LeadSteps lead_neg, lead_pos;
  if (!base_pen.empty()) {
    for (int k = 1; k <= kLeadSteps; ++k) {
      for (auto [sign, bound, lead] : {std::tuple{-1.0, lower, &lead_neg}, std::tuple{1.0, upper, &lead_pos}}) {
        if (span_of(bound) < 1e-9 || lead->failed) continue;
        std::optional<OverlapMap> pen = measure(step_q(sign, span_of(bound), k));
        if (pen) {
          lead->pens.push_back(std::move(*pen));
        } else {
          lead->failed = true;
        }
      }
    }
  }

  // One side: returns the last collision-free value and whether a collision
  // stopped it. A failing measurement ends the side as unbounded.
  auto sweep = [&](double sign, double bound, const LeadSteps& own, const LeadSteps& other) -> std::pair<double, bool> {
    const double span = span_of(bound);
    if (span < 1e-9) return {0.0, false};
    double safe_q = 0.0;
    bool collided = false;
    const auto led = static_cast<int>(own.pens.size());
    for (int k = 1; k <= LIMIT_SWEEP_SAMPLES; ++k) {
      const double q = step_q(sign, span, k);
      if (k == led + 1 && own.failed) break;
      const std::optional<OverlapMap> pen = k <= led ? own.pens[static_cast<std::size_t>(k - 1)] : measure(q);
      if (!pen) break;
      if (meets_contact(base_pen, *pen, other.pens, penetration_tol)) {
        collided = true;
        break;
      }
      safe_q = q;
    }
    if (collided) return {safe_q, true};
    return {sign * span, false};
  };

  const auto [neg_q, neg_hit] = sweep(-1.0, lower, lead_neg, lead_pos);
  const auto [pos_q, pos_hit] = sweep(1.0, upper, lead_pos, lead_neg);
  body.set_joint(joint, 0.0);
  LimitEstimate out;
  out.suggested_limits = std::make_pair(neg_q, pos_q);
  out.bounded = neg_hit || pos_hit;
  return out;
}

}  // namespace kinemora::validate
