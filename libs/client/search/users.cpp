/*
 * Scans the map linearly, comparing names byte for byte; the result points into the caller's map
 * or at its fallback and lives no longer.
 */
#include "client/search/users.hpp"

namespace marvek::client::search {

const session::connection::UserRecord* user_by_name(
    std::string_view name, const session::connection::UserMap& users,
    const session::connection::UserRecord* fallback) {
  for (const auto& [session, user] : users) {
    if (user.name == name) return &user;
  }
  if (fallback && fallback->name == name) return fallback;
  return nullptr;
}

}  // namespace marvek::client::search
