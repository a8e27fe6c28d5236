#pragma once
// Where a hinged part stops: the turn each way at which its surface runs into
// the part it hangs from.
//
// sweep_hinge_stops(parent, child, point, axis, reach): the child's surface
//   turned about the line through `point` along `axis` (world frame, any
//   length but zero) in steps of kStopStep, each way up to `reach` radians
//   (at most pi), against the parent's surface. A step meets the parent when
//   at least kStopHits of the child's sample points (and kStopShare of them)
//   come within the touch distance of the parent's surface (about its sample
//   spacing) that were not that near it in the drawn pose: the seat a hinge
//   turns in touches at rest and says nothing. Each side gives the last free
//   turn before its first meeting (0 when the first step meets), or none when
//   it runs the whole reach free. Deterministic (seeded samples); none for a
//   part without area or an axis of no length.
//
// put_hinges_against_stops(parts, joints): every revolute joint with a
//   two-sided corpus range (limits_source "corpus:motion(...)"), not a mimic
//   follower, not a loop, not of a declared source and not already read onto
//   a side, whose sweep (its own child part against its own parent part,
//   reach: the range's larger bound) shows the child drawn against a stop one
//   way (met within kRestPlay and within kRestShare of the run the other
//   way), gets its range on the free side only: from zero to the stop the
//   sweep meets on that side, swept on up to a half turn where it met none
//   within the bound (so past the bound too), or to the bound where it meets
//   none at all, and kHingeStopSuffix appended to its limits_source. One
//   drawn clear of its stops, whose sweep meets the parent one way past
//   kRestPlay and more than kRestPlay short of the range's bound on that
//   side (a stop nearer the bound agrees with it), and meets nothing
//   the other way within its reach, keeps both sides, each from the sweep:
//   to the stop it met on the first, and on the second as the free side
//   above runs (to the stop swept on up to a half turn, or the bound), and
//   kHingeReachSuffix appended: the part shows its own travel where the
//   prior only knows its class. Not a child that, as
//   drawn, touches a part outside its own chain (none above it, none it
//   carries): a four-bar's coupler riding on its second bar moves as the
//   linkage lets it, and meets its parent on the very side it closes to. The range is never
//   widened past a stop the sweep met. Returns the child names changed, in
//   joint order. Pure in its inputs (only `joints` changes); any thread;
//   never throws.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// The sweep's step and the share of the child's samples that make a meeting.
inline constexpr double kStopStep = 0.5 * 3.14159265358979323846 / 180.0;
inline constexpr int kStopHits = 4;
inline constexpr double kStopShare = 0.005;
// A part that meets its parent within this turn, and within this share of
// the run it has the other way, is drawn against its stop: what it turns
// before is play, not travel.
inline constexpr double kRestPlay = 15.0 * 3.14159265358979323846 / 180.0;
inline constexpr double kRestShare = 1.0 / 3.0;

struct HingeStops {
  std::optional<double> negative;  // last free turn the negative way, radians >= 0
  std::optional<double> positive;  // the same the positive way
};

// The child's free sample points (those not seated against the parent as
// drawn), moved rigidly about `point`, against the parent's surface: the
// meeting test both the hinge and the slide sweeps step with.
class StopSweep {
 public:
  StopSweep(const PartMesh& parent, const PartMesh& child, const geometry::Vec3& point);
  // Whether both parts have area (and the point is finite).
  bool readable() const { return tree_.has_value(); }
  // Whether any point beyond the seat is left to meet the parent.
  bool has_free_points() const { return readable() && free_.size() >= needed_; }
  // About the parent's sample spacing: how near a point must come to touch.
  double touch() const { return touch_; }
  // Whether the child turned by `turn` about the point and then moved by `shift` meets the parent.
  bool meets(const Eigen::Matrix3d& turn, const geometry::Vec3& shift) const;

 private:
  geometry::Vec3 point_;
  std::optional<geometry::KdTree> tree_;
  double touch_ = 0.0;
  std::vector<geometry::Vec3> free_;
  std::size_t needed_ = 0;
};

// About the spacing of a part's surface samples (the parent's, in a sweep):
// how near another surface must come to touch it.
double touch_distance(const PartMesh& m);

// Whether two parts' surfaces come within `touch` of each other as drawn
// (their seeded surface samples; false for a part without area).
bool parts_touch(const PartMesh& a, const PartMesh& b, double touch);

std::optional<HingeStops> sweep_hinge_stops(const PartMesh& parent, const PartMesh& child, const geometry::Vec3& point,
                                            const geometry::Vec3& axis, double reach);

std::vector<std::string> put_hinges_against_stops(const std::vector<AssemblyPart>& parts,
                                                  std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
