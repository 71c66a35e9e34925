/*
 * Changes conversation records in place: it looks them up by key, keeps their lists within bounds,
 * moves the per-sender hash chains forward and settles acknowledgements. Functions that can refuse
 * do all their checks before the first write, so an error leaves the record as it was. A sent
 * message is tied together by its idempotency key, which marks its entries in `sent` and, in hex,
 * its envelope in `outgoing`.
 */
#include "crypto-worker/mls/conversation.hpp"

#include <algorithm>
#include <limits>

#include "identity/codec/wire.hpp"

namespace marvek::crypto_worker::mls {
namespace {

// The four-iterator form also compares lengths, so a mere prefix is not equal.
bool same_bytes(const state::ByteString& a, ByteView b) {
  return std::equal(a.bytes.begin(), a.bytes.end(), b.begin(), b.end());
}

}  // namespace

Result<state::Conversation*, RecordError> find_or_create_conversation(Conversations& conversations,
                                                                      std::string_view key_hex) {
  auto it = conversations.find(std::string(key_hex));
  if (it == conversations.end()) {
    // The limit applies only to new keys; existing records stay reachable when the map is full.
    if (conversations.size() >= state::kMaxConversations) {
      return fail(RecordError::of(RecordError::Kind::TooManyConversations));
    }
    it = conversations.emplace(std::string(key_hex), state::Conversation{}).first;
  }
  // Map entries don't move, so the pointer survives later insertions and ends with the removal of
  // this entry.
  return &it->second;
}

void reset_conversation(state::Conversation& conversation) {
  state::Conversation fresh;
  fresh.peer = std::move(conversation.peer);
  fresh.channel = conversation.channel;
  conversation = std::move(fresh);
}

void add_notice(state::Conversation& conversation, std::string text) {
  // A full list keeps its oldest notices, unlike `known` and `sent`, which give up their oldest
  // entries.
  if (conversation.notices.size() < state::kMaxNotices) {
    conversation.notices.push_back(std::move(text));
  }
}

void add_known(state::Conversation& conversation, const state::Bytes32& hash) {
  conversation.seen = hash;
  conversation.known.push_back(identity::codec::to_hex(hash.bytes));
  auto& known = conversation.known;
  if (known.size() > state::kMaxKnown) {
    // Erases as many entries from the front as there are too many, so even a list that was far
    // over the limit is cut to size in one call.
    known.erase(known.begin(), known.end() - static_cast<std::ptrdiff_t>(state::kMaxKnown));
  }
}

void add_sent(state::Conversation& conversation, state::SentText sent) {
  auto& list = conversation.sent;
  list.push_back(std::move(sent));
  if (list.size() > state::kMaxSent) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(state::kMaxSent));
  }
}

Result<void, RecordError> add_outgoing(state::Conversation& conversation, std::string_view key_hex,
                                       state::OutgoingEnvelope envelope) {
  auto& outgoing = conversation.outgoing;
  // Replacing a waiting envelope doesn't grow the map, so it is allowed even at the limit.
  if (!outgoing.contains(std::string(key_hex)) && outgoing.size() >= state::kMaxOutgoing) {
    return fail(RecordError::of(RecordError::Kind::TooManyOutgoing));
  }
  outgoing.insert_or_assign(std::string(key_hex), std::move(envelope));
  return {};
}

