#pragma once

// The local history supervisor's three bounded maps: changes that may arrive before the message
// they change, own messages stored before the server acknowledged them, and acknowledgements
// that came before their message was stored.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "client/native/storage/commands.hpp"

namespace marvek::client::native::storage {

inline constexpr std::size_t kPendingChanges = 1'024;
inline constexpr std::size_t kNonceEntries = 256;

// The latest known edit and deletion of one message.
struct PendingChange {
  std::optional<std::string> body;
  std::optional<std::int64_t> edited_ms;
  std::optional<std::int64_t> deleted_ms;
};

class PendingChanges {
 public:
  // Keeps the latest edit (an equal time replaces) and the latest deletion; the oldest key goes
  // when a new one would pass the bound.
  void remember(const MessageChange& change);
  // Applies what is known to an item about to be stored; the entry stays.
  void merge(ServerHistoryMessage& item) const;
  const PendingChange* find(const MessageKey& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<MessageKey, PendingChange> entries_;
  std::deque<MessageKey> order_;
};

// Nonce to a value; when full, the smallest nonce (compared as bytes) makes room.
class NonceMap {
 public:
  void insert(const Nonce& nonce, std::int64_t value);
  // Removes and returns the entry.
  std::optional<std::int64_t> take(const Nonce& nonce);
  bool contains(const Nonce& nonce) const { return entries_.contains(nonce); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<Nonce, std::int64_t> entries_;
};

}  // namespace marvek::client::native::storage
