/*
 * Replaces a part's mesh by bounding boxes, cylinders and spheres. generate_collision_primitives
 * decides whether the part is fitted whole or shell by shell, and each mesh then goes through
 * fit_primitive, which measures the candidate shapes and keeps the one of least volume. The
 * cylinder and sphere fits need the extremes of the vertices, so these are found first and the box
 * reuses them. A shape that cannot be fitted drops out without stopping the others, and an
 * axis-aligned box is the last resort.
 */
#include "kinemora/collision/primitive_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kinemora/collision/decompose.hpp"
#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::collision {

namespace {

using geometry::TriMesh;
using geometry::Vec3;

struct Candidate {
  PrimitiveCollision primitive;
  double volume;
};

Triple to_triple(const Vec3& v) { return {v.x(), v.y(), v.z()}; }

std::vector<double> clamp_extents(const Vec3& extents) {
  return {std::max(extents.x(), kMinExtent), std::max(extents.y(), kMinExtent), std::max(extents.z(), kMinExtent)};
}

// Centre and fixed-axis x-y-z angles of a homogeneous transform.
void place(const Eigen::Matrix4d& transform, PrimitiveCollision& out) {
  out.xyz = {transform(0, 3), transform(1, 3), transform(2, 3)};
  out.rpy = geometry::matrix_to_rpy(transform.topLeftCorner<3, 3>());
}

// `extremes`: those of the mesh's vertices, when found already.
Candidate box_fit(geometry::MeshRef mesh, const geometry::PointExtremes* extremes) {
  const geometry::OrientedBox box =
      extremes ? geometry::oriented_bounding_box(mesh.vertices, *extremes) : geometry::oriented_bounding_box(mesh);
  PrimitiveCollision prim{"box", clamp_extents(box.extents), {}, {}};
  place(box.transform(), prim);
  // Taken from the clamped sides, so a flat sheet competes with the volume of the box that is
  // written, not with zero.
  return {prim, prim.dims[0] * prim.dims[1] * prim.dims[2]};
}

std::optional<Candidate> cylinder_fit(geometry::MeshRef mesh, const geometry::PointExtremes& extremes) {
  geometry::BoundingCylinder cyl;
  try {
    cyl = geometry::minimum_bounding_cylinder(mesh.vertices, extremes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // NaN passes both <= tests, hence the isfinite checks. A NaN volume at the head of the candidate
  // list would win, since nothing compares less than it.
  if (!std::isfinite(cyl.radius) || !std::isfinite(cyl.height) || cyl.radius <= 0 || cyl.height <= 0)
    return std::nullopt;
  PrimitiveCollision prim{"cylinder", {cyl.radius, cyl.height}, {}, {}};
  place(cyl.transform(), prim);
  return Candidate{prim, std::numbers::pi * cyl.radius * cyl.radius * cyl.height};
}

std::optional<Candidate> sphere_fit(const geometry::PointExtremes& extremes) {
  geometry::BoundingSphere sphere;
  try {
    sphere = geometry::minimum_bounding_sphere(extremes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!std::isfinite(sphere.radius) || sphere.radius <= 0) return std::nullopt;
  PrimitiveCollision prim{"sphere", {sphere.radius}, to_triple(sphere.center), {0.0, 0.0, 0.0}};
  return Candidate{prim, 4.0 / 3.0 * std::numbers::pi * std::pow(sphere.radius, 3)};
}

PrimitiveCollision fallback_box(geometry::MeshRef mesh) {
  const geometry::Bounds b = geometry::bounds(mesh);  // throws for a mesh without faces
  return {"box", clamp_extents(b.max - b.min), to_triple(0.5 * (b.min + b.max)), {0.0, 0.0, 0.0}};
}

// Connected shells with at least kMinComponentVerts vertices, in split
// order; the 16 largest by hull volume when there are more.
std::vector<TriMesh> components(geometry::MeshRef mesh) {
  std::vector<TriMesh> shells;
  try {
    shells = geometry::split_components(mesh);
  } catch (const std::exception&) {
    return {};
  }
  // Small shells go before the count is taken, so they never use up a place under the cap.
  std::erase_if(shells, [](const TriMesh& s) { return s.num_vertices() < kMinComponentVerts; });
  if (shells.size() <= kMaxComponentPrims) return shells;
  std::vector<double> volume(shells.size());
  for (std::size_t i = 0; i < shells.size(); ++i)
    volume[i] = hull_volume(shells[i]);
  // Indices are sorted instead of meshes, and stably, so shells of equal hull volume keep their
  // split order. On this path the result runs from largest to smallest.
  std::vector<std::size_t> order(shells.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
  std::vector<TriMesh> kept;
  for (std::size_t i = 0; i < kMaxComponentPrims; ++i) kept.push_back(std::move(shells[order[i]]));
  return kept;
}

}  // namespace

// A body of revolution has two equal principal moments, so the smaller gap between sorted
// neighbours is compared with the largest moment. Moments 2, 5, 5 give min(3, 0) / 5 = 0; moments
// 1, 2, 3 give 1/3. A cube, with three equal moments, gives 0 too.
bool is_round(geometry::MeshRef mesh) {
  try {
    const auto props = geometry::mass_properties(mesh, 1.0);
    Vec3 m = geometry::principal_axes(props.inertia).moments.cwiseAbs();
    std::sort(m.data(), m.data() + 3);
    // Written as a negation so that NaN is turned away along with zero, before the division.
    if (!(m[2] > 0)) return false;
    return std::min(m[1] - m[0], m[2] - m[1]) / m[2] < kRoundMomentTol;
  } catch (const std::exception&) {
    return false;
  }
}

PrimitiveCollision fit_primitive(geometry::MeshRef mesh, bool fast) {
  // The three shapes share the hull of the vertices, found once. Where it
  // cannot be found, neither the cylinder nor the sphere can be measured, and
  // the box is tried on its own, as it always was.
  const bool round_shapes = !fast || is_round(mesh);
  // Stays empty when only the box is wanted or the hull fails; both cases skip the round shapes
  // below.
  std::optional<geometry::PointExtremes> extremes;
  if (round_shapes) try {
      extremes.emplace(mesh.vertices);
    } catch (const std::exception&) {
    }
  std::vector<Candidate> candidates;
  try {
    candidates.push_back(box_fit(mesh, extremes ? &*extremes : nullptr));
  } catch (const std::exception&) {
  }
  if (extremes) {
    auto cyl = cylinder_fit(mesh, *extremes);
    auto sph = sphere_fit(*extremes);
    if (cyl) candidates.push_back(*cyl);
    if (sph) candidates.push_back(*sph);
  }
  // Throws for a mesh without faces, so callers must expect an exception from here.
  if (candidates.empty()) return fallback_box(mesh);
  // Strictly smaller wins, so on a tie the earlier (box, cylinder, sphere) stays.
  const Candidate* best = &candidates.front();
  // For a cylinder of radius 1 and height 2 the box holds 8, the cylinder about 6.28 and the
  // sphere about 11.85, so the cylinder is kept.
  for (const auto& c : candidates)
    if (c.volume < best->volume) best = &c;
  return best->primitive;
}

std::vector<PrimitiveCollision> generate_collision_primitives(const PartMesh& part,
                                                              std::optional<double> assembly_diag, bool fast) {
  const geometry::MeshRef mesh = geometry::view_of(part);  // validated, read in place
  bool whole = names::is_fastener_name(part.name);
  if (!whole && assembly_diag && *assembly_diag > 0.0) {
    // With an assembly diagonal of 2.0, a part measuring up to 0.12 gets a single primitive,
    // however many shells it has.
    whole = part_size(mesh) <= kSmallPartFraction * *assembly_diag;
  }
  if (!whole && (!part.merged_from.empty() || geometry::component_faces(mesh).size() > 1)) {
    const auto shells = components(mesh);
    // With one shell or none left after filtering, the whole mesh is fitted instead, dropped
    // specks included.
    if (shells.size() > 1) {
      std::vector<PrimitiveCollision> prims;
      for (const auto& shell : shells) {
        try {
          prims.push_back(fit_primitive(shell, fast));
        } catch (const std::exception&) {
        }
      }
      if (!prims.empty()) return prims;
    }
  }
  return {fit_primitive(mesh, fast)};
}

}  // namespace kinemora::collision
