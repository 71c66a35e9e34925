/*
 * Lets the keyboard focus move between the links of a message by giving each link of a drawn
 * message a zero-size element that holds a focus handle. Tab stepping only moves the window's
 * focus; a focus listener then records the focused link, selects its message, sets the link cursor
 * and asks for a reveal. The next paint of that link's block scrolls it into view and places its
 * card. An app-wide FocusedLinks holds the handles, the focused link and the pending reveal, so
 * the listener must be installed before stepping has its full effect.
 */
#include "view/message/focused_links.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "selection/link_registration.hpp"
#include "selection/selection.hpp"
#include "view/message/atomic_spans.hpp"
#include "view/message/handlers.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/selectable_text.hpp"
#include "view/steps/link_focus.hpp"

namespace marvek::desktop::view {
namespace {

// The row of message `id` in the selected conversation, with the conversation and its server.
struct SelectedRow {
  // The pointers lead into the Desktop given to selected_row, so use them within one call and do
  // not keep them across a change to the model.
  const client::client::ServerEntry* server = nullptr;
  const client::client::ConversationRecord* conversation = nullptr;
  const client::timeline::MessageRow* row = nullptr;
};

// Only the selected conversation is searched: the result is empty when none is selected, and also
// when the message belongs to another conversation.
std::optional<SelectedRow> selected_row(const state::Desktop& desktop, std::uint64_t id) {
  const auto at = state::locate_selected_conversation(desktop);
  if (!at) return std::nullopt;
  const auto& server = desktop.client.servers[at->first];
  const auto& conversation = server.conversations[at->second];
  const auto row = std::find_if(conversation.rows.begin(), conversation.rows.end(),
                                [id](const auto& r) { return r.local_id == id; });
  if (row == conversation.rows.end()) return std::nullopt;
  return SelectedRow{&server, &conversation, &*row};
}

// The position of the link that (block, span) is part of among the message's links in reading
// order: a span that carries on a link is listed under the link's first span.
std::optional<std::size_t> reading_index(const state::Desktop& desktop, std::uint8_t kind,
                                         const document_links::LinkIdentity& link) {
  // The last match wins, which relies on the links of a block being listed by rising span. With
  // links at spans 0, 3 and 5 of the block, index 4 ends at the entry for span 3. An index below
  // the block's first link finds nothing.
  const std::vector<DocumentLink> links = message_links(desktop, kind, link.message);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i].block == link.block && links[i].span <= link.index) found = i;
  }
  return found;
}

// link_of_focus unpacks the key by position, so the order message, block, index must stay the same
// in both.
std::tuple<std::uint64_t, std::uint32_t, std::uint32_t> key_of(
    const document_links::LinkIdentity& link) {
  return {link.message, link.block, link.index};
}

// Drops the handles of messages without a row in the model, but the focused link's, once the
// handles reach the sweep mark; the next mark is twice what is left, so sweeps stay rare.
void sweep_link_handles(const state::Desktop& desktop, FocusedLinks& links) {
  if (links.handles.size() < links.next_sweep) return;
  const std::unordered_set<std::uint64_t> live = live_row_ids(desktop);
  const auto& focused = links.focused.focused;
  // The focused link's handle has to survive even without a row, because focused_link_holds_focus
  // looks it up by key to tell whether the window's focus is on it.
  std::erase_if(links.handles, [&](const auto& entry) {
    const std::uint64_t message = std::get<0>(entry.first);
    return !live.contains(message) && !(focused && focused->message == message);
  });
  // With 1,500 handles left the next sweep waits for 3,000; with 200 left the floor of 1,024
  // applies.
  links.next_sweep = std::max<std::size_t>(1'024, 2 * links.handles.size());
}

// Brings the focused link into view once its block is laid out (the paint of the block's
// last element, after its text).
void reveal_step(const ui::WeakEntity<state::Desktop>& handle,
                 const document_links::LinkIdentity& link, const std::shared_ptr<LayoutCell>& cell,
                 ByteRange range, ui::Window& window, ui::App& app) {
  // The request stays pending through each early return above the reset, so a block that has no
  // layout yet is revealed by a later paint.
  FocusedLinks& links = focused_links(app);
  if (!links.reveal || links.focused.focused != link) return;
  if (!cell || !cell->slot || !cell->slot->laid_out) return;
  const std::optional<ui::Bounds> bounds = range_bounds(*cell->slot, range);
  if (!bounds) return;
  // Cleared before scrolling, so one arrival of the focus gives one reveal and later paints do not
  // pull the list back from where the user scrolls it.
  links.reveal = false;
  bool moved = false;
  (void)handle.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    moved = reveal_in_message_list(d, *bounds, message_links_act(d, link.message));
  });
  // This runs during paint, when the frame is already drawn at the old offset; another frame is
  // needed to show the new one.
  if (moved) window.refresh();
}

