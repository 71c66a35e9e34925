/*
 * Builds the column under a conversation from the current Desktop: details on top, the emoji
 * shortcode popup when there is one, then the input row. Small text functions choose the words of
 * the status lines, and composer() places them, asking the keyboard-focused link first, then the
 * typists, then the target. Editing keys and pastes are offered to the composer's handlers before
 * the text area sees them. During layout the input row's height goes into a shared cell, which a
 * canvas placed last in the column reads to update the height stored in the root view.
 */
#include "view/composer/composer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "base/unicode.hpp"
#include "client/conversation/conversation.hpp"
#include "client/names.hpp"
#include "handlers/emoji_picker.hpp"
#include "layout/reveal.hpp"
#include "link_preview/composer_preview.hpp"
#include "selection/selection.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/text/text_input.hpp"
#include "view/attachments/strip.hpp"
#include "view/composer/handlers.hpp"
#include "view/drag/ghosts.hpp"
#include "view/elements/icon_button.hpp"
#include "view/header/header.hpp"
#include "view/link_card/card.hpp"
#include "view/message/focused_links.hpp"
#include "view/message/selected_text.hpp"
#include "view/notices/buttons.hpp"
#include "view/notices/stack.hpp"
#include "view/pane/conversation_pane.hpp"
#include "view/root/layout.hpp"
#include "view/steps/pane_steps.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ConversationRecord;
using client::client::ServerEntry;
using state::Desktop;

const ThemedColor kEditing{rgb(47, 75, 194), rgb(111, 140, 255)};
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kNote{rgb(143, 91, 0), rgb(240, 178, 50)};
const ThemedColor kBorder{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kInputBg{rgb(246, 247, 249), rgb(35, 41, 53)};
const ThemedColor kHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kSelectedRow{rgb(226, 232, 255), rgb(46, 56, 92)};

std::string_view kEditingText = "Editing message · Enter to save · Escape to cancel";

// Draws one line of the details group. The text is what is seen and label is what assistive
// technology reads, so the two may differ, as they do for the editing row. The text sits in an
// element with its own id, which lets the tests read it without the icon.
AnyElement status_row(std::string_view id, std::string_view label_id, std::string text,
                      const ThemedColor& color, std::optional<std::string_view> icon_name,
                      std::string_view label) {
  Div row = div(ElementId::named(id))
                .flex()
                .items_center()
                .gap(px(6))
                .text_size(rem(0.8125))
                .text_color(color)
                .role(Role::Status)
                .aria_label(label);
  // Added before the text, so the icon stands to its left. The builder calls consume the row,
  // hence the assignment back.
  if (icon_name) row = std::move(row).child(icon(*icon_name).size(px(14)).tint(color));
  return std::move(row).child(div(ElementId::named(label_id)).child(std::move(text)));
}

// One of the input row's buttons: an 18 px icon with its tooltip as its label.
AnyElement row_button(std::string_view id, std::string_view icon_name, std::string label,
                      Window& window, const WeakEntity<Desktop>& weak, ButtonAction action) {
  // One id serves both the drawn box and the wrapper that attaches the action, so both refer to
  // the same element.
  const ElementId element_id = ElementId::named(id);
  Div button = icon_button_box(element_id, icon_name, std::move(label),
                               IconButtonLook{.tint = kMuted, .hover = kHover});
  return three_way(std::move(button), element_id, window, weak, std::move(action));
}

// Shows the emoji in the chosen skin tone: the text that completing the row inserts.
AnyElement shortcode_row(const composer_input::ShortcodeSuggestion& suggestion, std::size_t index,
                         bool selected, std::uint64_t skin_tone, const WeakEntity<Desktop>& weak) {
  std::string glyph(emoji::emoji_text(*suggestion.emoji, skin_tone));
  const std::string code = ":" + std::string(suggestion.shortcode) + ":";
  Div row = div(ElementId("emoji-shortcode", index))
                .flex()
                .items_center()
                .gap(px(8))
                .padding_x(px(8))
                .padding_y(px(3))
                .rounded(px(4))
                .cursor_pointer()
                .role(Role::ListItem)
                .aria_label(std::string(suggestion.emoji->name) + " " + code)
                .aria_checked(selected)
                .hover([](StyleRefiner& s) { s.bg(kHover.resolve()); })
                .on_click([weak, index](const ClickEvent&, Window& w, App& app) {
                  (void)weak.update(app, [&](Desktop& d, Context<Desktop>& cx) {
                    // The closure keeps the row's index and a weak handle, not a reference to the
                    // suggestion, because the suggestion list can be replaced between drawing and
                    // clicking.
                    handlers::shortcode_row_click(d, index, w, cx);
                    cx.notify();
                  });
                })
                .child(div().child(std::move(glyph)))
                .child(div().flex_shrink_0().child(code))
                .child(div(ElementId("emoji-shortcode-name", index))
                           .min_w(px(0))
                           .overflow_hidden()
                           .whitespace_nowrap()
                           .text_color(kMuted)
                           .child(std::string(suggestion.emoji->name)));
  if (selected) row = std::move(row).bg(kSelectedRow);
  return row;
}

// The header input of the stacked layout, where the column draws the header itself.
ConversationHeaderInput stacked_header(std::size_t server_index,
                                       const ConversationRecord& conversation,
                                       const LayoutRecord& layout, const Window& window,
                                       std::string_view state, bool joined) {
  // Fields not set here keep their defaults; sidebar_width, for example, is set only while the
  // sidebar is shown.
  ConversationHeaderInput header;
  if (layout.sidebar_shown) header.sidebar_width = layout.sidebar_width;
  const float content_width = window.viewport_size().width - kRailWidth -
                              (layout.sidebar_shown ? layout.sidebar_width : 0.0f);
  // The width left beside the rail and the sidebar decides. With a 240 px sidebar shown, the
  // viewport must be at least 600 px plus the rail; with it hidden, 360 px plus the rail.
  header.wide_content = content_width >= 360;
  // A pointer to the caller's record, not a copy: the record has to outlive the header input.
  header.conversation = &conversation;
  header.status_text = state;
  header.server_row = server_index;
  header.is_channel = conversation.target.kind == client::client::ConversationTarget::Kind::Channel;
  header.joined = joined;
  header.stacked = true;
  return header;
}

}  // namespace

