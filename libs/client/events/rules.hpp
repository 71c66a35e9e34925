/*
 * Declares the handlers that apply session events to the client model, with the small lookups they
 * share. Some take the Client and a row, which is the server's index in client.servers; others
 * take only the ServerEntry, when that one entry holds what they need. An event passed as an
 * rvalue is consumed, so the caller must not read it afterwards.
 */
#pragma once

// The per-event rules the dispatcher calls, by the family of events they belong to.

#include <cstddef>

#include "client/client/model.hpp"
#include "session/connection/events.hpp"

namespace marvek::client::client::rules {

namespace ev = session::connection::event;

void queue_notice(Client& client, ConnectionNotice::Kind kind, std::string_view server_id);
void queue_status(Client& client, std::optional<std::string> text);
bool is_open(const Client& client, const ServerEntry& entry, std::int32_t conversation);
// Null when the channel has no conversation: channel_state then creates one, while legacy_codec
// gives up. Adding or erasing conversations may invalidate the pointer.
ConversationRecord* channel_conversation(ServerEntry& entry, std::uint32_t channel);
const ConversationRecord* channel_conversation(const ServerEntry& entry, std::uint32_t channel);
// The channel of the own user, when it is present.
std::optional<std::uint32_t> own_channel(const ServerEntry& entry);
// May be null, so test it before use.
const UserRecord* own_user(const ServerEntry& entry);
std::string shown_name(const Client& client, const UserRecord& user);

// Users and channels.
void channel_state(Client& client, std::size_t row, ev::ChannelUpdated&& e);
void channel_links(ServerEntry& entry, const ev::ChannelLinksChanged& e);
void channel_removed(Client& client, std::size_t row, const ev::ChannelRemoved& e);
void user_state(Client& client, std::size_t row, ev::UserUpdated&& e);
void user_removed(Client& client, std::size_t row, const ev::UserRemoved& e);
// A flush drops the known masks and pending requests of the whole server before the event's own
// mask is stored.
void permissions(ServerEntry& entry, const ev::PermissionsChanged& e);
void acl(Client& client, std::size_t row, ev::AclReceived&& e);
// Keeps the whole result as the reply, and also replaces the stored acl when the result holds a
// report.
void acl_reply(Client& client, std::size_t row, ev::AclResult&& e);
void user_names(ServerEntry& entry, ev::UserNames&& e);
// Records the session even when no notice can be shown for it.
void legacy_codec(Client& client, std::size_t row, const ev::LegacyCodecUser& e,
                  std::int64_t time_ms);

// Conversations and plugin data.
void conversation_notice(ServerEntry& entry, const ConversationNoticeEvent& e);
void conversation_info(ServerEntry& entry, ConversationInfoEvent&& e);
void channel_bound(Client& client, std::size_t row, const ev::ChannelInfoChanged& e);
void delivery_result(Client& client, std::size_t row, const MessageId& message, bool accepted,
                     std::uint64_t value, const std::string* reason);
void channel_unread(Client& client, std::size_t row, const ev::ChannelReadState& e);
void typing(Client& client, std::size_t row, const session::proto::Typing& e);
void direct_conversations(Client& client, std::size_t row, const session::proto::DirectList& e);
void direct_reply(Client& client, std::size_t row, const session::proto::DirectOpened& e);
void share_refusal(Client& client, std::size_t row, const session::proto::Error& e);
void read_marker(ServerEntry& entry, const session::proto::ReadMarker& e);
void activity_line(Client& client, std::size_t row, ev::ActivityLine&& e);
void plugin_data(Client& client, std::size_t row, ev::PluginData&& e);
void plugin_data_outcome(Client& client, std::size_t row, ev::PluginDataResult&& e);

}  // namespace marvek::client::client::rules
