#include "view/timeline/list_handlers.hpp"

#include <algorithm>
#include <cmath>

#include "client/chat/requests.hpp"
#include "selection/links.hpp"
#include "selection/selection.hpp"
#include "timeline/timeline_helpers.hpp"
#include "view/message/focused_links.hpp"
#include "view/message/row.hpp"
#include "view/message/selectable_text.hpp"
#include "view/message/selected_text.hpp"
#include "view/pane/timeline_entries.hpp"
#include "view/steps/link_focus.hpp"

namespace marvek::desktop::view {
namespace {

bool printable(std::string_view text) {
  if (text.empty() || text == " ") return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

client::client::ConversationRecord* find_conversation(state::Desktop& d, const ListModel& m) {
  const auto at = state::locate_selected_conversation(d);
  if (!at || at->first != m.server || at->second != m.conversation) return nullptr;
  return &d.client.servers[at->first].conversations[at->second];
}

void move_to(state::Desktop& d, const ListModel& model, std::size_t index, ui::Window& window) {
  ConversationPaneState& pane = d.conversation_pane;
  const TimelineKey key = model.keys[index];
  pane.timeline->target = {TimelineTarget::Kind::Key, 0, key};
  pane.link_cursor.reset();
  clear_link_focus(d, window);
  // A key from a control inside a message (a copy button) moves the item; the focus goes with
  // it, or it would stay on a control the move scrolled away.
  if (!d.timeline_focus.is_focused(window)) window.focus(d.timeline_focus);
  if (index + 1 == model.keys.size()) {
    jump_to_latest(d);
    pane.timeline->explicit_anchor = key;
  } else {
    pane.follow_latest = false;
    d.client.follow_newest = false;
    pane.timeline->explicit_anchor = key;
  }
}

// Opens the current message's link: the one under the link cursor, else its only link.
bool open_current_link(state::Desktop& d, const ListModel& model, ui::Window& window,
                       ui::Context<state::Desktop>& cx) {
  if (model.current >= model.keys.size() || model.keys[model.current].kind != kMessageKey) {
    return false;
  }
  auto* conversation = find_conversation(d, model);
  if (conversation == nullptr) return false;
  const std::uint64_t id = model.keys[model.current].value;
  const auto row = std::find_if(conversation->rows.begin(), conversation->rows.end(),
                                [id](const auto& r) { return r.local_id == id; });
  if (row == conversation->rows.end()) return false;
  // The links as drawn: the raw text would miss code spans and other schemes.
  const std::vector<DocumentLink> links = message_links(d, row->kind, id);
  const auto& cursor = d.messages.link_cursor;
  std::string target;
  if (cursor && cursor->message_id == id && cursor->index < links.size()) {
    target = links[cursor->index].target;
  } else if (links.size() == 1) {
    target = links.front().target;
  } else {
    return false;
  }
  // The same check as a click: a link whose target is no longer current opens nothing.
  const auto& server = d.client.servers[model.server];
  if (!message_link_acts(d, server.id, server.generation,
                         document_links::message_link_element(*conversation)))
    return false;
  if (d.calls.open_link) {
    d.calls.open_link(d, target, window, cx);
  } else {
    state::open_link(d, target, window, cx);
  }
  return true;
}

bool activate_current(state::Desktop& d, const ListModel& model) {
  if (model.current >= model.keys.size()) return false;
  auto* conversation = find_conversation(d, model);
  if (conversation == nullptr) return false;
  const TimelineKey key = model.keys[model.current];
  if (key.kind == kMessageKey) {
    // The row's body height and expanded flag live in its render entry.
    if (!(*render_entry(d.messages, key.value).measured_height > kCollapsibleHeight)) return false;
    toggle_message_expanded(d, key.value);
    return true;
  }
  if (key.kind == kRunKey) {
    const auto run = std::find_if(conversation->notices.begin(), conversation->notices.end(),
                                  [&](const auto& n) { return n.id == key.value; });
    if (run == conversation->notices.end()) return false;
    timeline::toggle_activity_run(d, model.server, model.conversation,
                                  static_cast<std::uint64_t>(run->time_ms));
    return true;
  }
  return false;
}

// The current message's menu, opened inside its drawn row; false when it has none drawn.
bool open_current_message_menu(state::Desktop& d, const ListModel& model) {
  if (model.current >= model.keys.size() || model.keys[model.current].kind != kMessageKey ||
      !d.conversation_pane.timeline)
    return false;
  const TimelineKey key = model.keys[model.current];
  for (const RenderedItem& item : d.conversation_pane.timeline->rendered) {
    if (item.key != key || item.bounds.size.height <= 0) continue;
    // Below the top of the part in view, within the row however short it is.
    const float top = std::max(item.bounds.top(), d.timeline_scroll.bounds().top());
    const float y = top + std::min(24.0F, std::max(0.0F, item.bounds.bottom() - top) / 2);
    message_context_menu(d, key.value, {item.bounds.left() + 24, y});
    return d.messages.menu.has_value();
  }
  return false;
}

// Page Up and Page Down through the current item while it runs on past the view's edge in
// that direction, by the page or what is left of it: moved past whole, a message taller than the
// view would never show its middle to the keyboard. False when the key is to move the anchor.
bool page_within_current(state::Desktop& d, const ListModel& model, bool down) {
  if (model.current >= model.keys.size() || !d.conversation_pane.timeline) return false;
  const float page = 0.8f * model.viewport;
  if (!(page > 0)) return false;
  const ui::Bounds view = d.timeline_scroll.bounds();
  const TimelineKey key = model.keys[model.current];
  for (const RenderedItem& item : d.conversation_pane.timeline->rendered) {
    if (item.key != key || item.bounds.size.height <= 0) continue;
    // Only an item in view: one scrolled away is reached by moving the anchor to it.
    if (item.bounds.bottom() <= view.top() || item.bounds.top() >= view.bottom()) return false;
    const float beyond =
        down ? item.bounds.bottom() - view.bottom() : view.top() - item.bounds.top();
    if (beyond <= 1) return false;
    d.timeline_scroll_animation.stop();
    if (!down) let_go_of_latest(d);
    ui::Point offset = d.timeline_scroll.offset();
    offset.y += down ? -std::min(page, beyond) : std::min(page, beyond);
    d.timeline_scroll.set_offset(offset);
    d.timeline_scroll.clamp();
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::size_t> navigation_target(const ListModel& model, std::string_view key) {
  const std::size_t n = model.keys.size();
  if (n == 0) return std::nullopt;
  const std::size_t last = n - 1;
  const std::size_t c = std::min(model.current, last);
  if (key == ui::keys::kUp) return c == 0 ? 0 : c - 1;
  if (key == ui::keys::kDown) return std::min(c + 1, last);
  if (key == ui::keys::kHome) return 0;
  if (key == ui::keys::kEnd) return last;
  const bool up = key == ui::keys::kPageUp;
  if (!up && key != ui::keys::kPageDown) return std::nullopt;
  const float page = 0.8f * model.viewport;
  if (!(page >= 0)) return c;
  std::vector<float> heights = model.heights;
  heights.resize(n, 0.0f);
  estimate_heights(heights);
  float sum = 0;
  if (up) {
    for (std::size_t i = c; i-- > 0;) {
      sum += heights[i];
      if (sum >= page) return i;
    }
    return 0;
  }
  if (model.current < last) {
    for (std::size_t i = c + 1; i <= last; ++i) {
      sum += heights[i];
      if (sum >= page) return i;
    }
  }
  return last;
}

bool timeline_key_down(state::Desktop& d, const ListModel& model, const ui::KeyDownEvent& event,
                       ui::Window& window, ui::Context<state::Desktop>& cx) {
  const ui::Modifiers& mods = event.keystroke.modifiers;
  const std::string& key = event.keystroke.key;
  // Tab and Shift+Tab walk the links of the message that has the keyboard focus.
  if (key == ui::keys::kTab && !mods.control && !mods.alt && !mods.super) {
    std::optional<std::uint64_t> current;
    if (model.current < model.keys.size() && model.keys[model.current].kind == kMessageKey)
      current = model.keys[model.current].value;
    if (link_tab(d, current, mods.shift, window)) return true;
  }
  // The Menu key and Shift+F10 open the current message's menu inside its drawn row, below the
  // part of it in view, as a right press does at the pointer.
  if (key == "menu" || (key == "f10" && mods.shift && !mods.control && !mods.alt)) {
    if (open_current_message_menu(d, model)) {
      cx.notify();
      return true;
    }
  }
  // 1. Enter opens the current message's link.
  if (key == ui::keys::kEnter && !mods.any() && open_current_link(d, model, window, cx)) {
    return true;
  }
  // 2. The primary shortcut modifier with "c" copies the selection, whatever else is held.
  if (key == "c" && mods.control) {
    if (auto text = selected_text(d)) {
      cx.app().write_to_clipboard(ui::ClipboardItem::plain(std::move(*text)));
      return true;
    }
  }
  if (!mods.any()) {
    // 4. Enter and Space act on the current item, only while the list itself holds the focus:
    // a control inside an item that lets the key through has acted on it already.
    if ((key == ui::keys::kEnter || key == ui::keys::kSpace) &&
        d.timeline_focus.is_focused(window) && activate_current(d, model)) {
      return true;
    }
    // 5. Navigation.
    if ((key == ui::keys::kPageUp || key == ui::keys::kPageDown) &&
        page_within_current(d, model, key == ui::keys::kPageDown)) {
      return true;
    }
    if (const auto to = navigation_target(model, key)) {
      move_to(d, model, *to, window);
      return true;
    }
  }
  // 6. Typing goes to the composer.
  if (mods.control || mods.super || mods.function) return false;
  const std::string& text = event.keystroke.key_char;
  if (!printable(text) || !d.composer) return false;
  d.conversation_pane.link_cursor.reset();
  clear_link_focus(d, window);
  d.composer.update(cx.app(), [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& fcx) {
    field.focus(window);
    field.restart_caret(fcx);
    field.replace_selection(text, fcx);
  });
  return true;
}

void jump_to_latest(state::Desktop& d) {
  d.timeline_scroll_animation.stop();
  d.conversation_pane.follow_latest = true;
  d.client.follow_newest = true;
  d.timeline_scroll.scroll_to_bottom();
  if (const auto at = state::locate_selected_conversation(d)) {
    d.client.servers[at->first].conversations[at->second].new_below = 0;
  }
}

void let_go_of_latest(state::Desktop& d) {
  if (d.timeline_scroll.max_offset().height <= 0) return;
  d.conversation_pane.follow_latest = false;
  d.client.follow_newest = false;
}

void list_item_update(state::Desktop& d, const TimelineKey& key, bool focus, ui::Window& window) {
  ConversationPaneState& pane = d.conversation_pane;
  pane.follow_latest = false;
  d.client.follow_newest = false;
  pane.timeline->target = {TimelineTarget::Kind::Key, 0, key};
  if (focus) {
    pane.timeline->explicit_anchor = key;
    window.focus(d.timeline_focus);
  }
}

bool timeline_wheel(state::Desktop& d, const ui::ScrollWheelEvent& event, bool immediate,
                    float line_height, ui::Instant now) {
  scrolling::ScrollAnimation& slot = d.timeline_scroll_animation;
  const float adjustment =
      std::exchange(d.conversation_pane.timeline->anchoring.pending_correction, 0.0f);
  if (slot.running) {
    slot.from += adjustment;
    slot.to += adjustment;
  }
  const float towards_top = event.delta.y != 0 ? event.delta.y : event.delta.x;
  if (towards_top > 0) let_go_of_latest(d);
  // Pixel steps (touchpads) are the list's own scrolling.
  if (!event.in_lines) {
    slot.stop();
    return false;
  }
  return scrolling::clamp_scroll(slot, d.timeline_scroll, event, immediate, line_height, now)
      .smooth;
}

bool older_history_due(float offset, float viewport_height) {
  const float reach = viewport_height > 200 ? viewport_height : 200;
  return -offset < reach;
}

bool request_older_history(state::Desktop& d) {
  ConversationPaneState& pane = d.conversation_pane;
  const auto at = state::locate_selected_conversation(d);
  if (!at || pane.history_failed) return false;
  const auto& conversation = d.client.servers[at->first].conversations[at->second];
  if (conversation.history_requesting || !conversation.before_seq) return false;
  const auto refused = client::chat::request_open_conversation_history(
      d.client, {1, static_cast<std::uint64_t>(*conversation.before_seq)});
  if (refused) {
    d.status_message = state::StatusMessage{*refused};
    pane.history_failed = true;
  }
  return true;
}

}  // namespace marvek::desktop::view
