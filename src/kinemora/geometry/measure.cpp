#include "kinemora/geometry/measure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

namespace kinemora::geometry {
namespace {

void require_faces(const Faces& faces, const char* what) {
  if (faces.rows() == 0) throw InvalidMeshError(std::string(what) + " of a mesh without faces");
}

inline Vec3 corner(const Vertices& vertices, const Faces& faces, Eigen::Index f, int k) {
  return vertices.row(faces(f, k)).transpose();
}

Vec3 referenced_mean(const Vertices& vertices, const Faces& faces) {
  std::vector<bool> seen(static_cast<std::size_t>(vertices.rows()), false);
  Vec3 sum = Vec3::Zero();
  double count = 0.0;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto v = static_cast<std::size_t>(faces(f, k));
      if (seen[v]) continue;
      seen[v] = true;
      sum += vertices.row(faces(f, k)).transpose();
      count += 1.0;
    }
  }
  return sum / count;
}

// Corners folded into this many boxes side by side, so that no corner waits
// on the one before it: a many-part assembly asks its parts' boxes millions
// of times.
constexpr std::size_t kBoundsLanes = 4;

}  // namespace

// The box as folded corner by corner in the faces' order, to the bit: each
// coordinate replaces the least (greatest) so far only where strictly below
// (above) it, so a NaN never enters and, of equal values, the first met is
// kept. Each lane folds its share of the corners so, and the lanes' boxes
// are folded alike, so every coordinate is the least (greatest) value met.
// Values equal but unlike in their bits are only 0 and -0: a zero is taken
// again from the first corner that holds one.
Bounds bounds(MeshRef mesh) {
  require_faces(mesh.faces, "bounds");
  const std::int64_t* index = mesh.faces.data();
  const double* rows = mesh.vertices.data();
  const std::size_t corners = 3 * static_cast<std::size_t>(mesh.faces.rows());
  Bounds box;
#if defined(__SSE2__)
  // minpd(p, m) is p < m ? p : m, maxpd(p, m) is p > m ? p : m: the folds
  // above (x and y in one register, z in the low half of another).
  __m128d lo_xy[kBoundsLanes], lo_z[kBoundsLanes], hi_xy[kBoundsLanes], hi_z[kBoundsLanes];
  for (std::size_t j = 0; j < kBoundsLanes; ++j) {
    lo_xy[j] = lo_z[j] = _mm_set1_pd(INFINITY);
    hi_xy[j] = hi_z[j] = _mm_set1_pd(-INFINITY);
  }
  const auto fold = [&](std::size_t j, std::size_t c) {
    const double* p = rows + 3 * index[c];
    const __m128d xy = _mm_loadu_pd(p), z = _mm_load_sd(p + 2);
    lo_xy[j] = _mm_min_pd(xy, lo_xy[j]);
    hi_xy[j] = _mm_max_pd(xy, hi_xy[j]);
    lo_z[j] = _mm_min_sd(z, lo_z[j]);
    hi_z[j] = _mm_max_sd(z, hi_z[j]);
  };
  std::size_t c = 0;
  for (; c + kBoundsLanes <= corners; c += kBoundsLanes)
    for (std::size_t j = 0; j < kBoundsLanes; ++j) fold(j, c + j);
  for (std::size_t j = 0; c < corners; ++c, ++j) fold(j, c);
  for (std::size_t j = 1; j < kBoundsLanes; ++j) {
    lo_xy[0] = _mm_min_pd(lo_xy[j], lo_xy[0]);
    hi_xy[0] = _mm_max_pd(hi_xy[j], hi_xy[0]);
    lo_z[0] = _mm_min_sd(lo_z[j], lo_z[0]);
    hi_z[0] = _mm_max_sd(hi_z[j], hi_z[0]);
  }
  double xy[2];
  _mm_storeu_pd(xy, lo_xy[0]);
  box.min = Vec3(xy[0], xy[1], _mm_cvtsd_f64(lo_z[0]));
  _mm_storeu_pd(xy, hi_xy[0]);
  box.max = Vec3(xy[0], xy[1], _mm_cvtsd_f64(hi_z[0]));
#else
  std::array<std::array<double, 3>, kBoundsLanes> lo, hi;
  for (std::size_t j = 0; j < kBoundsLanes; ++j) lo[j].fill(INFINITY), hi[j].fill(-INFINITY);
  const auto fold = [&](std::size_t j, std::size_t c) {
    const double* p = rows + 3 * index[c];
    for (int a = 0; a < 3; ++a) {
      lo[j][a] = p[a] < lo[j][a] ? p[a] : lo[j][a];
      hi[j][a] = p[a] > hi[j][a] ? p[a] : hi[j][a];
    }
  };
  std::size_t c = 0;
  for (; c + kBoundsLanes <= corners; c += kBoundsLanes)
    for (std::size_t j = 0; j < kBoundsLanes; ++j) fold(j, c + j);
  for (std::size_t j = 0; c < corners; ++c, ++j) fold(j, c);
  box = Bounds{Vec3::Constant(INFINITY), Vec3::Constant(-INFINITY)};
  for (std::size_t j = 0; j < kBoundsLanes; ++j)
    for (int a = 0; a < 3; ++a) {
      box.min[a] = lo[j][a] < box.min[a] ? lo[j][a] : box.min[a];
      box.max[a] = hi[j][a] > box.max[a] ? hi[j][a] : box.max[a];
    }
#endif
  // A zero least (greatest) coordinate: every other value met lies above
  // (below) it, so the fold corner by corner keeps the first zero it meets,
  // of whichever sign.
  for (int a = 0; a < 3; ++a) {
    for (double* extreme : {&box.min[a], &box.max[a]}) {
      if (*extreme != 0.0) continue;
      for (std::size_t k = 0; k < corners; ++k)
        if (const double x = rows[3 * index[k] + a]; x == 0.0) {
          *extreme = x;
          break;
        }
    }
  }
  return box;
}

