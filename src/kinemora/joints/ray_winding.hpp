#pragma once
// Which side of the inside threshold a closed mesh's winding sum lies on at
// a point, settled by counting the faces that rays from the point cross,
// without summing every face's solid angle. The winding sum is the one the
// nested test makes face by face (winding_tree.hpp): each face's 2 atan2 of
// its numerator and denominator, each from the library's arc tangent;
// inside where its magnitude exceeds 2 pi.
//
// The answer, where there is one, is the one that sum gives in floating
// point, rounding included, not only the one it would give exactly:
//  - The mesh must be closed (each edge met as often in one direction as in
//    the other), so the exact sum off the surface is 4 pi times an integer.
//  - Faces standing at least a small share of the mesh's diagonal from the
//    point have well-conditioned arguments: together their rounded terms
//    are within a hundredth of a radian of their exact solid angles.
//  - Faces nearer than that must all lie in one plane through the point
//    along a coordinate axis (parts resting on a shared face). Their terms
//    are made here as the sum makes them, to the bit, and what the others
//    add up to there is 2 pi times the winding number just above the plane
//    plus that just below: both counted along the axis, each side's ray.
// Nothing where the mesh is not closed, the point lies outside the mesh's
// box, some face near it is not in such a plane, or a ray meets an edge or
// runs too close to one for floating point to tell which side it passes.
// Keeps its own copy of what it reads of the mesh.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

class RayWinding {
 public:
  explicit RayWinding(geometry::MeshRef mesh);

  // Whether the mesh can answer at all: closed, finite, of some size.
  bool usable() const { return usable_; }

  // Whether the winding sum at `p` exceeds 2 pi in magnitude; nothing where
  // that is not certain from the rays (the sum itself must then decide).
  std::optional<bool> winds_inside(const geometry::Vec3& p) const;

  // The bytes it holds, for a memo that bounds what it keeps.
  std::size_t bytes() const;

 private:
  struct Face {
    double corner[3][3];
    double lo[3], hi[3];
    // The box grown by grow_ on every side.
    double grown_lo[3], grown_hi[3];
    // At least the length of the face's normal ((b - a) x (c - a)),
    // rounding included.
    double normal_bound = 0.0;
  };
  // The faces whose box, grown by `grow_`, meets each cell of a grid across
  // the two coordinates other than `axis`.
  struct Grid {
    int axis = 0;
    int cells[2] = {1, 1};
    double lo[2] = {0.0, 0.0}, scale[2] = {0.0, 0.0};
    std::vector<std::uint32_t> start, faces;
    // Defined here so that the queries, which ask for a cell at every
    // point, need no call for it.
    int cell_of(int along, double x) const {
      const double t = (x - lo[along]) * scale[along];
      if (!(t > 0.0)) return 0;
      if (t >= cells[along]) return cells[along] - 1;
      return static_cast<int>(t);
    }
    std::size_t cell(const geometry::Vec3& p) const {
      const int i = (axis + 1) % 3, j = (axis + 2) % 3;
      return static_cast<std::size_t>(cell_of(0, p(i))) * static_cast<std::size_t>(cells[1]) +
             static_cast<std::size_t>(cell_of(1, p(j)));
    }
  };
  struct RayCount;
  static bool ray_crosses(const Face& f, const geometry::Vec3& p, int axis, RayCount& count);
  void build_grid(Grid& grid, int axis) const;
  // The grid across the coordinates other than `axis`, made where it is not.
  const Grid& grid(int axis) const;

  bool usable_ = false;
  geometry::Vec3 lo_ = geometry::Vec3::Zero(), hi_ = geometry::Vec3::Zero();
  double near_ = 0.0;  // a face nearer than this must be made exactly
  double grow_ = 0.0;  // near_ with room for the rounding of box edges
  std::vector<Face> faces_;
  mutable Grid grids_[3];
  mutable std::once_flag later_[2];  // grids_[1] and grids_[2] made
  mutable std::atomic<bool> made_[2] = {false, false};
};

}  // namespace kinemora::joints
