#pragma once

// What the views ask before they offer an action: may a message be edited or deleted, may a
// user be moved, does the own user hold a permission, should a channel's permissions be asked
// for; and the lookups those checks share.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "client/client/model.hpp"
#include "client/timeline/row.hpp"

namespace marvek::client::chat {

using client::Client;
using client::ConversationRecord;
using client::ServerEntry;

inline constexpr std::uint32_t kWriteAcl = 0x1;
inline constexpr std::uint32_t kMovePermission = 0x20;
inline constexpr std::uint32_t kTextMessagePermission = 0x200;
inline constexpr std::uint64_t kPermissionQuerySpacingMs = 2'000;
inline constexpr std::uint8_t kPermissionQueryAttempts = 2;

// The conversation's server conversation id when the server keeps its history.
std::optional<client::ConversationId> message_history_ref(const ServerEntry& entry,
                                                          const ConversationRecord& conversation);
bool can_edit_message(const ServerEntry& entry, const ConversationRecord& conversation,
                      const timeline::MessageRow& row);
bool can_delete_message(const ServerEntry& entry, const ConversationRecord& conversation,
                        const timeline::MessageRow& row);
bool can_moderate_channel(const ServerEntry& entry, const ConversationRecord& conversation);
// The permissions known to be held in the channel. The voice server answers no permission
// query of its superuser (registered id 0), whose permissions are the same in every channel:
// for it an unasked channel has the root channel's.
std::optional<std::uint32_t> channel_mask(const ServerEntry& entry, std::uint32_t channel);
// Every bit of `bits` held in the channel; false (or true, for the second) when unknown.
bool has_channel_permission(const ServerEntry& entry, std::uint32_t channel, std::uint32_t bits);
bool has_channel_permission_or_unknown(const ServerEntry& entry, std::uint32_t channel,
                                       std::uint32_t bits);
bool can_move_user(const ServerEntry& entry, std::uint32_t session, std::uint32_t channel);
// The handle's refusal, or a refusal of its own ("Unknown server.", "You may not move them
// there."); none when the command went out.
std::optional<std::string> move_user(Client& client, std::size_t server, std::uint32_t session,
                                     std::uint32_t channel);

std::optional<std::uint32_t> own_registered_id(const ServerEntry& entry);
std::optional<std::uint32_t> own_channel(const ServerEntry& entry);
// The first user in session order with that registered id; 0 matches nobody.
const client::UserRecord* find_user_by_registered_id(const ServerEntry& entry,
                                                     std::uint32_t registered_id);
// At most two queries per channel description version, at least 2,000 ms apart; records the
// attempt when it answers true.
bool should_query_channel_permissions(ServerEntry& entry, std::uint32_t channel, std::uint64_t now);

// (server history key, the conversation's storage key).
std::optional<std::pair<std::string, std::string>> history_address(
    const ServerEntry& entry, const ConversationRecord& conversation);

}  // namespace marvek::client::chat
