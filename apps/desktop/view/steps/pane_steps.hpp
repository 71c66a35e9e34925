#pragma once

// The layout and paint callbacks of the timeline, the message rows, the conversation pane and
// the composer: they measure, store a value and queue a re-render only when what they measured
// crosses a threshold or changes, so steady frames cost nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "state/desktop.hpp"
#include "ui/elements.hpp"
#include "ui/ui.hpp"
#include "view/pane/timeline_state.hpp"
#include "view/steps/pending_drop.hpp"

namespace marvek::desktop::view {

// A message body taller than this shows "Show more" (301 px itself does not).
inline constexpr float kShowMoreThreshold = 301.0f;

// Asks the window to redraw everything; a frame being drawn is that redraw already.
void refresh_next_frame(ui::Window& window, ui::App& app);

// After "message-content" laid out its children: stores the first child's height in the row's
// cell and queues refresh_next_frame when the height crossed the threshold. No children: the
// cell is left alone. Whether a refresh was queued.
bool watch_message_height(float& cell, std::span<const ui::Bounds> children, ui::Window& window);

// The timeline's paint step: records the offset and extent, finishes a pending scroll target
// (clamped to the extent; the scroll target goes once it is reached, else another frame), and
// near the top queues deferred_load_older for the next frame when `desktop` is given.
void timeline_scroll_step(TimelineState& timeline, const ui::ScrollHandle& scroll,
                          const std::optional<ui::WeakEntity<state::Desktop>>& desktop,
                          ui::Window& window);
// Runs the older-history request of the selected conversation when the Desktop still exists.
void deferred_load_older(const ui::WeakEntity<state::Desktop>& desktop, ui::App& app);

using DeliverPaths = std::function<void(state::Desktop&, std::vector<std::filesystem::path>,
                                        ui::Context<state::Desktop>&)>;

// The drop predicate: records a dragged list of outside paths (replacing what was there);
// answers true whatever is dragged.
bool accepts_external_paths(PendingDrop& cell, const ui::ExternalPaths* dragged);
// The pane's drop zone: an empty canvas over the pane with a hit area of its bounds that blocks
// nothing. Its layout step empties the cell while no drag is in progress; its paint step asks
// the predicate while an outside drag hovers that area and registers a window-wide release
// listener handing the recorded paths, released while the area is hovered, to `deliver` on the
// Desktop (spawn_image_task by default).
ui::AnyElement pane_drop_zone(PendingDropCell cell, ui::WeakEntity<state::Desktop> desktop,
                              DeliverPaths deliver = {});

// After the composer's controls element laid out: the first child's height + 8 px.
void measure_composer_row(float& row_cell, std::span<const ui::Bounds> children);
// The composer's layout step: canvas height − 2 × inset − max(32, row), at least 0, stored
// unconditionally; a change (or a value that is not a number) queues refresh_next_frame.
// Whether it changed.
bool update_composer_space(float& space, ui::Bounds canvas, float inset, float row_cell,
                           ui::Window& window);
inline constexpr float kComposerInset = 8.0f;
inline constexpr float kComposerInsetTight = 4.0f;

}  // namespace marvek::desktop::view
