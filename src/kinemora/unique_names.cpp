/*
 * Keeps a set of taken names and, for each base, the suffix at which the next search starts.
 */
#include "kinemora/unique_names.hpp"

namespace kinemora {

std::string numbered_name(std::string_view base, long long k) {
  std::string out(base);
  out += '_';
  out += std::to_string(k);
  return out;
}

std::string UniqueNames::next_numbered(const std::string& base) {
  // This is a reference into next_, so the increments below persist and a later call resumes after
  // the suffix just issued.
  long long& k = next_.try_emplace(base, first_).first->second;
  std::string name = numbered_name(base, k);
  while (taken(name)) name = numbered_name(base, ++k);
  ++k;
  taken_.insert(name);
  return name;
}

std::string UniqueNames::issue(const std::string& base) {
  if (taken_.insert(base).second) return base;
  return next_numbered(base);
}

std::string UniqueNames::issue_numbered(const std::string& base) { return next_numbered(base); }

}  // namespace kinemora
