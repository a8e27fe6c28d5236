#pragma once
// The one rule that makes names unique within a set of names.
//
// A free name is kept as it is; a taken one becomes "<base>_<k>" with the
// smallest k, counting from the set's first suffix, whose result is free.
// Every name handed out is taken from then on, derived ones included. With
// the first suffix 2 (the default), "bolt", "bolt", "bolt" give "bolt",
// "bolt_2", "bolt_3"; with 1 they give "bolt", "bolt_1", "bolt_2", and
// "bolt", "bolt", "bolt_1" give "bolt", "bolt_1", "bolt_1_1".
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kinemora {

// "<base>_<k>".
std::string numbered_name(std::string_view base, long long k);

// The rule over a record of taken names the caller keeps: `base` when
// taken(base) is false, else the first numbered_name(base, k), k = first,
// first + 1, ..., that is not taken.
template <class Taken>
std::string first_free_name(const std::string& base, long long first, Taken&& taken) {
  if (!taken(base)) return base;
  for (long long k = first;; ++k) {
    std::string name = numbered_name(base, k);
    if (!taken(name)) return name;
  }
}

class UniqueNames {
 public:
  explicit UniqueNames(long long first_suffix = 2) : first_(first_suffix) {}

  // Marks `name` taken without handing it out (names that must stay as they
  // are, claimed up front).
  void reserve(std::string name) { taken_.insert(std::move(name)); }
  bool taken(const std::string& name) const { return taken_.count(name) != 0; }

  // `base` when free, else its first free numbered form; taken from now on.
  std::string issue(const std::string& base);

  // Always numbered: the first free "<base>_<k>"; taken from now on.
  std::string issue_numbered(const std::string& base);

 private:
  std::string next_numbered(const std::string& base);

  long long first_;
  std::unordered_set<std::string> taken_;
  // base -> the suffix to try first; every smaller one is known taken, as
  // names are never given back.
  std::unordered_map<std::string, long long> next_;
};

}  // namespace kinemora
