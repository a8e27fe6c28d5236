#pragma once
// Rings of corners: where a coarse export has cut a round surface to a few
// long facets, the facets' normals no longer say where its line is, but its
// corners still stand on circles about that line (a housing's end cap, a
// boss's rim, a bolt circle). Seen along the line, the corners of one ring
// are at one distance from its centre and spread all round it.
//
// Method: every two corners of a part farther apart than two grid cells
// vote for the cells their perpendicular bisector crosses (a ring's chords
// all bisect through its centre); the strongest local maxima of the votes
// are the candidate centres. About a centre, a ring is the corners within a
// radius band (kRingBandShare of the radius, at least two cells wide),
// counted by the kRingBins angular bins they fall in, so corners stacked
// along the line (a prism's two ends) count once.
//
// Frames and units: points are 2-D, in any plane frame, in metres; `cell`
// is the grid's cell. Deterministic: no sampling, ties by order. Cost: the
// square of the number of points times the grid's width; callers bound the
// points.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace kinemora::joints {

inline constexpr int kRingBins = 36;
inline constexpr double kRingBandShare = 0.05;

struct RingCentre {
  Eigen::Vector2d centre;
  double votes = 0.0;
};
// The strongest local maxima of the bisector votes of `points` (at most
// `most`, strongest first), the votes of every list in `parts` summed: each
// list's chords vote only among its own points (two parts' corners are no
// chord of one ring). Empty where no chord is long enough.
std::vector<RingCentre> ring_centres(const std::vector<std::vector<Eigen::Vector2d>>& parts, double cell,
                                     std::size_t most);

struct CornerRing {
  double radius = 0.0;
  double band = 0.0;       // its corners lie within half this of the radius
  int bins = 0;            // angular bins of kRingBins holding a corner
  double widest_gap_deg = 360.0;  // the widest turn between neighbouring corners
};
// The ring of `points` about `centre` holding corners in the most bins
// (then the narrower gap, then the smaller radius), among radii of at least
// two cells; bins 0 where none holds three corners.
CornerRing best_ring(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& centre, double cell);

// The centre of the circle fitted (least squares) to the corners of `ring`
// about `centre`, or `centre` where they fit none or the fit moves it by
// more than the ring's band: a ring's corners stand all round it, so its
// fitted centre is finer than the vote's cell.
Eigen::Vector2d fitted_centre(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& centre,
                              const CornerRing& ring);

}  // namespace kinemora::joints