// Picks one line by priority: a send in progress on the server hides the count of images still
// being prepared.
std::optional<std::string> sending_status_text(const Desktop& d) {
  if (!d.client.selected_server) return std::nullopt;
  const auto& servers = d.client.servers;
  const auto server = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& s) {
    return s.id == *d.client.selected_server;
  });
  if (server == servers.end()) return std::nullopt;
  const std::int32_t conversation = d.client.selected_conversation;
  // The selected id can name a conversation the server does not list; then there is no status,
  // even with sends under way.
  if (std::none_of(server->conversations.begin(), server->conversations.end(),
                   [&](const ConversationRecord& c) { return c.id == conversation; })) {
    return std::nullopt;
  }
  // The pair holds the number finished and the total, and the line names the one being sent: {1,
  // 4} reads "Sending 2 of 4…". It is kept per server, not per conversation.
  if (server->pending_sends) {
    return fmt::format("Sending {} of {}…", server->pending_sends->first + 1,
                       server->pending_sends->second);
  }
  std::uint64_t preparing = 0;
  // Counts images across all queued messages of this conversation, so two messages with one
  // unprepared image each read "Preparing 2 images…". Messages for other servers or conversations
  // are skipped.
  for (const compose::PendingSend& queued : d.outgoing_queue) {
    if (queued.server_key != server->id || queued.conversation != conversation) continue;
    for (const auto& attachment : queued.attachments) {
      // Attachments that are not images, and images whose preparation has ended, add nothing.
      if (const auto* image = attachment.image(); image && image->preparing()) ++preparing;
    }
  }
  if (preparing == 1) return std::string("Preparing the image…");
  if (preparing > 1) return fmt::format("Preparing {} images…", preparing);
  return std::nullopt;
}

// Expects the selected server as `server`: the note is compared with this entry's id, while the
// selection is tested just for being present. The conversation id must match too, since ids are
// only looked at together with their server.
const compose::ComposerNotice* visible_attach_note(const Desktop& d, const ServerEntry& server) {
  const auto& note = d.composer_notice;
  if (!note || note->server_key != server.id || !d.client.selected_server ||
      d.client.selected_conversation != note->conversation) {
    return nullptr;
  }
  // Points into the Desktop's own notice, so the result is valid only until that notice is
  // replaced or cleared.
  return &*note;
}

