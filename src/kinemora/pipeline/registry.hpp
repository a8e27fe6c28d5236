#pragma once
// Registry<T>: an ordered list of named entries, the one shape every seam of
// the pipeline uses (derivation passes, exporters, informative stages, input
// loaders). T has a `std::string name` member; names are unique within one
// registry.
//
// The stage that owns a registry walks it in order. Plugging in is one line:
//   add(entry)                  appends, or replaces the entry of that name
//                               where it stands (so an implementation fills
//                               its declared slot without moving it);
//   insert_before(name, entry)  places a new entry ahead of a named one
//                               (appends when that name is absent);
//   at(name)                    the entry to change in place (std::out_of_range
//                               naming the entry when absent).
// Copying a registry copies its entries; entries hold std::function members,
// so the copy calls the same implementations.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kinemora::pipeline {

template <class T>
class Registry {
 public:
  Registry() = default;
  Registry(std::initializer_list<T> entries) {
    for (const auto& e : entries) add(e);
  }

  Registry& add(T entry) {
    if (T* slot = find(entry.name)) {
      *slot = std::move(entry);
    } else {
      entries_.push_back(std::move(entry));
    }
    return *this;
  }

  Registry& insert_before(const std::string& before, T entry) {
    remove(entry.name);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const T& e) { return e.name == before; });
    entries_.insert(it, std::move(entry));
    return *this;
  }

  bool remove(const std::string& name) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const T& e) { return e.name == name; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  T* find(const std::string& name) {
    for (auto& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  const T* find(const std::string& name) const {
    for (const auto& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }

  T& at(const std::string& name) {
    if (T* e = find(name)) return *e;
    throw std::out_of_range("no entry named '" + name + "' in the registry");
  }
  const T& at(const std::string& name) const {
    if (const T* e = find(name)) return *e;
    throw std::out_of_range("no entry named '" + name + "' in the registry");
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<T> entries_;
};

}  // namespace kinemora::pipeline