Vec3 extents(MeshRef mesh) {
  const Bounds box = bounds(mesh);
  return box.max - box.min;
}

Eigen::VectorXd face_areas(MeshRef mesh) {
  Eigen::VectorXd areas(mesh.num_faces());
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = corner(mesh.vertices, mesh.faces, f, 0);
    areas(f) = 0.5 * (corner(mesh.vertices, mesh.faces, f, 1) - a)
                         .cross(corner(mesh.vertices, mesh.faces, f, 2) - a)
                         .norm();
  }
  return areas;
}

double surface_area(MeshRef mesh) { return face_areas(mesh).sum(); }

Vec3 area_centroid(MeshRef mesh) { return area_centroid(mesh.vertices, mesh.faces); }

Vec3 area_centroid(const Vertices& vertices, const Faces& faces) {
  require_faces(faces, "centroid");
  Vec3 weighted = Vec3::Zero();
  double total = 0.0;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Vec3 a = corner(vertices, faces, f, 0);
    const Vec3 b = corner(vertices, faces, f, 1);
    const Vec3 c = corner(vertices, faces, f, 2);
    const double area = 0.5 * (b - a).cross(c - a).norm();
    weighted += area * (a + b + c) / 3.0;
    total += area;
  }
  if (!(total > 0.0)) return referenced_mean(vertices, faces);
  return weighted / total;
}

Vec3 vertex_mean(const TriMesh& mesh) { return vertex_mean(mesh.vertices); }

Vec3 vertex_mean(const Vertices& vertices) {
  if (vertices.rows() == 0) throw InvalidMeshError("vertex mean of a mesh without vertices");
  return vertices.colwise().mean().transpose();
}

Vec3 vertex_extents(const Vertices& vertices) {
  if (vertices.rows() == 0) throw InvalidMeshError("extent of a mesh without vertices");
  return (vertices.colwise().maxCoeff() - vertices.colwise().minCoeff()).transpose();
}

bool triangle_meets_box(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& half) {
  const std::array<Vec3, 3> v{a, b, c};
  const auto apart = [&](const Vec3& axis) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& p : v) {
      lo = std::min(lo, p.dot(axis));
      hi = std::max(hi, p.dot(axis));
    }
    const double reach = half.cwiseProduct(axis.cwiseAbs()).sum();
    return lo > reach || hi < -reach;
  };
  for (int k = 0; k < 3; ++k)
    if (apart(Vec3::Unit(k))) return false;
  if (apart((b - a).cross(c - a))) return false;
  const std::array<Vec3, 3> edges{Vec3(b - a), Vec3(c - b), Vec3(a - c)};
  for (const Vec3& e : edges)
    for (int k = 0; k < 3; ++k)
      if (apart(Vec3::Unit(k).cross(e))) return false;
  return true;
}

double signed_volume(MeshRef mesh) { return signed_volume(mesh.vertices, mesh.faces); }

double signed_volume(const Vertices& vertices, const Faces& faces, const Vec3& about) {
  double sum = 0.0;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Vec3 a = corner(vertices, faces, f, 0) - about;
    const Vec3 b = corner(vertices, faces, f, 1) - about;
    const Vec3 c = corner(vertices, faces, f, 2) - about;
    sum += a.dot(b.cross(c));
  }
  return sum / 6.0;
}

