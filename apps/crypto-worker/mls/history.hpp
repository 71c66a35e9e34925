#pragma once

// How the conversation code changes a conversation's history records. The caller saves the MLS
// state document after every change.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto-worker/mls/errors.hpp"
#include "crypto-worker/state/history.hpp"

namespace marvek::crypto_worker::mls {

using HistoryKey = SecretArray<32>;

// The group's own key of `epoch` is entered when none is held; a held one is never replaced.
void enter_own_key(state::HistoryState& history, std::uint32_t epoch, const HistoryKey& key);

// One part of a device's history grant.
struct GrantPart {
  std::uint32_t epoch = 0;  // the epoch the grant was sent in
  std::uint64_t total = 0;  // keys in the whole grant
  bool more = false;        // further parts follow
  std::vector<std::pair<std::uint32_t, HistoryKey>> keys;
};

// A part from `device_hex`, received in the current epoch `epoch` whose own key is `own_key`.
// A refused part changes nothing but the own key's entry. A part that completes the grant clears
// `history_pending`.
Result<void, RecordError> accept_grant_part(state::HistoryState& history, bool& history_pending,
                                            std::string_view device_hex, std::uint32_t epoch,
                                            const HistoryKey& own_key, const GrantPart& part);

// The server's sequence number for an archive record, replacing an earlier one.
void record_archived(state::HistoryState& history, std::string_view hash_hex,
                     std::uint64_t sequence);
// The server acknowledged a sent message's archive record; another number than the one recorded
// is refused.
Result<void, RecordError> acknowledge_archived(state::HistoryState& history,
                                               std::string_view hash_hex, std::uint64_t sequence);

// The key that opens an archived message of `epoch`.
Result<HistoryKey, RecordError> history_key(const state::HistoryState& history,
                                            std::uint32_t epoch);

}  // namespace marvek::crypto_worker::mls