ChainStep advance_chain(state::ChainState& chain, std::uint64_t number,
                        const state::Bytes32& previous, const state::Bytes32& hash) {
  if (number == chain.counter && hash == chain.hash) return ChainStep::Repeat;
  // `erase` returns 1 only if the number was noted as missing, so the test and the removal are one
  // step. The chain's counter and hash stay at the newer message.
  if (chain.missing.erase(number) == 1) return ChainStep::Late;
  // Subtracting after the comparison can't wrap, whereas `chain.counter + 1` would at the largest
  // counter.
  if (number > chain.counter && number - chain.counter == 1) {
    if (previous != chain.hash) return ChainStep::Fork;
    chain.counter = number;
    chain.hash = hash;
    return ChainStep::Continued;
  }
  if (number > chain.counter) {
    // The skipped numbers are counter + 1 to number - 1; of one gap only the first ones count.
    const std::uint64_t gap = number - chain.counter - 1;
    // With counter 5 and number 9 the gap is 3, and 6, 7 and 8 are noted. The loop also ends when
    // the set is full; a number that was not noted counts as a fork if it arrives later.
    const std::uint64_t considered = std::min<std::uint64_t>(gap, state::kMaxMissing);
    for (std::uint64_t i = 1; i <= considered && chain.missing.size() < state::kMaxMissing; ++i) {
      chain.missing.insert(chain.counter + i);
    }
    chain.counter = number;
    chain.hash = hash;
    return ChainStep::Gap;
  }
  // Left over are the current number with another hash and older numbers that are not noted as
  // missing.
  return ChainStep::Fork;
}

Result<std::uint64_t, RecordError> next_own_message(state::ChainState& own,
                                                    const state::Bytes32& hash) {
  // One more step would wrap the counter to 0 and reuse numbers.
  if (own.counter == std::numeric_limits<std::uint64_t>::max()) {
    return fail(RecordError::of(RecordError::Kind::OwnCounterExhausted));
  }
  own.counter += 1;
  own.hash = hash;
  own.missing.clear();
  return own.counter;
}

// An epoch without a held key is no conflict; only a different key under the same epoch is.
bool history_key_conflict(const state::HistoryState& history, std::span<const KeyEpoch> pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const KeyEpoch& pair) {
    const auto held = history.keys.find(pair.second);
    return held != history.keys.end() &&
           !std::ranges::equal(held->second.view(), pair.first.view());
  });
}

bool contains_pair(std::span<const KeyEpoch> pairs, const KeyEpoch& pair) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const KeyEpoch& listed) {
    return listed.second == pair.second &&
           std::ranges::equal(listed.first.view(), pair.first.view());
  });
}

bool acknowledgement_conflict(std::span<const state::SentText> sent, ByteView idempotency_key,
                              std::uint64_t sequence,
                              const std::map<std::string, std::uint64_t>& archived) {
  for (const auto& entry : sent) {
    if (!same_bytes(entry.idempotency_key, idempotency_key)) continue;
    // An entry without a number accepts any. One that holds 7 accepts 7 again but conflicts with
    // 8, so a repeated acknowledgement passes.
    if (entry.seq && *entry.seq != sequence) return true;
    // An empty hash means there is no archive record to look up.
    if (!entry.archive_hash.bytes.empty()) {
      const auto held = archived.find(identity::codec::to_hex(entry.archive_hash.bytes));
      if (held != archived.end() && held->second != sequence) return true;
    }
  }
  return false;
}

Result<void, RecordError> acknowledge_sent(state::Conversation& conversation,
                                           ByteView idempotency_key, std::uint64_t sequence) {
  // All entries are checked before the loop below writes, since a conflict found halfway would
  // leave some of them already numbered.
  if (acknowledgement_conflict(conversation.sent, idempotency_key, sequence,
                               conversation.history.archived)) {
    return fail(RecordError::of(RecordError::Kind::SequenceReassigned));
  }
  for (auto& entry : conversation.sent) {
    if (!same_bytes(entry.idempotency_key, idempotency_key)) continue;
    entry.seq = sequence;
    if (!entry.archive_hash.bytes.empty()) {
      record_archived(conversation.history, identity::codec::to_hex(entry.archive_hash.bytes),
                      sequence);
    }
  }
  // Erasing an absent key does nothing, so acknowledging the same message twice still succeeds.
  conversation.outgoing.erase(identity::codec::to_hex(idempotency_key));
  return {};
}

}  // namespace marvek::crypto_worker::mls