// Goes through the typing stamps, drops those that are old, own or without a known user, and words
// the line by how many names remain: one, two, or more.
std::optional<std::string> typing_text(const ServerEntry& server,
                                       const ConversationRecord& conversation,
                                       const std::map<std::string, std::string>& nicknames,
                                       std::uint64_t now_ms) {
  std::vector<std::string> names;
  // A stamp of 1000 still counts at 6999, being 5,999 ms old, and drops out at 7000. The
  // comparison with now comes first because the subtraction is unsigned: a stamp of 9000 at time
  // 1000 would wrap to a huge age and be dropped.
  for (const auto& [session, at] : conversation.typing) {
    // A notice stamped after now counts as now.
    if (at <= now_ms && now_ms - at > kTypingWindowMs) continue;
    if (server.own_session && *server.own_session == session) continue;
    // A session can have a typing stamp without an entry in the user map; it has no name to show
    // and is passed over.
    const auto user = server.users.find(session);
    if (user == server.users.end()) continue;
    // The nickname wins over the user's name: with "c4" mapped to "Zed", the user carol with that
    // hash is shown as Zed.
    names.push_back(client::names::nickname_or_name(user->second, nicknames));
  }
  // The map yields sessions in id order, so the names are sorted to keep the line steady. The
  // order is by bytes, which puts "Alice" before "bob" and any capital before any small ASCII
  // letter.
  std::sort(names.begin(), names.end());
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) return fmt::format("{} is typing…", names[0]);
  if (names.size() == 2) return fmt::format("{} and {} are typing…", names[0], names[1]);
  return std::string("Several people are typing…");
}

std::string target_text(std::string_view title) {
  // The "@ " prefix, space included, is what marks a direct conversation; other titles get the
  // channel's "#". Repeated prefixes are all removed below: "@ @ ann" becomes "Message ann", and
  // "@ @ " leaves "Message " with no name.
  if (!title.starts_with("@ ")) {
    return fmt::format("Message #{}", client::conversation::title_in_sentence(title));
  }
  while (title.starts_with("@ ")) title.remove_prefix(2);
  return fmt::format("Message {}", client::conversation::title_in_sentence(title));
}

// Both views refer to string literals, so a KeyHint can be kept or copied freely. The short text
// names the key that is not plain Enter; the description names both.
KeyHint key_hint(bool enter_sends) {
  if (enter_sends) return {"New line: Shift+Enter", "Enter to send · Shift+Enter for a new line"};
  return {"Send: Ctrl+Enter", "Enter for a new line · Ctrl/Cmd+Enter to send"};
}

std::string_view history_note(bool kept) { return kept ? "Local history on" : "Local history off"; }

std::optional<std::string> link_announcement(const std::vector<MessageLink>& links,
                                             std::size_t index) {
  // The index comes from a stored cursor, which may point past the links the message has now.
  if (index >= links.size()) return std::nullopt;
  const MessageLink& link = links[index];
  const std::string_view trimmed = unicode::trim_white_space(link.text);
  std::string label;
  // The link's text is worth reading out only if it adds something. "  the docs " gives "the docs
  // → " before the address, while blank text or text equal to the address gives the address alone.
  if (!trimmed.empty() && link.text != link.url) label = fmt::format("{} → ", trimmed);
  return fmt::format("Link {} of {}: {}{} · Enter opens it", index + 1, links.size(), label,
                     link.url);
}

// Turns a missing strip into an empty element, so the caller can add the result without a check.
// The strip's metadata toggle is bound here to toggle_strip_metadata.
AnyElement attachment_strip_slot(Desktop& d, Window& window, Context<Desktop>& cx) {
  std::optional<AnyElement> strip = attachment_strip(
      d, window, cx.app(), cx.weak_entity(), [](Desktop& desktop, Window&, Context<Desktop>& dcx) {
        toggle_strip_metadata(desktop, dcx);
      });
  return strip ? std::move(*strip) : AnyElement{};
}

AnyElement link_card_slot(Desktop& d, Window& window, Context<Desktop>& cx) {
  std::optional<AnyElement> card = link_preview_card(d, window, cx.weak_entity());
  return card ? std::move(*card) : AnyElement{};
}

