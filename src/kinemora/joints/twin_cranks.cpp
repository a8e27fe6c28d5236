#include "kinemora/joints/twin_cranks.hpp"

#include <cmath>
#include <optional>
#include <set>

#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/hinge_stops.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {

namespace {

// The parts below `child` in the tree (not `child` itself).
std::set<std::string> carried_below(const std::map<std::string, std::vector<std::string>>& down,
                                    const std::string& child) {
  std::set<std::string> out;
  std::vector<std::string> queue{child};
  for (std::size_t q = 0; q < queue.size(); ++q)
    if (const auto it = down.find(queue[q]); it != down.end())
      for (const auto& c : it->second)
        if (c != child && out.insert(c).second) queue.push_back(c);
  return out;
}

// The joint's axis where its frame is unturned, so it reads in the parts' directions.
std::optional<Triple> unturned_axis(const JointPrediction& j) {
  if (!j.axis || std::abs(j.origin_rpy[0]) > 1e-9 || std::abs(j.origin_rpy[1]) > 1e-9 ||
      std::abs(j.origin_rpy[2]) > 1e-9)
    return std::nullopt;
  const Triple& a = *j.axis;
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(n > 1e-12)) return std::nullopt;
  return Triple{a[0] / n, a[1] / n, a[2] / n};
}

}  // namespace

std::map<std::string, TwinCrank> twin_cranks(const std::vector<AssemblyPart>& parts,
                                             const std::vector<JointPrediction>& joints) {
  std::map<std::string, TwinCrank> out;
  std::map<std::string, std::vector<std::string>> down;
  for (const auto& k : joints)
    if (!k.is_loop) down[k.parent].push_back(k.child);
  const auto hinge = [](const JointPrediction& k) {
    return k.kind == JointKind::REVOLUTE && !k.is_loop && !k.mimic && k.axis;
  };
  // Each parent's hinges in joint order: a twin hangs from the same parent.
  std::map<std::string, std::vector<const JointPrediction*>> hinges_of;
  for (const auto& k : joints)
    if (hinge(k)) hinges_of[k.parent].push_back(&k);
  const PartLookup lookup(parts);
  // Parts exported a clearance apart touch across it.
  std::optional<double> clearance;
  const double parallel = std::cos(kTwinParallelDeg * M_PI / 180.0);
  for (const auto& h : joints) {
    if (!hinge(h)) continue;
    const AssemblyPart* own = lookup.find(h.child);
    const std::optional<Triple> a = unturned_axis(h);
    if (!own || !a) continue;
    // What h carries, walked only once a sibling parallel to it asks.
    std::optional<std::set<std::string>> mine;
    std::optional<TwinCrank> twin;
    bool several = false;
    for (const JointPrediction* sibling : hinges_of[h.parent]) {
      const JointPrediction& g = *sibling;
      if (&g == &h) continue;
      const std::optional<Triple> b = unturned_axis(g);
      if (!b) continue;
      const double dot = (*a)[0] * (*b)[0] + (*a)[1] * (*b)[1] + (*a)[2] * (*b)[2];
      if (std::abs(dot) < parallel) continue;
      if (!mine) mine = carried_below(down, h.child);
      if (mine->count(g.child)) continue;
      const std::set<std::string> below = carried_below(down, g.child);
      if (below.empty() || below.count(h.child)) continue;
      // Measured only once a pair asks for it: most robots have no twins to read.
      if (!clearance) clearance = exported_clearance(parts, joints);
      const double touch = touch_distance(own->mesh) + *clearance;
      bool reaches = false;
      for (const auto& name : below) {
        const AssemblyPart* p = lookup.find(name);
        if (p && p != own && parts_touch(own->mesh, p->mesh, touch)) {
          reaches = true;
          break;
        }
      }
      if (!reaches) continue;
      several = several || twin.has_value();
      twin = TwinCrank{g.child, dot > 0.0 ? 1.0 : -1.0};
    }
    if (twin && !several) out.emplace(h.child, *twin);
  }
  return out;
}

}  // namespace kinemora::joints
