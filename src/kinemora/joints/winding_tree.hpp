#pragma once
// A tree of a mesh's faces that bounds its winding sum at a point (the sum of
// the faces' solid angles, each 2 atan2(a . (b x c), |a||b||c| + (a . b)|c| +
// (a . c)|b| + (b . c)|a|) of the corners' offsets a, b, c from the point)
// without reading every face: a cluster of faces far from the point counts
// as its dipole (its vector area seen from the centre of the sphere round
// it), which is off from the cluster's solid angle by at most twice its area
// times the sphere's radius over the cube of the point's least distance from
// the sphere (the gradient of one face's integrand is at most 2 / distance^3
// in size); the faces near the point are summed with the quick arc tangent
// (rough_atan2). So where the bounded sum lies clear of a threshold by more
// than its error, the full sum lies on the same side. The tree holds the
// mesh's arrays by reference: they must outlive it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

// The two arguments of a face's arc tangent, from its corners' offsets from
// the point and their lengths: one spelling for every sum, so that each
// makes the same numbers.
inline double solid_angle_numerator(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c) {
  return a.dot(b.cross(c));
}
inline double solid_angle_denominator(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c,
                                      double la, double lb, double lc) {
  return la * lb * lc + a.dot(b) * lc + a.dot(c) * lb + b.dot(c) * la;
}

class WindingTree {
 public:
  explicit WindingTree(geometry::MeshRef mesh);

  struct Bounded {
    double sum = 0.0;    // signed, 4 pi inside a closed surface
    double error = 0.0;  // the most `sum` is off from the full sum by
  };

  // A cluster counted as its dipole: the node, its term and its error.
  struct Dipole {
    double error = 0.0;
    double term = 0.0;
    std::uint32_t node = 0;
  };
  // What one sum after another reuses.
  struct Scratch {
    std::vector<std::uint32_t> leaves;
    std::vector<Dipole> dipoles;
  };
  // The side of a threshold the caller asks the sum for: it is settled
  // where |sum| lies further from `threshold` than its error plus `margin`.
  struct Settle {
    double threshold = 0.0;
    double margin = 0.0;
  };

  // The winding sum at `p`, off from the full sum by at most its error (the
  // full sum's own rounding aside: at most faces^2 units of its last
  // place); nothing where more than `most_faces` faces lie too near p to
  // count in a cluster (the full sum is then the cheaper), or where the
  // quick arc tangent declines one of them. With `settle`, where the sum is
  // not yet settled, the clusters of the largest errors are read again as
  // their children (a leaf as its faces) until it is, or until more than
  // `most_faces` faces have been read one by one (nothing then).
  std::optional<Bounded> bounded_sum(const geometry::Vec3& p, std::size_t most_faces, Scratch& scratch,
                                     const Settle* settle = nullptr) const;

  // The least distance from a cluster's centre (inside the mesh's box) at
  // which it counts as its dipole: a point in the box reads every face
  // where this is longer than the box's diagonal.
  double dipole_reach() const { return dipole_reach_; }

  // The bytes it holds (not the mesh's), for a memo that bounds what it keeps.
  std::size_t bytes() const {
    return sizeof(*this) + order_.capacity() * sizeof(std::uint32_t) + nodes_.capacity() * sizeof(Node);
  }

 private:
  struct Node {
    geometry::Vec3 centre = geometry::Vec3::Zero();
    double radius = 0.0;  // of a sphere holding every corner of its faces
    double area = 0.0;
    geometry::Vec3 vector_area = geometry::Vec3::Zero();
    std::uint32_t begin = 0, end = 0;  // its faces, in `order_`
    std::uint32_t left = 0, right = 0;  // its children; 0 in a leaf
  };

  std::uint32_t build(std::uint32_t begin, std::uint32_t end, const std::vector<geometry::Vec3>& centroids);
  void measure(Node& node) const;
  bool add_faces(const Node& node, const geometry::Vec3& p, double* sum, double* error) const;
  // The node as a dipole where p lies far enough from it (its error is
  // small), else nothing.
  inline std::optional<Dipole> dipole(std::uint32_t at, const geometry::Vec3& p) const;

  geometry::MeshRef mesh_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
  double dipole_reach_ = 0.0;
};

}  // namespace kinemora::joints
