/*
 * Stores call snapshots and flags under their locks, waking the waiting tasks, and makes the
 * desktop's call state on first use.
 */
#include "calls/call_state.hpp"

#include "state/desktop.hpp"

namespace marvek::desktop::calls {

void CallController::publish(StageSnapshot next) {
  {
    std::lock_guard lock(mutex);
    snapshot = std::move(next);
    ++snapshot_version;
  }
  // Notified after the lock is released, so a woken waiter need not block on it.
  published.notify();
}

void set_call_flag(SharedCallFlag& flag, bool value) {
  {
    std::lock_guard lock(flag.mutex);
    flag.value = value;
  }
  flag.changed.notify();
}

CallDesk& call_desk(state::Desktop& desktop) {
  if (!desktop.native_call) desktop.native_call = std::make_shared<CallDesk>();
  return *desktop.native_call;
}

const CallDesk* find_call_desk(const state::Desktop& desktop) { return desktop.native_call.get(); }

}  // namespace marvek::desktop::calls
