/*
 * Turns part meshes and B-rep face records into the numbers the learned models read. For part and
 * joint rows, measure_shape reduces a mesh to a Shape, append_shape_features writes the seven
 * shared values from it, and joint_features adds three that depend on the joint. Edge features and
 * the candidate axis take their own paths from the triangles. Zero divisors are floored first and
 * non-finite ratios become 0.0, so a flat part still yields numbers. The one piece of kept state
 * is the shape_feats slot that cached_part_features fills.
 */
#include "kinemora/ml/features.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "kinemora/features/brep_features.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::ml {
namespace {

using geometry::Mat3;
using geometry::TriMesh;
using geometry::Vec3;

// Stands in for an exact zero in divisors and under the logarithm. A tiny value that is not zero
// is kept, so 1e-12 stays 1e-12.
constexpr double kFloor = 1e-9;

// Only an exact zero (of either sign) is floored; NaN and infinity pass.
double floor_zero(double x, double replacement = kFloor) { return x == 0.0 ? replacement : x; }

// The enclosed volume, integrated about the box centre so that a part far
// from the origin keeps its precision; signed by the winding.
double enclosed_volume(const TriMesh& mesh, const geometry::Bounds& box) {
  return geometry::signed_volume(mesh.vertices, mesh.faces, 0.5 * (box.min + box.max));
}

// The shape of one part, everything the part and joint descriptors read.
struct Shape {
  double area = 0.0;    // A, floored
  double volume = 0.0;  // V, |enclosed volume|, floored
  std::array<double, 3> extents{};  // descending
  double radius = 0.0;  // half the box diagonal, floored
  double inertia_gap = 1.0;
  // NaN marks a centre that could not be computed; joint_features relies on it to turn
  // interface_offset into 0.0.
  Vec3 center_mass = Vec3::Constant(std::numeric_limits<double>::quiet_NaN());
};

// Smallest pairwise gap of the principal moments scaled by the largest; 1.0
// when the solid has no mass properties or the eigen solver fails.
void measure_inertia(const TriMesh& mesh, Shape& shape) {
  try {
    const geometry::MeshMassProperties props = geometry::mass_properties(mesh, 1.0);
    // Stored before the inertia checks, so a part with unusable moments still has a centre for
    // interface_offset. If mass_properties throws, this line is not reached and the centre stays
    // NaN.
    shape.center_mass = props.center_mass;
    if (!props.inertia.allFinite()) return;
    const Eigen::SelfAdjointEigenSolver<Mat3> solver(props.inertia, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) return;
    const Vec3 lambda = solver.eigenvalues();
    double s = lambda.cwiseAbs().maxCoeff();
    // All moments zero: dividing by 1 gives a gap of 0 instead of NaN.
    if (s == 0.0) s = 1.0;
    const Vec3 e = lambda / s;
    // Moments 2, 3 and 4 scale to 0.5, 0.75 and 1, so the gap is 0.25. A gap near 0 means two
    // moments nearly coincide, as for a body of revolution.
    shape.inertia_gap = std::min({std::abs(e(0) - e(1)), std::abs(e(1) - e(2)), std::abs(e(0) - e(2))});
  } catch (const std::exception&) {
    shape.inertia_gap = 1.0;
  }
}

Shape measure_shape(const TriMesh& mesh) {
  Shape shape;
  const geometry::Bounds box = geometry::bounds(mesh);
  const Vec3 ext = box.max - box.min;
  shape.area = floor_zero(geometry::surface_area(mesh));
  // The absolute value drops the sign that the winding gives, so inward-facing triangles measure
  // the same as outward ones.
  shape.volume = floor_zero(std::abs(enclosed_volume(mesh, box)));
  shape.extents = {ext(0), ext(1), ext(2)};
  // Sorting makes the extents independent of which axis the part lies along; the ratios need the
  // largest first.
  std::sort(shape.extents.begin(), shape.extents.end(), std::greater<>());
  shape.radius = floor_zero(ext.norm() / 2.0);
  measure_inertia(mesh, shape);
  return shape;
}

// A part without a B-rep counts 0, the same as one whose B-rep holds no such face.
double brep_count(const PartMesh& mesh, bool cylinders) {
  if (!mesh.brep) return 0.0;
  return static_cast<double>(cylinders ? mesh.brep->cylinders.size() : mesh.brep->planes.size());
}

void append_shape_features(const PartMesh& part, const Shape& s, FeatureMap& out) {
  const double e0 = floor_zero(s.extents[0]);
  // A flat part has its volume floored to 1e-9, which gives ln(1e-9), about -20.7, instead of
  // minus infinity.
  out.emplace_back("log_volume", safe_value(std::log(s.volume)));
  // The power 1.5 turns an area into a volume, so the ratio ignores scale: a cube gives 6^1.5,
  // about 14.7, at side 1 and at side 2 (24^1.5 / 8).
  out.emplace_back("compactness", safe_value(std::pow(s.area, 1.5) / s.volume));
  // A box of 4 x 1 x 2 has sorted extents 4, 2, 1 and so the ratios 0.5 and 0.25.
  out.emplace_back("extent_ratio_mid", safe_value(s.extents[1] / e0));
  out.emplace_back("extent_ratio_min", safe_value(s.extents[2] / e0));
  out.emplace_back("inertia_gap_min", s.inertia_gap);
  out.emplace_back("num_cylinders", brep_count(part, true));
  out.emplace_back("num_planes", brep_count(part, false));
}

// Guards each dereference of brep in joint_features; test it before touching the cylinder list.
bool has_cylinders(const PartMesh& mesh) { return mesh.brep && !mesh.brep->cylinders.empty(); }

}  // namespace

