/*
 * Groups items by links, using a parent array in which a root points at itself. unite and groups
 * both go through find, which shortens paths as it answers, and the named class maps strings to
 * indices over the same forest.
 */
#include "kinemora/disjoint_set.hpp"

#include <numeric>
#include <stdexcept>

namespace kinemora {

DisjointSet::DisjointSet(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

std::size_t DisjointSet::find(std::size_t x) {
  std::size_t root = parent_.at(x);
  while (parent_[root] != root) root = parent_[root];
  // The second walk repoints the path: with 0 -> 1 -> 2, find(0) leaves 0 pointing straight at 2.
  while (parent_[x] != root) {
    const std::size_t next = parent_[x];
    parent_[x] = root;
    x = next;
  }
  return root;
}

bool DisjointSet::unite(std::size_t a, std::size_t b) {
  const std::size_t ra = find(a);
  const std::size_t rb = find(b);
  if (ra == rb) return false;
  parent_[ra] = rb;
  return true;
}

std::vector<std::vector<std::size_t>> DisjointSet::groups() {
  std::vector<std::vector<std::size_t>> out;
  // parent_.size() marks a root without a group yet; no group index can reach it.
  std::vector<std::size_t> slot(parent_.size(), parent_.size());
  for (std::size_t i = 0; i < parent_.size(); ++i) {
    const std::size_t r = find(i);
    if (slot[r] == parent_.size()) {
      slot[r] = out.size();
      out.emplace_back();
    }
    out[slot[r]].push_back(i);
  }
  return out;
}

NamedDisjointSet::NamedDisjointSet(const std::vector<std::string>& names) : sets_(names.size()) {
  names_ = names;
  // emplace keeps the first index of a repeated name, so the later copy's item is never linked.
  for (std::size_t i = 0; i < names.size(); ++i) index_.emplace(names[i], i);
}

std::size_t NamedDisjointSet::index_of(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) throw std::out_of_range("'" + name + "' is not an item of this disjoint set");
  return it->second;
}

const std::string& NamedDisjointSet::find(const std::string& name) { return names_[sets_.find(index_of(name))]; }

bool NamedDisjointSet::unite(const std::string& a, const std::string& b) {
  return sets_.unite(index_of(a), index_of(b));
}

}  // namespace kinemora
