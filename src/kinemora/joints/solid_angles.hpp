#pragma once
// Every face's solid angle at one point after another, made two, four or
// eight faces at a time (as wide as the processor's registers go) with no
// branch: the nested test's winding sums read every face of a
// small parent at hundreds of points, and the arithmetic of each face, not
// any choice of which faces to read, is their cost. The mesh is laid out
// once, coordinate by coordinate (each face's corners, each vertex), so
// that a point's offsets, lengths and arc tangent arguments are made for
// several faces in one register, by the same operations in the same order as
// solid_angle_numerator and solid_angle_denominator (winding_tree.hpp) make
// them for one face: the same numbers to the bit.
#include <cstdint>
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

class FaceLayout {
 public:
  explicit FaceLayout(geometry::MeshRef mesh);

  std::size_t faces() const { return faces_; }

  // What one point after another reuses.
  struct Scratch {
    std::vector<double> lengths;  // each vertex's distance from the point
    std::vector<double> angles;   // each face's coarse arc tangent
  };

  // Each face's two arc tangent arguments at `p` into `numerators` and
  // `denominators` (sized to the faces), each the number the face's own
  // offsets and lengths give; and the sum of twice coarse_atan2 of each
  // face's arguments, summed in the faces' order as a face-by-face loop
  // sums it. Nothing for the sum where coarse_atan2 declines some face;
  // the arguments are made either way.
  // `lanes` 0 takes the widest path the processor runs; 2, 4 or 8 that
  // path (invalid_argument where the processor lacks its registers), so
  // every path can be held to the same numbers.
  std::optional<double> arguments_and_coarse_sum(const geometry::Vec3& p, std::vector<double>& numerators,
                                                 std::vector<double>& denominators, Scratch& scratch,
                                                 std::size_t lanes = 0) const;
  // Whether this processor runs the path of `lanes` faces at a time.
  static bool runs_lanes(std::size_t lanes);

 private:
  std::size_t faces_ = 0;
  // Each vertex's coordinates, padded to a whole number of registers.
  std::vector<double> vx_, vy_, vz_;
  // Each face's corners' coordinates (corner k's x, y, z at 3k, 3k+1,
  // 3k+2) and vertex rows, padded to a whole number of registers with
  // copies of the first face.
  std::vector<double> corner_[9];
  std::vector<std::uint32_t> vertex_[3];
};

}  // namespace kinemora::joints
