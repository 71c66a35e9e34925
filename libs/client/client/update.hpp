#pragma once

// The application of the runtime's updates to the entry of the connection that produced them.
// Every update of one server carries that connection's generation and is dropped when the entry
// has moved on to another connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "client/client/update_records.hpp"

namespace marvek::client::client {

// Applies one update; called once per update, in the runtime's order, on the UI thread.
void apply_message_update(Client& client, ClientUpdate update);
// Called once after the last update of a batch.
void finish_event_batch(Client& client);

// The first entry with that id and generation.
std::optional<std::size_t> find_server_row(const std::vector<ServerEntry>& servers,
                                           std::string_view server_id, std::uint64_t generation);
// Empties the entry's range of unconfirmed own messages and says how many were not sent.
std::optional<std::string> take_unsent_note(ServerEntry& entry);
// Drops the server's channel-description requests and the user details that name it.
void forget_server_requests(Client& client, std::size_t row);

}  // namespace marvek::client::client
