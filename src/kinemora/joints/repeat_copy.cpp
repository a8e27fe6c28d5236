#include "kinemora/joints/repeat_copy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::MeshRef;
using geometry::Points;
using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

constexpr double kMinNorm = 1e-12;
// Two moments this close (share of the largest) leave the principal frame
// free: the motion from one part to its repeat is not fixed by the shape.
constexpr double kMomentGap = 0.03;
// Points carried from one part onto the other, and points of the surface
// they are measured against.
constexpr std::size_t kProbePoints = 300;
constexpr std::size_t kTargetPoints = 2000;
// The most carried lines the repeat's own meeting is asked about.
constexpr std::size_t kRepeatMaxAsked = 4;
// Two carried lines this close (share of the child's spread) are one.
constexpr double kRepeatSameLine = 0.02;

// What a part's surface says about its shape and placement.
struct Shape {
  bool ok = false;      // measured: a surface with area and spread
  bool framed = false;  // the principal frame fixed by the moments
  Vec3 centre = Vec3::Zero();
  Mat3 frame = Mat3::Identity();  // columns: principal directions, ascending moments
  Vec3 spread = Vec3::Zero();     // root of the moments, ascending
  Vec3 extent = Vec3::Zero();     // the vertices' extent along each principal direction
  double area = 0.0, size = 0.0;  // size: the spread's norm
  Points probe;                   // seeded surface sample
  std::optional<geometry::KdTree> target;  // over an independent sample
  double spacing = 0.0;  // mean distance from the probe to the target: the samples' own spacing
};

// The two seeded samples of a part's surface. Each depends on the mesh and
// the seed alone, so a sample dropped and drawn again is the same to the bit.
void add_probe(MeshRef part, Shape& s) {
  s.probe = geometry::sample_surface(part, kProbePoints, sample_seed()).points;
}
void add_target(MeshRef part, Shape& s) {
  s.target.emplace(geometry::sample_surface(part, kTargetPoints, sample_seed() + 1).points);
}
// The shape without its samples (a few hundred bytes instead of tens of
// kilobytes), for a caller that holds every part's shape at once.
void drop_samples(Shape& s) {
  s.probe = Points(0, 3);
  s.target.reset();
}

// A shape's measures without its samples (a shape holding a tree is not
// copied whole).
Shape measures_of(const Shape& s) {
  Shape out;
  out.ok = s.ok;
  out.framed = s.framed;
  out.centre = s.centre;
  out.frame = s.frame;
  out.spread = s.spread;
  out.extent = s.extent;
  out.area = s.area;
  out.size = s.size;
  out.spacing = s.spacing;
  return out;
}

// The arrays a shape was measured from, to tell a list of parts from another.
struct MeshIdentity {
  const void* vertices = nullptr;
  const void* faces = nullptr;
  Eigen::Index vertex_rows = 0, face_rows = 0;
  bool operator==(const MeshIdentity&) const = default;
};
MeshIdentity identity_of(MeshRef m) {
  return {m.vertices.data(), m.faces.data(), m.vertices.rows(), m.faces.rows()};
}

Shape shape_of(MeshRef part) {
  Shape s;
  const auto& v = part.vertices;
  const auto& f = part.faces;
  if (f.rows() == 0 || v.rows() == 0) return s;
  const geometry::SurfaceSpread spread = geometry::surface_spread(MeshRef(v, f));
  if (!spread.ok) return s;
  s.area = spread.area;
  s.centre = spread.centre;
  const Vec3 m = spread.moments.cwiseMax(0.0);
  if (!(m(2) > 0.0)) return s;
  s.frame = spread.axes;
  s.spread = m.cwiseSqrt();
  s.size = s.spread.norm();
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Vec3 local = s.frame.transpose() * (v.row(i).transpose() - s.centre);
    lo = lo.cwiseMin(local);
    hi = hi.cwiseMax(local);
  }
  s.extent = hi - lo;
  s.framed = m(1) - m(0) >= kMomentGap * m(2) && m(2) - m(1) >= kMomentGap * m(2);
  try {
    add_probe(part, s);
    add_target(part, s);
  } catch (const std::exception&) {
    return s;
  }
  const auto own = s.target->nearest(s.probe);
  double sum = 0.0;
  for (const double d : own.distance) sum += d;
  s.spacing = sum / static_cast<double>(own.distance.size());
  s.ok = std::isfinite(s.spacing);
  return s;
}

bool same_size(const Shape& a, const Shape& b) {
  if (!a.ok || !b.ok) return false;
  if (std::abs(a.area - b.area) > kRepeatShapeTol * std::max(a.area, b.area)) return false;
  if ((a.spread - b.spread).norm() > kRepeatShapeTol * std::max(a.size, b.size)) return false;
  return (a.extent - b.extent).norm() <= kRepeatShapeTol * std::max(a.extent.norm(), b.extent.norm());
}

struct Motion {
  Mat3 r;
  Vec3 t;
};

// Whether the motion carries a's surface onto b's: the mean distance of the
// carried probe from b's target within the samples' spacing and the fit's
// share. The distances are summed in probe order and none is negative, so
// once the sum so far puts the mean past the bound the whole sum does too:
// the rest of the probe is not asked (most motions tried are refused).
bool carries_onto(const Shape& a, const Shape& b, const Motion& m) {
  Points moved(a.probe.rows(), 3);
  for (Eigen::Index i = 0; i < a.probe.rows(); ++i)
    moved.row(i) = (m.r * a.probe.row(i).transpose() + m.t).transpose();
  const double count = static_cast<double>(moved.rows());
  const double bound = b.spacing + kRepeatFitTol * b.size;
  double sum = 0.0;
  for (Eigen::Index i = 0; i < moved.rows(); ++i) {
    sum += b.target->nearest_distance(Vec3(moved.row(i).transpose()));
    if (sum / count > bound) return false;
  }
  return sum / count <= bound;
}

