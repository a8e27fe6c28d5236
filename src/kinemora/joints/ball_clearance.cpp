#include "kinemora/joints/ball_clearance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/target_grid.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kSeed = 1;
// Cells of the fixed part's grid per sample: about a touch distance across
// each at the usual sampling density, so that its floors tell clear points
// from a cell or two beyond the touch distance on.
constexpr double kClearCellsPerPoint = 8.0;
// Points a turn counts between looks at whether it is past the stop.
constexpr Eigen::Index kClearBlock = 1024;

// Samples of the faces whose centres lie within `reach` of `centre`, about
// one per spacing squared (at most kClearMaxSamples); empty when none.
Points near_samples(geometry::MeshRef mesh, const Vec3& centre, double reach, double spacing) {
  const auto& V = mesh.vertices;
  const auto& F = mesh.faces;
  std::vector<Eigen::Index> kept;
  double area = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Vec3 a = V.row(F(f, 0)).transpose(), b = V.row(F(f, 1)).transpose(), c = V.row(F(f, 2)).transpose();
    if (((a + b + c) / 3.0 - centre).norm() > reach) continue;
    const double s = 0.5 * (b - a).cross(c - a).norm();
    if (!(s > 0.0) || !std::isfinite(s)) continue;
    kept.push_back(f);
    area += s;
  }
  if (kept.empty()) return Points(0, 3);
  Faces sub(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t i = 0; i < kept.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = F.row(kept[i]);
  const auto count = static_cast<std::size_t>(std::min<double>(static_cast<double>(kClearMaxSamples),
                                                               std::ceil(area / (spacing * spacing))));
  return geometry::sample_surface(geometry::MeshRef(V, sub), count, kSeed).points;
}

// The points reordered along a Morton curve of cells `cell` across: the
// sweep counts its points, so their order changes no count, and points
// that follow one another near each other in space walk the same branches
// of the fixed part's tree while they are still in the cache.
Points in_space_order(const Points& points, double cell) {
  if (points.rows() < 2 || !(cell > 0.0)) return points;
  const Eigen::RowVector3d lo = points.colwise().minCoeff();
  std::vector<std::pair<std::uint64_t, Eigen::Index>> keys(static_cast<std::size_t>(points.rows()));
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    std::uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
      const double q = std::floor((points(i, a) - lo(a)) / cell);
      const auto v = std::isfinite(q) ? static_cast<std::uint64_t>(std::clamp(q, 0.0, double((1 << 21) - 1))) : 0u;
      for (int b = 0; b < 21; ++b) key |= ((v >> b) & 1u) << (3 * b + a);
    }
    keys[static_cast<std::size_t>(i)] = {key, i};
  }
  std::sort(keys.begin(), keys.end());
  Points out(points.rows(), 3);
  for (std::size_t k = 0; k < keys.size(); ++k) out.row(static_cast<Eigen::Index>(k)) = points.row(keys[k].second);
  return out;
}

std::int64_t touching(const geometry::KdTree& other, const Points& points, double touch) {
  const auto hits = other.nearest(points, touch);
  return std::count_if(hits.index.begin(), hits.index.end(), [](std::int64_t i) { return i >= 0; });
}

// How one centre's lines decide it: its widest line (the first of equals)
// against the widest of the lines well apart from it (`apart`, per pair of
// lines). The margin by which it stands out when it counts, none otherwise.
// `range`, `plus`, `minus` and `seated` hold the centre's lines from
// `first` on.
std::optional<double> centre_margin(const std::vector<double>& range, const std::vector<double>& plus,
                                    const std::vector<double>& minus, const std::vector<char>& seated,
                                    std::size_t first, std::size_t lines, const std::vector<char>& apart,
                                    double full) {
  const auto from = range.begin() + static_cast<std::ptrdiff_t>(first);
  const auto best = static_cast<std::size_t>(std::max_element(from, from + static_cast<std::ptrdiff_t>(lines)) - from);
  const double widest = range[first + best];
  double rival = 0.0;
  for (std::size_t k = 0; k < lines; ++k)
    if (apart[best * lines + k]) rival = std::max(rival, range[first + k]);
  const double each = std::min(plus[first + best], minus[first + best]);
  if (widest < kClearMinRangeDeg || each < kClearStopDeg || rival > kClearRivalShare * widest) return std::nullopt;
  // Held within a few degrees one way, the part bends only if it keeps its
  // seat the other: a bend exported at its stop slides on in its socket, a
  // part lifting off a face leaves it.
  if (each < kClearEachDeg && !seated[first + best]) return std::nullopt;
  // Free through the whole sweep both ways, the line meets no stop at
  // all: the other part does not hold the ball across the hinge there, so
  // its clearance tells no bend from a part the other never reaches.
  if (each >= full) return std::nullopt;
  return widest - rival;
}

