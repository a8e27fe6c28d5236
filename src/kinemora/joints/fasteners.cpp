/*
 * Cuts parts down to axis-aligned boxes and uses their volumes and gaps, together with name tests,
 * to pick out hardware. absorb_fasteners consumes the part list and returns a shorter one, while
 * clamped_pairs only reads it and needs the fasteners still present as separate parts. The demote
 * passes edit joints in place, and their shared walk, demote_where, holds the skip rules and
 * gathers the returned names. A demoted joint is FIXED, so later passes skip it and the first pass
 * that matches leaves its tag.
 */
#include "kinemora/joints/fasteners.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/merge_parts.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::joints {

// The early return keeps minCoeff off an empty matrix, which Eigen does not allow. The zero box
// that results acts in aabb_gap like a point at the origin.
Box vertex_box(const Vertices& vertices) {
  Box b;
  if (vertices.rows() == 0) return b;
  b.lo = vertices.colwise().minCoeff().transpose();
  b.hi = vertices.colwise().maxCoeff().transpose();
  return b;
}

double aabb_gap(const Box& a, const Box& b) {
  Eigen::Vector3d s;
  // On one axis, spans [0, 2] and [5, 7] give 5 - 2 = 3; overlapping spans give a negative number,
  // which is cut to 0. Axis gaps of 3, 4 and 0 make a distance of 5.
  for (int k = 0; k < 3; ++k) s(k) = std::max(0.0, std::max(a.lo(k), b.lo(k)) - std::min(a.hi(k), b.hi(k)));
  return s.norm();
}

double bbox_volume(const Vertices& vertices) {
  if (vertices.rows() == 0) return 0.0;
  const Box b = vertex_box(vertices);
  return (b.hi - b.lo).prod();
}

// Works on input positions throughout: parts are split into fasteners and hosts, each fastener
// picks one host, and only then are meshes merged or moved.
Absorbed absorb_fasteners(std::vector<AssemblyPart> parts, bool by_name) {
  Absorbed out;
  if (!by_name || parts.size() < 2) {
    out.parts = std::move(parts);
    return out;
  }
  std::vector<std::size_t> fasteners, hosts;
  double largest = 0.0;
  for (const auto& p : parts) largest = std::max(largest, bbox_volume(p.mesh.vertices));
  for (std::size_t i = 0; i < parts.size(); ++i)
    (names::is_fastener_name(parts[i].mesh.name) && hardware_sized(bbox_volume(parts[i].mesh.vertices), largest)
         ? fasteners
         : hosts)
        .push_back(i);
  // The host search below starts from hosts.front(), so it relies on this return for an empty host
  // list.
  if (fasteners.empty() || hosts.empty()) {
    out.parts = std::move(parts);
    return out;
  }
  std::vector<Box> boxes;
  std::vector<Eigen::Vector3d> centroids;
  for (const auto& p : parts) {
    boxes.push_back(vertex_box(p.mesh.vertices));
    centroids.push_back(p.mesh.vertices.rows() ? Eigen::Vector3d(p.mesh.vertices.colwise().mean().transpose())
                                               : Eigen::Vector3d::Zero());
  }
  // Raising each extent to at least 1e-9 keeps flat hosts comparable: 0.1 x 0.1 x 0 gives 1e-11
  // and 0.2 x 0.1 x 0 gives 2e-11, where bbox_volume would return 0 for both.
  auto clamped_volume = [&](std::size_t i) {
    const Eigen::Vector3d e = boxes[i].hi - boxes[i].lo;
    return std::max(e(0), 1e-9) * std::max(e(1), 1e-9) * std::max(e(2), 1e-9);
  };
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (const std::size_t f : fasteners) {
    std::size_t best = hosts.front();
    std::tuple<double, double, double> best_key;
    bool first = true;
    for (const std::size_t h : hosts) {
      // Rounding lets the next criterion decide between nearly equal hosts: gaps of 1e-7 and 3e-7
      // both become 0, so the centroid distance settles it. The volume is negated because the
      // smallest key wins and the larger host is preferred.
      const std::tuple<double, double, double> key{round_half_even(aabb_gap(boxes[f], boxes[h]), 6),
                                                   round_half_even((centroids[f] - centroids[h]).norm(), 6),
                                                   -clamped_volume(h)};
      // The flag is needed because a default key is all zeros, which a real key would seldom beat.
      // The strict comparison keeps the earlier host on a tie.
      if (first || key < best_key) {
        best = h;
        best_key = key;
        first = false;
      }
    }
    groups[best].push_back(f);
  }
  // For parts plate, screw, arm with the screw on the plate, this becomes {0, 0, 1}. Each part is
  // either a host or in exactly one group, so no -1 is left.
  std::vector<int> new_index(parts.size(), -1);
  for (std::size_t k = 0; k < hosts.size(); ++k) {
    new_index[hosts[k]] = static_cast<int>(k);
    if (const auto g = groups.find(hosts[k]); g != groups.end())
      for (const std::size_t f : g->second) new_index[f] = static_cast<int>(k);
  }
  for (const std::size_t h : hosts) {
    const auto g = groups.find(h);
    if (g == groups.end()) {
      out.parts.push_back(std::move(parts[h]));
      continue;
    }
    // These pointers stay good because parts is never resized and only hosts without a group are
    // moved from.
    std::vector<const AssemblyPart*> members{&parts[h]};
    for (const std::size_t f : g->second) members.push_back(&parts[f]);
    // The copied parent_index still counts in input positions; reset_parent_indices translates it
    // once the output list is complete.
    AssemblyPart merged{merge_parts(members, parts[h].mesh.name), parts[h].parent_index};
    out.parts.push_back(std::move(merged));
    out.absorbed += static_cast<int>(g->second.size());
  }
  reset_parent_indices(out.parts, new_index);
  return out;
}

