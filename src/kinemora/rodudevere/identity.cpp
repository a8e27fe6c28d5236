#include "kinemora/rodudevere/identity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <unordered_set>
#include <utility>

#include "kinemora/assemble/link_tree.hpp"

namespace kinemora::rodudevere {
namespace {

using review::JointReview;

// Each row's axis as a world direction, asked once per row (world_axis_of).
class WorldAxes {
 public:
  explicit WorldAxes(const std::vector<const JointReview*>& rows) {
    axes_.reserve(rows.size());
    for (const JointReview* r : rows) axes_.push_back(world_axis_of(*r));
  }
  const std::vector<double>* operator[](std::size_t i) const { return axes_[i] ? &*axes_[i] : nullptr; }

 private:
  std::vector<std::optional<std::vector<double>>> axes_;
};

double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() && b.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string& s : a) common += b.count(s);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

JointMatch make_pair(const std::vector<const JointReview*>& old, const std::vector<const JointReview*>& fresh,
                     const WorldAxes& old_axes, const WorldAxes& fresh_axes, std::size_t oi, std::size_t ni,
                     const char* method) {
  const JointReview& o = *old[oi];
  const JointReview& n = *fresh[ni];
  return {&o, &n, oi, ni, method, origin_distance(o.origin_xyz, n.origin_xyz),
          axis_angle_deg(old_axes[oi], fresh_axes[ni])};
}

}  // namespace

double origin_distance(const std::vector<double>& a, const std::vector<double>& b) {
  static const std::vector<double> zero{0.0, 0.0, 0.0};
  const std::vector<double>& pa = a.empty() ? zero : a;
  const std::vector<double>& pb = b.empty() ? zero : b;
  double sum = 0.0;
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) sum += (pa[i] - pb[i]) * (pa[i] - pb[i]);
  return std::sqrt(sum);
}

double axis_angle_deg(const std::vector<double>* a, const std::vector<double>* b) {
  if (a == nullptr || b == nullptr || a->empty() || b->empty()) return 0.0;
  double na = 0.0, nb = 0.0, dot = 0.0;
  for (double x : *a) na += x * x;
  for (double x : *b) nb += x * x;
  na = std::sqrt(na);
  nb = std::sqrt(nb);
  if (na < 1e-9 || nb < 1e-9) return 0.0;
  for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) dot += (*a)[i] * (*b)[i];
  return std::acos(std::min(1.0, std::abs(dot / (na * nb)))) * 180.0 / std::numbers::pi;
}

std::vector<double> world_direction(std::string_view kind, const std::vector<double>& axis,
                                    const std::vector<double>& rpy) {
  if (axis.size() != 3 || rpy.size() != 3) return axis;
  JointPrediction joint;
  // A kind that is none still turns with its frame, as every one-axis kind does.
  joint.kind = review::is_valid_kind(kind) ? joint_kind_from_string(kind) : JointKind::REVOLUTE;
  joint.axis = Triple{axis[0], axis[1], axis[2]};
  joint.origin_rpy = Triple{rpy[0], rpy[1], rpy[2]};
  const Triple w = *assemble::world_axis(joint);
  return {w[0], w[1], w[2]};
}

std::optional<std::vector<double>> world_axis_of(const JointReview& row) {
  const std::optional<std::vector<double>> axis = row.axis_in_frame();
  if (!axis) return std::nullopt;
  return world_direction(row.normalized_kind(), *axis, row.origin_rpy);
}

std::vector<std::string> signature_key(const JointReview& row) {
  if (!row.parent_sig || !row.child_sig || row.parent_sig->empty() || row.child_sig->empty()) return {};
  std::vector<std::string> key{*row.parent_sig, *row.child_sig};
  std::sort(key.begin(), key.end());
  return key;
}

double constituent_score(const JointReview& o, const JointReview& n) {
  const auto present = [](const std::optional<std::vector<std::string>>& v) { return v && !v->empty(); };
  if (!present(o.parent_parts) || !present(o.child_parts) || !present(n.parent_parts) || !present(n.child_parts))
    return 0.0;
  const auto set_of = [](const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); };
  const auto op = set_of(*o.parent_parts), oc = set_of(*o.child_parts);
  const auto np = set_of(*n.parent_parts), nc = set_of(*n.child_parts);
  const double same = (jaccard(op, np) + jaccard(oc, nc)) / 2.0;
  const double flipped = (jaccard(op, nc) + jaccard(oc, np)) / 2.0;
  return std::max(same, flipped);
}

