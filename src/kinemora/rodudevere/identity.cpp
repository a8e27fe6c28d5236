/*
 * Pairs the joints of a stored project with those of a fresh inference, so that a later diff can
 * tell a changed joint from a new one. match_joints runs four stages, from exact names through
 * signatures and shared parts to plain geometry, and each stage sees just the rows the earlier
 * ones left. Positions and axes are compared as places: a stored row's comes from its inference
 * snapshot, which keeps a person's edits from disturbing the match, and a fresh row's from its own
 * fields. Results point into the caller's rows.
 */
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

// A row's place as its own fields give it.
InferredPlace own_place(const JointReview& row) { return {row.origin_xyz, world_axis_of(row)}; }

// Each row's place, read once per row: a stored row's as inferred
// (inferred_place), a fresh row's, which is the inference itself, as it stands.
class Places {
 public:
  Places(const std::vector<const JointReview*>& rows, InferredPlace (*read)(const JointReview&)) {
    places_.reserve(rows.size());
    for (const JointReview* r : rows) places_.push_back(read(*r));
  }
  const std::vector<double>& origin(std::size_t i) const { return places_[i].origin_xyz; }
  // Null stands for no axis, the form axis_angle_deg takes. The pointer leads into places_, so it
  // must not outlive this object.
  const std::vector<double>* axis(std::size_t i) const {
    return places_[i].world_axis ? &*places_[i].world_axis : nullptr;
  }

 private:
  std::vector<InferredPlace> places_;
};

// A snapshot member that is a list of numbers, read as one; none for any
// other value.
std::optional<std::vector<double>> snapshot_numbers(const Json& v) {
  // An empty list gives an empty vector, not nullopt, so callers can tell "no numbers" from "not a
  // number list". One bad element discards the whole list.
  if (!v.is_array()) return std::nullopt;
  std::vector<double> out;
  for (const Json& x : v) {
    if (!x.is_number()) return std::nullopt;
    out.push_back(x.get<double>());
  }
  return out;
}

// Shared names over all distinct names: {a, b} against {b, c} gives 1/3. Two empty sets would
// divide 0 by 0, so they score 0 and never look alike.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() && b.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string& s : a) common += b.count(s);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

JointMatch make_pair(const std::vector<const JointReview*>& old, const std::vector<const JointReview*>& fresh,
                     const Places& old_at, const Places& fresh_at, std::size_t oi, std::size_t ni,
                     const char* method) {
  return {old[oi], fresh[ni], oi, ni, method, origin_distance(old_at.origin(oi), fresh_at.origin(ni)),
          axis_angle_deg(old_at.axis(oi), fresh_at.axis(ni))};
}

}  // namespace

// An empty position counts as the zero point, so {} against {0, 0, 0.3} is 0.3. With unequal
// lengths the extra components are ignored.
double origin_distance(const std::vector<double>& a, const std::vector<double>& b) {
  static const std::vector<double> zero{0.0, 0.0, 0.0};
  const std::vector<double>& pa = a.empty() ? zero : a;
  const std::vector<double>& pb = b.empty() ? zero : b;
  double sum = 0.0;
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) sum += (pa[i] - pb[i]) * (pa[i] - pb[i]);
  return std::sqrt(sum);
}

// The result lies between 0 and 90 degrees, because the absolute value makes an axis and its
// reverse equal: {0, 0, 1} against {0, 0, -1} gives 0. A missing or near-zero axis also gives 0,
// so it cannot rule out a match.
double axis_angle_deg(const std::vector<double>* a, const std::vector<double>* b) {
  if (a == nullptr || b == nullptr || a->empty() || b->empty()) return 0.0;
  double na = 0.0, nb = 0.0, dot = 0.0;
  for (double x : *a) na += x * x;
  for (double x : *b) nb += x * x;
  na = std::sqrt(na);
  nb = std::sqrt(nb);
  if (na < 1e-9 || nb < 1e-9) return 0.0;
  for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) dot += (*a)[i] * (*b)[i];
  // Rounding can push the cosine of parallel axes slightly above 1, where acos gives NaN; the
  // clamp keeps it at 0 degrees.
  return std::acos(std::min(1.0, std::abs(dot / (na * nb)))) * 180.0 / std::numbers::pi;
}

