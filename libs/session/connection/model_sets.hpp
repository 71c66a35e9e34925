#pragma once

// Two small set rules of the client model that the server-event handler applies itself: the
// link and listening sets stay within their limits by losing their largest members, and a
// permission flush empties the cache. The client model's names for them are aliases.

#include <cstdint>
#include <map>
#include <set>

namespace marvek::session::connection {

// Removes and returns the largest member; the set must not be empty.
inline std::uint32_t pop_largest(std::set<std::uint32_t>& set) {
  auto last = std::prev(set.end());
  const std::uint32_t value = *last;
  set.erase(last);
  return value;
}

inline void clear_permissions(std::map<std::uint32_t, std::uint32_t>& permissions) {
  permissions.clear();
}

}  // namespace marvek::session::connection
