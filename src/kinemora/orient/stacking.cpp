/*
 * Measures how the parts of an assembly stack along a direction d. frame_along completes d to an
 * orthogonal frame, part_boxes bounds the parts in it, and the other functions work on those boxes
 * alone, with component 0 along d and 1 along u. The box indices passed between them are not part
 * indices, since parts without vertices get no box; box_of translates. Distances are compared as
 * fractions of the assembly's own extent.
 */
#include "kinemora/orient/stacking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/Geometry>

namespace kinemora::orient {

Frame frame_along(const Vec3& d_in) {
  const Vec3 d = d_in.normalized();
  Eigen::Index k = 0;
  d.cwiseAbs().maxCoeff(&k);
  if (std::abs(std::abs(d[k]) - 1.0) <= 1e-12) {
    // The next two axes in cyclic order: d = +Z or -Z gives u = X and v = Y, so the boxes are
    // plain world boxes free of rounding.
    const Eigen::Index i = (k + 1) % 3, j = (k + 2) % 3;
    return {d, Vec3::Unit(i), Vec3::Unit(j)};
  }
  // The helper must not be nearly parallel to d, or the cross product loses its direction. When
  // |d[0]| is at least 0.9, |d[1]| is at most about 0.44, so Y is far enough away.
  const Vec3 helper = std::abs(d[0]) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  const Vec3 u = d.cross(helper).normalized();
  return {d, u, d.cross(u)};
}

std::vector<PartBox> part_boxes(const std::vector<AssemblyPart>& parts, const Frame& frame) {
  Eigen::Matrix3d basis;
  basis.col(0) = frame.d;
  basis.col(1) = frame.u;
  basis.col(2) = frame.v;
  std::vector<PartBox> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Vertices& v = parts[i].mesh.vertices;
    if (v.rows() == 0) continue;
    const Eigen::MatrixXd p = v * basis;
    out.push_back({i, p.colwise().minCoeff().transpose(), p.colwise().maxCoeff().transpose()});
  }
  return out;
}

namespace {

std::optional<std::size_t> argmax(const std::vector<PartBox>& boxes, double (PartBox::*measure)() const) {
  if (boxes.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < boxes.size(); ++i)
    if ((boxes[i].*measure)() > (boxes[best].*measure)()) best = i;
  return best;
}

std::pair<double, double> range_along_d(const std::vector<PartBox>& boxes) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& b : boxes) {
    lo = std::min(lo, b.lo[0]);
    hi = std::max(hi, b.hi[0]);
  }
  return {lo, hi};
}

}  // namespace

std::optional<std::size_t> widest(const std::vector<PartBox>& boxes, double margin) {
  const auto best = argmax(boxes, &PartBox::footprint);
  if (!best || margin <= 1.0) return best;
  // The winner must beat each other box by the factor: with a margin of 1.5, a footprint of 3
  // passes against 2 but not against 2.5. A lone box passes any margin.
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (i != *best && !(boxes[*best].footprint() >= margin * boxes[i].footprint())) return std::nullopt;
  return best;
}

std::optional<std::size_t> largest(const std::vector<PartBox>& boxes) { return argmax(boxes, &PartBox::size); }

std::optional<std::size_t> box_of(const std::vector<PartBox>& boxes, std::size_t part) {
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].part == part) return i;
  return std::nullopt;
}

bool rests_on(const std::vector<PartBox>& boxes, std::size_t base) {
  if (boxes.size() < 2 || base >= boxes.size()) return false;
  const auto [lo, hi] = range_along_d(boxes);
  const double h = hi - lo;
  if (!(h > 0.0) || !std::isfinite(h)) return false;
  const PartBox& b = boxes[base];
  if (b.lo[0] - lo > kTouchFrac * h) return false;
  // The others' centre, each part weighted by its box size; a flat part
  // (zero size) still counts a little, so a sheet is not ignored.
  const double floor_weight = 1e-12 * h * h * h;
  double sum = 0.0, weight = 0.0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i == base) continue;
    const double w = std::max(boxes[i].size(), floor_weight);
    sum += w * boxes[i].centre();
    weight += w;
  }
  // The floor weight also keeps this divisor above zero when all the other boxes are flat.
  return sum / weight - b.centre() >= kAboveFrac * h;
}

// A column gets its height from several parts, so one part spanning more than kSpanFrac of it is
// enough to refuse.
bool column_like(const std::vector<PartBox>& boxes) {
  if (boxes.size() < 3) return false;
  const auto [lo, hi] = range_along_d(boxes);
  const double h = hi - lo;
  if (!(h > 0.0) || !std::isfinite(h)) return false;
  for (const auto& b : boxes)
    if (b.hi[0] - b.lo[0] > kSpanFrac * h) return false;
  return true;
}

// Here d runs along the floor and u is taken as up, so the caller's frame decides which side is
// the floor. The result is the share of the length along d that the touching parts cover, overlaps
// counted once.
double floor_cover(const std::vector<PartBox>& boxes) {
  if (boxes.empty()) return 0.0;
  const auto [lo, hi] = range_along_d(boxes);
  const double h = hi - lo;
  double floor_lo = std::numeric_limits<double>::infinity(), floor_hi = -floor_lo;
  for (const auto& b : boxes) {
    floor_lo = std::min(floor_lo, b.lo[1]);
    floor_hi = std::max(floor_hi, b.hi[1]);
  }
  const double depth = floor_hi - floor_lo;
  if (!(h > 0.0) || !std::isfinite(h)) return 0.0;
  // Union of the spans along d of the parts that touch the floor plane.
  std::vector<std::pair<double, double>> spans;
  for (const auto& b : boxes)
    if (b.lo[1] - floor_lo <= kTouchFrac * depth) spans.emplace_back(b.lo[0], b.hi[0]);
  std::sort(spans.begin(), spans.end());
  double covered = 0.0, start = 0.0, end = 0.0;
  bool open = false;
  for (const auto& [a, z] : spans) {
    // Spans come sorted by start, so only the current one can overlap the next: 0 to 2, 1 to 3 and
    // 5 to 6 over a length of 10 give 3 + 1, or 0.4. Without the open flag a first span starting
    // below zero would merge with the initial 0 to 0.
    if (open && a <= end) {
      end = std::max(end, z);
      continue;
    }
    if (open) covered += end - start;
    start = a;
    end = z;
    open = true;
  }
  if (open) covered += end - start;
  return covered / h;
}

}  // namespace kinemora::orient
