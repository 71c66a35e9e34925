#pragma once

// Two small set rules of the client model that the server-event handler applies itself: the
// link and listening sets stay within their limits by losing their largest members, and a
// permission flush empties the cache. The client model's names for them are aliases.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace marvek::session::connection {

// Removes and returns the largest member; the set must not be empty.
inline std::uint32_t pop_largest(std::set<std::uint32_t>& set) {
  auto last = std::prev(set.end());
  const std::uint32_t value = *last;
  set.erase(last);
  return value;
}

// The set that adding `added` to `kept`, then taking out `removed`, then dropping the largest
// members down to `limit` gives, built without ever holding more than `limit` members: a frame
// of a million ids must not become a million set nodes. Sorts `removed`.
template <class Kept>
std::set<std::uint32_t> smallest_after_changes(const Kept& kept,
                                               const std::vector<std::uint32_t>& added,
                                               std::vector<std::uint32_t>& removed,
                                               std::size_t limit) {
  std::sort(removed.begin(), removed.end());
  std::set<std::uint32_t> out;
  const auto offer = [&](std::uint32_t id) {
    if (limit == 0 || std::binary_search(removed.begin(), removed.end(), id)) return;
    if (out.size() < limit) {
      out.insert(id);
    } else if (id < *out.rbegin() && out.insert(id).second) {
      pop_largest(out);
    }
  };
  for (const std::uint32_t id : kept) offer(id);
  for (const std::uint32_t id : added) offer(id);
  return out;
}

inline void clear_permissions(std::map<std::uint32_t, std::uint32_t>& permissions) {
  permissions.clear();
}

}  // namespace marvek::session::connection