// Does not look at the joint's current kind or source; the passes here filter on those in
// demote_where. With the default floor a confidence of 0.4 rises to 0.9, and 0.95 stays.
void demote_to_fixed(JointPrediction& j, std::string_view tag, double confidence_floor) {
  j.kind = JointKind::FIXED;
  j.axis.reset();
  j.limits.reset();
  j.source = std::string(tag);
  j.confidence = std::max(j.confidence, confidence_floor);
}

namespace {

template <class Test>
std::vector<std::string> demote_where(std::vector<JointPrediction>& joints, std::string_view tag, Test is_hardware) {
  std::vector<std::string> demoted;
  // The test runs last, so it sees only movable, undeclared joints. Earlier joints in the list may
  // already have been changed by then, so a test that depends on other joints' kinds must collect
  // them before the walk.
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED || model::is_declared_source(j.source) || !is_hardware(j)) continue;
    demote_to_fixed(j, tag);
    demoted.push_back(j.child);
  }
  return demoted;
}

}  // namespace

std::vector<std::string> demote_fasteners(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                          const FastenerRule& rule) {
  std::map<std::string, double> vols;
  double max_vol = 0.0;
  // Parts that share a name share one entry, which holds the volume of the last of them.
  for (const auto& p : parts) vols[p.mesh.name] = bbox_volume(p.mesh.vertices);
  for (const auto& [name, v] : vols) max_vol = std::max(max_vol, v);
  return demote_where(joints, "fastener:fixed", [&](const JointPrediction& j) {
    if (rule.by_name && names::is_fastener_name(j.child)) {
      const auto it = vols.find(j.child);
      if (it == vols.end() || hardware_sized(it->second, max_vol)) return true;
    }
    // A fastener-named child too large to be hardware still reaches this rule. With a fraction of
    // 0.01 and a largest volume of 2e-3, children up to 2e-5 are demoted; an unknown child, taken
    // as the largest, needs a fraction of at least 1.
    if (rule.max_volume_fraction > 0.0 && max_vol > 0.0) {
      const auto it = vols.find(j.child);
      const double v = it == vols.end() ? max_vol : it->second;
      return v <= rule.max_volume_fraction * max_vol;
    }
    return false;
  });
}