// Places the focused link's card as if the pointer rested on the link's last line, so that it
// shows under the link; once more after any scroll that moved the link.
void anchor_step(const ui::WeakEntity<state::Desktop>& handle,
                 const document_links::LinkIdentity& link, const std::shared_ptr<LayoutCell>& cell,
                 ByteRange range, ui::Window& window, ui::App& app) {
  if (!cell || !cell->slot || !cell->slot->laid_out) return;
  const std::optional<ui::Bounds> bounds = range_bounds(*cell->slot, range);
  if (!bounds) return;
  // Half a line up from the bottom is the middle of the last line: a box with top 100 and height
  // 40, at a line height of 20, gives y = 100 + 40 - 10 = 130. The x is the left edge of the text
  // block, since range_bounds spans its full width.
  const ui::Point at{bounds->left(),
                     bounds->top() + bounds->size.height - cell->slot->line_height / 2};
  bool moved = false;
  (void)handle.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    // The card may have moved to another link or closed since the canvas was built, so it is
    // placed only if it still belongs to this very link.
    std::optional<LinkHover>& hover = d.messages.link_hover;
    if (!hover || !hover->at_link || hover->message_id != link.message ||
        hover->link != HoveredLink{link.block, link.index})
      return;
    // This step runs in each paint while the card is up; without the half-pixel tolerance,
    // rounding differences could ask for a new frame over and over.
    if (std::abs(hover->position.x - at.x) < 0.5F && std::abs(hover->position.y - at.y) < 0.5F)
      return;
    hover->position = at;
    moved = true;
  });
  if (moved) window.refresh();
}

}  // namespace

FocusedLinks& focused_links(ui::App& app) {
  if (!app.has_global<FocusedLinks>()) app.set_global(FocusedLinks{});
  return app.global<FocusedLinks>();
}

// The same link gets the same handle for as long as its entry stays in the map, which is what lets
// the focus outlast a rebuild of the elements.
ui::FocusHandle link_focus_handle(ui::App& app, const document_links::LinkIdentity& link) {
  auto [it, made] = focused_links(app).handles.try_emplace(key_of(link));
  if (made) it->second = app.focus_handle();
  return it->second;
}

