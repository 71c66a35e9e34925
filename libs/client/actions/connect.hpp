#pragma once

// Connecting and disconnecting a saved server: the entry is prepared for a new connection or
// its connection state torn down, the runtime is told, the password typed for this run is
// remembered or forgotten, and voice follows. Neither waits for the network.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/secret.hpp"
#include "client/client/model.hpp"
#include "client/order/order.hpp"
#include "client/plugin/plugin_data.hpp"
#include "client/preview/context.hpp"

namespace marvek::client::client {

// Without a password the one remembered for the server this run is used. A refusal becomes
// the entry's status and changes nothing else.
void connect_server_entry(Client& client, std::size_t row, std::optional<SecretBytes> password,
                          bool self_deaf);
void disconnect_server(Client& client, std::size_t row);
// Empties the per-connection caches of the entry: requests, permission masks, context actions.
void reset_connection_caches(ServerEntry& entry);

}  // namespace marvek::client::client
