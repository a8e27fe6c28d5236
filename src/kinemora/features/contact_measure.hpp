#pragma once
// Contact measurement between two parts from their surface point clouds.
//
// In:  triangle meshes in metres in the assembly's world frame, or the point
//      clouds and KD-trees built from them. Every cloud, box, distance and
//      point here is in that frame and in metres.
// Out: a ContactMeasurement (minimum surface distance, interface point,
//      strength). "No contact within the search bound" is a value, not an
//      error: (+inf, (0, 0, 0), 0).
// Fails: std::invalid_argument when a cloud is empty (a part without
//      vertices must not be measured); KD-tree errors pass through.
//
// Clouds are seeded (kinemora::sample_seed()) and so identical from run to
// run. The functions keep no state; measurements only read their clouds and
// trees, so one cloud may serve several measurements at once on several
// threads.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features {

// Surface samples per part cloud inside a contact tree build, and the
// default of pair_contact.
inline constexpr std::size_t kCloudSamples = 1500;
// The close band of a measurement, as a share of its tolerance.
inline constexpr double kCloseShare = 0.1;
// How far a measurement searches for the least gap, in tolerances: parts
// further apart than this measure as apart (no finite distance).
inline constexpr double kMeasureReach = 2.0;
// Closest points per side that place the interface.
inline constexpr std::size_t kInterfacePointsPerSide = 25;

struct ContactMeasurement {
  double distance = std::numeric_limits<double>::infinity();  // metres; +inf: no contact
  Triple interface_xyz{0.0, 0.0, 0.0};                         // world frame, metres
  // Counted points (counted_points) of both parts within the contact band;
  // every cloud point where the measurement was given no counted points.
  std::int64_t strength = 0;
  // The same count within the close band, for parts that touch (see
  // pair_contact_cached); 0 for parts further apart.
  std::int64_t close_strength = 0;
  // For parts standing apart, further than the close band reaches: the cloud
  // points of both within one close band of their least gap, the faces that
  // stand evenly across it (two flanges of a joint exported apart face each
  // other all round; two limbs lying side by side come near along one strip
  // only). 0 for parts that touch, and without a positive tol.
  std::int64_t even_strength = 0;
  bool operator==(const ContactMeasurement&) const = default;
};

// The cloud of one part: n seeded surface samples followed by every mesh
// vertex (never thinned: the vertices carry the sharp corners and flat
// contact faces). When sampling fails the cloud is the vertices alone.
geometry::Points surface_points(geometry::MeshRef mesh, std::size_t n);
// The KD-tree over that cloud: the samples its own, the mesh's vertices
// borrowed (they must outlive the tree).
geometry::KdTree cloud_tree(geometry::MeshRef mesh, std::size_t n);

// A vertex whose corner angles sum to within this of a whole number of half
// turns (radians) lies flat: inside a flat face or one curved one way only
// (a cylinder's side), along a straight edge or on a straight border.
inline constexpr double kFlatVertexTurn = 1e-4;
// Which points of `cloud` (cloud_tree of `mesh`, in its order) a contact's
// strength counts: every sample, and every vertex where the surface turns
// (a corner, a rim, a face curved both ways). A vertex that lies flat shows no more of
// the surface than the samples do, and a mesh may place any number of them:
// an exporter filling a face, or a cut of every triangle into four, which
// adds only such vertices. Counting them would make a contact as strong as
// its parts are finely meshed, not as their surfaces meet. A mesh without
// faces keeps every vertex.
std::vector<std::uint8_t> counted_points(const geometry::KdTree& cloud, geometry::MeshRef mesh);

// Gap between two axis-aligned boxes: the length of the per-axis
// separations max(0, max(min_a, min_b) - min(max_a, max_b)). 0 when the
// boxes overlap or touch; never more than the true surface distance.
double aabb_gap(const geometry::Bounds& a, const geometry::Bounds& b);

