#pragma once

// Small call operations: the ring of ended calls and the status text a call window shows.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sync/notify.hpp"
#include "client/call/records.hpp"
#include "client/client/model.hpp"

namespace marvek::client::call {

// Appends to the entry's ring of ended calls, dropping the oldest past 64. A received call keeps
// its sender's authority and the server id of the message that announced it.
void push_ended_call(client::ServerEntry& entry, std::string link,
                     const client::ConversationTarget& target, EndedCall::Origin origin,
                     std::uint64_t sender_authority,
                     std::optional<std::uint64_t> message_id = std::nullopt);

// What a call window shares with the call tasks on the runtime's threads.
class SharedCallState {
 public:
  std::string status_text() const;
  // A notifier that is woken at every later change; one per waiting task.
  sync::Notify subscribe();

 private:
  friend void set_call_status_text(SharedCallState& state, std::string_view text);
  mutable std::mutex mutex_;
  std::string status_;
  std::vector<sync::Notify> waiters_;
};

// Replaces the status text and wakes every task that waits on the state.
void set_call_status_text(SharedCallState& state, std::string_view text);

}  // namespace marvek::client::call
