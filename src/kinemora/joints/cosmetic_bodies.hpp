#pragma once
// The rigid bodies the cosmetic rule judges: links joined by FIXED joints
// are one body, whatever order or tree the joints were drawn in. A cover
// merged into its carrier and a cover fixed onto it are the same body, so
// the rule gives one answer for both (which of the two a robot gives can
// change with the pose it was exported in).
//
// RigidBodies(joints, cosmetic_link): every link named by a joint, grouped
// through the FIXED joints among `joints` (read once, not kept).
// cosmetic(name): whether every link of the body holding `name` is a
// cosmetic link (cosmetic_link(link)); a name no joint carries is a body of
// its own. join(a, b): makes the two bodies one (a joint just made FIXED;
// both names carried by a joint). The bodies are the library's one
// union-find over names (disjoint_set.hpp), with whether each body is all
// cosmetic kept at its root. Deterministic; not thread-safe while joined.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

class RigidBodies {
 public:
  RigidBodies(const std::vector<JointPrediction>& joints, std::function<bool(const std::string&)> cosmetic_link);
  bool cosmetic(const std::string& name);
  void join(const std::string& a, const std::string& b);

 private:
  std::function<bool(const std::string&)> cosmetic_link_;
  NamedDisjointSet bodies_;
  std::map<std::string, bool> all_cosmetic_;  // per link; read at each body's root
};

}  // namespace kinemora::joints
