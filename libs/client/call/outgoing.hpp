#pragma once

// Calls in the client model: the one call this client started, announced with call cards sent
// as plugin data to the users concerned, and the cards other users sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client/client/model.hpp"
#include "client/timeline/row.hpp"
#include "core/message_text.hpp"

namespace marvek::client::call {

// Starts a call in the own channel or with one user, ending any earlier call; an error text when
// the call may not start.
Result<void, std::string> start_call(client::Client& client, std::size_t row,
                                     const client::ConversationTarget& target, std::string link);
// Brings the announcement up to date: new receivers get the start card, the chat message is
// posted once wanted; a call whose connection is gone is discarded without end cards.
void sync_outgoing_call(client::Client& client);
// Ends the outgoing call, recording it and sending end cards to everyone notified.
void end_outgoing_call(client::Client& client);

// The received calls of the server still valid for the target.
std::vector<const ReceivedCall*> call_state_for(const client::Client& client, std::size_t row,
                                                const client::ConversationTarget& target);
// Whether the call of this link in that conversation has ended, for the message that carried
// it: the own call for an own message, a received call for the message that announced it (by
// its server id).
bool call_has_ended(const client::Client& client, std::size_t row,
                    const client::ConversationTarget& target, std::string_view link,
                    const client::MessageRow& message);
void end_received_call(client::Client& client, std::size_t row,
                       const client::ConversationTarget& target, std::string_view link,
                       std::uint32_t sender, std::uint64_t sender_authority);

// A chat message of another user: when it announces ("Call: {link}") the open card that user
// sent for this conversation, the card takes the message's server id as its call id (the first
// such message; a later repost is another message).
void note_call_announcement(client::ServerEntry& entry, const client::ConversationTarget& target,
                            const client::UserRecord& sender,
                            const timeline::MessageRecord& message);

// The card as plugin data "marvek/call"; none when receivers would refuse the card.
std::optional<client::PluginDataRecord> call_card_plugin_data(
    const core::message_text::CallCard& card);

// A call card of another user (the dispatcher checked the sender and the connection).
void apply_call_card(client::Client& client, std::size_t row,
                     const session::connection::event::PluginData& data);
// Whether a plugin-data outcome belongs to one of the outgoing call's batches; a failed batch
// is forgotten so that the next synchronisation sends it again.
bool finish_call_batch(client::Client& client, std::size_t row,
                       const session::connection::event::PluginDataResult& result);

}  // namespace marvek::client::call