// The indices are used unchecked, and server and conversation are references into the Desktop, so
// nothing called while building may reorder or remove those entries.
AnyElement composer(Desktop& d, std::size_t server_index, std::size_t conversation_index,
                    const LayoutRecord& layout, Window& window, Context<Desktop>& cx) {
  const ServerEntry& server = d.client.servers[server_index];
  const ConversationRecord& conversation = server.conversations[conversation_index];
  const WeakEntity<Desktop> weak = cx.weak_entity();
  const bool stacked = layout.compact;
  // Used twice: as the padding of the box and as the inset given to the space calculation at the
  // end. The two must stay equal, or the computed height no longer matches the drawing.
  const float spacing = stacked ? kComposerInsetTight : kComposerInset;

  Div column = div("composer-column").flex().flex_col().w_full().flex_shrink_0();
  if (stacked) {
    bool joined = false;
    // Also fills joined, so it has to run before the header input is built. The label is kept in a
    // local that lives until the header has been drawn into the column.
    const std::string state = conversation_state_label(server, conversation, &joined);
    const ConversationHeaderInput header =
        stacked_header(server_index, conversation, layout, window, state, joined);
    column = std::move(column)
                 .child(channel_header(d, header, window, cx))
                 .child(notification_stack(d, server_index, conversation, window, cx));
  }
  column = std::move(column).child(link_card_slot(d, window, cx));

  // The details: editing, sending, the attach note, the attachments, the details line.
  const FocusHandle details_focus =
      layout::register_focusable(window, ElementId::named("composer-details")).focus;
  // A Tab stop of its own: it shows where the keyboard is, as every other stop does.
  Div details = kit::show_focus(div("composer-details"), details_focus, window)
                    .flex()
                    .flex_col()
                    .gap(px(2))
                    .track_focus(details_focus)
                    .role(Role::Group)
                    .aria_label("Message details and controls");
  // The three status rows are independent of each other and can all be present at once, in this
  // order.
  if (d.editing) {
    details = std::move(details).child(
        status_row("editing-status", "editing-status-label", std::string(kEditingText), kEditing,
                   "pencil", "Editing a message. Enter saves, Escape cancels."));
  }
  if (auto sending = sending_status_text(d)) {
    // A copy, because status_row takes its label as a view while the text is moved in the same
    // call; a view of *sending could end up reading the emptied string.
    const std::string label = *sending;
    details =
        std::move(details).child(status_row("sending-status", "sending-status-label",
                                            std::move(*sending), kMuted, std::nullopt, label));
  }
  // No copy of the label is needed here: the text argument is copied from the note, which stays
  // intact in the Desktop while the row is built.
  if (const compose::ComposerNotice* note = visible_attach_note(d, server)) {
    details = std::move(details).child(
        status_row("attach-note", "attach-note-label", note->text, kNote, "alert", note->text));
  }
  details = std::move(details).child(attachment_strip_slot(d, window, cx));

  // The details line: the link or the typists or the target, the history note, the key hint.
  std::optional<std::string> status;
  // The timeline holds the keyboard focus itself or on the focused link's own element.
  if (const auto link = state::focused_link(d);
      link && (d.timeline_focus.is_focused(window) || focused_link_holds_focus(window))) {
    // Can still be empty, when the message has no rendered document or the index is past its
    // links. The line then falls back to the typists as if no link had the focus.
    status = link_announcement(state::message_links(d, link->message_id), link->index);
  }
  if (!status) {
    // Typing stamps are measured against this monotonic clock; a wall-clock time here would break
    // the age test.
    status =
        typing_text(server, conversation, d.settings.nicknames, link_preview::monotonic_now_ms());
  }
  // A long channel name or list of typists ends in an ellipsis instead of running past the edge.
  Div typing = div("typing-status").flex_grow(1).min_w(px(0));
  if (status) {
    typing = std::move(typing).child(div("typing-label").truncate().child(std::move(*status)));
  } else {
    typing = std::move(typing).child(
        div("composer-target").truncate().child(target_text(conversation.title)));
  }
  // The short hint is drawn, while the fuller description serves as both the accessible label and
  // the tooltip.
  const KeyHint hint = key_hint(d.settings.enter_sends);
  const std::string description(hint.description);
  Div line = div("composer-details-line")
                 .flex()
                 .flex_wrap()
                 .items_center()
                 .gap_x(px(12))
                 .gap_y(px(2))
                 .text_size(rem(0.75))
                 .text_color(kMuted)
                 .child(std::move(typing))
                 .child(div("history-default")
                            .flex_shrink_0()
                            .child(history_note(!d.local_history_unavailable)))
                 .child(div("composer-hint")
                            .flex_shrink_0()
                            .role(Role::Text)
                            .aria_label(description)
                            .tooltip(tooltips::text_tip(description))
                            .child(hint.shown));
  // Added last, so the details line stays directly below any status rows and attachments.
  details = std::move(details).child(std::move(line));

  Div box =
      div("composer").flex().flex_col().gap(px(4)).padding(px(spacing)).child(std::move(details));

  // The shortcode popup, hidden while the picker is open.
  const auto& completion = d.composer_input.shortcode_completion;
  // Only the drawing is skipped here; the completion itself is left as it is.
  if (completion && !completion->suggestions.empty() && !d.composer_input.emoji_picker) {
    Div popup = div("emoji-shortcodes")
                    .flex()
                    .flex_col()
                    .padding(px(4))
                    .rounded(px(6))
                    .border(px(1))
                    .border_color(kBorder)
                    .bg(kInputBg)
                    .role(Role::List)
                    .aria_label("Emoji")
                    .block_mouse()
                    // Keeps the press from the elements below and the focus in the text area.
                    .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w, App&) {
                      w.prevent_default();
                      w.stop_propagation();
                    });
    for (std::size_t i = 0; i < completion->suggestions.size(); ++i) {
      // The row's position serves as its element id, its selection test and the index its click
      // reports, so the list must be drawn unfiltered and in order.
      popup = std::move(popup).child(shortcode_row(completion->suggestions[i], i,
                                                   i == completion->selected,
                                                   d.composer_input.skin_tone, weak));
    }
    // The popup lies in the box's normal flow between the details and the input row, so showing it
    // makes the column taller instead of covering something.
    box = std::move(box).child(std::move(popup));
  }

  // The input row; its height, with the column's, gives the pane the height left above. The
  // row cell is made anew each render and read by the column's canvas after the row's layout.
  auto row_cell = std::make_shared<float>(0.0f);
  // Only the label follows the pending send; the button keeps its icon and its action.
  const std::string send_label = d.client.pending_send ? "Sending…" : "Send";
  Div row =
      div("composer-input-row")
          .flex()
          .items_end()
          .gap(px(4))
          .padding(px(4))
          .rounded(px(8))
          .border(px(1))
          .border_color(kBorder)
          .bg(kInputBg)
          .child(row_button("attach-files", "paperclip", "Attach images or files", window, weak,
                            open_attachment_chooser))
          .child(div("composer-field")
                     .flex_grow(1)
                     .min_w(px(0))
                     .when(static_cast<bool>(d.composer),
                           [&](Div& field) { field.child(ui::view(d.composer)); }))
          .child(row_button("emoji-picker-button", "smile", "Emoji, stickers and GIFs (Ctrl+.)",
                            window, weak, toggle_emoji_picker))
          .child(row_button("send-message", "send", send_label, window, weak, send_message))
          // The controls element's first child is this row.
          .on_after_layout([row_cell](const Bounds& b, Window&, App&) {
            // The function takes a list of bounds, so the row's own are passed as a span of one.
            // The closure shares ownership of the cell, which keeps it alive until layout has run.
            measure_composer_row(*row_cell, std::span<const Bounds>(&b, 1));
          });
  box = std::move(box).child(div("composer-controls").flex().flex_col().child(std::move(row)));

  // The capture-phase handlers run before the text area's own.
  const auto kept = window.element_state<std::shared_ptr<ComposerViewState>>(
      ElementId::named("composer"), [] { return std::make_shared<ComposerViewState>(); });
  // Each handler returns whether it took the action. Capturing stops the action here, so a handler
  // that declines must propagate it; without that call the text area would lose its ordinary Tab,
  // Enter, arrow, Escape and paste behaviour.
  box = std::move(box)
            .capture_action<input::Indent>(
                cx.listener([](Desktop& s, const input::Indent&, Window& w, Context<Desktop>& c) {
                  if (!composer_indent(s, w, c)) w.propagate();
                }))
            .capture_action<input::Enter>(
                cx.listener([](Desktop& s, const input::Enter& e, Window& w, Context<Desktop>& c) {
                  // With the popup open, plain Enter completes the selected shortcode, but
                  // Ctrl+Enter still goes to the send rule.
                  if (!composer_enter(s, e, w, c)) w.propagate();
                }))
            .capture_action<input::Down>(
                cx.listener([](Desktop& s, const input::Down&, Window& w, Context<Desktop>& c) {
                  if (!composer_down(s, c)) w.propagate();
                }))
            .capture_action<input::Up>(
                cx.listener([](Desktop& s, const input::Up&, Window& w, Context<Desktop>& c) {
                  // In the popup this moves the selection, from the first row round to the last.
                  // In an empty composer it starts editing the newest own message; with a draft
                  // present, or while already editing, the text area gets the key.
                  if (!composer_up(s, w, c)) w.propagate();
                }))
            .capture_action<input::Escape>(
                cx.listener([](Desktop& s, const input::Escape&, Window& w, Context<Desktop>& c) {
                  // Takes one layer per press: the open popup, then the edit, then, in an empty
                  // composer, the attachments with their options and the note. With none of these
                  // left it declines.
                  if (!composer_escape(s, w, c)) w.propagate();
                }))
            .capture_action<input::Paste>(cx.listener(
                [kept](Desktop& s, const input::Paste&, Window& w, Context<Desktop>& c) {
                  // The closure shares the element state, which outlasts single renders, so the
                  // last pasted image is remembered between events. The same image pasted again
                  // 1,500 ms later is attached once. Pasted text is declined and reaches the text
                  // area.
                  if (!composer_paste(s, *kept, c)) w.propagate();
                }));

  // Last in the column, so that the row above has been measured when its layout step runs.
  auto space_step = [row_cell, space = d.root_view.composer_area_height, inset = spacing](
                        Bounds b, Window& w, App&) {
    // b is the whole column, since the canvas fills it. Two insets and the input row with its 8 px
    // are taken off: a 150 px column with inset 8 and a 44 px row leaves 150 - 16 - 52 = 82. The
    // row counts as at least 32 px, and the result does not go below 0.
    update_composer_space(*space, b, inset, *row_cell, w);
  };
  // The column is made the positioning parent, so the absolute canvas with inset 0 covers exactly
  // the column and takes no space in its flow.
  return std::move(column)
      .relative()
      .child(std::move(box))
      .child(canvas(std::move(space_step), [](Bounds, Window&, App&) {}).absolute().inset(px(0)));
}

}  // namespace marvek::desktop::view