// a's principal frame onto b's with the directions whose bits `signs` sets
// turned over, and a's centre onto b's.
Motion frame_motion(const Shape& a, const Shape& b, int signs) {
  Mat3 flip = Mat3::Identity();
  for (int k = 0; k < 3; ++k)
    if ((signs >> k) & 1) flip(k, k) = -1.0;
  Motion m{b.frame * flip * a.frame.transpose(), Vec3::Zero()};
  m.t = b.centre - m.r * a.centre;
  return m;
}

// The rigid motions and mirrors that carry a's surface onto b's: a's
// principal frame onto b's, with each direction's sign tried.
std::vector<Motion> motions_onto(const Shape& a, const Shape& b) {
  std::vector<Motion> out;
  if (!a.framed || !b.framed || !same_size(a, b)) return out;
  for (int signs = 0; signs < 8; ++signs) {
    const Motion m = frame_motion(a, b, signs);
    if (carries_onto(a, b, m)) out.push_back(m);
  }
  return out;
}

// Whether motions_onto finds any motion: the same flips tried in the same
// order, stopped at the first that carries (a part of three mirror planes,
// a box, passes all eight).
bool any_motion_onto(const Shape& a, const Shape& b) {
  if (!a.framed || !b.framed || !same_size(a, b)) return false;
  for (int signs = 0; signs < 8; ++signs)
    if (carries_onto(a, b, frame_motion(a, b, signs))) return true;
  return false;
}

// The motions that carry the original's pair onto the repeat's: its child
// onto the repeat's child and, unless the two share their parent, its parent
// onto the repeat's parent. A child whose own frame is free (two equal
// moments: a round or square piece) takes its motion from the parents'.
std::vector<Motion> repeat_motions(const Shape& co, const Shape& c, const Shape& po, const Shape& p, bool shared) {
  std::vector<Motion> out;
  if (co.framed && c.framed) {
    for (const Motion& m : motions_onto(co, c))
      if (shared || carries_onto(po, p, m)) out.push_back(m);
  } else if (!shared && same_size(co, c)) {
    for (const Motion& m : motions_onto(po, p))
      if (carries_onto(co, c, m)) out.push_back(m);
  }
  return out;
}

// The source without the suffixes later passes add ("+boss-rims").
std::string_view base_source(const JointPrediction& j) {
  return std::string_view(j.source).substr(0, j.source.find('+'));
}

// A revolute tree joint about a line of some length.
bool turns_about_a_line(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE && j.axis && !j.is_loop && !(unit_or_zero(*j.axis, kMinNorm).norm() < 0.5);
}

bool round_original(const JointPrediction& j) {
  if (!turns_about_a_line(j)) return false;
  if (model::is_declared_source(j.source) || model::is_protected_source(j.source)) return false;
  const std::string_view base = base_source(j);
  if (base == kSourceInterfaceSymmetry) return j.confidence >= kRepeatInterfaceCut;
  return std::find(kRepeatRoundSources.begin(), kRepeatRoundSources.end(), base) != kRepeatRoundSources.end();
}

// An original whose line its walls give as a pin: round walls about one
// line on the parts (not the band's symmetry alone).
bool read_from_pin(const JointPrediction& j) {
  if (!round_original(j)) return false;
  return std::find(kRepeatBandSources.begin(), kRepeatBandSources.end(), base_source(j)) == kRepeatBandSources.end();
}

// A hinge whose line was read from the band round the meeting alone, or
// guessed from a corpus prior: a twin's pin line may correct it.
bool turned_by_guess(const JointPrediction& j) {
  if (!turns_about_a_line(j)) return false;
  const std::string_view base = base_source(j);
  return base.rfind(kRepeatPriorSource, 0) == 0 ||
         std::find(kRepeatBandSources.begin(), kRepeatBandSources.end(), base) != kRepeatBandSources.end();
}

bool left_for_want_of_evidence(const JointPrediction& j) {
  return j.kind == JointKind::FIXED && !j.is_loop && j.source == kSourceFixedDefault;
}

double off_line(const Vec3& point, const Vec3& on_line, const Vec3& axis) {
  const Vec3 d = point - on_line;
  return (d - d.dot(axis) * axis).norm();
}

struct Carried {
  Vec3 axis, point;
  double confidence = 0.0;
  bool mirror = false;
  bool agreed = false;
  bool placed = false;  // the parents repeat each other too
  double meet = 0.0;  // distance of the repeat's meeting point from the line
  std::size_t from = 0;
};

// The repeat's own meeting about the carried line: nullopt when it shows
// nothing round there (or a bolt pattern); else whether its knuckle agrees.
// Where `within_is_seat` (a repeat left fixed for want of evidence), a line
// whose centre lies inside the round wall shown about the carried line is no
// second hole of a pattern: the holes of a pattern stand clear of one
// another, and walls inside the bore (a journal resting off-centre in it, a
// finger's rounded root within the palm's ring) are the same seat. A line
// already read from the repeat's own band is replaced only where no other
// round line of the direction stands off the carried one at all.
std::optional<bool> local_check(const AssemblyPart& child, const AssemblyPart& parent, const Vec3& axis,
                                const Vec3& point, double reach, bool within_is_seat) {
  const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
  const std::vector<KnuckleAxis> lines = round_lines_along(c, p, axis);
  // The widest radius of the walls shown about the carried line.
  bool near = false;
  double ring = 0.0;
  for (const KnuckleAxis& line : lines) {
    if (off_line(line.point, point, axis) > reach) continue;
    if (line.child_arc_deg >= kRepeatWeakArcDeg) near = true, ring = std::max(ring, line.child_radius);
    if (line.parent_arc_deg >= kRepeatWeakArcDeg) near = true, ring = std::max(ring, line.parent_radius);
  }
  if (!near) return std::nullopt;
  for (const KnuckleAxis& line : lines) {
    const double off = off_line(line.point, point, axis);
    if (off > reach && (!within_is_seat || off > ring) && std::min(line.child_arc_deg, line.parent_arc_deg) >= kKnuckleMinArcDeg)
      return std::nullopt;
  }
  const auto pin = knuckle_axis_along(c, p, axis);
  return pin && off_line(pin->point, point, axis) <= reach;
}

}  // namespace

