/*
 * Holds changes and nonce values in memory until the message they belong to turns up, in maps of
 * bounded size. Changes are laid over a copy and stay for the next one, while a nonce's value is
 * taken out once.
 */
#include "client/native/storage/pending.hpp"

namespace marvek::client::native::storage {

void PendingChanges::remember(const MessageChange& change) {
  auto [at, inserted] = entries_.try_emplace(change.key);
  // A known key keeps its first place in the order, so a fresh change does not save it from going
  // first.
  if (inserted) {
    order_.push_back(change.key);
    while (order_.size() > kPendingChanges) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    // The new key is at the back and the loop drops from the front, so it is still there.
    at = entries_.find(change.key);
  }
  PendingChange& entry = at->second;
  if (!change.body) {
    entry.deleted_ms = change.time_ms;
    return;
  }
  if (entry.edited_ms && *entry.edited_ms > change.time_ms) return;
  entry.body = change.body;
  entry.edited_ms = change.time_ms;
}

const PendingChange* PendingChanges::find(const MessageKey& key) const {
  const auto at = entries_.find(key);
  return at == entries_.end() ? nullptr : &at->second;
}

void PendingChanges::merge(ServerHistoryMessage& item) const {
  const PendingChange* entry = find({item.message.server, item.message.channel, item.seq});
  if (entry == nullptr) return;
  if (entry->edited_ms && (!item.edited_ms || *item.edited_ms < *entry->edited_ms)) {
    // remember sets body and edited_ms together, so the body is present here.
    item.message.body = *entry->body;
    item.message.format = ipc::records::kMarkdownBody;  // an edit's text
    item.edited_ms = entry->edited_ms;
  }
  // Comes after the edit, so that a message both edited and deleted ends with an empty body.
  if (entry->deleted_ms && !item.deleted_ms) {
    item.deleted_ms = entry->deleted_ms;
    item.message.body.clear();
  }
}

void NonceMap::insert(const Nonce& nonce, std::int64_t value) {
  if (!entries_.contains(nonce) && entries_.size() >= kNonceEntries) {
    entries_.erase(entries_.begin());
  }
  entries_.insert_or_assign(nonce, value);
}

std::optional<std::int64_t> NonceMap::take(const Nonce& nonce) {
  const auto at = entries_.find(nonce);
  if (at == entries_.end()) return std::nullopt;
  const std::int64_t value = at->second;
  entries_.erase(at);
  return value;
}

}  // namespace marvek::client::native::storage
