#include "kinemora/joints/line_contact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <Eigen/Eigenvalues>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

struct Strip {
  Vec axis, centre;
  double length = 0.0, width = 0.0;
};

double largest_extent(const Vertices& v) {
  if (v.rows() == 0) return 0.0;
  return (v.colwise().maxCoeff() - v.colwise().minCoeff()).maxCoeff();
}

// The vertices of `a` within `touch` of `b`'s surface. The surface,
// not its vertices: two parts drawn apart along the line they touch on (a
// finger slid along its pin) still lie on each other's faces, while their
// vertices no longer meet. A mesh without faces offers its vertices.
void touching(const PartMesh& a, const PartMesh& b, double touch, std::vector<Vec>& out) {
  if (b.faces.rows() == 0) {
    const geometry::KdTree tree(b.vertices);
    const auto near = tree.nearest(a.vertices, touch);
    for (Eigen::Index r = 0; r < a.vertices.rows(); ++r)
      if (near.index[static_cast<std::size_t>(r)] >= 0) out.emplace_back(a.vertices.row(r).transpose());
    return;
  }
  const auto near = near_surface(a.vertices, geometry::MeshRef(b.vertices, b.faces), touch);
  for (Eigen::Index r = 0; r < a.vertices.rows(); ++r)
    if (near[static_cast<std::size_t>(r)]) out.emplace_back(a.vertices.row(r).transpose());
}

std::optional<Strip> contact_strip(const PartMesh& p, const PartMesh& c) {
  if (p.vertices.rows() == 0 || c.vertices.rows() == 0) return std::nullopt;
  // The touch is that of parts of a few centimetres; a smaller pair is held
  // to the same share of its size, so the strip a small finger touches
  // along is no wider for its size than a large one's.
  const double smaller = std::min(largest_extent(p.vertices), largest_extent(c.vertices));
  const double touch = std::min(kLineContactM, kLineContactShare * smaller);
  std::vector<Vec> pts;
  touching(c, p, touch, pts);
  touching(p, c, touch, pts);
  if (pts.size() < kLineMinPoints) return std::nullopt;
  Vec mean = Vec::Zero();
  for (const Vec& q : pts) mean += q;
  mean /= static_cast<double>(pts.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const Vec& q : pts) cov += (q - mean) * (q - mean).transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
  const Vec major = eig.eigenvectors().col(2).normalized(), second = eig.eigenvectors().col(1).normalized();
  double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double a = major.dot(pts[i] - mean), b = second.dot(pts[i] - mean);
    if (i == 0) a0 = a1 = a, b0 = b1 = b;
    a0 = std::min(a0, a), a1 = std::max(a1, a), b0 = std::min(b0, b), b1 = std::max(b1, b);
  }
  const double length = a1 - a0, width = b1 - b0;
  const double least_width = kLineMaxWidthM * (touch / kLineContactM);
  if (length < kLineMinLength * smaller || width > std::max(least_width, kLineMaxWidthShare * length))
    return std::nullopt;
  Vec axis = major;
  Eigen::Index big = 0;
  axis.cwiseAbs().maxCoeff(&big);
  if (axis[big] < 0) axis = -axis;
  return Strip{axis, mean + 0.5 * (a0 + a1) * major, a1 - a0, b1 - b0};
}

}  // namespace

std::vector<std::size_t> turn_on_line_contacts(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  // Each joint's strip reads its own two parts only, so the strips are
  // measured side by side; they are applied in joint order, and a strip that
  // failed fails there, after the joints before it were turned, as a loop in
  // order would.
  std::vector<std::optional<Strip>> strips(joints.size());
  std::vector<std::exception_ptr> failures(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t k) {
    const JointPrediction& j = joints[k];
    if (j.kind != JointKind::FIXED || j.source.rfind("geometric:fixed-default", 0) != 0) return;
    const AssemblyPart* p = lookup.find(j.parent);
    const AssemblyPart* c = lookup.find(j.child);
    if (p == nullptr || c == nullptr || p == c) return;
    try {
      strips[k] = contact_strip(p->mesh, c->mesh);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  });
  std::vector<std::size_t> turned;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    if (failures[k]) std::rethrow_exception(failures[k]);
    const std::optional<Strip>& strip = strips[k];
    if (!strip) continue;
    char why[200];
    std::snprintf(why, sizeof why,
                  "turns about the line the two parts touch along, and nowhere else: a straight strip %.1f mm long "
                  "and %.2f mm wide",
                  strip->length * 1000.0, strip->width * 1000.0);
    turn_revolute(joints[k], strip->axis, strip->centre, kLineContactConfidence, kSourceLineContact, std::string(why),
                  Actuation::Kept);
    turned.push_back(k);
  }
  return turned;
}

}  // namespace kinemora::joints
