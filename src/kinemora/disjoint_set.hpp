#pragma once
// The one disjoint-set forest (union-find) of the library: every grouping of
// items by pairwise links (faces of a mesh into shells, parts into rigid
// groups, servo pieces into instances, the spanning forest of the joints)
// uses it.
//
// DisjointSet(n): the items 0..n-1, each its own group.
//   find(x): the root of x's group; every item on the walked path is pointed
//     straight at the root afterwards (iterative, no recursion).
//   unite(a, b): joins the two groups; b's root becomes the root of the
//     joined group. Returns false when a and b were already together.
//   groups(): the groups, each in ascending item order, the groups in the
//     order of their smallest item. Which item is a root never changes the
//     groups, only find's answer.
// An item outside 0..n-1 throws std::out_of_range.
//
// NamedDisjointSet(names): the same over names (the first occurrence of a
// repeated name counts); find gives the root's name. An unknown name throws
// std::out_of_range naming it.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kinemora {

class DisjointSet {
 public:
  explicit DisjointSet(std::size_t n = 0);
  std::size_t size() const noexcept { return parent_.size(); }
  std::size_t find(std::size_t x);
  bool unite(std::size_t a, std::size_t b);
  std::vector<std::vector<std::size_t>> groups();

 private:
  std::vector<std::size_t> parent_;
};

class NamedDisjointSet {
 public:
  explicit NamedDisjointSet(const std::vector<std::string>& names);
  const std::string& find(const std::string& name);
  bool unite(const std::string& a, const std::string& b);
  bool contains(const std::string& name) const { return index_.count(name) > 0; }

 private:
  std::size_t index_of(const std::string& name) const;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> index_;
  DisjointSet sets_;
};

}  // namespace kinemora
