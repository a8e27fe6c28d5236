#pragma once
// Where two parts meet, taken in a frame that turns with the pair: the
// overlap of the two parts' boxes, both read along the principal axes of
// one part's surface. The overlap of the boxes along the world's axes
// changes with the pair's place in the world: a tilted shank's box takes in
// more of the foot on its end than an upright one, though the shank and the
// foot are the same pair. Along a part's own axes the region is the same
// however the pair as one body is turned or moved; where the part already
// stands square to the world's axes (as parts drawn in CAD mostly do) it
// is the region the world's boxes give.
//
// Frames and units: any frame; lengths in the meshes' unit.
// Determinism: no sampling; ties are broken by hull order after a relative
// tolerance, so turned copies of one pair give the same frame to rounding.
#include <functional>
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {

// The principal axes of a part's surface as the rows of a rotation: row i
// is the direction of the i-th smallest second moment of the surface about
// its centre (each triangle's exact moments, so the same surface cut
// otherwise has the same axes), each signed so that its largest-magnitude
// component is positive. Where two spreads are within kEqualSpreadShare of each other
// (a square bar, a round part) their axes are left to rounding, so there
// they are the sides of the smallest rectangle holding the vertices of the
// part and of `other` seen along the third axis. Identity for a mesh with
// no face of area.
inline constexpr double kEqualSpreadShare = 0.05;
geometry::Mat3 surface_frame(geometry::MeshRef mesh, geometry::MeshRef other);

// The region two parts meet in, in the frame `to_frame` (rows: the frame's
// axes): the overlap of the boxes of the two parts' vertices along those
// axes, grown on every side by `margin_fraction` of the smaller of the two
// boxes' diagonals. `lo` and `hi` are frame coordinates (to_frame * p).
struct FramedRegion {
  geometry::Mat3 to_frame = geometry::Mat3::Identity();
  geometry::Vec3 lo = geometry::Vec3::Zero(), hi = geometry::Vec3::Zero();
  double margin = 0.0;  // the growth on each side
  double diag = 0.0;    // of the region's box
  bool contains(const geometry::Vec3& world) const {
    const geometry::Vec3 q = to_frame * world;
    return (q.array() >= lo.array()).all() && (q.array() <= hi.array()).all();
  }
  // Whether the box of the points `a`, `b`, `c` in the frame meets the
  // region grown by `grow` more on every side.
  bool meets(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c, double grow = 0.0) const;
  // The same test of points already in the frame (framed_vertices).
  bool meets_framed(const geometry::Vec3& qa, const geometry::Vec3& qb, const geometry::Vec3& qc,
                    double grow = 0.0) const;
  // Every vertex of `mesh` in the frame, by vertex, as meets puts them: a
  // mesh's faces share their corners, so each is turned once.
  std::vector<geometry::Vec3> framed_vertices(geometry::MeshRef mesh) const;
};

// The region along the axes of one of the two parts (its surface_frame,
// the other part the other), or none where either mesh has no vertex or the
// boxes do not come within the margin.
enum class FrameOf { child, parent };
std::optional<FramedRegion> framed_region(geometry::MeshRef child, geometry::MeshRef parent, FrameOf along,
                                          double margin_fraction);

// Margin of the contact-patch region, as a share of the smaller box's
// diagonal.
inline constexpr double kContactMarginFraction = 0.02;
// Largest angle between the axes the two regions show for one contact.
inline constexpr double kAgreedContactDeg = 10.0;

// A round contact read in the regions along both parts' own axes: `test`
// is run in the region along the parent's axes and, where it shows an
// axis, in the one along the child's; the contact counts only where both
// show an axis and the two lie within kAgreedContactDeg of each other (the
// one of the lower cv is given). A part's own axes may stand askew to
// where it meets the other (an arm's link drawn at an angle), and its box
// along them then takes in some of the other part away from the contact:
// what is round only in one of the two regions is no round contact of the
// pair.
using ContactTest = std::function<std::optional<LocalAxis>(const std::optional<FramedRegion>&)>;
std::optional<LocalAxis> agreed_contact(geometry::MeshRef child, geometry::MeshRef parent, const ContactTest& test);

}  // namespace kinemora::joints