// What the lines measured so far tell of each centre: per line and way,
// the least and the most its free turn can still come to (a way that has
// passed s turns is free at least s turns). A line may be the centre's
// widest that counts (centre_margin) only where, with every line anywhere
// in its bounds, it can be the widest, free at least kClearStopDeg both
// ways and held short of the whole sweep one way, with no line well apart
// from it past kClearRivalShare of it, and stand out more than a centre
// already decided that would be taken before it. A centre none of whose
// lines may is out: whatever its lines' sweeps still found, the same line
// would be taken, or none. Centres are measured side by side, so it is
// read and written under a lock.
class Tally {
 public:
  Tally(std::size_t centres, std::size_t lines, const std::vector<char>& apart, double step, double full)
      : lines_(lines), apart_(apart), step_(step), full_(full),
        lo_{std::vector<double>(centres * lines, 0.0), std::vector<double>(centres * lines, 0.0)},
        hi_{std::vector<double>(centres * lines, full), std::vector<double>(centres * lines, full)},
        margin_(centres), out_(centres, 0) {}

  // Line `job` (of centre job / lines) is free at least `lo` and at most
  // `hi` one way (`way` 0 the first); false once its centre is out.
  bool learn(std::size_t job, int way, double lo, double hi) {
    const std::size_t c = job / lines_;
    std::lock_guard lock(mutex_);
    // A sweep made again from its start tells again what it told before.
    double& least = lo_[static_cast<std::size_t>(way)][job];
    double& most = hi_[static_cast<std::size_t>(way)][job];
    least = std::max(least, lo);
    most = std::min(most, hi);
    if (!out_[c]) {
      bool any = false;
      for (std::size_t k = 0; k < lines_ && !any; ++k) any = may_be_widest_locked(c * lines_ + k);
      out_[c] = any ? 0 : 1;
    }
    return !out_[c];
  }

  bool may_be_widest(std::size_t job) const {
    std::lock_guard lock(mutex_);
    return may_be_widest_locked(job);
  }

  bool out(std::size_t centre) const {
    std::lock_guard lock(mutex_);
    return out_[centre] != 0;
  }

  // Every line of `centre` is measured: its margin, when it counts.
  void decide(std::size_t centre, std::optional<double> margin) {
    std::lock_guard lock(mutex_);
    margin_[centre] = margin;
  }

 private:
  bool may_be_widest_locked(std::size_t job) const {
    const std::size_t c = job / lines_, first = c * lines_, b = job - first;
    const double p_lo = lo_[0][job], p_hi = hi_[0][job], m_lo = lo_[1][job], m_hi = hi_[1][job];
    // Free turns are whole turns of the sweep: held short of it one way is
    // at least a turn short.
    double widest = -1.0;
    if (p_lo < full_) widest = std::max(widest, std::min(p_hi, full_ - step_) + m_hi);
    if (m_lo < full_) widest = std::max(widest, p_hi + std::min(m_hi, full_ - step_));
    if (widest < kClearMinRangeDeg || p_hi < kClearStopDeg || m_hi < kClearStopDeg) return false;
    double rival = 0.0;
    for (std::size_t k = 0; k < lines_; ++k) {
      const double least = lo_[0][first + k] + lo_[1][first + k];
      if (least > widest) return false;
      if (apart_[b * lines_ + k]) rival = std::max(rival, least);
    }
    if (rival > kClearRivalShare * widest) return false;
    // A decided centre before this one is taken on an equal margin, one
    // after it only on a larger one.
    for (std::size_t o = 0; o < margin_.size(); ++o)
      if (o != c && margin_[o] && (o < c ? widest - rival <= *margin_[o] : widest - rival < *margin_[o]))
        return false;
    return true;
  }

  std::size_t lines_;
  const std::vector<char>& apart_;
  double step_, full_;
  mutable std::mutex mutex_;
  std::array<std::vector<double>, 2> lo_, hi_;
  std::vector<std::optional<double>> margin_;
  std::vector<char> out_;
};

