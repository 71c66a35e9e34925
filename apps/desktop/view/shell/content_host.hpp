#pragma once

// The working area right of the rail: with a selected conversation the channel sidebar, its
// resize handle and the conversation pane; without one the welcome view with the status
// message's error box and the add-server button.

#include <optional>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/root/root.hpp"
#include "view/root/summaries.hpp"
#include "view/sidebar/sidebar_model.hpp"

namespace marvek::desktop::view {

inline constexpr float kErrorBoxMaxWidth = 560;

// The user's voice connections with their audio status codes: the voice list's servers in its
// order, then every other connecting or connected server in server-list order.
std::vector<VoiceRoute> voice_routes(const state::Desktop& desktop);

// The routes as the voice card shows them: each by its server's summary label
// ("{server} #{channel}" where the own user sits), with the title of its first microphone
// warning and its bitrate limits; a route without a summary keeps its server's name.
std::vector<VoiceRoute> labelled_routes(std::vector<VoiceRoute> routes,
                                        const std::vector<ServerSummary>& summaries);

// Appends the host's children to `row` (which already holds the rail) and returns it.
ui::Div content_host(ui::Div row, const std::optional<ResolvedSelection>& selection,
                     const LayoutRecord& layout, const std::vector<VoiceRoute>& routes,
                     const std::vector<ServerSummary>& summaries, state::Desktop& desktop,
                     ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                     ui::Context<state::Desktop>& cx);

// The welcome view (no conversation selected).
ui::AnyElement welcome_view(state::Desktop& desktop, ui::Window& window,
                            const ui::WeakEntity<state::Desktop>& weak);

// The handle between sidebar and pane: a press starts a resize, a double click ends any and
// resets the width to 248.
ui::AnyElement sidebar_resize_handle(float width, bool dragging,
                                     const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
