#pragma once
// The joint screen and the self-collision limit sweep, over any engine that
// can place one joint, report its child link's pose and measure how deeply
// that child overlaps the links that are not adjacent to it.
//
// A joint's screen samples its range, measures how far the child moves, and
// compares the child's overlap at a rest value with its overlap after a small
// actuation; only the growth of an overlap counts, so contact present at rest
// is never taken for a fault, nor is an overlap at rest that deepens whichever
// way the joint moves. Every path that yields a result leaves the joint
// at 0.0, and no other joint is moved. Engine errors propagate as exceptions,
// except inside the self-collision test (swallowed: the joint is not flagged)
// and inside one side of the sweep (that side ends as if unbounded).
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/validate/sim_report.hpp"

namespace kinemora::validate {

// World pose of a link's centre-of-mass frame: position in metres and a unit
// quaternion in the order x, y, z, w.
struct LinkPose {
  std::array<double, 3> position{};
  std::array<double, 4> orientation{0.0, 0.0, 0.0, 1.0};
};

// Overlap of one child link with the other links of the body: per other link
// (engine link id) the deepest overlap in metres, always positive, in the
// order in which the engine first reported that link. No entry means no overlap.
struct Overlap {
  int link = 0;
  double depth = 0.0;
};
using OverlapMap = std::vector<Overlap>;

// What the screen needs from a loaded body. A joint id names the joint and,
// through it, its child link.
class ScreenBody {
 public:
  virtual ~ScreenBody() = default;
  // Puts the joint at q at once, without simulating.
  virtual void set_joint(int joint, double q) = 0;
  // The pose of the joint's child link at the current joint values.
  virtual LinkPose child_pose(int joint) = 0;
  // Puts the joint at q, leaves it there, and returns the overlap of its child
  // link with every link that is neither the child's parent nor one of its
  // children (a body may read a child without geometry by the links it
  // carries, and what holds it by the link its chain hangs from). Touching
  // without overlap does not count.
  virtual OverlapMap child_penetrations(int joint, double q) = 0;
};

// One movable joint as the engine reports it. `lower` and `upper` are in the
// joint's own unit; upper <= lower, or a non-finite limit, means "no usable
// limits" (the joint is sampled over +-DEFAULT_HALF_RANGE around 0.0).
struct ScreenedJoint {
  int id = 0;
  std::string joint_name;
  std::string child;
  std::string kind;  // "revolute", "prismatic" or "continuous"
  double lower = 0.0;
  double upper = 0.0;
};

struct ScreenTuning {
  int samples = SWEEP_SAMPLES;
  double motion_eps = MOTION_EPS;
  double penetration_tol = PENETRATION_TOL;
};

// The smallest rotation angle between two unit quaternions (x, y, z, w), in
// [0, pi]; a quaternion and its negation give 0.0.
double quat_angle(const std::array<double, 4>& qa, const std::array<double, 4>& qb);

// The joint values the screen samples: `samples` evenly spaced values from
// lower to upper when upper > lower; the one value `lower` when they are
// equal; else `samples` values from -DEFAULT_HALF_RANGE to +DEFAULT_HALF_RANGE.
// Throws std::invalid_argument when a spread of values is asked with fewer
// than two samples.
std::vector<double> screen_samples(double lower, double upper, int samples);

// The rest value of the self-collision test: 0.0 when the range holds it or
// the limits are not usable, else the middle of the range.
double neutral_value(double lower, double upper);

// The value after the small actuation: neutral + step (SMALL_STEP_M for
// "prismatic", SMALL_STEP_RAD otherwise), clamped into a usable range; with
// `direction` -1.0 the same step the other way, neutral - step.
double small_actuation(const std::string& kind, double lower, double upper, double direction = 1.0);

// Screens one joint for instability, no motion and self-collision, in that
// precedence; with `estimate_limits` a revolute or prismatic joint also gets
// the limit sweep (also when it was flagged for self-collision). A link that
// overlaps the child at rest and grows past the tolerance with the small
// actuation flags the joint only when the same step the other way does not
// deepen it too (measured only then, and only when the range leaves room
// below neutral): collision shapes standing inside each other deepen either
// way and meet nothing, as in the limit sweep.
SimJointResult screen_joint(ScreenBody& body, const ScreenedJoint& joint, const ScreenTuning& tuning,
                            bool estimate_limits = false);

struct LimitEstimate {
  std::optional<std::pair<double, double>> suggested_limits;  // lower <= 0.0 <= upper
  bool bounded = false;  // at least one side met a collision
};

// Sweeps the joint outward from 0.0, LIMIT_SWEEP_SAMPLES steps per side over
// the magnitude of that side's declared limit, until the child's overlap with
// a non-adjacent link grows by more than `penetration_tol` over its overlap at
// 0.0 (a link overlapping at 0.0 stops a side only when neither of the other
// side's first two steps deepens it too: a contact at rest eases as the joint
// turns away from it and goes on easing, while collision shapes standing
// inside each other deepen either way, one step perhaps landing on a dip, and
// meet nothing); suggests the last collision-free value of each side (the
// full extent for a side that met nothing). Without a usable range it
// returns no estimate and touches nothing; otherwise it ends with the joint
// at 0.0. With overlap at 0.0 both sides' first two steps are measured, in
// turn, before the sides go on. At most 1 + 2 * LIMIT_SWEEP_SAMPLES overlap
// measurements.
LimitEstimate sweep_limit_bounds(ScreenBody& body, int joint, double lower, double upper,
                                 double penetration_tol);

}  // namespace kinemora::validate
