#pragma once

// Finding a user of a server by name.

#include <string_view>

#include "session/connection/tables.hpp"

namespace marvek::client::search {

// The first user in session order whose name is exactly `name`; else the fallback when its name
// is; else none.
const session::connection::UserRecord* user_by_name(
    std::string_view name, const session::connection::UserMap& users,
    const session::connection::UserRecord* fallback);

}  // namespace marvek::client::search
