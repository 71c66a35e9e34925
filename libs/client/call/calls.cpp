/*
 * Keeps the bounded history of ended calls and hands status text from call tasks to the threads
 * that read it.
 */
#include "client/call/calls.hpp"

namespace marvek::client::call {

void push_ended_call(client::ServerEntry& entry, std::string link,
                     const client::ConversationTarget& target, EndedCall::Origin origin,
                     std::uint64_t sender_authority, std::optional<std::uint64_t> message_id) {
  auto& ring = entry.ended_calls;
  // Makes room before the append, so 64 entries plus one new call stay at 64.
  if (ring.size() >= kMaxEndedCalls) ring.pop_front();
  const bool received = origin == EndedCall::Origin::Received;
  // An own call is stored with authority 0 and no message id, whatever the caller passed.
  ring.push_back({origin, received ? sender_authority : 0, std::move(link), target,
                  received ? message_id : std::nullopt});
}

std::string SharedCallState::status_text() const {
  std::lock_guard lock(mutex_);
  return status_;
}

sync::Notify SharedCallState::subscribe() {
  std::lock_guard lock(mutex_);
  // The caller's copy and the stored notifier share one signal.
  return waiters_.emplace_back();
}

void set_call_status_text(SharedCallState& state, std::string_view text) {
  std::vector<sync::Notify> waiters;
  {
    std::lock_guard lock(state.mutex_);
    state.status_.assign(text);
    waiters = state.waiters_;
  }
  // Woken outside the lock: a woken task reads the text at once.
  for (const auto& w : waiters) w.notify();
}

}  // namespace marvek::client::call