std::vector<double> world_direction(std::string_view kind, const std::vector<double>& axis,
                                    const std::vector<double>& rpy) {
  // An axis or rotation without exactly three components cannot be turned, so the axis is returned
  // as given.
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

// Starts from the row's own fields and replaces what the snapshot can supply, so a damaged or
// partial snapshot still gives a usable place.
InferredPlace inferred_place(const JointReview& row) {
  InferredPlace place = own_place(row);
  if (!row.inferred || !row.inferred->is_object()) return place;
  const Json& snapshot = *row.inferred;
  if (const auto it = snapshot.find("origin_xyz"); it != snapshot.end())
    if (auto xyz = snapshot_numbers(*it)) place.origin_xyz = std::move(*xyz);
  const auto it = snapshot.find("axis");
  if (it == snapshot.end()) return place;
  // A snapshot without the key keeps the row's own axis, while an explicit null or empty list
  // removes it.
  if (it->is_null() || (it->is_array() && it->empty())) {
    place.world_axis = std::nullopt;  // inferred without an axis, whatever a person gave it
    return place;
  }
  const std::optional<std::vector<double>> axis = snapshot_numbers(*it);
  if (!axis) return place;
  // The snapshot's axis is written in the snapshot's frame, turned as the
  // snapshot's kind turns.
  const auto kind = snapshot.find("kind");
  place.world_axis = world_direction(kind != snapshot.end() && kind->is_string() ? kind->get<std::string>()
                                                                                   : row.normalized_kind(),
                                     *axis, inferred_frame_rpy(row));
  return place;
}

// Falls back to the row's own rotation when the snapshot gives none.
std::vector<double> inferred_frame_rpy(const JointReview& row) {
  const std::optional<Triple> rpy = row.inferred_rpy();
  return rpy ? std::vector<double>(rpy->begin(), rpy->end()) : row.origin_rpy;
}

// Sorting makes the key independent of direction: signatures (b, a) and (a, b) both give {a, b},
// so a joint whose parent and child were swapped still matches. An empty key means that the row
// takes no part in the signature stage.
std::vector<std::string> signature_key(const JointReview& row) {
  if (!row.parent_sig || !row.child_sig || row.parent_sig->empty() || row.child_sig->empty()) return {};
  std::vector<std::string> key{*row.parent_sig, *row.child_sig};
  std::sort(key.begin(), key.end());
  return key;
}

// Both ways round are scored and the better one counts, again to allow for swapped links. If the
// parents share all parts (1.0) and the children are {c, d} and {c} (0.5), the score is 0.75. One
// missing part list makes it 0.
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

// Compares addresses, not contents, so the row must be the very object that was passed to
// match_joints, not a copy.
const JointReview* MatchResult::new_for_old(const JointReview* row) const {
  for (const JointMatch& m : pairs)
    if (m.old == row) return m.fresh;
  return nullptr;
}

// `used` marks the fresh rows already taken, which keeps each in at most one pair. The stage order
// matters, since a pair once made is not revisited. Pairs are listed by stage, not in stored-row
// order.
MatchResult match_joints(const std::vector<const JointReview*>& old, const std::vector<const JointReview*>& fresh,
                         const MatchTolerances& tol) {
  MatchResult result;
  std::vector<bool> used(fresh.size(), false);
  const Places old_at(old, inferred_place), fresh_at(fresh, own_place);
  const auto pair_of = [&](std::size_t oi, std::size_t ni, const char* method) {
    return make_pair(old, fresh, old_at, fresh_at, oi, ni, method);
  };

  // Stage "name": the first fresh row of each pair keeps the key.
  std::map<std::pair<std::string, std::string>, std::size_t> by_name;
  // try_emplace leaves an existing key alone. With repeated names, the first stored row takes that
  // fresh row and later ones go on to the next stage.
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
    const auto key = signature_key(*old[oi]);
    const auto it = key.empty() ? by_sig.end() : by_sig.find(key);
    std::optional<std::size_t> best;
    std::pair<double, double> best_cost;
    if (it != by_sig.end()) {
      for (std::size_t ni : it->second) {
        if (used[ni]) continue;
        // Pairs compare by angle first and distance second, so {0 degrees, 0.5} beats {1 degree,
        // 0}. No tolerance applies: the signature is the evidence, and the cost just chooses among
        // rows sharing it. The strict comparison keeps the earlier row on a tie.
        const std::pair<double, double> cost{axis_angle_deg(old_at.axis(oi), fresh_at.axis(ni)),
                                             origin_distance(old_at.origin(oi), fresh_at.origin(ni))};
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
  // The sort must be stable, so that equal scores stay in stored-row, then fresh-row order and the
  // result is repeatable.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<bool> claimed(still.size(), false);
  for (const Scored& s : scored) {
    // A better-scored pair may already have taken either side. If A-X scores 0.9, A-Y 0.8 and B-X
    // 0.7, A takes X and both others are skipped.
    if (claimed[s.pos] || used[s.ni]) continue;
    claimed[s.pos] = true;
    used[s.ni] = true;
    result.pairs.push_back(pair_of(still[s.pos], s.ni, "constituents"));
  }

  // Stage "geometry": greedy in stored-row order, nearest qualifying row.
  for (std::size_t pos = 0; pos < still.size(); ++pos) {
    if (claimed[pos]) continue;
    const std::size_t oi = still[pos];
    std::optional<std::size_t> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t ni = 0; ni < fresh.size(); ++ni) {
      if (used[ni]) continue;
      const double d = origin_distance(old_at.origin(oi), fresh_at.origin(ni));
      // Both tolerances must hold, and distance alone ranks the rows that qualify; on equal
      // distances the earlier one stays.
      if (d <= tol.pos_tol && axis_angle_deg(old_at.axis(oi), fresh_at.axis(ni)) <= tol.axis_tol_deg && d < best_d) {
        best = ni;
        best_d = d;
      }
    }
    if (best) {
      used[*best] = true;
      result.pairs.push_back(pair_of(oi, *best, "geometry"));
    } else {
      // This is the last stage, so a stored row without a partner here counts as removed.
      result.removed.push_back(old[oi]);
    }
  }

  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (!used[i]) result.added.push_back(fresh[i]);
  return result;
}

// The result points into these two vectors, so they must outlive it and must not be resized while
// it is in use.
MatchResult match_joints(const std::vector<JointReview>& old, const std::vector<JointReview>& fresh,
                         const MatchTolerances& tol) {
  std::vector<const JointReview*> o, n;
  for (const JointReview& r : old) o.push_back(&r);
  for (const JointReview& r : fresh) n.push_back(&r);
  return match_joints(o, n, tol);
}

}  // namespace kinemora::rodudevere
