/*
 * Keeps a conversation's history keys by epoch and the server's numbers for its archive records. A
 * grant part is checked in full before its coverage and keys are merged, and a key already held is
 * never overwritten by any of these functions. Archive numbers differ: record_archived replaces
 * them, while acknowledge_archived first refuses a different number and then records through it.
 */
#include "crypto-worker/mls/history.hpp"

#include <algorithm>
#include <string>

namespace marvek::crypto_worker::mls {
namespace {

// Lengths count too: a stored key of 31 bytes equals no history key.
bool holds(const SecretBytes& stored, const HistoryKey& key) {
  return std::ranges::equal(stored.view(), key.view());
}

}  // namespace

void enter_own_key(state::HistoryState& history, std::uint32_t epoch, const HistoryKey& key) {
  history.keys.try_emplace(epoch, key.view());
}

Result<void, RecordError> accept_grant_part(state::HistoryState& history, bool& history_pending,
                                            std::string_view device_hex, std::uint32_t epoch,
                                            const HistoryKey& own_key, const GrantPart& part) {
  // Comes first because `keys.at(epoch)` below needs an entry. If one was held before, the part is
  // compared with that one.
  enter_own_key(history, epoch, own_key);
  if (part.epoch != epoch) return fail(RecordError::of(RecordError::Kind::GrantKeyMismatch));
  // Every part must carry this epoch's key, and that key must be this device's own.
  bool has_current = false;
  for (const auto& [key_epoch, key] : part.keys) {
    if (key_epoch != epoch) continue;
    if (!holds(history.keys.at(epoch), key)) {
      return fail(RecordError::of(RecordError::Kind::GrantKeyMismatch));
    }
    has_current = true;
  }
  if (!has_current) return fail(RecordError::of(RecordError::Kind::GrantKeyMismatch));
  // All keys are checked before any is entered, so a conflict at the last key leaves the earlier
  // ones out as well.
  for (const auto& [key_epoch, key] : part.keys) {
    const auto held = history.keys.find(key_epoch);
    if (held != history.keys.end() && !holds(held->second, key)) {
      return fail(RecordError::of(RecordError::Kind::GrantKeyConflict));
    }
  }

  std::erase_if(history.grants, [&](const auto& entry) { return entry.second.epoch != epoch; });
  state::GrantCoverage& coverage = history.grants[std::string(device_hex)];
  // A device without an entry gets an empty one from the lookup above. A changed total starts the
  // count again, and the final flag is lost with it.
  if (coverage.epoch != epoch || coverage.total != part.total) {
    coverage = state::GrantCoverage{epoch, part.total, {}, false};
  }
  // A set, so the current key, repeated in each part, counts once.
  for (const auto& entry : part.keys) coverage.seen.insert(entry.first);
  if (!part.more) coverage.final_seen = true;
  if (coverage.complete()) history_pending = false;
  for (const auto& [key_epoch, key] : part.keys) {
    history.keys.try_emplace(key_epoch, key.view());
  }
  return {};
}

void record_archived(state::HistoryState& history, std::string_view hash_hex,
                     std::uint64_t sequence) {
  history.archived.insert_or_assign(std::string(hash_hex), sequence);
}

Result<void, RecordError> acknowledge_archived(state::HistoryState& history,
                                               std::string_view hash_hex, std::uint64_t sequence) {
  const auto held = history.archived.find(std::string(hash_hex));
  // The same number again is accepted, so an acknowledgement may be repeated.
  if (held != history.archived.end() && held->second != sequence) {
    return fail(RecordError::of(RecordError::Kind::SequenceReassigned));
  }
  record_archived(history, hash_hex, sequence);
  return {};
}

Result<HistoryKey, RecordError> history_key(const state::HistoryState& history,
                                            std::uint32_t epoch) {
  const auto held = history.keys.find(epoch);
  // A key of the wrong length is reported like a missing one; the check also keeps the `first`
  // below within the stored bytes.
  if (held == history.keys.end() || held->second.size() != HistoryKey::size()) {
    return fail(RecordError::of(RecordError::Kind::HistoryKeyMissing));
  }
  return HistoryKey(held->second.view().first<HistoryKey::size()>());
}

}  // namespace marvek::crypto_worker::mls