std::vector<PartMotion> part_motions(MeshRef from, MeshRef onto) {
  std::vector<PartMotion> out;
  for (const Motion& m : motions_onto(shape_of(from), shape_of(onto))) out.push_back(PartMotion{m.r, m.t});
  return out;
}

bool parts_of_one_size(MeshRef a, MeshRef b) { return same_size(shape_of(a), shape_of(b)); }

int carry_repeated_hinges(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  std::vector<std::size_t> originals, repeats, turned;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (round_original(joints[i])) originals.push_back(i);
    if (left_for_want_of_evidence(joints[i])) repeats.push_back(i);
    if (turned_by_guess(joints[i])) turned.push_back(i);
  }
  if (originals.empty() || (repeats.empty() && turned.size() < 2)) return 0;

  const PartLookup lookup(parts);
  // The shapes of every part an original or a repeat names, measured once.
  std::map<std::string, std::size_t> index;
  std::vector<const AssemblyPart*> named;
  const auto note = [&](const std::string& name) {
    const AssemblyPart* part = lookup.find(name);
    if (part != nullptr && index.emplace(name, named.size()).second) named.push_back(part);
  };
  for (const std::size_t i : originals) note(joints[i].parent), note(joints[i].child);
  for (const std::size_t i : repeats) note(joints[i].parent), note(joints[i].child);
  for (const std::size_t i : turned) note(joints[i].parent), note(joints[i].child);
  std::vector<Shape> shapes(named.size());
  parallel_for_index(named.size(), [&](std::size_t k) { shapes[k] = shape_of(MeshRef(named[k]->mesh.vertices, named[k]->mesh.faces)); });
  const auto shape = [&](const std::string& name) -> const Shape* {
    const auto it = index.find(name);
    return it == index.end() || !shapes[it->second].ok ? nullptr : &shapes[it->second];
  };

  std::vector<std::optional<Carried>> decided(repeats.size());
  parallel_for_index(repeats.size(), [&](std::size_t r) {
    const JointPrediction& j = joints[repeats[r]];
    const Shape* c = shape(j.child);
    const Shape* p = shape(j.parent);
    if (c == nullptr || p == nullptr || j.parent == j.child) return;
    const Vec3 meeting = as_vector(j.origin_xyz);
    std::vector<Carried> found;
    for (const std::size_t k : originals) {
      const JointPrediction& o = joints[k];
      if (o.child == j.child) continue;
      const Shape* co = shape(o.child);
      const Shape* po = shape(o.parent);
      if (co == nullptr || po == nullptr) continue;
      const bool shared = o.parent == j.parent;
      if (!shared && !same_size(*po, *p)) continue;
      std::optional<Carried> here;
      for (const Motion& m : repeat_motions(*co, *c, *po, *p, shared)) {
        Carried cand;
        cand.axis = geometry::canonical_sign((m.r * unit_or_zero(*o.axis, kMinNorm)).normalized());
        cand.point = m.r * as_vector(o.origin_xyz) + m.t;
        cand.meet = off_line(meeting, cand.point, cand.axis);
        cand.mirror = m.r.determinant() < 0.0;
        cand.confidence = o.confidence;
        cand.placed = !shared;
        cand.from = k;
        // Where the parents repeat each other too, the motion has placed the
        // repeat's meeting already; on one shared parent only the line says
        // the repeat meets it where the original does.
        if (shared && cand.meet > kRepeatMeetReach * c->size) continue;
        // A part that is its own mirror image fits both ways: the same line
        // carried by a rigid motion makes it a copy.
        const double same = kRepeatSameLine * c->size;
        if (!here || cand.meet < here->meet - same || (cand.meet <= here->meet + same && here->mirror && !cand.mirror))
          here = cand;
      }
      if (here) found.push_back(*here);
    }
    // A repeat whose parent repeats too is placed by both parts; then the
    // more confident original, then the earlier.
    std::stable_sort(found.begin(), found.end(), [](const Carried& a, const Carried& b) {
      if (a.placed != b.placed) return a.placed;
      return a.confidence > b.confidence;
    });
    const AssemblyPart* child = lookup.find(j.child);
    const AssemblyPart* parent = lookup.find(j.parent);
    std::size_t asked = 0;
    for (Carried& cand : found) {
      if (asked++ >= kRepeatMaxAsked) break;
      const auto agreed = local_check(*child, *parent, cand.axis, cand.point, kRepeatLineReach * c->size, true);
      if (!agreed) continue;
      cand.agreed = *agreed;
      decided[r] = cand;
      break;
    }
  });

  // Twins that both turn but about lines that disagree, the original's read
  // as a pin and the repeat's from its band or a prior: where the repeat's
  // own walls share a pin line about the original's carried line, that is
  // its line (a band worn, posed or drawn apart reads a tilted one).
  std::vector<std::optional<Carried>> realigned(joints.size());
  parallel_for_index(turned.size(), [&](std::size_t x) {
    const std::size_t b = turned[x];
    const JointPrediction& j = joints[b];
    const Shape* c = shape(j.child);
    const Shape* p = shape(j.parent);
    if (c == nullptr || p == nullptr || j.parent == j.child) return;
    const Vec3 own_axis = unit_or_zero(*j.axis, kMinNorm);
    const Vec3 own_point = as_vector(j.origin_xyz);
    const double reach = kRepeatLineReach * c->size;
    const AssemblyPart* child = lookup.find(j.child);
    const AssemblyPart* parent = lookup.find(j.parent);
    std::size_t asked = 0;
    std::optional<Carried> best;
    for (const std::size_t k : originals) {
      if (k == b) continue;
      const JointPrediction& o = joints[k];
      if (o.child == j.child || !read_from_pin(o)) continue;
      const Shape* co = shape(o.child);
      const Shape* po = shape(o.parent);
      if (co == nullptr || po == nullptr) continue;
      const bool shared = o.parent == j.parent;
      if (!shared && !same_size(*po, *p)) continue;
      for (const Motion& m : repeat_motions(*co, *c, *po, *p, shared)) {
        Carried cand;
        cand.axis = geometry::canonical_sign((m.r * unit_or_zero(*o.axis, kMinNorm)).normalized());
        cand.point = m.r * as_vector(o.origin_xyz) + m.t;
        cand.meet = off_line(own_point, cand.point, cand.axis);
        if (shared && cand.meet > kRepeatMeetReach * c->size) continue;
        // A twin whose pin carries onto the line already read confirms it.
        if (std::abs(cand.axis.dot(own_axis)) >= std::cos(kRepeatDisputeDeg * M_PI / 180.0) &&
            off_line(cand.point, own_point, own_axis) <= reach)
          return;
        if (asked++ >= kRepeatMaxAsked) continue;
        const auto here = local_check(*child, *parent, cand.axis, cand.point, reach, false);
        if (!here) continue;
        cand.mirror = m.r.determinant() < 0.0;
        cand.confidence = o.confidence;
        cand.placed = !shared;
        cand.agreed = *here;
        cand.from = k;
        // The line the repeat's own pin agrees with first, then the earlier.
        if (!best || (cand.agreed && !best->agreed)) best = cand;
      }
    }
    realigned[b] = best;
  });

  // No original is changed below: a repeat is fixed or read from its band
  // or a prior, an original neither.
  int changed = 0;
  for (std::size_t b = 0; b < joints.size(); ++b) {
    if (!realigned[b]) continue;
    JointPrediction& j = joints[b];
    const Carried& c = *realigned[b];
    const JointPrediction& o = joints[c.from];
    // Only the line moves: the pair, its kind and its limits stay.
    const JointPrediction line = revolute_prediction(j.parent, j.child, c.axis, c.point, as_vector(j.origin_xyz),
                                                     0.5, c.mirror ? kSourceMirrorCopy : kSourceRepeatCopy);
    char why[320];
    std::snprintf(why, sizeof why,
                  "turns as the meeting of %s and %s (%s, confidence %.2f) it repeats, %s, in place of the line %s "
                  "read",
                  o.parent.c_str(), o.child.c_str(), o.source.c_str(), o.confidence,
                  c.agreed ? "its own round walls sharing that pin line" : "about a round wall of its own",
                  j.source.c_str());
    j.axis = line.axis;
    j.origin_xyz = line.origin_xyz;
    j.source = line.source;
    j.confidence =
        std::min(kRepeatMaxConfidence, c.confidence - (c.agreed ? kRepeatAgreedDiscount : kRepeatCopyDiscount));
    j.evidence = why;
    ++changed;
  }
  for (std::size_t r = 0; r < repeats.size(); ++r) {
    if (!decided[r]) continue;
    JointPrediction& j = joints[repeats[r]];
    const Carried& c = *decided[r];
    const JointPrediction& o = joints[c.from];
    const double confidence =
        std::min(kRepeatMaxConfidence, c.confidence - (c.agreed ? kRepeatAgreedDiscount : kRepeatCopyDiscount));
    JointPrediction hinge = revolute_prediction(j.parent, j.child, c.axis, c.point, as_vector(j.origin_xyz), 0.5,
                                                c.mirror ? kSourceMirrorCopy : kSourceRepeatCopy);
    hinge.confidence = confidence;
    char why[320];
    std::snprintf(why, sizeof why,
                  "repeats the meeting of %s and %s (%s, confidence %.2f): the parts are %s of those, and the carried "
                  "hinge line passes %.1f mm from where they meet, %s",
                  o.parent.c_str(), o.child.c_str(), o.source.c_str(), o.confidence,
                  c.mirror ? "mirror images" : "copies", c.meet * 1000.0,
                  c.agreed ? "where their own round walls share a pin line" : "by a round wall of their own");
    hinge.evidence = why;
    j = std::move(hinge);
    ++changed;
  }
  return changed;
}

