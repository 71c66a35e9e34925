#pragma once

// Plugin data of the client model: sent only to receivers checked against the server's user
// map, and kept for the desktop in a bounded inbox when it arrives.

#include <string_view>

#include "client/client/model.hpp"

namespace marvek::client::client {

// Appends the notice, or drops and counts it when the inbox holds 256 notices or the notice
// would take the accounted bytes past 262,144.
void push_plugin_data_notice(Client& client, PluginDataNotice notice);
// What a notice counts against the inbox's byte budget.
std::uint64_t accounted_size(const PluginDataNotice& notice);
// Removes the notices of one server, keeping the others in order.
void drop_server_plugin_data(Client& client, std::string_view server_id);

}  // namespace marvek::client::client
