#pragma once

// How the conversation code changes a conversation record: its bounded lists, the hash chains of
// the sending devices, the history key check and the acknowledgement of sent messages. The
// caller saves the MLS state document after every change.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto-worker/mls/errors.hpp"
#include "crypto-worker/mls/history.hpp"
#include "crypto-worker/state/conversation.hpp"

namespace marvek::crypto_worker::mls {

using Conversations = std::map<std::string, state::Conversation>;

// Finds or creates, as the empty conversation, the record under `key_hex`; refused past
// kMaxConversations.
Result<state::Conversation*, RecordError> find_or_create_conversation(Conversations& conversations,
                                                                      std::string_view key_hex);
// A replaced group starts the record again; only `peer` and `channel` stay.
void reset_conversation(state::Conversation& conversation);

// A notice beyond kMaxNotices is dropped.
void add_notice(state::Conversation& conversation, std::string text);
// The newest hash goes in `seen` and at the end of `known`, which keeps the newest kMaxKnown.
void add_known(state::Conversation& conversation, const state::Bytes32& hash);
// `sent` keeps the newest kMaxSent entries.
void add_sent(state::Conversation& conversation, state::SentText sent);
// A message waiting for the server under its idempotency key (hex); refused past kMaxOutgoing
// unless the key is already waiting.
Result<void, RecordError> add_outgoing(state::Conversation& conversation, std::string_view key_hex,
                                       state::OutgoingEnvelope envelope);

// What a message does to its sender's chain.
enum class ChainStep : std::uint8_t { Continued, Gap, Late, Repeat, Fork };
// A message numbered `number` whose previous message hashed to `previous` and which itself
// hashes to `hash`. Continued and Gap move the chain to the message; a gap's numbers are kept as
// missing (at most kMaxMissing, and of one gap its first kMaxMissing); a late message leaves the
// missing set; a repeat and a fork change nothing.
ChainStep advance_chain(state::ChainState& chain, std::uint64_t number,
                        const state::Bytes32& previous, const state::Bytes32& hash);
// The number of this device's next message, whose hash becomes the chain's; nothing is missing in
// the own chain after a send.
Result<std::uint64_t, RecordError> next_own_message(state::ChainState& own,
                                                    const state::Bytes32& hash);

using KeyEpoch = std::pair<HistoryKey, std::uint32_t>;
// Whether `keys` holds, for a listed epoch, anything but exactly the listed key.
bool history_key_conflict(const state::HistoryState& history, std::span<const KeyEpoch> pairs);
bool contains_pair(std::span<const KeyEpoch> pairs, const KeyEpoch& pair);

// Whether an acknowledgement of `idempotency_key` under `sequence` contradicts what is recorded:
// an entry of that key with another `seq`, or whose archive record is archived under another
// number.
bool acknowledgement_conflict(std::span<const state::SentText> sent, ByteView idempotency_key,
                              std::uint64_t sequence,
                              const std::map<std::string, std::uint64_t>& archived);
// The server acknowledged a message: every entry of the key takes the number, its envelope stops
// waiting, and its archive records are archived under the number. A conflict changes nothing.
Result<void, RecordError> acknowledge_sent(state::Conversation& conversation,
                                           ByteView idempotency_key, std::uint64_t sequence);

}  // namespace marvek::crypto_worker::mls
