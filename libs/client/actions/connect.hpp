#pragma once

// Connecting and disconnecting a saved server: the entry is prepared for a new connection or
// its connection state torn down, the runtime is told, the password typed for this run is
// remembered or forgotten, and voice follows. Neither waits for the network.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/secret.hpp"
#include "client/client/model.hpp"

namespace marvek::client::client {

// Without a password the one remembered for the server this run is used. A refusal becomes
// the entry's status and changes nothing else.
void connect_server_entry(Client& client, std::size_t row, std::optional<SecretBytes> password,
                          bool self_deaf);
void disconnect_server(Client& client, std::size_t row);
// Empties the per-connection request caches of the entry.
void reset_connection_caches(ServerEntry& entry);

// Steps that later parts of the model fill in; until then they do the least their callers need.
// Removes the server's plugin-data notices.
void drop_server_plugin_data(Client& client, std::string_view server_id);
// The composer's link-preview context, through the model's hook when one is set.
void refresh_preview_context(Client& client, std::uint64_t now_ms);

}  // namespace marvek::client::client

namespace marvek::client::order {

// Keeps the saved order to the ids of the entries, each once, adding missing ones in list
// order, and recomputes the entry positions in that order.
void normalize_saved_order(client::Client& client);

}  // namespace marvek::client::order
