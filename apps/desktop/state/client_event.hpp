#pragma once

// Applying the Desktop's own events (DesktopEvent) on the UI thread, one per update: update
// steps, checked server icons, the viewer's content reply and the call-link answer here; the
// kinds whose state lives in other modules (link preview, audio check, attachments, call media
// and call end) go to the `apply_module_event` hook once they are known to be current.

#include "state/desktop.hpp"
#include "state/desktop_event.hpp"

namespace marvek::desktop::state {

// The largest icon the content worker makes of a server's icon: a bigger one is refused before
// it is decoded.
inline constexpr std::uint32_t kServerIconEdge = 64;

// The content request states of the image viewer.
inline constexpr std::uint8_t kContentShown = 0;
inline constexpr std::uint8_t kContentWaiting = 1;
inline constexpr std::uint8_t kContentViewerClosed = 2;

void apply_client_event(Desktop& desktop, DesktopEvent&& event, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