// Measures two clouds through the KD-trees over them. tol > 0 bounds every nearest-neighbour search at 2 * tol; tol <= 0
// leaves it unbounded, so two non-empty clouds then always get a finite
// distance.
//  - distance: the smaller of the two one-way minima;
//  - interface: the mean of the midpoints between each of the 25 points of
//    either side nearest the other side (finite pairs only; ties at the 25th
//    place go to the lower row) and its nearest partner;
//  - strength: points of either side whose nearest distance is at most the
//    band 1.5 * max(tol, distance) + 1e-9;
//  - close_strength: the same count within 1.5 * max(close, distance) +
//    1e-9, close = kCloseShare * tol, when the parts come within 2 * close
//    of each other (0 otherwise, and 0 without a positive tol). It tells
//    parts that touch or interpenetrate, as links do at their joints, from
//    parts that only lie near each other along a stretch (an arm hanging
//    beside a thigh), which the wide band counts alike;
//  - even_strength: for parts further apart than 2 * close, the points
//    within distance + 1.5 * close + 1e-9 (0 otherwise).
// Where the parts touch (distance within 2 * close), only the points within
// the widest close band get a full nearest search (within a few times that,
// where too few lie so near to place the interface, as along an edge); every
// other point is only asked whether it lies within the band: the same numbers
// to the bit, in a fraction of the time on parts that meet on a face.
ContactMeasurement pair_contact_cached(const geometry::KdTree& tree_a, const geometry::KdTree& tree_b,
                                       double tol = 0.0);
// The same, the three counts taken over each cloud's counted points only
// (`counted_a` / `counted_b`, one flag per point; throws
// std::invalid_argument when one differs in length from its cloud).
ContactMeasurement pair_contact_cached(const geometry::KdTree& tree_a, const std::vector<std::uint8_t>& counted_a,
                                       const geometry::KdTree& tree_b, const std::vector<std::uint8_t>& counted_b,
                                       double tol);

// How many points of `part`'s cloud lie within `reach` (metres) of some
// point of `other`'s: the share of a part's surface that faces another
// across a given gap. 0 for an empty cloud or a reach not positive.
std::int64_t points_within(const geometry::KdTree& part, const geometry::KdTree& other, double reach);

// One-off measurement of two meshes: builds both trees over clouds of n
// samples (cloud_tree), then pair_contact_cached over their counted points.
ContactMeasurement pair_contact(geometry::MeshRef a, geometry::MeshRef b,
                                std::size_t n = kCloudSamples, double tol = 0.0);

// How near the two meshes' clouds come: pair_contact(a, b, n).distance, to
// the bit (+inf where neither cloud finds the other), without the rest of
// the measurement, for a caller that reads only the gap. Throws as
// pair_contact does.
double pair_distance(geometry::MeshRef a, geometry::MeshRef b, std::size_t n = kCloudSamples);

// Per-part clouds and KD-trees of one contact tree build: each part is
// sampled and indexed at most once, on first use, however many pairs it
// belongs to. Safe to use from several threads at once (each slot is filled
// exactly once); a cache never outlives the build that made it.
class CloudCache {
 public:
  // The vector `meshes` lists (and its meshes) must outlive the cache.
  explicit CloudCache(geometry::MeshList meshes, std::size_t samples = kCloudSamples);
  ~CloudCache();
  CloudCache(const CloudCache&) = delete;
  CloudCache& operator=(const CloudCache&) = delete;

  // The KD-tree over part idx's cloud (cloud_tree with the cache's sample
  // count), built on first use.
  const geometry::KdTree& tree(std::size_t idx);
  // The counted_points of part idx's cloud, made with its tree.
  const std::vector<std::uint8_t>& counted(std::size_t idx);
  // Frees part idx's tree once nobody uses it any more; tree(idx) must not
  // be asked again afterwards.
  void release(std::size_t idx);
  // How many clouds have been sampled so far.
  std::size_t clouds_built() const;

 private:
  struct Slots;
  geometry::MeshList meshes_;
  std::size_t samples_;
  std::unique_ptr<Slots> slots_;
};

}  // namespace kinemora::features
