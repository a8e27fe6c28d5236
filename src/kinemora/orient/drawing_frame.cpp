#include "kinemora/orient/drawing_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/orient/rotation.hpp"
#include "kinemora/orient/snap.hpp"

namespace kinemora::orient {
namespace {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;
// Bins that propose directions (their size, degrees) and how many of the
// fullest are tried; each proposal is then refined inside its cone, so the
// bins' world alignment decides nothing but which directions are tried.
constexpr double kProposalBinDeg = 2.0;
constexpr std::size_t kProposals = 12;
constexpr int kRefineSteps = 4;
// The narrower cones of the last refinements (degrees), each tried while it
// holds at least kNarrowShare of the area the first cone caught.
constexpr std::array<double, 2> kNarrowConesDeg{1.0, 0.25};
constexpr double kNarrowShare = 0.25;
// Then the direction chosen is sharpened: its cone shrunk from
// kSharpenFromDeg by kSharpenStep at a time down to kSharpestDeg, the mean
// taken again at each step while the cone holds kNarrowShare of the area the
// first cone caught. Faces drawn square beside faces a fraction of a degree
// off them (a draft, a part placed by hand) leave the mean of a cone holding
// both between the two, outside a much narrower cone about either; a cone
// shrunk slowly sheds the farther faces first and settles on the faces that
// stand square. Only faces within kSharpenKeepDeg of the direction chosen
// are read again.
constexpr double kSharpenFromDeg = 0.25;
constexpr double kSharpenStep = 0.7;
constexpr double kSharpestDeg = 5e-4;
constexpr double kSharpenKeepDeg = 0.5;

struct Facets {
  std::vector<Vec3> normal;
  std::vector<double> area;
  double total = 0.0;
};

Facets facets_of(const std::vector<AssemblyPart>& parts) {
  Facets f;
  for_each_facet(parts, [&](const Vec3& n, double twice) {
    f.normal.push_back(n / twice);
    f.area.push_back(0.5 * twice);
    f.total += 0.5 * twice;
  });
  return f;
}

// The facets a refinement reads: all of them, or those listed (in order).
struct FacetSet {
  FacetSet(const Facets& facets, const std::vector<std::uint32_t>* listed = nullptr) : f(facets), only(listed) {}
  template <class Body>
  void each(Body&& body) const {
    if (only == nullptr) {
      for (std::size_t i = 0; i < f.normal.size(); ++i) body(i);
    } else {
      for (const std::uint32_t i : *only) body(std::size_t{i});
    }
  }
  const Facets& f;
  const std::vector<std::uint32_t>* only;
};

// The area facing along `d` either way, within the cone.
double caught(const FacetSet& set, const Vec3& d, double cos_cone) {
  const Facets& f = set.f;
  double s = 0.0;
  set.each([&](std::size_t i) {
    if (std::abs(f.normal[i].dot(d)) >= cos_cone) s += f.area[i];
  });
  return s;
}

// `d` moved to the area-weighted mean of the normals in its cone (both
// senses folded onto it), kept square to `across` when given; then again in
// narrower cones while they still hold a good share of that area, so that
// the flat faces, not the curved ones beside them, set the direction.
Vec3 refined_in(const FacetSet& set, Vec3 d, double cos_cone, const Vec3* across);

Vec3 refined(const FacetSet& f, Vec3 d, double cos_cone, const Vec3* across) {
  d = refined_in(f, d, cos_cone, across);
  const double wide = caught(f, d, cos_cone);
  for (const double narrow_deg : kNarrowConesDeg) {
    const double cos_narrow = std::cos(narrow_deg * kPi / 180.0);
    if (caught(f, d, cos_narrow) < kNarrowShare * wide) break;
    d = refined_in(f, d, cos_narrow, across);
  }
  return d;
}

Vec3 refined_in(const FacetSet& set, Vec3 d, double cos_cone, const Vec3* across) {
  const Facets& f = set.f;
  for (int step = 0; step < kRefineSteps; ++step) {
    Vec3 sum = Vec3::Zero();
    set.each([&](std::size_t i) {
      const double c = f.normal[i].dot(d);
      if (std::abs(c) >= cos_cone) sum += (c < 0.0 ? -f.area[i] : f.area[i]) * f.normal[i];
    });
    if (across != nullptr) sum -= sum.dot(*across) * *across;
    if (!(sum.norm() > 0.0)) break;
    d = sum.normalized();
  }
  return d;
}

Vec3 sharpened(const Facets& f, Vec3 d, double cos_cone, const Vec3* across) {
  const double wide = caught(f, d, cos_cone);
  Facets near;
  const double cos_keep = std::cos(kSharpenKeepDeg * kPi / 180.0);
  for (std::size_t i = 0; i < f.normal.size(); ++i)
    if (std::abs(f.normal[i].dot(d)) >= cos_keep) {
      near.normal.push_back(f.normal[i]);
      near.area.push_back(f.area[i]);
    }
  for (double deg = kSharpenFromDeg * kSharpenStep; deg >= kSharpestDeg; deg *= kSharpenStep) {
    const double cos_narrow = std::cos(deg * kPi / 180.0);
    if (caught(near, d, cos_narrow) < kNarrowShare * wide) break;
    d = refined_in(near, d, cos_narrow, across);
  }
  return d;
}

// How far from its proposal a refinement reads, degrees: kRefineSteps moves
// in the first cone and as many in each narrower one, then the first cone
// about where it ends, with a margin for rounding.
double reach_deg(double cos_cone) {
  double reach = (kRefineSteps + 1) * std::acos(std::clamp(cos_cone, -1.0, 1.0)) * 180.0 / kPi;
  for (const double narrow_deg : kNarrowConesDeg) reach += kRefineSteps * narrow_deg;
  return reach + 5.0;
}

// The direction most area faces along (square to `across` when given, of
// the normals within the cone of square to it), with the area it catches.
std::pair<Vec3, double> best_direction(const Facets& f, double cos_cone, const Vec3* across) {
  const double sin_cone = std::sqrt(std::max(0.0, 1.0 - cos_cone * cos_cone));
  std::map<std::pair<long long, long long>, std::pair<double, Vec3>> bins;
  const double bin = kProposalBinDeg * kPi / 180.0;
  for (std::size_t i = 0; i < f.normal.size(); ++i) {
    Vec3 n = f.normal[i];
    if (across != nullptr) {
      if (std::abs(n.dot(*across)) > sin_cone) continue;
      n -= n.dot(*across) * *across;
      if (!(n.norm() > 0.0)) continue;
      n.normalize();
    }
    if (n.z() < 0.0 || (n.z() == 0.0 && (n.y() < 0.0 || (n.y() == 0.0 && n.x() < 0.0)))) n = -n;
    const std::pair<long long, long long> key{std::llround(std::acos(std::clamp(n.z(), -1.0, 1.0)) / bin),
                                              std::llround(std::atan2(n.y(), n.x()) / bin)};
    auto& [w, sum] = bins.try_emplace(key, 0.0, Vec3::Zero()).first->second;
    w += f.area[i];
    sum += f.area[i] * n;
  }
  std::vector<std::pair<double, Vec3>> ranked;
  for (const auto& [key, b] : bins)
    if (b.second.norm() > 0.0) ranked.emplace_back(b.first, b.second.normalized());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (ranked.size() > kProposals) ranked.resize(kProposals);
  // Each step of a refinement moves the direction by at most the cone it
  // averages over (every normal it adds lies within it), so a proposal and
  // all it reads stay within reach_deg of where it started: it is refined
  // on those facets alone, in their order, which gives the same sums.
  const double cos_reach = std::cos(reach_deg(cos_cone) * kPi / 180.0);
  Vec3 best = Vec3::Zero();
  double best_area = 0.0;
  std::vector<std::uint32_t> near;
  for (const auto& [w, proposal] : ranked) {
    near.clear();
    for (std::size_t i = 0; i < f.normal.size(); ++i)
      if (std::abs(f.normal[i].dot(proposal)) >= cos_reach) near.push_back(static_cast<std::uint32_t>(i));
    const FacetSet set(f, &near);
    const Vec3 d = refined(set, proposal, cos_cone, across);
    const double a = caught(set, d, cos_cone);
    if (a > best_area) best_area = a, best = d;
  }
  if (best_area > 0.0) best = sharpened(f, best, cos_cone, across);
  return {best, best_area};
}

// The area whose normals lie within the cone of one of the rows of `frame`.
double caught_by_axes(const Facets& f, const Mat3& frame, double cos_cone) {
  double s = 0.0;
  for (std::size_t i = 0; i < f.normal.size(); ++i)
    if ((frame * f.normal[i]).cwiseAbs().maxCoeff() >= cos_cone) s += f.area[i];
  return s;
}

}  // namespace

std::optional<Eigen::Matrix3d> drawing_frame_turn(const std::vector<AssemblyPart>& parts) {
  const Facets f = facets_of(parts);
  if (!(f.total > 0.0)) return std::nullopt;
  const double cos_cone = std::cos(kDrawnFrameConeDeg * kPi / 180.0);
  const auto [d1, a1] = best_direction(f, cos_cone, nullptr);
  if (a1 < kDrawnFrameMinShare * f.total) return std::nullopt;
  const auto [d2, a2] = best_direction(f, cos_cone, &d1);
  if (a2 < 0.5 * kDrawnFrameMinShare * f.total || !(d2.norm() > 0.0)) return std::nullopt;
  Mat3 drawn;  // rows: the drawn axes in input coordinates
  drawn.row(0) = d1.transpose();
  drawn.row(1) = d2.transpose();
  drawn.row(2) = d1.cross(d2).normalized().transpose();
  // Of the 24 frames with these axes, the one nearest the input's.
  Mat3 best = drawn;
  double best_trace = -kPi;
  constexpr std::array<std::array<int, 3>, 6> kOrders{{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  for (const auto& order : kOrders)
    for (int signs = 0; signs < 8; ++signs) {
      Mat3 p = Mat3::Zero();
      for (int k = 0; k < 3; ++k) p(k, order[k]) = (signs >> k & 1) != 0 ? -1.0 : 1.0;
      if (p.determinant() < 0.0) continue;
      const Mat3 d = p * drawn;
      if (d.trace() > best_trace + 1e-12) best_trace = d.trace(), best = d;
    }
  const double angle = std::acos(std::clamp((best_trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPi;
  if (angle <= kDrawnFrameKeepDeg) return std::nullopt;
  if (caught_by_axes(f, Mat3::Identity(), cos_cone) >= kDrawnFrameKeepShare * caught_by_axes(f, best, cos_cone))
    return std::nullopt;
  return best;
}

void rotate_parts(std::vector<AssemblyPart>& parts, const Eigen::Matrix3d& r) {
  std::vector<JointPrediction> none;
  apply_rotation(parts, none, r);
  for (auto& part : parts) {
    if (part.mesh.visual_vertices && part.mesh.visual_vertices->rows() > 0)
      *part.mesh.visual_vertices = *part.mesh.visual_vertices * r.transpose();
    part.shape_feats.reset();
  }
}

}  // namespace kinemora::orient