// One reading of the ball part's samples `mover` against the other part's
// (`tree`, `cells`) about lines across the unit hinge `a`: the line that
// counts and the margin it stands out by, or none.
struct Reading {
  KnuckleAxis line;
  double margin = 0.0;
};

std::optional<Reading> read_clearance(const Points& mover, const geometry::KdTree& tree, const TargetGrid& cells,
                                      const BallEnd& ball, const Vec3& a, double spacing) {
  const double r = ball.radius;
  const double touch = kClearTouch * spacing;
  // The rest distances, and from them the points touching at rest (as the
  // bounded search counts them): a point clearly to either side of the
  // touch distance is told by its distance; only one within far beyond
  // rounding of it is asked the bounded search's own question.
  const std::vector<double> at_rest = tree.nearest(mover).distance;
  std::int64_t touching_at_rest = 0;
  for (Eigen::Index i = 0; i < mover.rows(); ++i) {
    const double d = at_rest[static_cast<std::size_t>(i)];
    if (d < touch * (1.0 - 1e-12)) ++touching_at_rest;
    else if (d <= touch * (1.0 + 1e-12) && tree.any_within(mover.row(i).transpose(), touch)) ++touching_at_rest;
  }
  const double rest = static_cast<double>(touching_at_rest);
  const double grow = std::max(kClearGrowMin, kClearGrowShare * static_cast<double>(mover.rows()));

  const Vec3 u = a.unitOrthogonal(), w = a.cross(u);
  std::vector<Vec3> lines(kClearDirections);
  for (int k = 0; k < kClearDirections; ++k) {
    const double phi = kPi * k / kClearDirections;
    lines[k] = std::cos(phi) * u + std::sin(phi) * w;
  }
  // Centres along the hinge: 0, +1, -1, +2, ... steps from the ball's.
  std::vector<Vec3> centres;
  for (int s = 0; s <= 2 * kClearCentreSteps; ++s) {
    const int k = (s + 1) / 2 * (s % 2 == 1 ? 1 : -1);
    centres.push_back(ball.centre + k * kClearCentreStep * r * a);
  }
  static_assert(kClearMaxDeg / kClearStepDeg < 255.0, "a turn's step number fits a byte");
  const int steps = static_cast<int>(std::floor(kClearMaxDeg / kClearStepDeg + 1e-9));
  const std::size_t lc = lines.size();
  const Eigen::Index n = mover.rows();
  // What each turn may skip. A point's distance to the nearest fixed
  // sample, known at one pose, bounds it at any later pose of the same
  // sweep: a turn of k steps moves a point at distance rho from the line by
  // rho * chord[k]. A point the bound keeps clear of the touch distance (or
  // within it), by a margin far beyond rounding, is counted without a
  // look-up. Of the others, one that touched at its last look-up is asked
  // only whether it still touches (the search stops at the first sample it
  // finds); the rest are looked up with a wider bound than the touch
  // distance, which gives a fresh distance for the turns after, and one that
  // ends too near the touch distance to trust is asked again as before.
  // Before a look-up, the grid's floor of a point's distance (no larger
  // than the tree's, see TargetGrid::floor_sq) that keeps it clear of the
  // touch distance by the margin counts it as clear instead, and stands as
  // the distance it lies beyond for the turns after.
  // Every point is thus counted as the plain look-up counts it.
  std::vector<double> chord(static_cast<std::size_t>(steps) + 1);
  for (int k = 0; k <= steps; ++k) chord[k] = 2.0 * std::sin(0.5 * k * kClearStepDeg * kPi / 180.0);
  double extent = touch + ball.centre.cwiseAbs().maxCoeff() + 2.0 * kClearCentreSteps * kClearCentreStep * r;
  for (Eigen::Index i = 0; i < n; ++i) extent = std::max(extent, (mover.row(i).transpose() - ball.centre).norm());
  const double slack = 1e-9 * extent;
  const double look = 2.0 * touch;
  const double look_sq = look * look;
  // Whether a point touches the fixed part as the tree's bounded search
  // tells it (a point strictly within the touch distance), read from the
  // grid's few cells round it where they are few enough.
  const double touch_sq = touch * touch;
  const auto touches = [&](const Vec3& p) {
    const int any = cells.any_below_sq(p, touch_sq);
    return any < 0 ? tree.any_within(p, touch) : any == 1;
  };
  std::vector<double> range(centres.size() * lc, 0.0), plus(range.size(), 0.0), minus(range.size(), 0.0);
  std::vector<char> seated(range.size(), 0);
  // What a point's last look-up told: its distance, a distance it lies
  // beyond, or that it touched.
  enum Known : std::uint8_t { kDistance, kBeyond, kTouched };
  const double full = steps * kClearStepDeg;
  // Lines well apart from each other: more than kClearApartDeg.
  const double apart_cos = std::cos(kClearApartDeg * kPi / 180.0) + 1e-9;
  std::vector<char> apart(lc * lc);
  for (std::size_t b = 0; b < lc; ++b)
    for (std::size_t k = 0; k < lc; ++k) apart[b * lc + k] = std::abs(lines[k].dot(lines[b])) < apart_cos ? 1 : 0;
  Tally tally(centres.size(), lc, apart, kClearStepDeg, full);
  // One way of one line's sweep: per point, the distance its last look-up
  // (or the rest pose) gave, what kind, and at which turn; the turns passed,
  // and once it stops (or passes the whole sweep) its free turn.
  struct Way {
    std::vector<double> known;
    std::vector<std::uint8_t> kind, when;
    int step = 0;
    std::optional<double> free;
    // The fewest touching points at a step passed.
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
  };
  // One line's sweep both ways, and per point its distance from the line.
  struct Sweep {
    std::vector<double> rho;
    std::array<Way, 2> ways;
    bool started = false, measured = false;
  };
  const auto measure = [&](std::size_t centre) {
    const Vec3& c = centres[centre];
    std::vector<std::uint32_t> asked, unsure;
    std::vector<Vec3> at;
    std::vector<double> reach;
    // Whether the count of touching points at turn s of the way stays
    // within the stop's; the points are taken a block at a time, and once
    // the count is past the stop the rest cannot bring it back.
    const auto passes = [&](const Vec3& d, const std::vector<double>& rho, Way& w, double sense, int s) {
      const double t = sense * s * kClearStepDeg * kPi / 180.0;
      const double ct = std::cos(t), st = std::sin(t);
      const auto turn = [&](std::uint32_t i) {
        const Vec3 x = mover.row(i).transpose() - c;
        return Vec3(c + x * ct + d.cross(x) * st + d * d.dot(x) * (1.0 - ct));
      };
      std::int64_t count = 0;
      for (Eigen::Index from = 0; from < n; from += kClearBlock) {
        asked.clear();
        at.clear();
        reach.clear();
        for (Eigen::Index i = from; i < std::min(n, from + kClearBlock); ++i) {
          const double moved = rho[i] * chord[s - w.when[i]] + slack;
          if (w.kind[i] == kTouched) {
            if (touches(turn(static_cast<std::uint32_t>(i)))) {
              ++count;
              w.when[i] = static_cast<std::uint8_t>(s);
            } else {
              w.kind[i] = kBeyond, w.known[i] = touch - slack, w.when[i] = static_cast<std::uint8_t>(s);
            }
            continue;
          }
          if (w.known[i] - moved > touch) continue;
          if (w.kind[i] == kDistance && w.known[i] + moved < touch) {
            ++count;
            continue;
          }
          const Vec3 p = turn(static_cast<std::uint32_t>(i));
          if (const double floor = std::sqrt(cells.floor_sq(p)) - slack; floor > touch + slack) {
            w.kind[i] = kBeyond, w.known[i] = floor, w.when[i] = static_cast<std::uint8_t>(s);
            continue;
          }
          asked.push_back(static_cast<std::uint32_t>(i));
          at.push_back(p);
          // A point whose distance is known lies no further now than that
          // distance and the way it moved since: the grid need read only
          // the cells within that.
          const double within = w.kind[i] == kDistance ? w.known[i] + moved : look;
          reach.push_back(within < look ? within * within : look_sq);
        }
        // The fixed part's grid reads the few cells within the look-up's
        // bound round a point, the same squared distance the tree's bounded
        // search gives to the bit, sooner than the tree walks to them.
        unsure.clear();
        for (std::size_t k = 0; k < asked.size(); ++k) {
          const std::uint32_t i = asked[k];
          double sq = cells.bounded_nearest_sq(at[k], reach[k]);
          // None nearer than the narrower bound: asked again within the
          // look-up's own, so the answer never hangs on the bound.
          if (sq == reach[k] && reach[k] < look_sq) sq = cells.bounded_nearest_sq(at[k], look_sq);
          const double f = sq == TargetGrid::kNoPoint ? tree.nearest(Points(at[k].transpose()), look).distance[0]
                           : sq < look_sq            ? std::sqrt(sq)
                                                     : std::numeric_limits<double>::infinity();
          w.when[i] = static_cast<std::uint8_t>(s);
          w.known[i] = std::isfinite(f) ? f : look;
          w.kind[i] = std::isfinite(f) ? kDistance : kBeyond;
          if (f < touch - slack) {
            ++count;
            // Unless the next turn's bound still holds it within reach, it
            // is only asked whether it touches from now on.
            if (f + rho[i] * chord[1] + slack >= touch) w.kind[i] = kTouched;
          } else if (f <= touch + slack)
            unsure.push_back(static_cast<std::uint32_t>(k));
        }
        if (!unsure.empty()) {
          Points again(static_cast<Eigen::Index>(unsure.size()), 3);
          for (std::size_t k = 0; k < unsure.size(); ++k) again.row(static_cast<Eigen::Index>(k)) = at[unsure[k]].transpose();
          count += touching(tree, again, touch);
        }
        if (static_cast<double>(count) > rest + grow) return false;
      }
      w.least = std::min(w.least, count);
      return true;
    };
    // Sweeps line k both ways a turn at a time (a way that stops soon tells
    // the tally so before the other has swept far), until it is measured or,
    // unless `to_end`, it may no longer be the centre's widest: then it waits
    // until the centre needs its range. False once the centre is out.
    std::vector<Sweep> sweeps(lc);
    const auto sweep = [&](std::size_t k, bool to_end) {
      const std::size_t job = centre * lc + k;
      const Vec3& d = lines[k];
      Sweep& line = sweeps[k];
      if (!line.started) {
        line.started = true;
        line.rho.resize(static_cast<std::size_t>(n));
        for (Eigen::Index i = 0; i < n; ++i) {
          const Vec3 x = mover.row(i).transpose() - c;
          line.rho[i] = (x - d * d.dot(x)).norm();
        }
        for (Way& w : line.ways) {
          w.known.resize(static_cast<std::size_t>(n));
          w.kind.resize(static_cast<std::size_t>(n));
          w.when.assign(static_cast<std::size_t>(n), 0);
          for (Eigen::Index i = 0; i < n; ++i) {
            w.known[i] = std::isfinite(at_rest[i]) ? at_rest[i] : look;
            w.kind[i] = std::isfinite(at_rest[i]) ? kDistance : kBeyond;
          }
        }
      }
      auto& ways = line.ways;
      while (!ways[0].free || !ways[1].free) {
        if (!to_end && !tally.may_be_widest(job)) {
          // Its points' bounds are let go (a centre's waiting lines would
          // hold many): should the centre need its range, it is swept again
          // from the start, which finds the same turns.
          line = Sweep{};
          return true;
        }
        for (int way = 0; way < 2; ++way) {
          Way& w = ways[static_cast<std::size_t>(way)];
          if (w.free) continue;
          const int s = ++w.step;
          if (!passes(d, line.rho, w, way == 0 ? 1.0 : -1.0, s)) w.free = (s - 1) * kClearStepDeg;
          else if (s == steps) w.free = full;
          if (!(w.free ? tally.learn(job, way, *w.free, *w.free) : tally.learn(job, way, s * kClearStepDeg, full)))
            return false;
        }
      }
      plus[job] = *ways[0].free;
      minus[job] = *ways[1].free;
      range[job] = plus[job] + minus[job];
      const Way& wider = plus[job] >= minus[job] ? ways[0] : ways[1];
      seated[job] = static_cast<double>(wider.least) >= kClearSeatShare * rest ? 1 : 0;
      line = Sweep{};
      line.started = line.measured = true;
      return true;
    };
    std::vector<std::size_t> waiting;
    for (std::size_t k = 0; k < lc; ++k) {
      if (!sweep(k, false)) return;
      if (!sweeps[k].measured) waiting.push_back(k);
    }
    for (const std::size_t k : waiting)
      if (!sweep(k, true)) return;
    tally.decide(centre, centre_margin(range, plus, minus, seated, centre * lc, lc, apart, full));
  };
  parallel_for_index(centres.size(), measure);
  // The centre where its widest line stands out most (the first of equals:
  // centres nearest the ball's first); a centre the tally put out would not
  // be taken.
  std::optional<std::size_t> pick;
  double pick_margin = 0.0;
  for (std::size_t at = 0; at < centres.size(); ++at) {
    if (tally.out(at)) continue;
    const auto margin = centre_margin(range, plus, minus, seated, at * lc, lc, apart, full);
    if (!margin) continue;
    if (!pick || *margin > pick_margin) {
      const auto first = range.begin() + static_cast<std::ptrdiff_t>(at * lc);
      pick = at * lc + static_cast<std::size_t>(std::max_element(first, first + static_cast<std::ptrdiff_t>(lc)) - first);
      pick_margin = *margin;
    }
  }
  if (!pick) return std::nullopt;
  return Reading{KnuckleAxis{lines[*pick % lc], centres[*pick / lc], range[*pick], 0.0, r, r}, pick_margin};
}

}  // namespace