double safe_value(double x, double fallback) noexcept { return std::isfinite(x) ? x : fallback; }

FeatureMap part_features(const AssemblyPart& part) {
  const TriMesh mesh = geometry::mesh_of(part.mesh);
  FeatureMap out;
  out.reserve(PART_FEATURE_NAMES.size());
  append_shape_features(part.mesh, measure_shape(mesh), out);
  return out;
}

FeatureMap joint_features(const AssemblyPart& parent, const AssemblyPart& child, const Triple& interface_xyz) {
  const TriMesh mesh = geometry::mesh_of(child.mesh);
  const Shape shape = measure_shape(mesh);
  FeatureMap out;
  out.reserve(FEATURE_NAMES.size());
  append_shape_features(child.mesh, shape, out);

  double max_cyl_area_frac = 0.0;
  double coaxial = 0.0;
  if (has_cylinders(child.mesh)) {
    double largest = -std::numeric_limits<double>::infinity();
    // std::max keeps its first argument when the second is NaN, so a NaN area is passed over. If
    // no area is usable the result stays minus infinity and safe_value makes it 0.0.
    for (const CylinderFeature& c : child.mesh.brep->cylinders) largest = std::max(largest, c.area);
    max_cyl_area_frac = safe_value(largest / shape.area);
    if (has_cylinders(parent.mesh)) {
      for (const CylinderFeature& c : child.mesh.brep->cylinders) {
        // One coaxial pair is enough: any_of stops at the first matching parent cylinder and the
        // break ends the outer search.
        const bool hit = std::any_of(parent.mesh.brep->cylinders.begin(), parent.mesh.brep->cylinders.end(),
                                     [&](const CylinderFeature& pc) { return features::axes_are_coaxial(c, pc); });
        if (hit) {
          coaxial = 1.0;
          break;
        }
      }
    }
  }
  out.emplace_back("max_cyl_area_frac", max_cyl_area_frac);
  out.emplace_back("coaxial_with_parent", coaxial);
  const Vec3 interface(interface_xyz[0], interface_xyz[1], interface_xyz[2]);
  // The distance is in units of the child's half diagonal: 0.03 m from the centre of a part with
  // radius 0.06 m gives 0.5. A missing centre also reads as 0.0, like an interface exactly at the
  // centre.
  out.emplace_back("interface_offset", safe_value((interface - shape.center_mass).norm() / shape.radius));
  return out;
}

namespace {

// What edge_features needs of one part. Radius and volume are floored, so neither is zero when it
// becomes a divisor.
struct PartGeom {
  Vec3 centroid;
  double radius;
  double volume;
};

PartGeom part_geom(const AssemblyPart& part) {
  const TriMesh mesh = geometry::mesh_of(part.mesh);
  const geometry::Bounds box = geometry::bounds(mesh);
  // The centroid is weighted by surface area, so this path does not depend on mass_properties as
  // the Shape path does.
  return PartGeom{geometry::area_centroid(mesh), floor_zero(((box.max - box.min) / 2.0).norm()),
                  floor_zero(std::abs(enclosed_volume(mesh, box)))};
}

}  // namespace

