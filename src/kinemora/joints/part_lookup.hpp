#pragma once
// Parts by mesh name for the joint passes that name their parts through a
// joint's `parent` and `child` strings.
//
// In:  the part list, walked once in order.
// Out: a lookup where a name held by two parts finds the later one; a name
//      no part carries finds nothing (null).
// The lookup points into the caller's list, which must outlive it and stay
// unchanged while it is used.
#include <map>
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

}  // namespace kinemora::joints
