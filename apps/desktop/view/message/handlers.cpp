/*
 * Handles the pointer and Tab key over message text: drag selection with autoscroll, hovers and
 * clicks on links and emoji, and stepping through a message's links. The state is shared through
 * `desktop.messages`. A press starts a selection, moves extend it, and a true result from
 * `extend_selection` means that `spawn_autoscroll` is due; the task then ticks until the pointer
 * is back in view or the drag ends. Clicks are judged by the selection too, so the press must have
 * set one before a click handler runs.
 */
#include "view/message/handlers.hpp"

#include <algorithm>
#include <cmath>

#include "selection/links.hpp"
#include "selection/selection.hpp"
#include "view/message/selected_text.hpp"
#include "view/steps/link_focus.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::view {
namespace {

// The window while the application still has it.
ui::Window* live_window(const ui::AsyncApp& app, ui::Window* window) {
  // `window` is only compared by address, never dereferenced, because it may have been destroyed
  // while the task slept.
  ui::App* a = app.app();
  if (a == nullptr || window == nullptr) return nullptr;
  for (const auto& w : a->windows()) {
    if (w.get() == window) return window;
  }
  return nullptr;
}

ui::Task<void> autoscroll_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                               ui::Window* window) {
  for (;;) {
    co_await ui::sleep_for(kAutoscrollTick);
    bool scrolled = false;
    ui::Point pointer;
    // The pointer is copied out here because the Desktop is only reachable inside the update,
    // while the event below is dispatched after it.
    const bool alive = app.update(desktop,
                                  [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
                                    scrolled = autoscroll_tick(d);
                                    pointer = d.messages.pointer;
                                    if (scrolled) cx.notify();
                                  })
                           .has_value();
    // A tick that did not scroll ends the task; leaving the view again during the same drag needs
    // a new one.
    if (!alive || !scrolled) break;
    // A held-button move at the pointer, so that the drag reaches the text scrolled into view.
    if (window == nullptr) continue;
    ui::Window* w = live_window(app, window);
    if (w == nullptr) break;
    w->dispatch_event(ui::MouseMoveEvent{pointer, true, ui::MouseButton::Left, {}});
  }
}

}  // namespace

void start_selection(state::Desktop& desktop, const TextPosition& position) {
  // All the positions start equal, so a press without a move keeps start equal to end, which
  // `click_is_inside` takes as a click.
  desktop.messages.selection =
      TimelineTextSelection{position, position, position, SelectionMode::Set, DragState::Dragging};
}

bool extend_selection(state::Desktop& desktop, const TextPosition& position, ui::Point pointer) {
  MessageViewState& state = desktop.messages;
  if (!state.selection || state.selection->drag != DragState::Dragging) return false;
  // Stored before the early return below, since a running autoscroll reads its speed and direction
  // from this pointer on each tick.
  state.pointer = pointer;
  if (state.selection->focus != position) state.selection->focus = position;
  // A finished task left in the slot counts as none.
  if (state.autoscroll.valid() && !state.autoscroll.done()) return false;
  const ui::Bounds viewport = desktop.timeline_scroll.bounds();
  const float y = pointer.y;
  const float top = viewport.top();
  const float height = viewport.size.height;
  // A pointer exactly on an edge counts as inside, as in `autoscroll_step`; otherwise a task would
  // start only to stop at its first tick.
  return std::isnan(y) || std::isnan(top) || std::isnan(height) || y < top || y > top + height;
}

bool finish_selection(state::Desktop& desktop, ui::App& app) {
  MessageViewState& state = desktop.messages;
  if (!state.selection || state.selection->drag != DragState::Dragging) return false;
  state.selection->drag = DragState::Made;
  state.autoscroll = {};
  // The select-to-paste buffer only; the clipboard is left alone.
  if (std::optional<std::string> text = selected_text(desktop); text && !text->empty())
    app.write_to_primary(std::move(*text));
  return true;
}

bool clear_selection(state::Desktop& desktop) {
  return std::exchange(desktop.messages.selection, std::nullopt).has_value();
}

// The offset to add for a pointer at `y`: half its distance from the nearer edge, at most 40,
// positive towards the top. With top 100 and height 400, y 520 gives -10, y 60 gives 20, and the
// cap is reached 80 beyond an edge.
float autoscroll_step(float y, float top, float height) {
  if (y >= top && y <= top + height) return 0;
  const float edge = y < top ? top : top + height;
  return std::clamp(0.5F * (edge - y), -40.0F, 40.0F);
}

bool autoscroll_tick(state::Desktop& desktop) {
  const MessageViewState& state = desktop.messages;
  if (!state.selection || state.selection->drag != DragState::Dragging) return false;
  const ui::Bounds viewport = desktop.timeline_scroll.bounds();
  const float step = autoscroll_step(state.pointer.y, viewport.top(), viewport.size.height);
  if (step == 0) return false;
  ui::Point offset = desktop.timeline_scroll.offset();
  // Offsets run from minus the maximum at the bottom to 0 at the top, so -5 with a step of 20
  // stops at 0. The tick still returns true at the end of the list, which keeps the task alive
  // while the pointer stays outside.
  offset.y = std::clamp(offset.y + step, -desktop.timeline_scroll.max_offset().height, 0.0F);
  desktop.timeline_scroll.set_offset(offset);
  return true;
}

