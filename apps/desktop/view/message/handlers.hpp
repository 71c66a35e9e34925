#pragma once

// The handlers of the messages' text: selecting across messages with the pointer (copied into
// the primary selection when the drag ends, scrolling the list while the pointer is outside
// it), hovering and clicking links and emoji, and stepping through a message's links with Tab.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/message/message_state.hpp"

namespace marvek::desktop::view {

inline constexpr std::chrono::milliseconds kAutoscrollTick{16};

// A press on message text: anchor, focus and start at `position`, dragging.
void start_selection(state::Desktop& desktop, const TextPosition& position);
// A pointer move while dragging (nothing otherwise): the new focus; whether the autoscroll task
// should start (the pointer left the list's viewport and none runs).
bool extend_selection(state::Desktop& desktop, const TextPosition& position, ui::Point pointer);
// The release of a drag (nothing otherwise; whether there was one): the selection stays, the
// autoscroll ends, a non-empty selected text goes to the primary selection.
bool finish_selection(state::Desktop& desktop, ui::App& app);
// A press anywhere in the conversation, before the text sees it; whether there was one.
bool clear_selection(state::Desktop& desktop);

// The scroll of one tick for a pointer at `y` outside [top, top + height]: half the distance
// to the nearer edge, at most 40 px either way; 0 inside.
float autoscroll_step(float y, float top, float height);
// One tick on the timeline's scroll handle; false ends the task.
bool autoscroll_tick(state::Desktop& desktop);
// The task: a tick every 16 ms while the previous one scrolled, each followed by a held-button
// move at the pointer dispatched to `window` (none: no move; a closed one ends the task).
void spawn_autoscroll(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                      ui::Window* window = nullptr);

// Hover enter (true) or leave of a link of message `message_id`; whether the state changed.
bool hover_link(state::Desktop& desktop, std::uint64_t message_id, const HoveredLink& link,
                std::string target, ui::Point pointer, bool entering);
bool hover_emoji(state::Desktop& desktop, const EmojiHover& emoji, bool entering);
// The hovered link's target as its message's document draws it now: an edit may point the same
// link elsewhere or take it away (none).
std::optional<std::string> hovered_link_target(const MessageViewState& state,
                                               const LinkHover& hover);

// A release on a link or emoji: acts only for a click without a drag inside its range.
bool click_is_inside(const state::Desktop& desktop, std::uint64_t message_id, std::uint64_t block,
                     ByteRange range);
void click_link(state::Desktop& desktop, std::uint64_t message_id, std::uint64_t block,
                ByteRange range, std::string_view target, ui::Window& window,
                ui::Context<state::Desktop>& cx);
void click_emoji(state::Desktop& desktop, const EmojiHover& emoji, ByteRange range,
                 ui::Point pointer, ui::Window& window, ui::App& app);

// Tab's step of the keyboard link cursor over `count` links: none after the last or before
// the first.
std::optional<std::size_t> step_link_cursor(std::optional<std::size_t> at, std::size_t count,
                                            bool previous);
// Tab or Shift+Tab while the selection holds the focus; false for other keys.
bool link_keys(state::Desktop& desktop, const ui::Keystroke& key);

}  // namespace marvek::desktop::view