// A linear search over the stored handles; an empty result means that the focus is on something
// other than a known link.
std::optional<document_links::LinkIdentity> link_of_focus(ui::App& app, ui::FocusId focus) {
  for (const auto& [key, handle] : focused_links(app).handles) {
    if (handle.id() == focus)
      return document_links::LinkIdentity{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
  }
  return std::nullopt;
}

bool message_links_act(const state::Desktop& desktop, std::uint64_t message_id) {
  const std::optional<SelectedRow> at = selected_row(desktop, message_id);
  if (!at) return false;
  return message_link_acts(desktop, at->server->id, at->server->generation,
                           document_links::message_link_element(*at->conversation));
}

// Returns true only when the focused link was recorded anew, which tells the caller to notify. A
// focus that moves to something other than a link leaves the record as it was, so the record alone
// does not prove that a link has the focus.
bool link_focus_arrived(state::Desktop& desktop, std::optional<ui::FocusId> previous,
                        std::optional<ui::FocusId> now, ui::Window& window) {
  if (!now) return false;
  const std::optional<document_links::LinkIdentity> link = link_of_focus(window.app(), *now);
  if (!link) return false;
  const std::optional<SelectedRow> at = selected_row(desktop, link->message);
  // This call is deferred, so the focus may have moved on already; it goes back to the timeline
  // only if it is still on the link.
  if (!at || !message_links_act(desktop, link->message)) {
    // A link whose target went does not keep the focus.
    if (window.focused() == now) window.focus(desktop.timeline_focus);
    return false;
  }
  const std::vector<ui::FocusId> before =
      previous ? std::vector<ui::FocusId>{*previous} : std::vector<ui::FocusId>{};
  const std::vector<ui::FocusId> after{*now};
  FocusedLinks& links = focused_links(window.app());
  if (!document_links::link_focus_in(links.focused, *link, *now, before, after)) return false;
  // reveal_step consumes this at the next paint that has the block's layout.
  links.reveal = true;
  desktop.messages.selected_message = link->message;
  // If the link is no longer among the message's links, the cursor keeps its former value.
  if (const auto index = reading_index(desktop, at->row->kind, *link))
    focus_link(desktop, LinkCursor{link->message, *index});
  return true;
}

void watch_link_focus(ui::Window& window, ui::WeakEntity<state::Desktop> handle) {
  // Starts from the present focus, so a link focused before this call does not count as an
  // arrival. The listener shares the value through the pointer and updates it at each change.
  auto last = std::make_shared<std::optional<ui::FocusId>>(window.focused());
  window.on_focus_changed([handle = std::move(handle), last](ui::Window& w, ui::App&) {
    const std::optional<ui::FocusId> previous = std::exchange(*last, w.focused());
    const std::optional<ui::FocusId> now = *last;
    if (previous == now) return;
    // The focus may move inside an update of the Desktop (a key handler's): act after it.
    w.defer([handle, previous, now](ui::Window& later, ui::App& app) {
      (void)handle.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
        if (link_focus_arrived(d, previous, now, later)) cx.notify();
      });
    });
  });
}

bool reveal_in_message_list(state::Desktop& d, ui::Bounds bounds, bool target_resolves) {
  // Scrolling that raises the offset's y stops following the newest message in both the pane and
  // the client; a move the other way leaves the two flags alone.
  const float before = d.timeline_scroll.offset().y;
  // Message rows are never in the user information dialog.
  const bool moved = document_links::keep_link_visible(
      d.timeline_scroll, d.timeline_scroll.bounds(), bounds, target_resolves, false);
  if (moved && d.timeline_scroll.offset().y > before) {
    d.conversation_pane.follow_latest = false;
    d.client.follow_newest = false;
  }
  return moved;
}

// Needs both the record and the window to agree, as the record can outlast the real focus. It
// reads the global without creating it.
bool focused_link_holds_focus(const ui::Window& window) {
  const FocusedLinks* links = window.app().try_global<FocusedLinks>();
  if (links == nullptr || !links->focused.focused || !window.focused()) return false;
  const auto it = links->handles.find(key_of(*links->focused.focused));
  return it != links->handles.end() && it->second.id() == *window.focused();
}