namespace {

// The mirror search holds every part's shape without its samples and draws
// the samples a step needs for about this many parts at a time: fifty
// kilobytes a part, held for ten thousand parts at once, would be half a
// gigabyte.
constexpr std::size_t kSampledAtOnce = 1024;
// Rows of the pair search each thread keeps its own best pairs for.
constexpr std::size_t kPairSearchChunks = 64;

// The samples some parts' shapes need for one step: drawn on the threads
// allowed, dropped again when the step is done.
class SampleBlock {
 public:
  SampleBlock(geometry::MeshList meshes, std::vector<Shape>& shapes)
      : meshes_(meshes), shapes_(shapes), need_(shapes.size(), 0) {}
  ~SampleBlock() { clear(); }
  SampleBlock(const SampleBlock&) = delete;
  SampleBlock& operator=(const SampleBlock&) = delete;

  void want_probe(std::size_t k) { want(k, kProbe); }
  void want_target(std::size_t k) { want(k, kTarget); }
  std::size_t parts() const { return listed_.size(); }
  void draw() {
    parallel_for_index(listed_.size(), [&](std::size_t x) {
      const std::size_t k = listed_[x];
      if (need_[k] & kProbe) add_probe(meshes_[k], shapes_[k]);
      if (need_[k] & kTarget) add_target(meshes_[k], shapes_[k]);
    });
  }
  void clear() {
    for (const std::size_t k : listed_) {
      drop_samples(shapes_[k]);
      need_[k] = 0;
    }
    listed_.clear();
  }

