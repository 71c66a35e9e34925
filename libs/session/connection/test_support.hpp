#pragma once

// Short ways to write the connection's records in tests, where only a few fields matter.

#include <optional>
#include <string>

#include "session/connection/tables.hpp"

namespace marvek::session::connection::testing {

inline UserRecord user(std::string name, std::optional<std::string> hash, std::uint64_t stamp) {
  UserRecord u;
  u.name = std::move(name);
  u.hash = std::move(hash);
  u.stamp = stamp;
  return u;
}

inline ChannelRecord channel(std::uint64_t stamp) {
  ChannelRecord c;
  c.stamp = stamp;
  return c;
}

}  // namespace marvek::session::connection::testing