std::array<double, 3> edge_features(const AssemblyPart& a, const AssemblyPart& b) {
  const PartGeom ga = part_geom(a);
  const PartGeom gb = part_geom(b);
  const double d = floor_zero(ga.radius + gb.radius);
  // Radii 1 and 3 with centroids 2 apart give 0.5. Using the sum of both radii keeps the value the
  // same when a and b are swapped.
  const double centroid_distance = safe_value((ga.centroid - gb.centroid).norm() / d);
  // Smaller over larger, so volumes 2 and 8 give 0.25 in either order. Two flat parts are both
  // floored to 1e-9 and give 1.
  const double size_ratio = safe_value(std::min(ga.volume, gb.volume) / std::max(ga.volume, gb.volume));
  const bool fastener = names::is_fastener_name(a.mesh.name) || names::is_fastener_name(b.mesh.name);
  return {centroid_distance, size_ratio, fastener ? 1.0 : 0.0};
}

std::array<float, CAND_AXIS_DIM> candidate_axis(const AssemblyPart& part) {
  constexpr std::array<float, CAND_AXIS_DIM> kZero{0.0f, 0.0f, 0.0f};
  const Eigen::Index n_faces = part.mesh.faces.rows();
  if (n_faces < 3) return kZero;
  const TriMesh mesh = geometry::mesh_of(part.mesh);
  Mat3 scatter = Mat3::Zero();
  double total = 0.0;
  for (Eigen::Index f = 0; f < n_faces; ++f) {
    const Vec3 p0 = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 cross = (Vec3(mesh.vertices.row(mesh.faces(f, 1)).transpose()) - p0)
                           .cross(Vec3(mesh.vertices.row(mesh.faces(f, 2)).transpose()) - p0);
    const double norm = cross.norm();
    const double area = 0.5 * norm;
    // A degenerate triangle has the zero normal; an overflowing one is not
    // finite and makes the whole estimate meaningless.
    const Vec3 normal = norm > 0.0 ? Vec3(cross / norm) : Vec3::Zero();
    if (!normal.allFinite() || !std::isfinite(area)) return kZero;
    // The outer product is the same for a normal and its opposite, so winding has no effect. The
    // area weight keeps a finely split face from counting more than the same face in two
    // triangles.
    scatter += area * normal * normal.transpose();
    total += area;
  }
  // With nothing but degenerate triangles there is no area to divide by.
  if (!(total > 0.0)) return kZero;
  scatter /= total;
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(scatter);
  if (solver.info() != Eigen::Success) return kZero;
  const Vec3 w = solver.eigenvalues();
  // Eigenvalues come in ascending order, so column 0 is the direction the normals point along
  // least. For the side wall of a cylinder that is its axis.
  Vec3 axis = solver.eigenvectors().col(0);
  // Confidence compares the two smallest eigenvalues. A cylinder wall has about 0, 0.5, 0.5 and
  // gets 1; a cube has 1/3 three times and gets nearly 0. The clamp absorbs rounding that makes
  // w(0) slightly negative.
  const double conf = std::clamp(1.0 - w(0) / (w(1) + 1e-9), 0.0, 1.0);
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i) {
    if (std::abs(axis(i)) > std::abs(axis(k))) k = i;  // lowest index on a tie
  }
  // An eigenvector's sign is arbitrary, so the largest component is made positive: (0.1, -0.9,
  // 0.4) becomes (-0.1, 0.9, -0.4).
  if (axis(k) < 0.0) axis = -axis;
  return {static_cast<float>(axis(0) * conf), static_cast<float>(axis(1) * conf), static_cast<float>(axis(2) * conf)};
}

std::optional<FeatureMap> cached_part_features(const AssemblyPart& part) {
  if (part.shape_feats) return part.shape_feats;
  try {
    // Writes through a const part, so the slot is mutable state. Nothing here clears it: a mesh
    // changed after the first success keeps its old values.
    part.shape_feats = part_features(part);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return part.shape_feats;
}

Json feature_json(const FeatureMap& features) {
  Json j = Json::object();
  for (const auto& [name, value] : features) j[name] = value;
  return j;
}

double feature_value(const FeatureMap& features, std::string_view name) {
  for (const auto& [key, value] : features) {
    if (key == name) return value;
  }
  throw std::out_of_range("feature '" + std::string(name) + "' is missing");
}

// Values are looked up by name, so the map's own order does not matter. A map from part_features
// lacks the three joint values and throws at max_cyl_area_frac.
std::vector<double> feature_row(const FeatureMap& features) {
  std::vector<double> row;
  row.reserve(FEATURE_NAMES.size());
  for (std::string_view name : FEATURE_NAMES) row.push_back(safe_value(feature_value(features, name)));
  return row;
}

}  // namespace kinemora::ml
