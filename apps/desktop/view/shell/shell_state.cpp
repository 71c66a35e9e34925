/*
 * Takes a server's key and generation while a frame is drawn and finds its row again later, or
 * nothing when the key is gone or the generation differs, as after a reconnect.
 */
#include "view/shell/shell_state.hpp"

#include <algorithm>

namespace marvek::desktop::view {

ServerRef server_ref(const client::client::ServerEntry& entry) {
  return {entry.id, entry.generation};
}

std::optional<std::size_t> resolve_server(const client::client::Client& client,
                                          const ServerRef& ref) {
  const auto& servers = client.servers;
  const auto it = std::ranges::find(servers, ref.key, &client::client::ServerEntry::id);
  if (it == servers.end() || it->generation != ref.generation) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

}  // namespace marvek::desktop::view
