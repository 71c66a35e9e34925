#pragma once

// The Desktop's three long-lived UI tasks: its own events one at a time, the client runtime's
// events in batches, and the system-wide shortcut pump. Each holds only a weak handle and ends
// once the Desktop is gone.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "client/native/records.hpp"
#include "state/desktop_event.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

class Desktop;

inline constexpr std::size_t kClientEventBatch = 256;
inline constexpr auto kShortcutPoll = std::chrono::milliseconds(20);

// One update (apply, then notify) per DesktopEvent; ends when the channel closes or the
// Desktop is gone.
ui::Task<void> desktop_event_loop(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                  sync::Receiver<DesktopEvent> events);

// Waits for the first event, takes up to 255 more that are already queued, and applies the
// batch in one update with one notify.
ui::Task<void> client_event_loop(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                 sync::Receiver<client::native::ClientEvent> events);

// Drains the system-wide shortcut events; polls every 20 ms while a portal session exists,
// otherwise sleeps until the wake-up is raised.
ui::Task<void> shortcut_pump(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app, sync::Notify wake);

// On the async runtime: moves each runtime event onto `out`, waiting for room; ends when the
// runtime's senders are gone or nobody receives.
boost::asio::awaitable<void> forward_client_events(
    std::shared_ptr<client::native::EventReceiver> events,
    std::shared_ptr<sync::Sender<client::native::ClientEvent>> out);

}  // namespace marvek::desktop::state