namespace marvek::desktop::state {

// Checks the stored cursor against the current selection on each call, so a cursor left behind by
// a selection change is ignored without having to be cleared.
std::optional<view::LinkCursor> focused_link(const Desktop& d) {
  const auto& messages = d.messages;
  if (!messages.link_cursor || !messages.selected_message ||
      *messages.selected_message != messages.link_cursor->message_id) {
    return std::nullopt;
  }
  const auto at = locate_selected_conversation(d);
  if (!at) return std::nullopt;
  const auto& rows = d.client.servers[at->first].conversations[at->second].rows;
  const std::uint64_t id = messages.link_cursor->message_id;
  // The message may be gone from the list, or belong to a conversation that is no longer selected.
  // The link index is not checked here; link_announcement does that.
  if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.local_id == id; })) {
    return std::nullopt;
  }
  return messages.link_cursor;
}

// Positions in the result are what a LinkCursor's index refers to, so skipping or reordering
// entries here would make the cursor announce a different link.
std::vector<view::MessageLink> message_links(const Desktop& d, std::uint64_t message_id) {
  std::vector<view::MessageLink> links;
  const auto entry = d.messages.render_cache.find(message_id);
  if (entry == d.messages.render_cache.end() || !entry->second.document) return links;
  for (const auto& block : entry->second.document->blocks) {
    const auto* text = std::get_if<view::prepared::Text>(&block);
    if (text == nullptr || !text->links) continue;
    // A block without text still yields its links, each with an empty text, so the announcement
    // shows just the address.
    const std::string_view whole = text->text ? std::string_view(*text->text) : std::string_view();
    for (std::size_t l = 0; l < text->links->size(); ++l) {
      // A link with a bold word inside is several spans. Only its first span passes, so the link
      // counts once, and the range below covers all its spans.
      if (view::continues_link(*text->links, l)) continue;
      const view::ByteRange range = view::whole_link_range(*text->links, l);
      // Ranges are cut to the text before substr, which throws on a start past the end. In a
      // 10-byte text, 8 to 14 becomes 8 to 10, and 12 to 14 becomes an empty range at 10. The
      // start is limited first because std::clamp needs its lower bound not to exceed the upper.
      const std::uint64_t start = std::min<std::uint64_t>(range.start, whole.size());
      const std::uint64_t end = std::clamp<std::uint64_t>(range.end, start, whole.size());
      links.push_back({std::string(whole.substr(start, end - start)), (*text->links)[l].target});
    }
  }
  return links;
}

}  // namespace marvek::desktop::state