// Returns true when the focus was sent to a link. It returns false with nothing changed when the
// focus is neither on a link nor on the timeline; the later false returns also clear the link
// focus.
bool link_tab(state::Desktop& desktop, std::optional<std::uint64_t> current, bool previous,
              ui::Window& window) {
  MessageViewState& state = desktop.messages;
  const std::optional<ui::FocusId> focus = window.focused();
  std::optional<document_links::LinkIdentity> on_link;
  if (focus) on_link = link_of_focus(window.app(), *focus);
  if (!on_link && !desktop.timeline_focus.is_focused(window)) return false;
  // A focused link decides the message; the current one counts only when the focus is on the
  // timeline.
  const std::optional<std::uint64_t> id = on_link ? std::optional(on_link->message) : current;
  const std::optional<SelectedRow> at = id ? selected_row(desktop, *id) : std::nullopt;
  if (!at) {
    clear_link_focus(desktop, window);
    return false;
  }
  state.selected_message = *id;
  const std::vector<DocumentLink> links = message_links(desktop, at->row->kind, *id);
  std::optional<std::size_t> from;
  // Stays empty when stepping starts from the timeline, so step_link_cursor can tell entering the
  // message from moving on within it.
  if (on_link) from = reading_index(desktop, at->row->kind, *on_link);
  const std::optional<std::size_t> next = step_link_cursor(from, links.size(), previous);
  // Only a drawn message's links have elements to hold the focus.
  if (!next || !message_links_act(desktop, *id) || !state.render_cache.contains(*id)) {
    clear_link_focus(desktop, window);
    return false;
  }
  // The span is the link's first one, the same index document_link_elements registers, so both
  // reach the same handle.
  const document_links::LinkIdentity link{*id, static_cast<std::uint32_t>(links[*next].block),
                                          static_cast<std::uint32_t>(links[*next].span)};
  // Only the focus moves here; the record, the cursor and the reveal follow in link_focus_arrived.
  window.focus(link_focus_handle(window.app(), link));
  return true;
}

void clear_link_focus(state::Desktop& desktop, ui::Window& window) {
  // Must be read before the reset below, since the answer depends on the recorded link. The focus
  // goes to the timeline only if a link held it; otherwise, whatever has the focus keeps it.
  const bool held = focused_link_holds_focus(window);
  FocusedLinks& links = focused_links(window.app());
  links.focused.focused.reset();
  links.reveal = false;
  focus_link(desktop, std::nullopt);
  if (held) window.focus(desktop.timeline_focus);
}

void end_link_focus_in(state::Desktop& desktop, const std::vector<std::uint64_t>& messages,
                       ui::Window& window) {
  const auto listed = [&](std::uint64_t id) {
    return std::ranges::find(messages, id) != messages.end();
  };
  // Either can be set without the other, so one of them naming a listed message is enough.
  const auto& focused = focused_links(window.app()).focused.focused;
  const auto& cursor = desktop.messages.link_cursor;
  if ((focused && listed(focused->message)) || (cursor && listed(cursor->message_id)))
    clear_link_focus(desktop, window);
}

// The index must be within links. The result is a view into the text or the link's target, so a
// caller that keeps it longer than those must copy it.
std::string_view link_label(const SharedText& text, std::span<const TextLink> links,
                            std::size_t index) {
  const TextLink& link = links[index];
  const ByteRange whole = whole_link_range(links, index);
  if (text && whole.start < whole.end && whole.end <= text->size()) {
    const std::string_view shown =
        std::string_view(*text).substr(whole.start, whole.end - whole.start);
    // The range counts bytes and may cut a character in two, and a label of blanks would tell a
    // screen reader nothing; both cases fall back to the target.
    if (is_valid_utf8(shown) && !unicode::trim_white_space(shown).empty()) return shown;
  }
  return link.target;
}

// The result is as wide as the whole text block and covers each line from the first to the last
// that the range touches; it is empty when there is no layout or no line matches.
std::optional<ui::Bounds> range_bounds(const LayoutSlot& slot, ByteRange range) {
  if (!slot.laid_out || slot.text_lines.empty()) return std::nullopt;
  // The lines hold laid-out offsets, which differ from the source's past an inline formula.
  ByteRange laid = range;
  if (!slot.spans.empty()) {
    laid.start = layout_offset(slot.spans, range.start, false);
    laid.end = layout_offset(slot.spans, range.end, true);
  }
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < slot.text_lines.size(); ++i) {
    const ui::TextLine& line = slot.text_lines[i];
    if (line.begin < laid.end && laid.start < std::max(line.end, line.begin + 1)) {
      if (!first) first = i;
      last = i;
    }
  }
  if (!first) return std::nullopt;
  const float top = slot.bounds.top() + static_cast<float>(*first) * slot.line_height;
  const float height = static_cast<float>(last - *first + 1) * slot.line_height;
  return ui::Bounds{{slot.bounds.left(), top}, {slot.bounds.size.width, height}};
}