 private:
  static constexpr char kProbe = 1, kTarget = 2;
  void want(std::size_t k, char what) {
    if (need_[k] == 0) listed_.push_back(k);
    need_[k] = static_cast<char>(need_[k] | what);
  }
  geometry::MeshList meshes_;
  std::vector<Shape>& shapes_;
  std::vector<char> need_;
  std::vector<std::size_t> listed_;
};

// The parts whose centres lie within some distance of a point, from a grid
// over the centres: a superset of those within the distance, never missing
// one. A query the grid would answer no faster than a scan of every part
// (a far reach, a point off the grid) is answered by that scan.
class CentreGrid {
 public:
  // `listed`: the parts to index; `cell`: the cell's edge.
  CentreGrid(const std::vector<Shape>& shapes, const std::vector<std::size_t>& listed, double cell)
      : listed_(listed) {
    if (listed.empty() || !(cell > 0.0) || !std::isfinite(cell)) return;
    lo_ = Vec3::Constant(std::numeric_limits<double>::infinity());
    Vec3 hi = -lo_;
    for (const std::size_t k : listed) {
      const Vec3& c = shapes[k].centre;
      if (!c.allFinite()) continue;
      lo_ = lo_.cwiseMin(c);
      hi = hi.cwiseMax(c);
    }
    if (!(hi.x() >= lo_.x()) || !((hi - lo_).maxCoeff() / cell < kMaxCells)) return;
    cell_ = cell;
    for (const std::size_t k : listed) {
      const Vec3& c = shapes[k].centre;
      if (c.allFinite())
        cells_[key(coord(c.x(), 0), coord(c.y(), 1), coord(c.z(), 2))].push_back(k);
      else
        unplaced_.push_back(k);
    }
  }

  // Every indexed part whose centre may lie within `reach` of `p`, in
  // ascending index order.
  std::vector<std::size_t> near(const Vec3& p, double reach) const {
    std::vector<std::size_t> out;
    const bool usable = cell_ > 0.0 && p.allFinite() && std::isfinite(reach);
    std::array<std::int64_t, 3> from{}, to{};
    double cells = 1.0;
    if (usable)
      for (int a = 0; a < 3; ++a) {
        // One cell more on each side than the reach asks: a centre on a
        // cell's edge may round into either cell.
        from[a] = coord(clamped(p(a) - reach, a), a) - 1;
        to[a] = coord(clamped(p(a) + reach, a), a) + 1;
        cells *= static_cast<double>(std::max<std::int64_t>(0, to[a] - from[a] + 1));
      }
    if (!usable || cells > static_cast<double>(listed_.size())) {
      out = listed_;
      return out;
    }
    for (std::int64_t x = from[0]; x <= to[0]; ++x)
      for (std::int64_t y = from[1]; y <= to[1]; ++y)
        for (std::int64_t z = from[2]; z <= to[2]; ++z) {
          const auto it = cells_.find(key(x, y, z));
          if (it != cells_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
        }
    out.insert(out.end(), unplaced_.begin(), unplaced_.end());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr double kMaxCells = 1e6;
  std::int64_t coord(double v, int axis) const { return static_cast<std::int64_t>(std::floor((v - lo_(axis)) / cell_)); }
  // A query's bound held to the grid's extent (and a cell beyond it).
  double clamped(double v, int axis) const {
    return std::clamp(v, lo_(axis) - cell_, lo_(axis) + kMaxCells * cell_);
  }
  static std::int64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // Coordinates lie within a few cells of [0, kMaxCells]: 21 bits each.
    constexpr std::int64_t kSpan = std::int64_t{1} << 20;
    return ((x + kSpan) * 2 * kSpan + (y + kSpan)) * 2 * kSpan + (z + kSpan);
  }
  std::vector<std::size_t> listed_;
  Vec3 lo_ = Vec3::Zero();
  double cell_ = 0.0;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> cells_;
  std::vector<std::size_t> unplaced_;
};

// Where each motion carries the point.
std::vector<Triple> carried_by(const std::vector<Motion>& motions, const Triple& point) {
  std::vector<Triple> out;
  const Vec3 x(point[0], point[1], point[2]);
  for (const Motion& m : motions) {
    const Vec3 y = m.r * x + m.t;
    out.push_back({y.x(), y.y(), y.z()});
  }
  return out;
}

}  // namespace

std::vector<Triple> copied_points(MeshRef from, MeshRef onto, const Triple& point) {
  const Shape a = shape_of(from);
  if (!a.ok || !a.framed) return {};
  const Shape b = shape_of(onto);
  if (!b.ok) return {};
  return carried_by(motions_onto(a, b), point);
}

bool one_shape(MeshRef a, MeshRef b) {
  const Shape sa = shape_of(a), sb = shape_of(b);
  if (!same_size(sa, sb)) return false;
  return !sa.framed || !sb.framed || any_motion_onto(sa, sb);
}

struct CopyShapes::Held {
  std::vector<Shape> shapes;  // without samples
  std::vector<MeshIdentity> from;
};
CopyShapes::CopyShapes() = default;
CopyShapes::~CopyShapes() = default;

struct CopyTests::State {
  geometry::MeshList meshes;
  std::vector<Shape> shapes;
  std::vector<char> measured;
  // The parts whose samples are held, the least recently asked first, and
  // each one's place there.
  std::list<std::size_t> held;
  std::vector<std::optional<std::list<std::size_t>::iterator>> place;
  std::size_t held_at_once = kCopySamplesHeld;

  // A part's shape, its samples held or not.
  const Shape& measure(std::size_t k) {
    if (!measured[k]) {
      shapes[k] = shape_of(meshes[k]);
      measured[k] = 1;
      // A shape that is not ok is never asked for its samples.
      if (shapes[k].ok) hold(k);
    }
    return shapes[k];
  }
  // The samples of a part measured ok that a test reads (the probe of the
  // part carried, the target of the part carried onto), drawn again where
  // they were dropped or not drawn yet; the part becomes the last asked.
  void sample(std::size_t k, bool probe, bool target) {
    Shape& s = shapes[k];
    if (probe && s.probe.rows() == 0) add_probe(meshes[k], s);
    if (target && !s.target) add_target(meshes[k], s);
    if (place[k]) {
      held.splice(held.end(), held, *place[k]);
      return;
    }
    hold(k);
  }
  void hold(std::size_t k) {
    place[k] = held.insert(held.end(), k);
    while (held.size() > held_at_once) {
      const std::size_t old = held.front();
      drop_samples(shapes[old]);
      place[old].reset();
      held.pop_front();
    }
  }
  // motions_onto reads the samples only past its own guard (a's probe, b's
  // target). Both parts are the last two asked when it reads them, so
  // neither was dropped.
  std::vector<Motion> motions(std::size_t i, std::size_t j) {
    const Shape &a = shapes[i], &b = shapes[j];
    if (!a.framed || !b.framed || !same_size(a, b)) return {};
    if (const auto it = known.find({i, j}); it != known.end()) return it->second;
    sample(i, true, false);
    sample(j, false, true);
    return known.emplace(std::make_pair(i, j), motions_onto(a, b)).first->second;
  }
  // Whether the pair has a motion, from its motions where they were found.
  bool any_motion(std::size_t i, std::size_t j) {
    const Shape &a = shapes[i], &b = shapes[j];
    if (!a.framed || !b.framed || !same_size(a, b)) return false;
    if (const auto it = known.find({i, j}); it != known.end()) return !it->second.empty();
    if (const auto it = carried.find({i, j}); it != carried.end()) return it->second;
    sample(i, true, false);
    sample(j, false, true);
    return carried.emplace(std::make_pair(i, j), any_motion_onto(a, b)).first->second;
  }
  // The motions of every pair asked, kept: a few hundred bytes a pair.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<Motion>> known;
  // Whether a motion carries the pair, for the pairs only that was asked of.
  std::map<std::pair<std::size_t, std::size_t>, bool> carried;