void spawn_autoscroll(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                      ui::Window* window) {
  // Replaces whatever task the slot held; `extend_selection` asks for a new one only when none is
  // running.
  desktop.messages.autoscroll = ui::spawn(
      cx.app().executor(), autoscroll_task(cx.weak_entity(), ui::AsyncApp(cx.app()), window));
}

// Returns whether the shown hover changed. Entering the same link again still stores the new
// pointer but returns false.
bool hover_link(state::Desktop& desktop, std::uint64_t message_id, const HoveredLink& link,
                std::string target, ui::Point pointer, bool entering) {
  std::optional<LinkHover>& hover = desktop.messages.link_hover;
  if (entering) {
    // A hover with `at_link` set counts as different even for the same link, because the
    // replacement does not carry that flag over.
    const bool same = hover && hover->message_id == message_id && hover->link == link &&
                      hover->target == target && !hover->at_link;
    hover = LinkHover{std::move(target), message_id, link, pointer, LinkHover::Phase::Shown};
    return !same;
  }
  // A leave counts only for the link now hovered, so entering B before the leave of A arrives
  // keeps B.
  if (!hover || hover->message_id != message_id || hover->link != link) return false;
  hover.reset();
  return true;
}

std::optional<std::string> hovered_link_target(const MessageViewState& state,
                                               const LinkHover& hover) {
  const PreparedDocument& document = *render_entry(state, hover.message_id).document;
  // The hover holds plain indices, so both are checked against the document as it is now.
  if (hover.link.block >= document.blocks.size()) return std::nullopt;
  const auto* text = std::get_if<prepared::Text>(&document.blocks[hover.link.block]);
  if (text == nullptr || !text->links || hover.link.link >= text->links->size())
    return std::nullopt;
  return (*text->links)[hover.link.link].target;
}

bool hover_emoji(state::Desktop& desktop, const EmojiHover& emoji, bool entering) {
  std::optional<EmojiHover>& hover = desktop.messages.emoji_hover;
  const auto same = [&] {
    return hover && hover->message_id == emoji.message_id && hover->character == emoji.character;
  };
  if (entering) {
    const bool changed = !same();
    hover = emoji;
    return changed;
  }
  if (!same()) return false;
  hover.reset();
  return true;
}

bool click_is_inside(const state::Desktop& desktop, std::uint64_t message_id, std::uint64_t block,
                     ByteRange range) {
  const auto& selection = desktop.messages.selection;
  if (!selection) return false;
  const TextPosition start = selection->start();
  if (start != selection->end()) return false;  // a drag, not a click
  // Both ends are included: for the range 4 to 10, a click that resolves to offset 10, just after
  // the last character, still hits.
  return start.message_id == message_id && start.block == block && start.offset >= range.start &&
         start.offset <= range.end;
}

void click_link(state::Desktop& desktop, std::uint64_t message_id, std::uint64_t block,
                ByteRange range, std::string_view target, ui::Window& window,
                ui::Context<state::Desktop>& cx) {
  if (!click_is_inside(desktop, message_id, block, range)) return;
  // `target` must not view the hover's own string, since this reset destroys that string before
  // `open_link` reads it.
  desktop.messages.link_hover.reset();
  state::open_link(desktop, target, window, cx);
  cx.notify();
}

void click_emoji(state::Desktop& desktop, const EmojiHover& emoji, ByteRange range,
                 ui::Point pointer, ui::Window& window, ui::App& app) {
  if (!click_is_inside(desktop, emoji.message_id, emoji.block, range)) return;
  // `emoji` must not refer to the stored hover, which ends here while its fields are still read
  // below.
  desktop.messages.emoji_hover.reset();
  viewer::open_emoji_card(desktop, emoji.emoji, emoji.tone, pointer, window, app);
}

// With three links, Tab goes from none to 0, 1, 2 and back to none; `previous` goes from 1 to 0 to
// none, and from none stays at none.
std::optional<std::size_t> step_link_cursor(std::optional<std::size_t> at, std::size_t count,
                                            bool previous) {
  if (at) {
    if (previous) return *at == 0 ? std::nullopt : std::optional(*at - 1);
    return *at + 1 >= count ? std::nullopt : std::optional(*at + 1);
  }
  if (previous || count == 0) return std::nullopt;
  return 0;
}

// True means the key was a link key, not that the cursor moved. Shift is let through because it
// picks the direction.
bool link_keys(state::Desktop& desktop, const ui::Keystroke& key) {
  const ui::Modifiers& m = key.modifiers;
  if (key.key != "tab" || m.control || m.alt || m.super) return false;
  MessageViewState& state = desktop.messages;
  if (!state.message_link_mode) return true;
  const auto at = state::locate_selected_conversation(desktop);
  if (!at || !state.selected_message) return true;
  const auto& rows = desktop.client.servers[at->first].conversations[at->second].rows;
  const std::uint64_t id = *state.selected_message;
  const auto row =
      std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.local_id == id; });
  // The selected message has left the conversation, so a cursor into its links would point at
  // nothing.
  if (row == rows.end()) {
    state.link_cursor.reset();
    return true;
  }
  // The next link in reading order becomes the focused (and hovered) one; past either end none.
  const std::size_t count = message_links(desktop, row->kind, id).size();
  const std::optional<LinkCursor> current = current_link_focus(desktop);
  const std::optional<std::size_t> next = step_link_cursor(
      current ? std::optional<std::size_t>(current->index) : std::nullopt, count, m.shift);
  focus_link(desktop, next ? std::optional<LinkCursor>(LinkCursor{id, *next}) : std::nullopt);
  return true;
}

}  // namespace marvek::desktop::view
