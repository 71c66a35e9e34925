#pragma once

// The application of one server event to the entry of the connection that reported it: the
// connection and the server as a whole, its channels and users, its conversations and plugin
// data. Called by the update application once it has matched the entry's id and generation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/client/model.hpp"
#include "client/client/update_records.hpp"

namespace marvek::client::client {

inline constexpr std::uint32_t kMinVoiceBandwidth = 30'000;
inline constexpr std::size_t kNameQueryBatch = 128;
inline constexpr std::size_t kNameQueryLooked = 4'096;
inline constexpr std::uint64_t kMaxUnread = 999;
inline constexpr std::uint8_t kCueUserJoined = 2;
inline constexpr std::uint8_t kCueUserLeft = 3;

// Applies the event to the entry at the row, which must be valid.
void dispatch_event(Client& client, std::size_t row, ServerEvent event);
// The same for a kind whose payload is the model's own record (conversation notices and
// infos, own-target items).
void dispatch_event(Client& client, std::size_t row, ServerEventKind kind, ModelEvent model);

// Mutes the microphone for the server; false when it was already self-muted (the voice
// actions' rule).
bool self_mute_server(Client& client, std::size_t row);
// The key under which the local history files the server's messages.
std::optional<std::string> storage_server_key(const ServerEntry& entry);
// Forgets what the conversations of the server loaded of their history.
void reset_server_history(Client& client, std::size_t row);
// Asks for the avatars of the own channel's users that are known by hash only.
void request_channel_avatars(Client& client, std::size_t row);
// Asks for the registered names an access-control list names and the entry does not know.
void query_user_names(Client& client, std::size_t row, const session::connection::AclReport& acl);
// Inserts or replaces the channel's cached record; true when the bookmark changed.
bool upsert_cached_channel(core::servers::ServerBookmark& bookmark,
                           const core::servers::CachedChannel& channel);

// Steps that other parts of the model carry out. Until they exist they do the least their
// callers here need.
void join_pending_channel_path(Client& client, std::size_t row);
// The server conversation of the id, found or created with the name and the user.
std::int32_t adopt_server_direct_conversation(ServerEntry& entry, const ConversationId& id,
                                              std::string_view name,
                                              const std::optional<UserRecord>& user);
// A status text when the request could not go out.
std::optional<std::string> request_open_conversation_history(Client& client);
std::optional<std::string> request_conversation_history(Client& client, std::size_t row,
                                                        std::int32_t conversation);
void request_channel_description(Client& client, std::size_t row);
// Asks the server for the own permissions in the row's open channel conversation when its mask
// is not known.
void query_open_channel_permissions(Client& client, std::size_t row);
// The conversation command that opens an end-to-end conversation of the server.
void open_end_to_end_conversation(Client& client, std::size_t row, const ConversationId& id,
                                  bool channel, std::uint64_t sequence);
void refresh_user_info(Client& client, std::size_t row, bool refresh);

}  // namespace marvek::client::client
