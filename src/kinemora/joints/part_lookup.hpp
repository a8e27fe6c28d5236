#pragma once
// Parts by mesh name for the joint passes that name their parts through a
// joint's `parent` and `child` strings.
//
// In:  the part list, walked once in order.
// Out: a lookup where a name held by two parts finds the later one; a name
//      no part carries finds nothing (null).
// The lookup points into the caller's list, which must outlive it and stay
// unchanged while it is used.
//
// default_fixed_pair(j, lookup): the two parts of a tree joint left fixed
// only because no test found it moving (kSourceFixedDefault), the pairs the
// closing passes read again; none where the joint is anything else, a loop
// contact, or names a missing part or the same part twice.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

class PartLookup {
 public:
  explicit PartLookup(const std::vector<AssemblyPart>& parts) {
    for (const auto& p : parts) by_name_[p.mesh.name] = &p;
  }
  // The part named `name`, or null.
  const AssemblyPart* find(std::string_view name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, const AssemblyPart*, std::less<>> by_name_;
};

struct PartPair {
  const AssemblyPart* parent = nullptr;
  const AssemblyPart* child = nullptr;

  // Both parts have triangles to measure.
  bool meshed() const { return parent->mesh.faces.rows() > 0 && child->mesh.faces.rows() > 0; }
  // Both parts came with B-rep features, whose own tests already spoke.
  bool both_brep() const;
};

// The two parts `j` joins, where both are found and they differ.
std::optional<PartPair> joint_pair(const JointPrediction& j, const PartLookup& lookup);

std::optional<PartPair> default_fixed_pair(const JointPrediction& j, const PartLookup& lookup);

}  // namespace kinemora::joints
