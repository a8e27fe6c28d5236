#include "kinemora/joints/jaw_slides.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/channel_axis.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

constexpr std::size_t kJawSamples = 1500;
constexpr std::string_view kSourceJawPair = "geometric:jaw-pair-slide";
constexpr double kAlongCos = 0.3;  // |n . d| below: a face running along the rail
constexpr double kAcrossCos = 0.9;  // |n . d| at least: a face across it

MeshRef ref(const AssemblyPart& p) { return {p.mesh.vertices, p.mesh.faces}; }

// A jaw as one palm's reading sees it: a jaw meets every other child of its
// palm, and what it shows against the palm alone is read the first time a
// pair asks for it and kept for the palm's other pairs.
struct Jaw {
  std::size_t joint;
  const AssemblyPart* part;
  Points sample;
  Vec3 centre;
  double radius = 0.0;
  // The sample's k-d tree, built the first time the jaw is the one a twin
  // is measured against.
  mutable std::optional<geometry::KdTree> tree;
  const geometry::KdTree& sample_tree() const {
    if (!tree) tree.emplace(sample);
    return *tree;
  }
  // The jaw's contact patch on the palm and the palm's on the jaw
  // (interface_patch at kChannelBandScale), and the jaw's facing clearance
  // to the palm: each read once, on first use (the outer optional). The
  // jaw's patch is kept once a pair has read it as leaving the jaw free; the
  // clearance is read only where it could close (more than kTouchingGap),
  // none otherwise.
  mutable std::optional<std::optional<InterfacePatch>> own_patch, palm_patch;
  mutable std::optional<std::optional<double>> palm_clearance;
  // The patch on the palm where it is read before, or where it leaves the
  // jaw free along d (keep); none, not kept, where it does not (a patch that
  // does not is no freedom, and the palm's band is then never looked for).
  template <class Keep>
  std::optional<InterfacePatch> patch_on(MeshRef palm, const Keep& keep) const {
    if (own_patch) return *own_patch;
    auto patch = interface_patch_where(ref(*part), palm, kChannelBandScale, keep);
    if (patch) own_patch.emplace(patch);
    return patch;
  }
  const std::optional<InterfacePatch>& palm_patch_on(MeshRef palm) const {
    if (!palm_patch) palm_patch.emplace(interface_patch(palm, ref(*part), kChannelBandScale));
    return *palm_patch;
  }
  // Where the faces show no clearance (none within the usual reach, or a
  // middle at or below a touch: the jaw's foot drawn sunk into its slot),
  // the faces that stand apart are read within kJawClearanceReachShare
  // instead: a jaw of a few centimetres drawn back a few millimetres from
  // its guide stands farther off than the usual share of its size.
  const std::optional<double>& clearance_to(MeshRef palm) const {
    if (!palm_clearance) {
      auto c = facing_clearance_over(ref(*part), palm, kTouchingGap);
      if (!c || !(*c > kTouchingGap)) c = facing_clearance_apart(ref(*part), palm, kJawClearanceReachShare);
      palm_clearance.emplace(c);
    }
    return *palm_clearance;
  }
};