  static constexpr char kNeedProbe = 1, kNeedTarget = 2;
  // One block of the pairs found ahead: those still to find, and the parts
  // they name, each once.
  struct Block {
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    std::map<std::size_t, std::size_t> slot;  // part -> its place in `parts`
    std::vector<std::size_t> parts;
  };
  Block plan(const std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::size_t from, bool whether) const {
    Block b;
    const std::size_t to = std::min(pairs.size(), from + kCopyPrepareBlock);
    for (std::size_t q = from; q < to; ++q) {
      const auto [i, j] = pairs[q];
      if (i == j || known.count({i, j}) || (whether && carried.count({i, j}))) continue;
      // A pair whose shapes are measured and rule the motions out needs no samples.
      if (measured[i] && measured[j] && (!shapes[i].framed || !shapes[j].framed || !same_size(shapes[i], shapes[j])))
        continue;
      b.todo.emplace_back(i, j);
      for (const std::size_t k : {i, j})
        if (b.slot.emplace(k, b.parts.size()).second) b.parts.push_back(k);
    }
    return b;
  }
  // The motions of the pairs (or, `whether`, only whether there are any),
  // found side by side. Blocks of pairs, so that the samples held at once
  // stay bounded: each block's parts are measured with their samples side
  // by side, then the block's pairs found side by side, then the samples let
  // go, but for the parts the next block names too (a parent named by the
  // pairs of its children on both sides of a block's end), which keep them.
  void find_ahead(const std::vector<std::pair<std::size_t, std::size_t>>& pairs, bool whether) {
    std::map<std::size_t, Shape> kept;  // part -> its shape, samples drawn, from the block before
    Block cur = plan(pairs, 0, whether);
    for (std::size_t from = 0; from < pairs.size(); from += kCopyPrepareBlock) {
      std::vector<Shape> full(cur.parts.size());
      std::vector<char> drawn(cur.parts.size(), 0);
      for (std::size_t x = 0; x < cur.parts.size(); ++x)
        if (const auto it = kept.find(cur.parts[x]); it != kept.end()) {
          full[x] = std::move(it->second);
          drawn[x] = 1;
        }
      kept.clear();
      // The samples each part's pairs read: the probe of a part carried,
      // the target of a part carried onto.
      std::vector<char> need(cur.parts.size(), 0);
      for (const auto& [i, j] : cur.todo) {
        need[cur.slot.at(i)] |= kNeedProbe;
        need[cur.slot.at(j)] |= kNeedTarget;
      }
      // A part measured before only draws those samples (its measures are
      // those shape_of gives, samples drawn alike), and only where a motion
      // may be sought of it.
      parallel_for_index(cur.parts.size(), [&](std::size_t x) {
        const std::size_t k = cur.parts[x];
        if (!drawn[x]) {
          if (!measured[k]) {
            full[x] = shape_of(meshes[k]);
            return;
          }
          full[x] = measures_of(shapes[k]);
        }
        if (!full[x].ok || !full[x].framed) return;
        if ((need[x] & kNeedProbe) && full[x].probe.rows() == 0) add_probe(meshes[k], full[x]);
        if ((need[x] & kNeedTarget) && !full[x].target) add_target(meshes[k], full[x]);
      });
      const auto& todo = cur.todo;
      std::vector<std::optional<std::vector<Motion>>> found(whether ? 0 : todo.size());
      std::vector<signed char> any(whether ? todo.size() : 0, -1);
      parallel_for_index(todo.size(), [&](std::size_t x) {
        const Shape& a = full[cur.slot.at(todo[x].first)];
        const Shape& b = full[cur.slot.at(todo[x].second)];
        if (!a.ok || !b.ok || !a.framed || !b.framed || !same_size(a, b)) return;
        if (whether)
          any[x] = any_motion_onto(a, b) ? 1 : 0;
        else
          found[x] = motions_onto(a, b);
      });
      for (std::size_t x = 0; x < todo.size(); ++x) {
        if (whether && any[x] >= 0) carried.emplace(todo[x], any[x] == 1);
        if (!whether && found[x]) known.emplace(todo[x], std::move(*found[x]));
      }
      for (std::size_t x = 0; x < cur.parts.size(); ++x) {
        const std::size_t k = cur.parts[x];
        if (measured[k]) continue;
        shapes[k] = measures_of(full[x]);
        measured[k] = 1;
      }
      Block next = plan(pairs, from + kCopyPrepareBlock, whether);
      for (std::size_t x = 0; x < cur.parts.size(); ++x)
        if ((full[x].target || full[x].probe.rows() > 0) && next.slot.count(cur.parts[x]))
          kept.emplace(cur.parts[x], std::move(full[x]));
      cur = std::move(next);
    }
  }
};

CopyTests::CopyTests(geometry::MeshList meshes, std::size_t held, CopyShapes* measured)
    : state_(std::make_unique<State>()) {
  state_->meshes = meshes;
  state_->held_at_once = std::max<std::size_t>(held, 2);
  state_->shapes.resize(meshes.size());
  state_->measured.assign(meshes.size(), 0);
  state_->place.resize(meshes.size());
  if (measured == nullptr || !measured->held) return;
  // Shapes measured from these very arrays are taken as measured here: the
  // measure is the same, and their samples are drawn when a test needs them.
  std::unique_ptr<CopyShapes::Held> given = std::move(measured->held);
  if (given->shapes.size() != meshes.size() || given->from.size() != meshes.size()) return;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    if (!(given->from[k] == identity_of(meshes[k]))) continue;
    state_->shapes[k] = std::move(given->shapes[k]);
    state_->measured[k] = 1;
  }
}
CopyTests::~CopyTests() = default;