std::optional<KnuckleAxis> clearance_axis(geometry::MeshRef ball_part, geometry::MeshRef other, const BallEnd& ball,
                                          const Vec3& axis) {
  const double norm = axis.norm();
  const double r = ball.radius;
  if (!(norm > 0.0) || !std::isfinite(norm) || !(r > 0.0) || !ball.centre.allFinite()) return std::nullopt;
  const Vec3 a = axis / norm;
  const double spacing = r / kClearSamplesPerRadius;
  const Points mover = in_space_order(near_samples(ball_part, ball.centre, kClearReach * r, spacing), spacing);
  const Points fixed = near_samples(other, ball.centre, kClearOtherReach * r, spacing);
  if (mover.rows() == 0 || fixed.rows() == 0) return std::nullopt;
  const geometry::KdTree tree(fixed);
  // The fixed samples bucketed finely enough that a turned point a few touch
  // distances from all of them is known to be so from its cell alone.
  TargetGrid cells(fixed, kClearCellsPerPoint);
  cells.index_clearance();
  // The hinge may stand anywhere in its range, and the other part's
  // cut-outs admit the bend only where the ball part's own stand turned to
  // them: where the part as exported shows no line, it is turned about the
  // hinge in steps, nearest first, and read again; of the two turns of a
  // step the one whose line stands out more gives it, turned back with the
  // part.
  std::optional<Reading> best = read_clearance(mover, tree, cells, ball, a, spacing);
  double best_turn = 0.0;
  const auto turned_by = [&](double t) {
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(t, a).toRotationMatrix();
    Points turned(mover.rows(), 3);
    for (Eigen::Index i = 0; i < mover.rows(); ++i)
      turned.row(i) = (turn * (mover.row(i).transpose() - ball.centre) + ball.centre).transpose();
    return turned;
  };
  // A ball part round about the hinge (a drive's housing, a plain shaft end)
  // stands turned where it stood, so turned it shows the other part what
  // the pose as exported showed: it is read only as exported. Turned one
  // step, most of its samples lie where its own samples lay.
  if (!best) {
    const double touch = kClearTouch * spacing;
    const auto off = geometry::KdTree(mover).nearest(turned_by(kClearRollStepDeg * kPi / 180.0)).distance;
    const auto moved = std::count_if(off.begin(), off.end(), [&](double d) { return !(d <= touch); });
    if (static_cast<double>(moved) <= kClearRoundShare * static_cast<double>(mover.rows())) return std::nullopt;
  }
  // The two turns of a step are read side by side, each into its own slot,
  // and weighed in order: the turn forward first, as one after the other.
  for (int k = 1; k <= kClearRollSteps && !best; ++k) {
    const std::array<double, 2> turns{k * kClearRollStepDeg * kPi / 180.0, -k * kClearRollStepDeg * kPi / 180.0};
    std::array<std::optional<Reading>, 2> reads;
    parallel_for_index(turns.size(), [&](std::size_t w) {
      reads[w] = read_clearance(turned_by(turns[w]), tree, cells, ball, a, spacing);
    });
    for (std::size_t w = 0; w < turns.size(); ++w)
      if (reads[w] && (!best || reads[w]->margin > best->margin)) best = reads[w], best_turn = turns[w];
  }
  if (!best) return std::nullopt;
  best->line.axis = geometry::canonical_sign(Vec3(Eigen::AngleAxisd(-best_turn, a) * best->line.axis));
  return best->line;
}

}  // namespace kinemora::joints
