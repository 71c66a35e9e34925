/*
 * Keeps the stage record and its single task in step through a one-shot signal: start_stage_task
 * leaves the sender in the record and hands out the receiver, which stage_task_stopped then
 * checks.
 */
#include "calls/stage.hpp"

#include <utility>

namespace marvek::desktop::calls {

void show_stage(CallDesk& desk) {
  hide_stage(desk);
  desk.stage.emplace();
}

void hide_stage(CallDesk& desk) {
  if (!desk.stage) return;
  if (std::optional<sync::OneshotSender<bool>> stop = std::exchange(desk.stage->stop, {})) {
    (void)std::move(*stop).send(true);
  }
  desk.stage.reset();
}

std::optional<sync::OneshotReceiver<bool>> start_stage_task(CallDesk& desk) {
  if (!desk.stage || desk.stage->active) return std::nullopt;
  auto [stop, stopped] = sync::oneshot<bool>();
  desk.stage->active = true;
  desk.stage->stop = std::move(stop);
  return std::move(stopped);
}

void stage_task_ended(CallDesk& desk) {
  if (!desk.stage) return;
  desk.stage->active = false;
  desk.stage->stop.reset();
}

bool stage_task_stopped(sync::OneshotReceiver<bool>& stop) {
  // Empty: the sender is still in the record and has not fired.
  auto got = stop.try_recv();
  // Any error other than Empty counts as a stop, so a sender dropped without firing ends the task
  // too.
  return got.has_value() || got.error().kind() != sync::ChannelError::Kind::Empty;
}

}  // namespace marvek::desktop::calls
