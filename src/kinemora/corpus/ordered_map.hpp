#pragma once
// A text-keyed map that keeps its keys in the order they were first added
// (as a Python dict does); replacing a value keeps its key's place.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kinemora::corpus {

template <class V>
class OrderedMap {
 public:
  using Entries = std::vector<std::pair<std::string, V>>;

  // The value under `key`, added as V{} at the end when the key is new.
  V& operator[](std::string_view key) {
    const auto it = index_.find(std::string(key));
    if (it != index_.end()) return entries_[it->second].second;
    index_.emplace(std::string(key), entries_.size());
    return entries_.emplace_back(std::string(key), V{}).second;
  }
  const V* find(std::string_view key) const {
    const auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const Entries& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

 private:
  Entries entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace kinemora::corpus