const JointReview* MatchResult::new_for_old(const JointReview* row) const {
  for (const JointMatch& m : pairs)
    if (m.old == row) return m.fresh;
  return nullptr;
}

MatchResult match_joints(const std::vector<const JointReview*>& old, const std::vector<const JointReview*>& fresh,
                         const MatchTolerances& tol) {
  MatchResult result;
  std::vector<bool> used(fresh.size(), false);
  const WorldAxes old_axes(old), fresh_axes(fresh);
  const auto pair_of = [&](std::size_t oi, std::size_t ni, const char* method) {
    return make_pair(old, fresh, old_axes, fresh_axes, oi, ni, method);
  };

  // Stage "name": the first fresh row of each pair keeps the key.
  std::map<std::pair<std::string, std::string>, std::size_t> by_name;
  for (std::size_t i = 0; i < fresh.size(); ++i) by_name.try_emplace({fresh[i]->parent, fresh[i]->child}, i);
  std::vector<std::size_t> unmatched;
  for (std::size_t oi = 0; oi < old.size(); ++oi) {
    const auto it = by_name.find({old[oi]->parent, old[oi]->child});
    if (it != by_name.end() && !used[it->second]) {
      used[it->second] = true;
      result.pairs.push_back(pair_of(oi, it->second, "name"));
    } else {
      unmatched.push_back(oi);
    }
  }

  // Stage "signature": every fresh row is listed, taken ones skipped later.
  std::map<std::vector<std::string>, std::vector<std::size_t>> by_sig;
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (auto key = signature_key(*fresh[i]); !key.empty()) by_sig[std::move(key)].push_back(i);
  std::vector<std::size_t> still;
  for (std::size_t oi : unmatched) {
    const JointReview& o = *old[oi];
    const auto key = signature_key(o);
    const auto it = key.empty() ? by_sig.end() : by_sig.find(key);
    std::optional<std::size_t> best;
    std::pair<double, double> best_cost;
    if (it != by_sig.end()) {
      for (std::size_t ni : it->second) {
        if (used[ni]) continue;
        const std::pair<double, double> cost{axis_angle_deg(old_axes[oi], fresh_axes[ni]),
                                             origin_distance(o.origin_xyz, fresh[ni]->origin_xyz)};
        if (!best || cost < best_cost) {
          best = ni;
          best_cost = cost;
        }
      }
    }
    if (!best) {
      still.push_back(oi);
      continue;
    }
    used[*best] = true;
    result.pairs.push_back(pair_of(oi, *best, "signature"));
  }

  // Stage "constituents": best score first, ties in generation order.
  struct Scored {
    double score;
    std::size_t pos, ni;
  };
  std::vector<Scored> scored;
  for (std::size_t pos = 0; pos < still.size(); ++pos)
    for (std::size_t ni = 0; ni < fresh.size(); ++ni) {
      if (used[ni]) continue;
      const double s = constituent_score(*old[still[pos]], *fresh[ni]);
      if (s >= tol.parts_tol) scored.push_back({s, pos, ni});
    }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<bool> claimed(still.size(), false);
  for (const Scored& s : scored) {
    if (claimed[s.pos] || used[s.ni]) continue;
    claimed[s.pos] = true;
    used[s.ni] = true;
    result.pairs.push_back(pair_of(still[s.pos], s.ni, "constituents"));
  }

  // Stage "geometry": greedy in stored-row order, nearest qualifying row.
  for (std::size_t pos = 0; pos < still.size(); ++pos) {
    if (claimed[pos]) continue;
    const JointReview& o = *old[still[pos]];
    std::optional<std::size_t> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t ni = 0; ni < fresh.size(); ++ni) {
      if (used[ni]) continue;
      const double d = origin_distance(o.origin_xyz, fresh[ni]->origin_xyz);
      if (d <= tol.pos_tol && axis_angle_deg(old_axes[still[pos]], fresh_axes[ni]) <= tol.axis_tol_deg && d < best_d) {
        best = ni;
        best_d = d;
      }
    }
    if (best) {
      used[*best] = true;
      result.pairs.push_back(pair_of(still[pos], *best, "geometry"));
    } else {
      result.removed.push_back(&o);
    }
  }

  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (!used[i]) result.added.push_back(fresh[i]);
  return result;
}

MatchResult match_joints(const std::vector<JointReview>& old, const std::vector<JointReview>& fresh,
                         const MatchTolerances& tol) {
  std::vector<const JointReview*> o, n;
  for (const JointReview& r : old) o.push_back(&r);
  for (const JointReview& r : fresh) n.push_back(&r);
  return match_joints(o, n, tol);
}

}  // namespace kinemora::rodudevere
