#pragma once
// Unique part names within one load.
//
// PartNamer::issue(base) returns `base` the first time it is asked for a base
// that no earlier call has issued; every repeat gets "<base>_<k>" with the
// smallest k above the base's last suffix that no issued name holds. Names
// are unique against every name already issued, derived ones included:
// "bolt", "bolt", "bolt_1" give "bolt", "bolt_1", "bolt_1_1", and "bolt_1",
// "bolt", "bolt" give "bolt_1", "bolt", "bolt_2".
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kinemora::ingest::step {

class PartNamer {
 public:
  std::string issue(const std::string& base);

 private:
  std::unordered_map<std::string, long long> repeats_;  // base -> last suffix used
  std::unordered_set<std::string> issued_;
};

}  // namespace kinemora::ingest::step
