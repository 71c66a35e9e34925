#pragma once

// The stored state of one end-to-end conversation: its group, membership and read position, the
// hash chain of every sending device, what this device sent and has not had acknowledged, and
// the texts the desktop still has to show.

#include <boost/describe.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "crypto-worker/state/history.hpp"
#include "crypto-worker/state/records.hpp"

namespace marvek::crypto_worker::state {

inline constexpr std::size_t kMaxNotices = 32;
inline constexpr std::size_t kMaxKnown = 1024;
inline constexpr std::size_t kMaxSent = 256;
inline constexpr std::size_t kMaxOutgoing = 64;
inline constexpr std::size_t kMaxMissing = 1024;
inline constexpr std::size_t kMaxConversations = 4096;

// One sending device's hash chain.
struct ChainState {
  std::uint64_t counter = 0;
  Bytes32 hash;
  std::set<std::uint64_t> missing;  // skipped numbers below `counter` not yet arrived
  friend bool operator==(const ChainState&, const ChainState&) = default;
};
BOOST_DESCRIBE_STRUCT(ChainState, (), (counter, hash, missing))
constexpr auto json_record_options(const ChainState*) {
  return json::record<ChainState>(json::field(&ChainState::missing).with_default()).all_required();
}

// A message this device sent.
struct SentText {
  ByteString ciphertext_hash;
  ByteString idempotency_key;
  std::string text;
  bool control = false;
  ByteString archive_hash;
  std::optional<std::uint64_t> seq;
  friend bool operator==(const SentText&, const SentText&) = default;
};
BOOST_DESCRIBE_STRUCT(SentText, (),
                      (ciphertext_hash, idempotency_key, text, control, archive_hash, seq))
constexpr auto json_record_options(const SentText*) {
  return json::record<SentText>(json::field(&SentText::control).with_default(),
                                json::field(&SentText::archive_hash).with_default(),
                                json::field(&SentText::seq).with_default())
      .all_required();
}

// A message handed to the server and not yet acknowledged.
struct OutgoingEnvelope {
  ByteString envelope;
  ByteString archive;
  friend bool operator==(const OutgoingEnvelope&, const OutgoingEnvelope&) = default;
};
BOOST_DESCRIBE_STRUCT(OutgoingEnvelope, (), (envelope, archive))
constexpr auto json_record_options(const OutgoingEnvelope*) {
  return json::record<OutgoingEnvelope>(json::field(&OutgoingEnvelope::archive).with_default())
      .all_required();
}

// A commit of this device that the server has not acknowledged.
struct PendingCommit {
  ByteString commit;
  ByteString idempotency_key;
  bool create = false;
  std::uint64_t epoch = 0;
  friend bool operator==(const PendingCommit&, const PendingCommit&) = default;
};
BOOST_DESCRIBE_STRUCT(PendingCommit, (), (commit, idempotency_key, create, epoch))
constexpr auto json_record_options(const PendingCommit*) {
  return json::record<PendingCommit>().all_required();
}

struct Conversation {
  ByteString group_id;
  ByteString peer;
  bool channel = false;
  bool pinned = false;
  std::uint32_t generation = 0;
  bool active = false;
  std::uint64_t cursor = 0;
  std::uint64_t joined = 0;
  HistoryState history;
  bool history_pending = false;
  std::optional<PendingCommit> pending;
  std::map<std::string, ChainState> chains;  // device id (hex) → its chain
  ChainState own;
  Bytes32 seen;
  std::vector<std::string> known;                    // hashes (hex), oldest first
  std::map<std::string, OutgoingEnvelope> outgoing;  // idempotency key (hex) → envelope
  std::vector<SentText> sent;                        // oldest first
  std::vector<std::string> notices;                  // oldest first
  std::optional<std::string> blocked;
  std::optional<std::string> unverified;
  std::optional<std::string> alarm;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
BOOST_DESCRIBE_STRUCT(Conversation, (),
                      (group_id, peer, channel, pinned, generation, active, cursor, joined, history,
                       history_pending, pending, chains, own, seen, known, outgoing, sent, notices,
                       blocked, unverified, alarm))
constexpr auto json_record_options(const Conversation*) {
  return json::record<Conversation>(json::field(&Conversation::channel).with_default(),
                                    json::field(&Conversation::joined).with_default(),
                                    json::field(&Conversation::history).with_default(),
                                    json::field(&Conversation::history_pending).with_default(),
                                    json::field(&Conversation::pending).with_default(),
                                    json::field(&Conversation::blocked).with_default(),
                                    json::field(&Conversation::unverified).with_default(),
                                    json::field(&Conversation::alarm).with_default())
      .all_required();
}

}  // namespace marvek::crypto_worker::state
