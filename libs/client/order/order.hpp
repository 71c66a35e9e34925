#pragma once

// The user's order of the saved servers. The entry list keeps creation order; the saved order
// beside it is what the server rail shows and the saved-server file keeps.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "client/client/model.hpp"

namespace marvek::client::order {

// Repairs the order after entries were added or removed: known ids keep their places, unknown
// and repeated ones go, new entries follow in list order.
void normalize_saved_order(client::Client& client);
// A new order from the server rail: whether it changed, or why it was refused (nothing changes).
Result<bool, std::string> reorder_servers(client::Client& client,
                                          const std::vector<std::string>& ids);
// A copy of the bookmarks, stable-sorted by the saved order; unknown ids go last.
std::vector<core::servers::ServerBookmark> bookmarks_in_saved_order(
    const client::Client& client, std::vector<core::servers::ServerBookmark> bookmarks);

}  // namespace marvek::client::order

namespace marvek::client::client {

// The saved servers in saved order, for writing the saved-server file.
std::vector<core::servers::ServerBookmark> saved_servers_snapshot(const Client& client);

}  // namespace marvek::client::client
