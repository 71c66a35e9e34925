#pragma once

// A hash table whose entries lie side by side in one array, found through an open-addressed
// index of positions (linear probing, at most half full). Dropping many entries at once
// (`retain`) moves the kept ones together and rebuilds the index: no node is freed and no
// bucket chain is walked per entry, which a node-based table needs for every erase.
//
// Lookups are heterogeneous through the transparent `Hash` and `Equal`. Every insert or erase
// may move entries, so it invalidates iterators and references; keys must not be changed
// through an iterator.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace marvek::desktop::math {

template <class Key, class Value, class Hash, class Equal>
class FlatTable {
 public:
  using value_type = std::pair<Key, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }

  template <class K>
  iterator find(const K& key) {
    const std::size_t slot = slot_of(key, Hash{}(key));
    return slot == kNone ? end() : begin() + static_cast<std::ptrdiff_t>(index_[slot] - 1);
  }
  template <class K>
  const_iterator find(const K& key) const {
    return const_cast<FlatTable&>(*this).find(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  Value& at(const K& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatTable::at");
    return it->second;
  }
  template <class K>
  const Value& at(const K& key) const {
    return const_cast<FlatTable&>(*this).at(key);
  }

  // Inserts when the key is new; the entry with that key and whether it was inserted.
  std::pair<iterator, bool> try_emplace(Key key, Value value) {
    const std::size_t hash = Hash{}(key);
    if (const std::size_t slot = slot_of(key, hash); slot != kNone)
      return {begin() + static_cast<std::ptrdiff_t>(index_[slot] - 1), false};
    grow_for(items_.size() + 1);
    items_.emplace_back(std::move(key), std::move(value));
    hashes_.push_back(hash);
    place(items_.size() - 1, hash);
    return {end() - 1, true};
  }
  std::pair<iterator, bool> emplace(Key key, Value value) {
    return try_emplace(std::move(key), std::move(value));
  }
  std::pair<iterator, bool> insert_or_assign(Key key, Value value) {
    auto [it, inserted] = try_emplace(std::move(key), Value{});
    it->second = std::move(value);
    return {it, inserted};
  }

  // The number of entries erased (0 or 1). The last entry takes the erased one's place.
  template <class K>
  std::size_t erase(const K& key) {
    const std::size_t slot = slot_of(key, Hash{}(key));
    if (slot == kNone) return 0;
    const std::size_t position = index_[slot] - 1;
    unplace(slot);
    const std::size_t last = items_.size() - 1;
    if (position != last) {
      index_[slot_of_position(last)] = static_cast<std::uint32_t>(position + 1);
      items_[position] = std::move(items_[last]);
      hashes_[position] = hashes_[last];
    }
    items_.pop_back();
    hashes_.pop_back();
    return 1;
  }

  void clear() noexcept {
    items_.clear();
    hashes_.clear();
    std::fill(index_.begin(), index_.end(), 0U);
  }

  // Keeps the entries for which keep(const value_type&) holds, in their order, and drops the
  // others in one pass.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!keep(std::as_const(items_[i]))) continue;
      if (kept != i) {
        items_[kept] = std::move(items_[i]);
        hashes_[kept] = hashes_[i];
      }
      ++kept;
    }
    if (kept == items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
    hashes_.resize(kept);
    std::fill(index_.begin(), index_.end(), 0U);
    for (std::size_t i = 0; i < kept; ++i) place(i, hashes_[i]);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMinSlots = 16;

  std::size_t mask() const noexcept { return index_.size() - 1; }

  // The index slot that holds `key`, or kNone.
  template <class K>
  std::size_t slot_of(const K& key, std::size_t hash) const {
    if (index_.empty()) return kNone;
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t at = index_[slot];
      if (at == 0) return kNone;
      if (hashes_[at - 1] == hash && Equal{}(items_[at - 1].first, key)) return slot;
    }
  }
  std::size_t slot_of_position(std::size_t position) const noexcept {
    for (std::size_t slot = hashes_[position] & mask();; slot = (slot + 1) & mask()) {
      if (index_[slot] == position + 1) return slot;
    }
  }
  void place(std::size_t position, std::size_t hash) noexcept {
    std::size_t slot = hash & mask();
    while (index_[slot] != 0) slot = (slot + 1) & mask();
    index_[slot] = static_cast<std::uint32_t>(position + 1);
  }
  // Empties `slot` and moves later entries of its probe run back, so that no lookup meets a
  // gap before its entry.
  void unplace(std::size_t slot) noexcept {
    std::size_t gap = slot;
    for (std::size_t next = (gap + 1) & mask(); index_[next] != 0; next = (next + 1) & mask()) {
      const std::size_t home = hashes_[index_[next] - 1] & mask();
      // The entry may fill the gap unless its home lies cyclically in (gap, next].
      if (((next - home) & mask()) >= ((next - gap) & mask())) {
        index_[gap] = index_[next];
        gap = next;
      }
    }
    index_[gap] = 0;
  }
  // At most half full: doubles the index and places every entry again when needed.
  void grow_for(std::size_t count) {
    if (count * 2 <= index_.size()) return;
    std::size_t slots = std::max(index_.size(), kMinSlots);
    while (count * 2 > slots) slots *= 2;
    index_.assign(slots, 0U);
    for (std::size_t i = 0; i < items_.size(); ++i) place(i, hashes_[i]);
  }

  std::vector<value_type> items_;
  std::vector<std::size_t> hashes_;   // beside each entry, so probes compare a key rarely
  std::vector<std::uint32_t> index_;  // an entry's position + 1, or 0 for an empty slot
};

}  // namespace marvek::desktop::math
