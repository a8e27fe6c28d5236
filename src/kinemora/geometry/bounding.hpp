#pragma once
// Tight bounding shapes of a 3D point set: oriented box, sphere, cylinder.
//
// In:  a point set (one point per row) or a mesh (every vertex row counts,
//      referenced by a face or not). Lengths in the unit of the input.
// Out: plain records in the input frame. Every shape contains every input
//      point (up to rounding of the last bit). Degenerate inputs are fine:
//      a set lying within 1e-12 of its diagonal from a plane (or a line) gets
//      exactly zero for its thin box extent(s) and a cylinder of height (or
//      radius) exactly zero; a single point gets a zero-size shape.
// Fails: BoundingShapeError (std::invalid_argument) for an empty set or a
//      non-finite coordinate.
//
// All three are deterministic (no unseeded randomness, no dependence on
// threads): the same points give the same shape bit for bit, and calls may
// run concurrently. Orientations are canonical: every box axis and the
// cylinder axis are signed so that their largest-magnitude component is
// positive (the first such component on a tie); a box rotation's third
// column is then flipped if needed so that it is right-handed, and the
// cylinder's first two columns are a fixed function of its axis.
//
// Cost: each works on the extreme points only (convex hull vertices). The
// box and the cylinder are searches over candidate orientations, so they are
// near-minimal, not proven minimal. The box tries a side flush with every
// hull face direction (with the largest faces only, plus CGAL's optimal-box
// search on a subsample, once unique directions x hull vertices exceeds
// 5e5), the principal axes and the world axes, each on the threads
// KINEMORA_THREADS allows (each into its own slot, the best taken in order:
// the same box for any thread count). The cylinder tries the box's
// axes, the principal axes, the world axes and a fixed set of 400
// directions, and refines the best three locally; an axis or a tilt whose
// volume cannot reach the ones it would compete with (a circle holding two
// points is no smaller than their distance) is not measured, which leaves
// the cylinder as measuring every one gives it, to the bit.
//
// The extreme points of a set may be found once for several shapes of it
// (PointExtremes); each shape is then the one its call on the points gives.
#include <memory>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

class BoundingShapeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct OrientedBox {
  Vec3 center = Vec3::Zero();
  Mat3 rotation = Mat3::Identity();  // columns: the box axes, a right-handed rotation
  Vec3 extents = Vec3::Zero();       // full side lengths along rotation's columns

  double volume() const { return extents.prod(); }
  // Homogeneous transform placing the box frame (centre, axes) in the input frame.
  Eigen::Matrix4d transform() const;
};

struct BoundingSphere {
  Vec3 center = Vec3::Zero();
  double radius = 0.0;

  double volume() const;
};

struct BoundingCylinder {
  Vec3 center = Vec3::Zero();        // middle of the axis segment
  Vec3 axis = Vec3::UnitZ();         // unit direction
  double radius = 0.0;
  double height = 0.0;               // full length along the axis
  Mat3 rotation = Mat3::Identity();  // right-handed; column 2 is `axis`

  double volume() const;
  // Homogeneous transform whose z axis is the cylinder axis and whose origin
  // is its centre.
  Eigen::Matrix4d transform() const;
};

// Near-minimum-volume box of any orientation.
OrientedBox oriented_bounding_box(const Points& points);
OrientedBox oriented_bounding_box(MeshRef mesh);

// The smallest enclosing sphere (exact up to floating-point rounding).
BoundingSphere minimum_bounding_sphere(const Points& points);
BoundingSphere minimum_bounding_sphere(MeshRef mesh);

// Near-minimum-volume enclosing cylinder: for each tried axis the radius is
// the smallest enclosing circle of the points projected across the axis and
// the height their span along it.
BoundingCylinder minimum_bounding_cylinder(const Points& points);
BoundingCylinder minimum_bounding_cylinder(MeshRef mesh);

// The extreme points of a point set, found once for the shapes of it below.
// Fails as the shapes do (BoundingShapeError), when constructed.
class PointExtremes {
 public:
  explicit PointExtremes(const Points& points);
  ~PointExtremes();
  PointExtremes(PointExtremes&&) noexcept;
  PointExtremes& operator=(PointExtremes&&) noexcept;

 private:
  struct Found;
  std::unique_ptr<Found> found_;
  friend OrientedBox oriented_bounding_box(const Points& points, const PointExtremes& extremes);
  friend BoundingSphere minimum_bounding_sphere(const PointExtremes& extremes);
  friend BoundingCylinder minimum_bounding_cylinder(const Points& points, const PointExtremes& extremes);
  friend BoundingCylinder cylinder_measuring_every_axis(const Points& points);
};

// The shapes of `points` from their extremes found beforehand (`extremes`
// must be those of `points`).
OrientedBox oriented_bounding_box(const Points& points, const PointExtremes& extremes);
BoundingSphere minimum_bounding_sphere(const PointExtremes& extremes);
BoundingCylinder minimum_bounding_cylinder(const Points& points, const PointExtremes& extremes);

// The cylinder search measuring every axis and every tilt it tries: what
// minimum_bounding_cylinder must equal, bit for bit. For tests.
BoundingCylinder cylinder_measuring_every_axis(const Points& points);

// Counter-clockwise convex hull of 2D points (Andrew's monotone chain), from
// the lowest of the leftmost points, with repeated and collinear points
// dropped; indices into `pts`. Fewer than three distinct points come back
// as they are, in that order.
std::vector<int> hull_2d(const std::vector<Eigen::Vector2d>& pts);

}  // namespace kinemora::geometry
