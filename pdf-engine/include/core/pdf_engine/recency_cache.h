#pragma once
// A map bounded by entry count that drops its least recently used key
// first. Not synchronised: each owner guards its cache with its own mutex.

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vostrel::pdf {

template <class Key, class Value, class Hash = std::hash<Key>>
class RecencyCache {
 public:
  explicit RecencyCache(std::uint64_t limit) : limit_(limit) {}

  // The value of `key`, which becomes the most recent; none on a miss.
  std::optional<Value> get(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    order_.splice(order_.end(), order_, it->second.second);
    return it->second.first;
  }
  // The value without touching the order.
  const Value* peek(const Key& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.first;
  }
  // Replaces and refreshes a present key; otherwise evicts from the least
  // recent end until there is room, then adds the key as the most recent.
  void insert(const Key& key, Value value) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.first = std::move(value);
      order_.splice(order_.end(), order_, it->second.second);
      return;
    }
    while (entries_.size() >= limit_ && !order_.empty()) pop_oldest();
    order_.push_back(key);
    entries_.emplace(key, std::make_pair(std::move(value), std::prev(order_.end())));
  }
  // Replaces a present key's value in place, keeping its position; a new key
  // goes to the most recent end. Returns whether the key was new.
  bool insert_keep_order(const Key& key, Value value) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.first = std::move(value);
      return false;
    }
    order_.push_back(key);
    entries_.emplace(key, std::make_pair(std::move(value), std::prev(order_.end())));
    return true;
  }
  // Drops the least recent entry; false when empty.
  bool pop_oldest() {
    if (order_.empty()) return false;
    entries_.erase(order_.front());
    order_.pop_front();
    return true;
  }
  const Key* oldest() const { return order_.empty() ? nullptr : &order_.front(); }
  std::size_t size() const { return entries_.size(); }
  std::uint64_t limit() const { return limit_; }
  bool contains(const Key& key) const { return entries_.count(key) != 0; }

 private:
  using Order = std::list<Key>;
  std::uint64_t limit_;
  Order order_;
  std::unordered_map<Key, std::pair<Value, typename Order::iterator>, Hash> entries_;
};

}  // namespace vostrel::pdf
