/*
 * Issues part names that are unique within one PartNamer, by checking each candidate against the
 * set of names already given out.
 */
#include "kinemora/ingest/step/unique_names.hpp"

namespace kinemora::ingest::step {

std::string PartNamer::issue(const std::string& base) {
  const auto repeat = repeats_.find(base);
  if (repeat == repeats_.end() && !issued_.count(base)) {
    repeats_.emplace(base, 0);
    issued_.insert(base);
    return base;
  }
  // A base known only as a derived name has no counter yet; operator[] starts it at 0, so its
  // first suffix tried is 1.
  long long& count = repeats_[base];
  std::string name;
  do {
    name = base + "_" + std::to_string(++count);
  } while (issued_.count(name));
  issued_.insert(name);
  return name;
}

}  // namespace kinemora::ingest::step