std::vector<Triple> CopyTests::copied_points(std::size_t from, std::size_t onto, const Triple& point) {
  const Shape& a = state_->measure(from);
  if (!a.ok || !a.framed) return {};
  const Shape& b = state_->measure(onto);
  if (!b.ok) return {};
  return carried_by(state_->motions(from, onto), point);
}

void CopyTests::prepare(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  state_->find_ahead(pairs, false);
}

void CopyTests::prepare_one_shape(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  state_->find_ahead(pairs, true);
}

bool CopyTests::one_shape(std::size_t a, std::size_t b) {
  const Shape& sa = state_->measure(a);
  const Shape& sb = state_->measure(b);
  if (!same_size(sa, sb)) return false;
  return !sa.framed || !sb.framed || state_->any_motion(a, b);
}

std::optional<bool> CopyTests::known_one_shape(std::size_t a, std::size_t b) const {
  const State& st = *state_;
  if (!st.measured[a] || !st.measured[b]) return std::nullopt;
  const Shape &sa = st.shapes[a], &sb = st.shapes[b];
  if (!same_size(sa, sb)) return false;
  if (!sa.framed || !sb.framed) return true;
  if (const auto it = st.known.find({a, b}); it != st.known.end()) return !it->second.empty();
  if (const auto it = st.carried.find({a, b}); it != st.carried.end()) return it->second;
  return std::nullopt;
}

