/*
 * Carries events from the client runtime to the Desktop and applies them there. One coroutine
 * forwards runtime events into a channel, and UI tasks drain their channels, or poll for
 * shortcuts, and call the Desktop's handlers inside an update. A handler that is not set is
 * skipped. The tasks notice a missing Desktop only when an update fails, so one that is waiting
 * ends after its next wake-up.
 */
#include "state/events.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "state/desktop.hpp"
#include "ui/async/wait.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::desktop::state {

using client::native::ClientEvent;

ui::Task<void> desktop_event_loop(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                  sync::Receiver<DesktopEvent> events) {
  for (;;) {
    std::optional<DesktopEvent> event = co_await ui::recv(events);
    if (!event) co_return;
    auto applied = app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
      if (d.calls.apply_client_event) d.calls.apply_client_event(d, std::move(*event), cx);
      cx.notify();
    });
    if (!applied) co_return;  // the Desktop is gone: the event goes with it
  }
}

ui::Task<void> client_event_loop(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                 sync::Receiver<ClientEvent> events) {
  for (;;) {
    std::optional<ClientEvent> first = co_await ui::recv(events);
    if (!first) co_return;
    std::vector<ClientEvent> batch;
    batch.reserve(kClientEventBatch);
    batch.push_back(std::move(*first));
    while (batch.size() < kClientEventBatch) {
      // An empty and a closed channel both end the filling; what was gathered is still applied,
      // and a closed channel then ends the loop at the next receive.
      Result<ClientEvent, sync::ChannelError> next = events.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    auto applied = app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
      if (d.calls.apply_client_events) d.calls.apply_client_events(d, std::move(batch), cx);
      cx.notify();
    });
    if (!applied) co_return;
  }
}

ui::Task<void> shortcut_pump(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app, sync::Notify wake) {
  for (;;) {
    // Drains before the first wait, so events already there are not held up. Without a handler the
    // result is false and the pump sleeps.
    auto active = app.update(desktop, [](Desktop& d, ui::Context<Desktop>& cx) {
      return d.calls.apply_global_events ? d.calls.apply_global_events(d, cx) : false;
    });
    if (!active) co_return;
    if (*active) {
      co_await ui::sleep_for(kShortcutPoll);
    } else {
      co_await ui::notified(wake);
    }
  }
}

boost::asio::awaitable<void> forward_client_events(
    std::shared_ptr<client::native::EventReceiver> events,
    std::shared_ptr<sync::Sender<ClientEvent>> out) {
  for (;;) {
    std::optional<ClientEvent> event = co_await events->receive();
    if (!event) co_return;
    for (;;) {
      // A full channel hands the event back in the error. It is put back into `event` before the
      // retry, since the move has emptied it, and nothing newer is received until it is sent,
      // which keeps the order.
      Result<void, sync::SendFailure<ClientEvent>> sent = out->try_send(std::move(*event));
      if (sent) break;
      if (sent.error().error.kind() == sync::ChannelError::Kind::Closed) co_return;
      *event = std::move(sent.error().item);
      sync::WaitPoint room = out->writable();
      co_await runtime::ready(std::move(room));
    }
  }
}

}  // namespace marvek::desktop::state
