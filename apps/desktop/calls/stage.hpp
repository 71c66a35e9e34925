#pragma once

// The call stage record of the call desk: present from the stage's expansion until it
// collapses or the call ends. Its task (the controls' hide timer) runs with the active flag set
// and ends when the one-shot stop signal fires or the record goes.

#include <memory>
#include <optional>

#include "base/sync/oneshot.hpp"
#include "calls/call_state.hpp"

namespace marvek::desktop::calls {

// A fresh record; an earlier one is hidden first, so its task ends.
void show_stage(CallDesk& desk);
// Stops the running task and drops the record; nothing when no stage is shown.
void hide_stage(CallDesk& desk);

// The stop signal the stage's new task waits on, with the active flag set; none without a stage
// or while its task already runs.
std::optional<sync::OneshotReceiver<bool>> start_stage_task(CallDesk& desk);
// The task ended on its own (the controls were idle long enough): the flag clears.
void stage_task_ended(CallDesk& desk);
// Whether the task must end: its stop fired, or the record that armed it is gone.
bool stage_task_stopped(sync::OneshotReceiver<bool>& stop);

}  // namespace marvek::desktop::calls
