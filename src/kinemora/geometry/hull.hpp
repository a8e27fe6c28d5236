#pragma once
// Convex hull of a 3D point set (Qhull, reentrant API).
//
// In:  a point set, one point per row, or a mesh (every vertex row counts,
//      whether a face references it or not).
// Out: a HullResult. With status ok, `mesh` is a closed, outward-wound
//      triangle mesh whose vertices are the hull's extreme input points (in
//      ascending input order) and whose faces follow Qhull's facet order, so
//      the same input always gives the same mesh. Any other status leaves
//      `mesh` empty and says why in `message`:
//        too_few_points  fewer than 4 distinct points;
//        flat            the points span a plane but no volume;
//        degenerate      the points are collinear or coincident, hold a
//                        non-finite coordinate, or Qhull failed otherwise.
// Never throws for a bad point set and never prints: Qhull's messages are
// captured into `message`. Each call owns its Qhull state, so calls may run
// on several threads at once. Hulls of 256 points or more are remembered in a
// bounded, thread-safe per-process table keyed by a digest of the point
// bytes: the same points give the same hull without running Qhull again.
#include <string>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

enum class HullStatus { ok, too_few_points, flat, degenerate };

const char* to_string(HullStatus status) noexcept;

struct HullResult {
  HullStatus status = HullStatus::degenerate;
  TriMesh mesh;         // closed and outward-wound when status == ok
  std::string message;  // empty when ok

  bool ok() const noexcept { return status == HullStatus::ok; }
};

HullResult convex_hull(const Points& points);
HullResult convex_hull(const TriMesh& mesh);

// The hull mesh, or HullError carrying the status message when there is none.
class HullError : public std::runtime_error {
 public:
  HullError(HullStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  HullStatus status() const noexcept { return status_; }

 private:
  HullStatus status_;
};

TriMesh convex_hull_or_throw(const Points& points);
TriMesh convex_hull_or_throw(MeshRef mesh);

// How many dimensions a finite point set spans: 0 (all points coincide or
// none), 1 (a line), 2 (a plane) or 3. A point set counts as lying on a line
// or plane when no point is farther from it than 1e-12 of the bounding-box
// diagonal; the line and plane are the principal axis and principal plane.
int spanned_dimension(const Points& points);

}  // namespace kinemora::geometry