std::optional<Jaw> jaw_of(std::size_t joint, const AssemblyPart* part) {
  if (part == nullptr || part->mesh.faces.rows() == 0) return std::nullopt;
  Jaw j{joint, part, {}, Vec3::Zero(), 0.0};
  try {
    j.sample = geometry::sample_surface(ref(*part), kJawSamples, 7).points;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (j.sample.rows() < 16) return std::nullopt;
  j.centre = j.sample.colwise().mean().transpose();
  j.radius = (j.sample.rowwise() - j.centre.transpose()).rowwise().norm().maxCoeff();
  if (!(j.radius > 0.0)) return std::nullopt;
  return j;
}

std::pair<double, double> span(const Points& pts, const Vec3& d) {
  const Eigen::VectorXd t = pts * d;
  return {t.minCoeff(), t.maxCoeff()};
}

std::pair<double, double> span(MeshRef m, const Vec3& d) {
  const Eigen::VectorXd t = m.vertices * d;
  return {t.minCoeff(), t.maxCoeff()};
}

double largest_extent(const Points& pts) {
  return (pts.colwise().maxCoeff() - pts.colwise().minCoeff()).maxCoeff();
}

// Whether b's shape lies within kJawTwinTol of a's (mean nearest distance
// over b's size) once a is mirrored across the plane midway between them,
// or turned half about a line across d through the midpoint. The mirror is
// tried first, and the half turns only where it does not already land.
bool twins(const Jaw& a, const Jaw& b, const Vec3& d) {
  const Vec3 mid = (a.centre + b.centre) / 2.0;
  const geometry::KdTree& tree = b.sample_tree();
  const auto mean_gap = [&](const Mat3& m) {
    Points moved = (a.sample.rowwise() - mid.transpose()) * m.transpose();
    moved.rowwise() += mid.transpose();
    const auto hits = tree.nearest(moved);
    double sum = 0.0;
    for (double x : hits.distance) sum += x;
    return sum / static_cast<double>(hits.distance.size()) / b.radius;
  };
  const Mat3 mirror = Mat3::Identity() - 2.0 * d * d.transpose();
  double best = mean_gap(mirror);
  if (best <= kJawTwinTol) return true;
  // Half turns about the principal directions across d of both jaws together.
  Points both(a.sample.rows() + b.sample.rows(), 3);
  both << a.sample, b.sample;
  const Eigen::MatrixXd c = both.rowwise() - both.colwise().mean();
  Eigen::MatrixXd across = c - (c * d) * d.transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> es(across.transpose() * across);
  for (int k : {1, 2}) {
    const Vec3 u = es.eigenvectors().col(k).normalized();
    best = std::min(best, mean_gap(Eigen::AngleAxisd(std::numbers::pi, u).toRotationMatrix()));
  }
  return best <= kJawTwinTol;
}

// Whether the line between the twins' centres, where it runs through the
// gap between them, crosses the parent's surface. A gripper's jaws face each
// other across its opening, which is clear; twin hips stand on either side of
// the body they are mounted on, and the body fills the space between them.
bool parent_between(const Jaw& a, const Jaw& b, MeshRef parent, const Vec3& d, double a_end, double b_start) {
  const double ca = a.centre.dot(d), cb = b.centre.dot(d);
  if (!(cb - ca > 0.0) || !(b_start > a_end)) return false;
  const double t0 = std::clamp((a_end - ca) / (cb - ca), 0.0, 1.0);
  const double t1 = std::clamp((b_start - ca) / (cb - ca), 0.0, 1.0);
  const Vec3 from = a.centre + t0 * (b.centre - a.centre), to = a.centre + t1 * (b.centre - a.centre);
  const Vec3 run = to - from;
  if (!(run.norm() > 0.0)) return false;
  for (Eigen::Index f = 0; f < parent.faces.rows(); ++f) {
    const Vec3 p0 = parent.vertices.row(parent.faces(f, 0)).transpose();
    const Vec3 e1 = parent.vertices.row(parent.faces(f, 1)).transpose() - p0;
    const Vec3 e2 = parent.vertices.row(parent.faces(f, 2)).transpose() - p0;
    const Vec3 h = run.cross(e2);
    const double det = e1.dot(h);
    if (!(std::abs(det) > 1e-18)) continue;
    const Vec3 s = from - p0;
    const double u = s.dot(h) / det;
    if (u < 0.0 || u > 1.0) continue;
    const Vec3 q = s.cross(e1);
    const double v = run.dot(q) / det;
    if (v < 0.0 || u + v > 1.0) continue;
    const double t = e2.dot(q) / det;
    if (t >= 0.0 && t <= 1.0) return true;
  }
  return false;
}

struct Freedom {
  bool free = false;  // nothing holds it along d
  bool held = false;  // and it is held both ways across d
};

// The share of one side's contact normals along, across and slanted to d,
// and how well the normals along d hold it both ways across the rail.
struct Spread {
  double ends = 1.0, slant = 1.0, held = 0.0;
};

Spread spread_of(const InterfacePatch& patch, const Vec3& d) {
  Spread out;
  if (patch.normals.empty()) return out;
  const auto n = static_cast<double>(patch.normals.size());
  double ends = 0, slant = 0;
  Mat3 along = Mat3::Zero();
  for (const Vec3& v : patch.normals) {
    const double c = std::abs(v.dot(d));
    if (c >= kAcrossCos) ++ends;
    else if (c > kAlongCos) ++slant;
    else {
      const Vec3 w = (v - v.dot(d) * d).normalized();
      along += w * w.transpose();
    }
  }
  out.ends = ends / n;
  out.slant = slant / n;
  const Eigen::SelfAdjointEigenSolver<Mat3> es(along / n);
  // Eigenvalues ascend; the first belongs to d itself (about zero).
  if (es.info() == Eigen::Success) out.held = es.eigenvalues()(1);
  return out;
}

Spread spread_of(const std::optional<InterfacePatch>& patch, const Vec3& d) {
  return patch ? spread_of(*patch, d) : Spread{};
}

// Whether a side's spread leaves it free along d: few faces across the rail
// or slanted to it.
bool free_spread(const Spread& s) { return s.ends <= kJawEndShare && s.slant <= kJawSlantShare; }

// The freedom of a jaw along d from its patch on the palm and, asked only
// where that patch leaves it free, the palm's patch on it.
template <class PalmPatch>
Freedom freedom_of(const std::optional<InterfacePatch>& own_patch, const PalmPatch& palm_patch, const Vec3& d) {
  Freedom out;
  const Spread own = spread_of(own_patch, d);
  out.free = free_spread(own);
  // Held: both the jaw's faces and the palm's across from them turn two
  // ways about the rail (walls and a floor), not one face resting on another.
  out.held = out.free && own.held >= kJawHeldShare && spread_of(palm_patch(), d).held >= kJawHeldShare;
  return out;
}

Freedom freedom_along(MeshRef child, MeshRef parent, const Vec3& d) {
  return freedom_of(
      interface_patch(child, parent, kChannelBandScale),
      [&] { return interface_patch(parent, child, kChannelBandScale); }, d);
}

// The same for a jaw as drawn on its palm, from the patches it keeps.
Freedom freedom_along(const Jaw& jaw, MeshRef palm, const Vec3& d) {
  return freedom_of(
      jaw.patch_on(palm, [&](const InterfacePatch& p) { return free_spread(spread_of(p, d)); }),
      [&]() -> const std::optional<InterfacePatch>& { return jaw.palm_patch_on(palm); }, d);
}

// A hinge read from the mesh alone on a part whose mirror twin slides: the
// twins of a palm move alike, so it may be the other jaw, read as turning
// from what its contact showed. It pairs only with a twin that slides.
bool turning_candidate(const JointPrediction& j) {
  if (model::is_declared_source(j.source) || j.mimic) return false;
  return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.source.starts_with("geometric:");
}

bool candidate(const JointPrediction& j) {
  if (model::is_declared_source(j.source) || j.mimic) return false;
  if (j.kind == JointKind::FIXED) return j.source == kSourceFixedDefault;
  if (turning_candidate(j)) return true;
  return j.kind == JointKind::PRISMATIC && model::source_has_prefix(j.source, model::kInferredSources);
}

std::optional<Vec3> axis_of(const JointPrediction& j) {
  if (j.kind != JointKind::PRISMATIC || !j.axis) return std::nullopt;
  const Vec3 a((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
  if (!(a.norm() > 1e-9)) return std::nullopt;
  return a.normalized();
}

// How a pair couples: which of the two leads, the rail and the leader's
// limits along it.
struct Coupling {
  bool second_leads = false;
  Vec3 axis = Vec3::Zero();
  std::pair<double, double> lead_limits{0.0, 0.0};
};

// Reads the pair (first leads unless the second already slides); the
// coupling where the two are a palm's jaws. Reads the joints, writes nothing.
std::optional<Coupling> coupling(const Jaw& first, const Jaw& second, MeshRef parent,
                                 const std::vector<JointPrediction>& joints) {
  const Vec3 between = second.centre - first.centre;
  if (!(between.norm() > 1e-9)) return std::nullopt;
  Vec3 d = between.normalized();
  // The gap first: it reads only the samples, and most pairs of a palm's
  // children are too far apart (or too deep in one another) to be jaws.
  const auto [a0, a1] = span(first.sample, d);
  const auto [b0, b1] = span(second.sample, d);
  const double gap = b0 - a1;
  const double size = std::max(largest_extent(first.sample), largest_extent(second.sample));
  if (!(gap >= -kJawOverlap * size) || gap > size) return std::nullopt;
  if (!twins(first, second, d)) return std::nullopt;
  if (parent_between(first, second, parent, d, a1, b0)) return std::nullopt;

  Coupling out;
  const JointPrediction* lead = &joints[first.joint];
  if (!axis_of(*lead) && axis_of(joints[second.joint])) {
    lead = &joints[second.joint];
    out.second_leads = true;
  }
  const auto own = axis_of(*lead);
  if (own) {
    if (std::abs(own->dot(d)) < std::cos(kJawAxisTolDeg * std::numbers::pi / 180.0)) return std::nullopt;
    d = own->dot(d) < 0.0 ? Vec3(-*own) : *own;
  }
  // Both jaws must be free along d: the second is read only where the
  // first is.
  const auto both_free = [&](const Jaw& a, const Jaw& b, MeshRef palm) {
    const Freedom f1 = freedom_along(a, palm, d);
    if (!f1.free) return false;
    const Freedom f2 = freedom_along(b, palm, d);
    return f2.free && (f1.held || f2.held);
  };
  if (!both_free(first, second, parent)) {
    // Jaws exported a clearance apart from the palm stand off the walls that
    // guide them, and where one spot of them was drawn resting on the palm
    // the patch reads only that spot: read again as drawn touching, the three
    // surfaces grown back out by half the larger jaw's facing clearance to
    // the palm.
    const double smaller = std::min(geometry::box_diagonal(first.sample), geometry::box_diagonal(second.sample));
    double clearance = 0.0;
    for (const Jaw* jaw : {&first, &second})
      if (const auto& c = jaw->clearance_to(parent)) clearance = std::max(clearance, *c);
    if (!closable_facing_clearance(clearance, smaller)) return std::nullopt;
    const geometry::TriMesh a = grown_by(ref(*first.part), 0.5 * clearance);
    const geometry::TriMesh palm = grown_by(parent, 0.5 * clearance);
    const Freedom f1 = freedom_along(MeshRef(a), MeshRef(palm), d);
    if (!f1.free) return std::nullopt;
    const geometry::TriMesh b = grown_by(ref(*second.part), 0.5 * clearance);
    const Freedom f2 = freedom_along(MeshRef(b), MeshRef(palm), d);
    if (!f2.free || !(f1.held || f2.held)) return std::nullopt;
  }

  // d runs from the first jaw to the second.
  out.axis = own ? *own : geometry::canonical_sign(d);
  const double s = out.axis.dot(d) > 0.0 ? 1.0 : -1.0;  // d = s * axis
  const double p0 = span(parent, d).first;
  // The first jaw closes along +d by half the gap and opens back to the
  // palm's end; in the leader's own terms along `axis`.
  const double close = std::max(0.0, gap / 2.0), open = std::max(0.0, a0 - p0);
  const std::pair<double, double> first_limits = s > 0 ? std::make_pair(-open, close) : std::make_pair(-close, open);
  out.lead_limits = out.second_leads ? std::make_pair(-first_limits.second, -first_limits.first) : first_limits;
  return out;
}

// Makes the pair's two joints the coupled slides.
void couple(std::size_t first, std::size_t second, const Coupling& how, std::vector<JointPrediction>& joints) {
  JointPrediction* lead = &joints[first];
  JointPrediction* follow = &joints[second];
  if (how.second_leads) std::swap(lead, follow);
  const Vec3& axis = how.axis;
  const auto make_slide = [&](JointPrediction& j) {
    if (j.kind != JointKind::PRISMATIC) {
      j.kind = JointKind::PRISMATIC;
      j.source = std::string(kSourceJawPair);
    }
    j.axis = Triple{axis.x(), axis.y(), axis.z()};
    j.confidence = std::max(j.confidence, kJawConfidence);
  };
  const std::pair<double, double>& lead_limits = how.lead_limits;
  make_slide(*lead);
  lead->limits = lead_limits;
  lead->mimic.reset();
  if (!lead->actuated) lead->actuated = true;
  make_slide(*follow);
  follow->limits = std::make_pair(-lead_limits.second, -lead_limits.first);
  follow->mimic = std::make_pair(lead->child, -1.0);
  follow->actuated = false;
  if (follow->source.find("mimic") == std::string::npos) follow->source += "+mimic";
}

}  // namespace

int couple_jaw_slides(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::map<std::string, std::vector<std::size_t>> by_parent;
  std::map<std::string, std::size_t> by_child;
  // A gripper's jaw ends its chain: a part that carries a movable joint is
  // the root of a limb (twin hips on a body, each carrying a leg), not a jaw.
  // What a jaw carries fixed (a finger plate bolted on a small carriage) may
  // be larger than it, so only movement counts.
  std::set<std::string> limb_roots;
  for (const JointPrediction& j : joints)
    if (j.kind != JointKind::FIXED) limb_roots.insert(j.parent);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    by_child[joints[i].child] = i;
    if (candidate(joints[i]) && limb_roots.count(joints[i].child) == 0) by_parent[joints[i].parent].push_back(i);
  }
  // A jaw hung below its twin: seen as the palm's child for the pairing, and
  // moved there only when the pair couples.
  std::map<std::size_t, std::string> hung;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!candidate(joints[i]) || joints[i].kind != JointKind::FIXED || limb_roots.count(joints[i].child) != 0)
      continue;
    const auto up = by_child.find(joints[i].parent);
    if (up == by_child.end()) continue;
    const JointPrediction& twin = joints[up->second];
    if (twin.kind != JointKind::PRISMATIC || !candidate(twin)) continue;
    hung[i] = joints[i].parent;
    by_parent[twin.parent].push_back(i);
  }

  // Which pairs of a palm's children are tried, in order: each joint once
  // coupled is tried no more, and a hung jaw pairs only with the twin it
  // hangs from.
  const auto tried = [&](std::size_t i, std::size_t k) {
    const bool turns_i = turning_candidate(joints[i]), turns_k = turning_candidate(joints[k]);
    if ((turns_i || turns_k) && joints[turns_i ? k : i].kind != JointKind::PRISMATIC) return false;
    const auto hi = hung.find(i), hk = hung.find(k);
    if (hi != hung.end() && hk != hung.end()) return false;
    if (hi != hung.end() && hi->second != joints[k].child) return false;
    if (hk != hung.end() && hk->second != joints[i].child) return false;
    return true;
  };
  // A pair's reading depends on the two jaws, the palm and the two joints,
  // and a joint is changed only by the coupling that ends its trying: so
  // every pair tried reads the joints as they stand here. The palms' pairs
  // are read side by side first (each palm's jaws sampled once for all its
  // pairs, within its own reading), each palm skipping the pairs its own
  // couplings end; the few its couplings would have ended where another
  // palm coupled first are read below as they come.
  std::vector<std::pair<const std::string*, std::vector<std::size_t>*>> palms;
  for (auto& [parent_name, members] : by_parent) {
    std::sort(members.begin(), members.end());
    palms.emplace_back(&parent_name, &members);
  }
  // A palm's jaws, each read once, when a pair first asks for it.
  const auto jaw_reader = [&] {
    return [&, jaws = std::map<std::size_t, std::optional<Jaw>>{}](std::size_t i) mutable -> const std::optional<Jaw>& {
      auto it = jaws.find(i);
      if (it == jaws.end()) it = jaws.emplace(i, jaw_of(i, lookup.find(joints[i].child))).first;
      return it->second;
    };
  };
  using PairKey = std::pair<std::size_t, std::size_t>;
  std::vector<std::map<PairKey, std::optional<Coupling>>> read(palms.size());
  parallel_for_index(palms.size(), [&](std::size_t g) {
    const AssemblyPart* parent = lookup.find(*palms[g].first);
    if (parent == nullptr || parent->mesh.faces.rows() == 0) return;
    const std::vector<std::size_t>& members = *palms[g].second;
    auto jaw = jaw_reader();
    std::set<std::size_t> coupled_here;
    for (std::size_t x = 0; x < members.size(); ++x)
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        const std::size_t i = members[x], k = members[y];
        if (coupled_here.count(i) || coupled_here.count(k) || !tried(i, k)) continue;
        const auto& a = jaw(i);
        const auto& b = jaw(k);
        if (!a || !b) continue;
        const std::optional<Coupling> how = coupling(*a, *b, ref(*parent), joints);
        read[g].emplace(PairKey{i, k}, how);
        if (how) coupled_here.insert({i, k});
      }
  });

  int coupled = 0;
  std::vector<bool> done(joints.size(), false);
  for (std::size_t g = 0; g < palms.size(); ++g) {
    const std::string& parent_name = *palms[g].first;
    const AssemblyPart* parent = lookup.find(parent_name);
    if (parent == nullptr || parent->mesh.faces.rows() == 0) continue;
    const std::vector<std::size_t>& members = *palms[g].second;
    auto jaw = jaw_reader();
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        const std::size_t i = members[x], k = members[y];
        if (done[i] || done[k] || !tried(i, k)) continue;
        std::optional<Coupling> how;
        if (const auto it = read[g].find(PairKey{i, k}); it != read[g].end()) {
          how = it->second;
        } else {
          const auto& a = jaw(i);
          const auto& b = jaw(k);
          if (!a || !b) continue;
          how = coupling(*a, *b, ref(*parent), joints);
        }
        if (!how) continue;
        const bool hung_i = hung.count(i) != 0, hung_k = hung.count(k) != 0;
        if (hung_i || hung_k) joints[hung_i ? i : k].parent = parent_name;
        couple(i, k, *how, joints);
        done[i] = done[k] = true;
        ++coupled;
      }
    }
  }
  return coupled;
}

}  // namespace kinemora::joints
