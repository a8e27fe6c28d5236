/*
 * Turns inferred joints into ball joints when the geometry of the two parts, or their names
 * together with that geometry, shows a sphere at the joint. detect_spherical drives the work: it
 * looks up both parts of a joint, tries their B-rep spheres first and falls back to spheres fitted
 * to mesh vertices. Both routes judge a ball against its socket with spheres_match, so the two
 * tolerances there govern them alike. The joint list is edited in place, while the parts are only
 * read.
 */
#include "kinemora/joints/spherical.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>
#include <Eigen/QR>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

const Regex& ball_name_rx() {
  static const Regex rx(
      R"((?<![a-z])(ball[_ ]?joint|ball[_ ]?stud|rod[_ ]?end|uni[_ ]?ball|spherical|heim|sphere[_ ]?joint)(?![a-z]))",
      RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// The vertices of `mesh` within `radius` of `centre`.
std::vector<Eigen::Vector3d> vertices_near(const PartMesh& mesh, const Eigen::Vector3d& centre, double radius) {
  std::vector<Eigen::Vector3d> out;
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const Eigen::Vector3d p = mesh.vertices.row(i).transpose();
    if ((p - centre).norm() <= radius) out.push_back(p);
  }
  return out;
}

}  // namespace

// Solves a linear least-squares system for centre and radius, then measures the true distances to
// decide whether the points really lie on that sphere.
std::optional<SphereFeature> fit_sphere(const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < kMeshBallMinVertices) return std::nullopt;
  // |p|^2 = 2 c . p + (r^2 - |c|^2), linear in c and the constant.
  Eigen::MatrixXd a(static_cast<Eigen::Index>(points.size()), 4);
  Eigen::VectorXd b(static_cast<Eigen::Index>(points.size()));
  // Coordinates are taken relative to the first point, so a small ball far from the origin does
  // not lose its digits in large squares.
  const Eigen::Vector3d shift = points.front();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3d p = points[i] - shift;
    a.row(static_cast<Eigen::Index>(i)) << 2.0 * p.x(), 2.0 * p.y(), 2.0 * p.z(), 1.0;
    b[static_cast<Eigen::Index>(i)] = p.squaredNorm();
  }
  const Eigen::Vector4d x = a.colPivHouseholderQr().solve(b);
  if (!x.allFinite()) return std::nullopt;
  const Eigen::Vector3d c = x.head<3>();
  // The fourth unknown is r^2 - |c|^2, so |c|^2 is added back. For a unit sphere about the origin
  // with first point (1, 0, 0), c is (-1, 0, 0), x[3] is 0 and r2 is 1.
  const double r2 = x[3] + c.squaredNorm();
  if (!(r2 > 0.0)) return std::nullopt;
  const double r = std::sqrt(r2);
  double sq = 0.0;
  // c is still relative to shift here, so each point is shifted before it is measured.
  for (const auto& p : points) sq += std::pow((p - shift - c).norm() - r, 2);
  if (std::sqrt(sq / static_cast<double>(points.size())) > kMeshBallResidualFrac * r) return std::nullopt;
  const Eigen::Vector3d centre = c + shift;
  return SphereFeature{{centre.x(), centre.y(), centre.z()}, r, 0.0};
}

std::optional<SphereFeature> mesh_ball_in_socket(const AssemblyPart& ball, const AssemblyPart& socket,
                                                 const Triple& near) {
  const double size = geometry::box_diagonal(ball.mesh.vertices);
  // The negated comparison also turns away a NaN diagonal.
  if (!(size > 0.0) || socket.mesh.vertices.rows() == 0) return std::nullopt;
  const Eigen::Vector3d at = vec(near);
  // Windows grow, so the tightest one that works wins. With a diagonal of 0.2 they are 0.02, 0.04,
  // 0.07 and 0.1; a ball of radius 0.03 centred on `near` has no surface within 0.02 and is found
  // at 0.04, which accepts radii from 0.01 to 0.04.
  for (const double frac : {0.1, 0.2, 0.35, 0.5}) {
    const double window = frac * size;
    const auto fitted = fit_sphere(vertices_near(ball.mesh, at, window));
    // A shallow cap of a wide face fits a large sphere: the ball must lie
    // inside the window it was read from.
    if (!fitted || fitted->radius > window || fitted->radius < 0.25 * window) continue;
    const Eigen::Vector3d centre = vec(fitted->center);
    // The socket is searched around the fitted centre, not around `near`. With equal centres
    // spheres_match accepts a cup up to 1.25 times the ball's radius, so 1.3 still reaches its
    // vertices. A failed cup moves on to the next window.
    const auto cup = fit_sphere(vertices_near(socket.mesh, centre, 1.3 * fitted->radius));
    if (cup && spheres_match(*fitted, *cup)) return fitted;
  }
  return std::nullopt;
}

bool is_ball_name(std::string_view name) { return !name.empty() && ball_name_rx().search(name).has_value(); }

std::optional<SphereFeature> dominant_sphere(const AssemblyPart& part) {
  if (!part.mesh.brep || part.mesh.brep->spheres.empty()) return std::nullopt;
  const auto& spheres = part.mesh.brep->spheres;
  const SphereFeature* best = &spheres.front();
  for (const auto& s : spheres)
    if (s.area > best->area) best = &s;
  return *best;
}

bool spheres_match(const SphereFeature& a, const SphereFeature& b) {
  // Radii 0.010 and 0.012 give r = 0.012: the centres may be 0.003 apart and the radii may differ
  // by 0.0024, so this pair's radii match. The floor keeps the tolerances above zero for zero
  // radii.
  const double r = std::max({a.radius, b.radius, 1e-6});
  if ((vec(a.center) - vec(b.center)).norm() > kSphereCenterTolFrac * r) return false;
  return std::abs(a.radius - b.radius) <= kSphereRadiusTolFrac * r;
}

int detect_spherical(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind == JointKind::SPHERICAL || model::is_declared_source(j.source)) continue;
    const AssemblyPart* child = lookup.find(j.child);
    if (child == nullptr) continue;
    const AssemblyPart* parent = lookup.find(j.parent);
    // A lambda, so the name search runs only once the sphere comparison has not settled the
    // matter.
    const auto named = [&] {
      return is_ball_name(child->mesh.name) || (parent != nullptr && is_ball_name(parent->mesh.name));
    };

    std::optional<Triple> centre;
    bool confirmed = false;
    if (const auto ball = dominant_sphere(*child)) {
      const auto socket = parent ? dominant_sphere(*parent) : std::nullopt;
      if ((socket && spheres_match(*ball, *socket)) || named()) {
        centre = ball->center;
        confirmed = true;
      }
    }
    // A ball name alone is no ball: "spherical wrist" names three hinges. On
    // a mesh the ball must be seen meeting its socket.
    if (!centre && named() && parent != nullptr) {
      // The joint's present origin seeds the search, so it must be read before it is overwritten
      // below. The second attempt swaps the roles, for a ball on the parent.
      auto ball = mesh_ball_in_socket(*child, *parent, j.origin_xyz);
      if (!ball) ball = mesh_ball_in_socket(*parent, *child, j.origin_xyz);
      if (ball) centre = ball->center;
    }
    if (!centre) continue;

    j.kind = JointKind::SPHERICAL;
    j.axis.reset();
    j.limits.reset();
    j.origin_xyz = *centre;
    j.confidence = std::max(j.confidence, confirmed ? 0.9 : 0.6);
    j.source = confirmed ? "brep:spherical" : "name:spherical";
    ++promoted;
  }
  return promoted;
}

}  // namespace kinemora::joints