MeshMassProperties mass_properties(MeshRef mesh, double density) {
  if (mesh.empty()) throw DegenerateSolidError("a mesh without faces encloses no volume");
  // Integrate about a point near the mesh so that a part far from the origin
  // loses no precision to cancellation.
  const Bounds box = bounds(mesh);
  const Vec3 origin = 0.5 * (box.min + box.max);

  // Polyhedral integrals of 1, x, y, z, x^2, y^2, z^2, xy, yz, zx over the
  // enclosed solid (Eberly's form of Mirtich's method).
  double intg[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto sub = [](double w0, double w1, double w2, double& f1, double& f2, double& f3, double& g0,
                      double& g1, double& g2) {
    const double t0 = w0 + w1;
    f1 = t0 + w2;
    const double t1 = w0 * w0;
    const double t2 = t1 + w1 * t0;
    f2 = t2 + w2 * f1;
    f3 = w0 * t1 + w1 * t2 + w2 * f2;
    g0 = f2 + w0 * (f1 + w0);
    g1 = f2 + w1 * (f1 + w1);
    g2 = f2 + w2 * (f1 + w2);
  };
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 p0 = corner(mesh.vertices, mesh.faces, f, 0) - origin;
    const Vec3 p1 = corner(mesh.vertices, mesh.faces, f, 1) - origin;
    const Vec3 p2 = corner(mesh.vertices, mesh.faces, f, 2) - origin;
    const Vec3 d = (p1 - p0).cross(p2 - p0);
    double f1x, f2x, f3x, g0x, g1x, g2x, f1y, f2y, f3y, g0y, g1y, g2y, f1z, f2z, f3z, g0z, g1z, g2z;
    sub(p0.x(), p1.x(), p2.x(), f1x, f2x, f3x, g0x, g1x, g2x);
    sub(p0.y(), p1.y(), p2.y(), f1y, f2y, f3y, g0y, g1y, g2y);
    sub(p0.z(), p1.z(), p2.z(), f1z, f2z, f3z, g0z, g1z, g2z);
    intg[0] += d.x() * f1x;
    intg[1] += d.x() * f2x;
    intg[2] += d.y() * f2y;
    intg[3] += d.z() * f2z;
    intg[4] += d.x() * f3x;
    intg[5] += d.y() * f3y;
    intg[6] += d.z() * f3z;
    intg[7] += d.x() * (p0.y() * g0x + p1.y() * g1x + p2.y() * g2x);
    intg[8] += d.y() * (p0.z() * g0y + p1.z() * g1y + p2.z() * g2y);
    intg[9] += d.z() * (p0.x() * g0z + p1.x() * g1z + p2.x() * g2z);
  }
  const double scale[10] = {1.0 / 6, 1.0 / 24, 1.0 / 24, 1.0 / 24, 1.0 / 60,
                            1.0 / 60, 1.0 / 60, 1.0 / 120, 1.0 / 120, 1.0 / 120};
  for (int i = 0; i < 10; ++i) intg[i] *= scale[i];

  const double diagonal = (box.max - box.min).norm();
  const double volume = intg[0];
  if (!std::isfinite(volume) || !(std::abs(volume) > 1e-12 * diagonal * diagonal * diagonal)) {
    throw DegenerateSolidError("the surface encloses no volume (" + std::to_string(volume) + ")");
  }
  // Inward winding negates every integral; the solid is the same.
  const double sign = volume < 0.0 ? -1.0 : 1.0;
  for (double& value : intg) value *= sign;
  const double v = intg[0];
  const Vec3 c(intg[1] / v, intg[2] / v, intg[3] / v);

  Mat3 inertia;
  const double xx = intg[4] - v * c.x() * c.x();
  const double yy = intg[5] - v * c.y() * c.y();
  const double zz = intg[6] - v * c.z() * c.z();
  const double xy = intg[7] - v * c.x() * c.y();
  const double yz = intg[8] - v * c.y() * c.z();
  const double zx = intg[9] - v * c.z() * c.x();
  inertia << yy + zz, -xy, -zx,
             -xy, xx + zz, -yz,
             -zx, -yz, xx + yy;
  return MeshMassProperties{v, c + origin, density * inertia, surface_area(mesh), density * v};
}

PrincipalAxes principal_axes(const Mat3& inertia) {
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(inertia);
  Mat3 axes = solver.eigenvectors();
  for (int i = 0; i < 3; ++i) {
    Eigen::Index largest = 0;
    axes.col(i).cwiseAbs().maxCoeff(&largest);
    if (axes(largest, i) < 0.0) axes.col(i) *= -1.0;
  }
  if (axes.determinant() < 0.0) axes.col(2) *= -1.0;
  return PrincipalAxes{solver.eigenvalues(), axes};
}

SurfaceSpread surface_spread(MeshRef mesh) {
  SurfaceSpread s;
  const auto& v = mesh.vertices;
  const auto& f = mesh.faces;
  std::vector<Vec3> mid;
  std::vector<double> area;
  for (Eigen::Index i = 0; i < f.rows(); ++i) {
    const Vec3 a = v.row(f(i, 0)).transpose(), b = v.row(f(i, 1)).transpose(), c = v.row(f(i, 2)).transpose();
    const double w = 0.5 * (b - a).cross(c - a).norm();
    if (!(w > 0.0) || !std::isfinite(w)) continue;
    mid.push_back((a + b + c) / 3.0);
    area.push_back(w);
    s.area += w;
  }
  if (!(s.area > 0.0) || !std::isfinite(s.area)) return s;
  for (std::size_t i = 0; i < mid.size(); ++i) s.centre += area[i] * mid[i];
  s.centre /= s.area;
  Mat3 cov = Mat3::Zero();
  for (std::size_t i = 0; i < mid.size(); ++i) cov += area[i] * (mid[i] - s.centre) * (mid[i] - s.centre).transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(cov / s.area);
  if (solver.info() != Eigen::Success) return s;
  s.moments = solver.eigenvalues();
  s.axes = solver.eigenvectors();
  s.ok = true;
  return s;
}

}  // namespace kinemora::geometry
