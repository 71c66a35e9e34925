#pragma once

// Conversations with users and the user-facing actions around them. On a server that keeps
// chat history a registered user's conversation is the server's (target kind 2) and survives
// reconnects; otherwise the client keeps a local one bound to the user's certificate hash or
// session. Also the user-information view's target and a channel path waiting for the tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client/model.hpp"

namespace marvek::client::client {

// From the process-wide counter of the model's requests; never repeats within a run.
std::uint64_t next_request_id() noexcept;

// The nickname of the user's certificate hash, else the user's name.
std::string shown_name(const Client& client, const UserRecord& user);

// (opened here, conversation id). False: nothing opened locally, an OpenConversation notice
// was queued or the server was asked.
std::pair<bool, std::optional<std::int32_t>> start_direct_conversation(Client& client,
                                                                       std::size_t row,
                                                                       std::uint32_t session);
std::int32_t open_local_direct_conversation(Client& client, std::size_t row,
                                            const UserRecord& user);
// The local conversation with the present user; none when the user is gone.
std::optional<std::int32_t> open_local_direct_conversation(Client& client, std::size_t row,
                                                           std::uint32_t session);
std::optional<ConversationId> find_server_direct_conversation(const ServerEntry& entry,
                                                              std::uint32_t registered_id);
void open_user_details(Client& client, std::size_t row, std::uint32_t session,
                       const std::optional<std::string>& shown_comment);

}  // namespace marvek::client::client
