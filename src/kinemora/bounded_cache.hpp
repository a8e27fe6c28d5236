#pragma once
// The one bounded, thread-safe, per-process memo of the library: results that
// are costly to compute and depend only on their key (a part's oriented-box
// extents, a mesh's edge topology, a part's collision pieces) are remembered
// here so that later passes of the same conversion, or of the next one in a
// long-lived process, do not compute them again.
//
// BoundedCache<Key, Value>(capacity, max_weight):
//   find(key): a copy of the value held for key, or nothing. Values are
//     meant to be small or shared (std::shared_ptr<const T>), so the copy is
//     cheap and stays valid after the entry is evicted.
//   insert(key, value, weight): keeps value when the key is absent and
//     returns the value now held for the key (the earlier one when another
//     thread inserted it first: a value depends only on its key, so either is
//     right). Then the oldest entries (insertion order; a hit does not
//     refresh) are dropped while there are more than `capacity` entries or
//     their weights (a caller's measure, e.g. bytes) add up to more than
//     `max_weight`; the newest entry always stays.
//   get_or_compute(key, compute, weigh): find, else compute() outside the
//     lock, insert with weigh(value). Two threads missing the same key at once
//     may both compute; one result is kept and both return it.
//   clear(), size(): for tests and long-lived processes.
// Every call takes one mutex; a computation never runs under it.
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kinemora {

template <class Key, class Value, class Hash = std::hash<Key>>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity,
                        std::size_t max_weight = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity == 0 ? 1 : capacity), max_weight_(max_weight) {}

  BoundedCache(const BoundedCache&) = delete;
  BoundedCache& operator=(const BoundedCache&) = delete;

  std::optional<Value> find(const Key& key) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
  }

  Value insert(const Key& key, Value value, std::size_t weight = 0) {
    std::lock_guard lock(mutex_);
    const auto [it, added] = entries_.try_emplace(key, Entry{std::move(value), weight});
    if (!added) return it->second.value;
    order_.push_back(key);
    weight_ += weight;
    Value held = it->second.value;  // copied before eviction may rehash
    while (order_.size() > 1 && (order_.size() > capacity_ || weight_ > max_weight_)) {
      const auto old = entries_.find(order_.front());
      weight_ -= old->second.weight;
      entries_.erase(old);
      order_.pop_front();
    }
    return held;
  }

  template <class Compute, class Weigh>
  Value get_or_compute(const Key& key, Compute&& compute, Weigh&& weigh) {
    if (auto known = find(key)) return std::move(*known);
    Value value = std::forward<Compute>(compute)();
    const std::size_t weight = std::forward<Weigh>(weigh)(value);
    return insert(key, std::move(value), weight);
  }

  template <class Compute>
  Value get_or_compute(const Key& key, Compute&& compute) {
    return get_or_compute(key, std::forward<Compute>(compute), [](const Value&) { return std::size_t{0}; });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    weight_ = 0;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value;
    std::size_t weight;
  };
  const std::size_t capacity_;
  const std::size_t max_weight_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, Hash> entries_;
  std::deque<Key> order_;
  std::size_t weight_ = 0;
};

}  // namespace kinemora
