#pragma once

// The timeline's handlers: its keys, the wheel, "Jump to latest", the list-item update of the
// entry actions, and the deferred request for older history when the list nears its top.

#include <cstddef>
#include <optional>
#include <vector>

#include "state/desktop.hpp"
#include "ui/input.hpp"
#include "ui/window.hpp"
#include "view/pane/timeline_state.hpp"

namespace marvek::desktop::view {

// Long messages are collapsed past this body height; Enter and Space flip them.
inline constexpr float kCollapsibleHeight = 301.0f;

// The list as the timeline drew it: keys, raw heights (unmeasured not above zero), the
// current (anchored) item and the viewport height.
struct ListModel {
  std::vector<TimelineKey> keys;
  std::vector<float> heights;
  std::size_t current = 0;
  float viewport = 0;
  // Where the list sits in the Desktop: server row and conversation index.
  std::size_t server = 0;
  std::size_t conversation = 0;
};

// The index a navigation key moves the current item to; none for another key.
std::optional<std::size_t> navigation_target(const ListModel& model, std::string_view key);

// Key-down on the list; whether it handled the key (then the event stops).
bool timeline_key_down(state::Desktop& desktop, const ListModel& model,
                       const ui::KeyDownEvent& event, ui::Window& window,
                       ui::Context<state::Desktop>& cx);

// Stops the smooth scroll, follows the latest message and clears the new-message count.
void jump_to_latest(state::Desktop& desktop);

// A wheel step towards the top or a scrollbar press lets go of the latest message, which the
// list stays pinned to while following; a list that fits cannot move and keeps following it.
void let_go_of_latest(state::Desktop& desktop);

// An entry asked to be shown (and, with `focus`, focused) by assistive technology.
void list_item_update(state::Desktop& desktop, const TimelineKey& key, bool focus,
                      ui::Window& window);

// The wheel over the list: line steps scroll smoothly, pixel steps are left to the list (and
// end a smooth scroll). A step towards the top stops following the latest message. Whether the
// wheel was taken.
bool timeline_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event, bool immediate,
                    float line_height, ui::Instant now);

// Whether a list scrolled `offset` (0 at the top, negative below) is near enough to its top to
// ask for older history.
bool older_history_due(float offset, float viewport_height);

// The deferred request for the page before the selected conversation's oldest message. A
// refusal becomes the status message and latches further automatic requests off. Whether a
// request was asked for.
bool request_older_history(state::Desktop& desktop);

}  // namespace marvek::desktop::view