MirrorTwins mirror_twins(geometry::MeshList meshes, CopyShapes* keep) {
  const std::size_t n = meshes.size();
  MirrorTwins out;
  out.twin.assign(n, -1);
  if (n < 2 * kMirrorMinPairs) return out;
  // Every part's measures; its samples are drawn again where a step needs
  // them (SampleBlock), the same points each time.
  std::vector<Shape> shapes(n);
  parallel_for_index(n, [&](std::size_t k) {
    shapes[k] = shape_of(meshes[k]);
    drop_samples(shapes[k]);
  });
  if (keep != nullptr) {
    keep->held = std::make_unique<CopyShapes::Held>();
    keep->held->shapes.reserve(n);
    keep->held->from.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      keep->held->shapes.push_back(measures_of(shapes[k]));
      keep->held->from.push_back(identity_of(meshes[k]));
    }
  }
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& v = meshes[k].vertices;
    for (Eigen::Index i = 0; i < v.rows(); ++i) {
      lo = lo.cwiseMin(v.row(i).transpose());
      hi = hi.cwiseMax(v.row(i).transpose());
    }
  }
  if (!(hi.x() >= lo.x())) return out;
  const double reach = kMirrorPlaneReach * (hi - lo).norm();
  const double cos_tol = std::cos(kMirrorPlaneDeg * M_PI / 180.0);
  const auto reflection = [](const Vec3& normal, double offset) {
    return Motion{Mat3::Identity() - 2.0 * normal * normal.transpose(), 2.0 * offset * normal};
  };

  // Every pair of one size that the plane between them mirrors proposes it.
  // An assembly of many like parts (a field of bolts) would propose a plane
  // for every two of them: the largest parts show the robot's own mirror,
  // so only the kMirrorMaxPairs pairs of the largest are asked (the larger
  // smaller part first, ties in pair order). They are kept as they are met,
  // never more than that many, rather than every pair listed and sorted: a
  // field of ten thousand like parts has tens of millions of pairs. The
  // order ranks every pair apart, so the pairs kept are the same however
  // the rows are shared out: each share of rows keeps its own best, and the
  // best of those are the best of all.
  struct Candidate {
    double smaller;  // the smaller part's area
    std::size_t i, j;
  };
  const auto ranks_before = [](const Candidate& a, const Candidate& b) {
    if (a.smaller != b.smaller) return a.smaller > b.smaller;
    return std::tie(a.i, a.j) < std::tie(b.i, b.j);
  };
  const std::size_t chunks = std::min(n, kPairSearchChunks);
  std::vector<std::vector<Candidate>> chunk_kept(chunks);  // a heap while full: the one ranked last on top
  std::vector<std::size_t> chunk_met(chunks, 0);
  parallel_for_index(chunks, [&](std::size_t c) {
    std::vector<Candidate>& kept = chunk_kept[c];
    std::size_t met = 0;
    for (std::size_t i = c; i < n; i += chunks)
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!same_size(shapes[i], shapes[j]) ||
            !((shapes[j].centre - shapes[i].centre).norm() > kRepeatFitTol * shapes[i].size))
          continue;
        const Candidate cand{std::min(shapes[i].area, shapes[j].area), i, j};
        ++met;
        if (kept.size() < kMirrorMaxPairs) {
          kept.push_back(cand);
          if (kept.size() == kMirrorMaxPairs) std::make_heap(kept.begin(), kept.end(), ranks_before);
        } else if (ranks_before(cand, kept.front())) {
          std::pop_heap(kept.begin(), kept.end(), ranks_before);
          kept.back() = cand;
          std::push_heap(kept.begin(), kept.end(), ranks_before);
        }
      }
    chunk_met[c] = met;
  });
  std::size_t met = 0;
  std::vector<Candidate> kept;
  for (std::size_t c = 0; c < chunks; ++c) {
    met += chunk_met[c];
    kept.insert(kept.end(), chunk_kept[c].begin(), chunk_kept[c].end());
  }
  chunk_kept.clear();
  if (met > kMirrorMaxPairs) {
    std::sort(kept.begin(), kept.end(), ranks_before);
    kept.resize(kMirrorMaxPairs);
  } else {
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
      return std::tie(a.i, a.j) < std::tie(b.i, b.j);
    });
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(kept.size());
  for (const Candidate& c : kept) pairs.emplace_back(c.i, c.j);
  struct Plane {
    Vec3 normal;
    double offset = 0.0;
    double weight = 0.0;  // the smaller part's area
  };
  std::vector<std::optional<Plane>> proposed(pairs.size());
  SampleBlock block(meshes, shapes);
  for (std::size_t first = 0; first < pairs.size();) {
    std::size_t last = first;
    for (; last < pairs.size() && block.parts() < kSampledAtOnce; ++last) {
      block.want_probe(pairs[last].first);
      block.want_target(pairs[last].second);
    }
    block.draw();
    parallel_for_index(last - first, [&](std::size_t x) {
      const std::size_t k = first + x;
      const Shape& a = shapes[pairs[k].first];
      const Shape& b = shapes[pairs[k].second];
      const Vec3 normal = geometry::canonical_sign((b.centre - a.centre).normalized());
      const double offset = normal.dot(0.5 * (a.centre + b.centre));
      if (carries_onto(a, b, reflection(normal, offset))) proposed[k] = Plane{normal, offset, std::min(a.area, b.area)};
    });
    block.clear();
    first = last;
  }
  std::vector<Plane> planes;
  for (const auto& p : proposed)
    if (p) planes.push_back(*p);
  const auto agree = [&](const Plane& a, const Plane& b) {
    const double c = a.normal.dot(b.normal);
    return std::abs(c) >= cos_tol && std::abs((c < 0.0 ? -b.offset : b.offset) - a.offset) <= reach;
  };
  // The plane the most surface votes for: a row of small like parts (bolts,
  // buttons) mirrors about planes of its own, the limbs about the robot's.
  std::size_t best = planes.size(), best_count = 0;
  double best_weight = 0.0;
  for (std::size_t k = 0; k < planes.size(); ++k) {
    std::size_t count = 0;
    double weight = 0.0;
    for (const Plane& q : planes)
      if (agree(planes[k], q)) ++count, weight += q.weight;
    if (weight > best_weight) best = k, best_count = count, best_weight = weight;
  }
  if (best == planes.size() || best_count < kMirrorMinPairs) return out;
  Vec3 normal = Vec3::Zero();
  double offset = 0.0;
  for (const Plane& q : planes) {
    if (!agree(planes[best], q)) continue;
    const double s = planes[best].normal.dot(q.normal) < 0.0 ? -1.0 : 1.0;
    normal += s * q.normal;
    offset += s * q.offset;
  }
  offset /= normal.norm();
  normal.normalize();
  const Motion mirror = reflection(normal, offset);

  // Each part's image: the part of its size the mirror carries it onto,
  // nearest its reflected centre. Only parts whose centres lie within
  // reach of the reflected centre can be it: a grid over the centres finds
  // those, its cell the median reach.
  std::vector<std::size_t> measured;
  std::vector<double> reaches;
  for (std::size_t k = 0; k < n; ++k)
    if (shapes[k].ok) measured.push_back(k), reaches.push_back(kRepeatMeetReach * shapes[k].size);
  double cell = 0.0;
  if (!reaches.empty()) {
    std::nth_element(reaches.begin(), reaches.begin() + static_cast<std::ptrdiff_t>(reaches.size() / 2), reaches.end());
    cell = reaches[reaches.size() / 2];
  }
  const CentreGrid grid(shapes, measured, cell);
  std::vector<std::int64_t> nearest(n, -1);
  std::vector<std::vector<std::size_t>> asked(n);  // the parts each part's image may be, ascending
  for (std::size_t first = 0; first < measured.size();) {
    const std::size_t last = std::min(measured.size(), first + kSampledAtOnce);
    parallel_for_index(last - first, [&](std::size_t x) {
      const std::size_t i = measured[first + x];
      const Vec3 image = mirror.r * shapes[i].centre + mirror.t;
      const double within = kRepeatMeetReach * shapes[i].size;
      for (const std::size_t j : grid.near(image, within)) {
        if (j != i && !same_size(shapes[i], shapes[j])) continue;
        if ((shapes[j].centre - image).norm() > within) continue;
        asked[i].push_back(j);
      }
    });
    // Each part's images are drawn with it, and a block closes once it
    // holds about kSampledAtOnce parts' samples: the parts a thousand
    // images may be can number several thousand in a field of like parts.
    for (std::size_t from = first; from < last;) {
      std::size_t to = from;
      for (; to < last && block.parts() < kSampledAtOnce; ++to) {
        const std::size_t i = measured[to];
        if (asked[i].empty()) continue;
        block.want_probe(i);
        for (const std::size_t j : asked[i]) block.want_target(j);
      }
      block.draw();
      parallel_for_index(to - from, [&](std::size_t x) {
        const std::size_t i = measured[from + x];
        const Vec3 image = mirror.r * shapes[i].centre + mirror.t;
        double least = std::numeric_limits<double>::infinity();
        for (const std::size_t j : asked[i]) {
          const double d = (shapes[j].centre - image).norm();
          if (d >= least || d > kRepeatMeetReach * shapes[i].size) continue;
          if (!carries_onto(shapes[i], shapes[j], mirror)) continue;
          least = d;
          nearest[i] = static_cast<std::int64_t>(j);
        }
        asked[i] = {};
      });
      block.clear();
      from = to;
    }
    first = last;
  }
  std::size_t twins = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t j = nearest[i];
    if (j < 0 || nearest[static_cast<std::size_t>(j)] != static_cast<std::int64_t>(i)) continue;
    out.twin[i] = j;
    if (j > static_cast<std::int64_t>(i)) ++twins;
  }
  if (twins < kMirrorMinPairs) {
    out.twin.assign(n, -1);
    return out;
  }
  out.found = true;
  out.normal = Triple{normal.x(), normal.y(), normal.z()};
  out.offset = offset;
  return out;
}

}  // namespace kinemora::joints
