/*
 * Keeps two parallel lists on the client: ids in saved_order and the matching positions in servers
 * in order_index. Adding or removing entries makes the positions stale, so normalize_saved_order
 * has to run before they are relied on again, while reorder_servers replaces both together once
 * the whole request has passed. The snapshot walks the positions; bookmarks_in_saved_order looks
 * only at the ids.
 */
#include "client/order/order.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace marvek::client::order {

namespace {
constexpr std::string_view kListChanged = "The saved server list changed. Try reordering it again.";
constexpr std::string_view kEachOnce =
    "Server order must contain each current saved server exactly once.";
}  // namespace

void normalize_saved_order(client::Client& client) {
  std::map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < client.servers.size(); ++i) {
    by_id.insert_or_assign(client.servers[i].id, i);  // a later entry of the same id wins
  }
  // Marks the entries already placed, which drops repeated ids here and tells the second loop
  // which entries still have to be appended.
  std::vector<bool> taken(client.servers.size(), false);
  std::vector<std::size_t> index;
  for (const auto& id : client.saved_order) {
    const auto it = by_id.find(id);
    if (it == by_id.end() || taken[it->second]) continue;
    taken[it->second] = true;
    index.push_back(it->second);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) index.push_back(i);
  }
  std::vector<std::string> order;
  order.reserve(index.size());
  for (const auto i : index) order.push_back(client.servers[i].id);
  client.saved_order = std::move(order);
  client.order_index = std::move(index);
}

Result<bool, std::string> reorder_servers(client::Client& client,
                                          const std::vector<std::string>& ids) {
  // Equal sizes, with no unknown and no repeated id below, make ids a permutation of the entries,
  // so a left-out server needs no check of its own.
  if (ids.size() != client.servers.size()) return tl::unexpected(std::string(kListChanged));
  std::vector<bool> taken(client.servers.size(), false);
  std::vector<std::size_t> index;
  index.reserve(ids.size());
  for (const auto& id : ids) {
    const auto it = std::ranges::find(client.servers, id, &client::ServerEntry::id);
    if (it == client.servers.end()) return tl::unexpected(std::string(kEachOnce));
    const auto at = static_cast<std::size_t>(it - client.servers.begin());
    if (taken[at]) return tl::unexpected(std::string(kEachOnce));
    taken[at] = true;
    index.push_back(at);
  }
  // False is a successful result here, not a refusal: the order was valid but already in place.
  if (ids == client.saved_order) return false;
  client.saved_order = ids;
  client.order_index = std::move(index);
  return true;
}

std::vector<core::servers::ServerBookmark> bookmarks_in_saved_order(
    const client::Client& client, std::vector<core::servers::ServerBookmark> bookmarks) {
  const auto key = [&](const core::servers::ServerBookmark& b) {
    const auto it = std::ranges::find(client.saved_order, b.id);
    return it == client.saved_order.end()
               ? std::numeric_limits<std::size_t>::max()
               : static_cast<std::size_t>(it - client.saved_order.begin());
  };
  // Unknown ids share the largest key, so the stable sort leaves them in incoming order behind the
  // known ones.
  std::ranges::stable_sort(bookmarks, {}, key);
  return bookmarks;
}

}  // namespace marvek::client::order

namespace marvek::client::client {

std::vector<core::servers::ServerBookmark> saved_servers_snapshot(const Client& client) {
  std::vector<core::servers::ServerBookmark> out;
  for (const auto i : client.order_index) {
    // Positions past the end can remain after a removal until the order is normalized; they are
    // skipped.
    if (i < client.servers.size()) out.push_back(client.servers[i].bookmark);
  }
  return out;
}

}  // namespace marvek::client::client