namespace {

// `word` in the ASCII-lower-cased name with no letter on either side.
bool has_word(std::string_view name, std::string_view word) {
  std::string low(name);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Stepping on by one character lets a later match count: in "donut_nut" the first hit has a
  // letter before it, the second does not. Digits and underscores are no letters, so "m3_nut2"
  // matches.
  for (std::size_t at = low.find(word); at != std::string::npos; at = low.find(word, at + 1)) {
    const bool left = at == 0 || !std::isalpha(static_cast<unsigned char>(low[at - 1]));
    const std::size_t end = at + word.size();
    const bool right = end >= low.size() || !std::isalpha(static_cast<unsigned char>(low[end]));
    if (left && right) return true;
  }
  return false;
}

// Matches anywhere inside a word, unlike has_word, so "setscrew" counts.
bool headed_name(std::string_view name) {
  std::string low(name);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low.find("bolt") != std::string::npos || low.find("screw") != std::string::npos;
}

}  // namespace

std::set<std::pair<std::string, std::string>> clamped_pairs(const std::vector<AssemblyPart>& parts) {
  std::set<std::pair<std::string, std::string>> out;
  double largest = 0.0;
  for (const auto& p : parts) largest = std::max(largest, bbox_volume(p.mesh.vertices));
  std::vector<std::size_t> headed, nuts, hosts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& m = parts[i].mesh;
    // A part without vertices would otherwise get the zero box and seem to overlap whatever lies
    // at the origin.
    if (m.vertices.rows() == 0) continue;
    if (!(names::is_fastener_name(m.name) && hardware_sized(bbox_volume(m.vertices), largest))) {
      hosts.push_back(i);
      continue;
    }
    // A name with both words, such as "bolt_nut", is headed. A fastener that is neither headed nor
    // a nut enters no list, so it is not taken for a host either.
    if (headed_name(m.name)) headed.push_back(i);
    else if (has_word(m.name, "nut") || has_word(m.name, "nuts")) nuts.push_back(i);
  }
  // The vector can serve as a set key because hosts are visited in ascending order, so equal sets
  // give equal vectors. All counts must be complete before the second loop judges any fastener.
  std::map<std::vector<std::size_t>, int> pierced_by;  // host set -> headed fasteners through it
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> pierced;
  for (const std::size_t f : headed) {
    const Box fb = vertex_box(parts[f].mesh.vertices);
    std::vector<std::size_t> through;
    for (const std::size_t h : hosts)
      if (aabb_gap(fb, vertex_box(parts[h].mesh.vertices)) == 0.0) through.push_back(h);
    if (through.size() < 2) continue;
    // Counted before the move on the next line empties the vector.
    ++pierced_by[through];
    pierced.emplace_back(f, std::move(through));
  }
  for (const auto& [f, through] : pierced) {
    const Box fb = vertex_box(parts[f].mesh.vertices);
    const bool nutted = std::any_of(nuts.begin(), nuts.end(), [&](std::size_t n) {
      return aabb_gap(fb, vertex_box(parts[n].mesh.vertices)) <= kClampTouchM;
    });
    // Two screws through hosts {0, 1} clamp them without a nut. A third through {0, 1, 2} has a
    // key of its own with count 1, so it needs a nut to clamp anything.
    if (!nutted && pierced_by[through] < 2) continue;
    for (std::size_t a = 0; a < through.size(); ++a)
      for (std::size_t b = a + 1; b < through.size(); ++b) {
        const std::string& x = parts[through[a]].mesh.name;
        const std::string& y = parts[through[b]].mesh.name;
        out.insert(x < y ? std::pair{x, y} : std::pair{y, x});
      }
  }
  return out;
}