// A message outside the render cache gets no elements, the same condition under which link_tab
// refuses to focus its links.
std::vector<ui::AnyElement> document_link_elements(const state::Desktop& desktop,
                                                   const ui::WeakEntity<state::Desktop>& handle,
                                                   std::uint64_t message_id, std::uint64_t block,
                                                   const LinkActivation& activation, ui::App& app) {
  std::vector<ui::AnyElement> out;
  if (!desktop.messages.render_cache.contains(message_id) || !activation.links ||
      !activation.handler)
    return out;
  const std::vector<TextLink>& links = *activation.links;
  // One extra place for the canvas added at the end.
  out.reserve(links.size() + 1);
  for (std::size_t i = 0; i < links.size(); ++i) {
    // One element per link: the spans that carry it on are reached through its first.
    if (continues_link(links, i)) continue;
    const ui::FocusHandle focus = link_focus_handle(
        app, {message_id, static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(i)});
    // The label is copied into the arena and the link into each handler, because the element is
    // used after this function has returned.
    out.push_back(ui::div(ui::ElementId("document-link", i))
                      .absolute()
                      .top(ui::px(0))
                      .left(ui::px(0))
                      .size(ui::px(0))
                      .track_focus(focus)
                      .role(ui::Role::Button)
                      .aria_label(ui::current_arena().copy(link_label(activation.text, links, i)))
                      // The row's handler opens it only while its target still acts.
                      .on_click([handler = activation.handler, link = links[i]](
                                    const ui::ClickEvent&, ui::Window& w, ui::App& a) {
                        (*handler)(link, w, a);
                      })
                      // Enter alone opens it, once however long it is held; Space and the rest
                      // pass on.
                      .on_key_down([handler = activation.handler, link = links[i]](
                                       const ui::KeyDownEvent& e, ui::Window& w, ui::App& a) {
                        const ui::Keystroke& k = e.keystroke;
                        if (e.is_repeat || k.modifiers.any() || k.key != ui::keys::kEnter) return;
                        (*handler)(link, w, a);
                        // Keeps the Enter that opened the link from reaching key handlers further
                        // up.
                        w.stop_propagation();
                      }));
  }
  sweep_link_handles(desktop, focused_links(app));
  const FocusedLinks& state = focused_links(app);
  const auto& focused = state.focused.focused;
  const std::optional<LinkHover>& hover = desktop.messages.link_hover;
  const bool card = hover && hover->at_link && hover->message_id == message_id;
  // The canvas is added only when there is a reveal to do or a card to place in this block. The
  // index is checked because the block's links may have changed since the focus arrived, and
  // whole_link_range needs a valid one.
  if ((state.reveal || card) && focused && focused->message == message_id &&
      focused->block == block && focused->index < links.size()) {
    out.push_back(ui::canvas([](ui::Bounds, ui::Window&, ui::App&) {},
                             [handle, link = *focused, cell = activation.cell,
                              range = whole_link_range(links, focused->index)](
                                 ui::Bounds, ui::Window& w, ui::App& a) {
                               // If this scrolls, anchor_step still works from the present layout;
                               // the refresh brings another paint, which corrects the card's
                               // place.
                               reveal_step(handle, link, cell, range, w, a);
                               anchor_step(handle, link, cell, range, w, a);
                             })
                      .absolute());
  }
  return out;
}

}  // namespace marvek::desktop::view