std::vector<std::string> demote_clamped(std::vector<JointPrediction>& joints,
                                        const std::set<std::pair<std::string, std::string>>& clamped) {
  if (clamped.empty()) return {};
  return demote_where(joints, "fastener:clamped", [&](const JointPrediction& j) {
    // Puts the names in the lesser-first order clamped_pairs stores, so a joint from plate to arm
    // looks up (arm, plate).
    const auto key = j.parent < j.child ? std::pair{j.parent, j.child} : std::pair{j.child, j.parent};
    return clamped.count(key) > 0;
  });
}

std::vector<std::string> demote_bearings(std::vector<JointPrediction>& joints) {
  // Holds the parents of all joints, fixed ones too, so a bearing that carries a part rigidly also
  // keeps its own joint.
  std::set<std::string> parents;
  for (const auto& j : joints) parents.insert(j.parent);
  return demote_where(joints, "bearing:fixed-race", [&](const JointPrediction& j) {
    return !parents.count(j.child) && names::is_bearing_name(j.child);
  });
}

std::vector<std::string> demote_servo_cases(std::vector<JointPrediction>& joints) {
  return demote_where(joints, "servo:fixed-case",
                      [](const JointPrediction& j) { return names::is_servo_case_name(j.child); });
}

namespace {

// The children that carry a chain on: beyond each (its joints followed from
// parent to child) lies a movable joint, or parts holding more box volume
// than its own (a forearm and hand, a head), not a cap or a lens on it.
std::set<std::string> carrying_chains(const std::vector<AssemblyPart>& parts,
                                      const std::vector<JointPrediction>& joints) {
  std::map<std::string, double> volume;
  for (const auto& p : parts) volume[p.mesh.name] = bbox_volume(p.mesh.vertices);
  const auto volume_of = [&](const std::string& name) {
    const auto it = volume.find(name);
    return it == volume.end() ? 0.0 : it->second;
  };
  std::map<std::string, std::vector<const JointPrediction*>> below;
  for (const auto& j : joints) below[j.parent].push_back(&j);
  std::set<std::string> out;
  for (const auto& j : joints) {
    // Starting with the child itself stops a loop of joints from running forever or adding the
    // child's own volume to what lies beyond.
    std::set<std::string> seen{j.child};
    std::vector<std::string> todo{j.child};
    bool movable = false;
    double beyond = 0.0;
    while (!todo.empty()) {
      const std::string at = std::move(todo.back());
      todo.pop_back();
      const auto it = below.find(at);
      if (it == below.end()) continue;
      for (const JointPrediction* k : it->second) {
        // Tested before the visited check, so a movable joint leading back to a part already seen
        // still counts.
        if (k->kind != JointKind::FIXED) movable = true;
        if (!seen.insert(k->child).second) continue;
        beyond += volume_of(k->child);
        todo.push_back(k->child);
      }
    }
    // A child of volume 1 carrying 1.5 is a link; one of volume 2 carrying 0.5 is not. Names
    // without a part count as 0, so with no parts given only movable joints matter.
    if (movable || beyond > volume_of(j.child)) out.insert(j.child);
  }
  return out;
}

}  // namespace

std::vector<std::string> demote_sensors(std::vector<JointPrediction>& joints, const std::set<std::string>& sensor_links,
                                        const std::vector<AssemblyPart>& parts) {
  // A part the catalog takes for a sensor by its body's size alone may be a
  // small link of a small robot: one that carries a chain on is an actuated
  // link, since a mounted sensor ends its branch. Read before any demotion,
  // so a neck demoted first does not make the head above it look like the
  // end of a branch.
  const std::set<std::string> carrying = sensor_links.empty() ? std::set<std::string>{} : carrying_chains(parts, joints);
  return demote_where(joints, "sensor:fixed-mount", [&](const JointPrediction& j) {
    // A sensor name settles it even when the part carries a chain; only the catalog's links get
    // that exemption.
    if (names::is_sensor_name(j.child)) return true;
    return sensor_links.count(j.child) > 0 && carrying.count(j.child) == 0;
  });
}

}  // namespace kinemora::joints
