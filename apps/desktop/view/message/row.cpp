/*
 * Builds the element tree of one timeline row from the desktop's state and handles the user's
 * actions on it. `message_row` sends deleted messages to a tombstone, then picks the body: an
 * offer card, a call card or the cached document. The render cache entry, which
 * `refresh_message_cache` fills beforehand, links one frame to the next: listeners write the
 * body's height and the row's origin into its shared cells after layout, and the next build reads
 * them for the collapse and the hover cards. Event handlers hold ids and a weak desktop handle
 * rather than references, and look the state up again when they run.
 */
#include "view/message/row.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "base/clock.hpp"
#include "client/native/delivery.hpp"
#include "layout/reveal.hpp"
#include "selection/links.hpp"
#include "selection/selection.hpp"
#include "stream/link.hpp"
#include "view/call/card.hpp"
#include "view/elements/avatar.hpp"
#include "view/helpers.hpp"
#include "view/message/content_block.hpp"
#include "view/message/handlers.hpp"
#include "view/message/selectable_text.hpp"
#include "view/message/selected_text.hpp"
#include "view/steps/pane_steps.hpp"
#include "view/steps/tooltips.hpp"
#include "view/transfer/offer_card.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::timeline::Delivery;
using client::timeline::MessageRow;

// In each pair below, the first colour is for the light theme and the second for the dark one.
ThemedColor muted_colour() { return themed(rgb(0x5D, 0x66, 0x78), rgb(0x94, 0x9F, 0xB2)); }
ThemedColor body_colour() { return themed(rgb(0x2A, 0x31, 0x42), rgb(0xDB, 0xDF, 0xE8)); }
ThemedColor hover_colour() { return themed(rgba_u32(0x0F172A0C), rgba_u32(0x00000018)); }
ThemedColor editing_colour() { return themed(rgba_u32(0x3B5BDB1A), rgba_u32(0x5B7CFA1A)); }
ThemedColor link_colour() { return themed(rgb(0x2F, 0x4B, 0xC2), rgb(0x6F, 0x8C, 0xFF)); }
ThemedColor card_bg() { return themed(rgb(0xE6, 0xE8, 0xEC), rgb(0x0F, 0x12, 0x18)); }
ThemedColor card_border() { return themed(rgb(0xC9, 0xCF, 0xD9), rgb(0x35, 0x3E, 0x4E)); }
ThemedColor card_text() { return themed(rgb(0x1B, 0x21, 0x30), rgb(0xE8, 0xEB, 0xF2)); }
ThemedColor fade_base() { return themed(rgb(0xFF, 0xFF, 0xFF), rgb(0x1C, 0x21, 0x2B)); }
// This is `hover_colour` already blended over `fade_base`, since the fade must end in an opaque
// colour. Red in the light theme: 255 - (255 - 15) * 12/255 is about 244, or 0xF4; in the dark one
// 28 * (1 - 24/255) is about 25, or 0x19. Change the three colours together, or the fade's lower
// edge shows against the hovered row.
ThemedColor fade_base_hovered() { return themed(rgb(0xF4, 0xF4, 0xF5), rgb(0x19, 0x1E, 0x27)); }

// Eight strips share the 56 px of the fade, 7 px each.
constexpr std::size_t kFadeSteps = 8;
constexpr float kFadeHeight = 56;

Hsla with_alpha(Hsla c, float a) {
  c.a = a;
  return c;
}

// The fade over a collapsed body: a stack of strips from clear to the opaque base colour (the
// renderer has no gradients), the hovered row's base while the pointer is over the row.
AnyElement fade_overlay() {
  Div overlay = div("message-fade")
                    .absolute()
                    .left(px(0))
                    .right(px(0))
                    .bottom(px(0))
                    .h(px(kFadeHeight))
                    .flex()
                    .flex_col();
  // The alpha climbs from 1/8 on the top strip to 8/8 on the last, so the text is fully covered at
  // the lower edge.
  for (std::size_t i = 0; i < kFadeSteps; ++i) {
    const float alpha = static_cast<float>(i + 1) / static_cast<float>(kFadeSteps);
    overlay.child(div()
                      .flex_1()
                      .w_full()
                      .bg(with_alpha(fade_base().resolve(), alpha))
                      .group_hover("message", [alpha](StyleRefiner& s) {
                        // Tied to the group "message" that `message_row` sets on the row, so the
                        // strips all change with the row's background and not just the one under
                        // the pointer.
                        s.bg(with_alpha(fade_base_hovered().resolve(), alpha));
                      }));
  }
  return overlay;
}

// A floating card 20 px below the pointer, kept 8 px inside the window.
AnyElement hover_card(std::string_view id, std::string text, Point pointer, Point row_origin,
                      Size viewport) {
  // The width is the widest the card may get, used only to place it: 420 px, or the window less 8
  // px on each side when that is narrower.
  const float width = std::min(420.0F, std::max(0.0F, viewport.width - 16));
  // In a window 1000 px wide the limit is 1000 - 8 - 420 = 572, so a pointer at 900 puts the card
  // at 572. The inner max keeps the upper bound from falling below 8 in a narrow window, which
  // `std::clamp` does not allow.
  const float x = std::clamp(pointer.x, 8.0F, std::max(8.0F, viewport.width - 8 - width));
  // The card's height is not known yet, so 32 px are set aside for it: in a window 600 px high the
  // card starts no lower than 560.
  const float y = std::clamp(pointer.y + 20, 8.0F, std::max(8.0F, viewport.height - 8 - 32));
  // The pointer is in window coordinates but the card is a child of the row, so the row's origin
  // is taken off. Deferring the card draws it after the rows that follow, which would otherwise
  // cover it.
  return deferred(div(ElementId::named(std::string(id)))
                      .absolute()
                      .left(px(x - row_origin.x))
                      .top(px(y - row_origin.y))
                      .padding_y(rem(0.25F))
                      .padding_x(rem(0.5F))
                      .max_w(px(420))
                      .rounded(px(6))
                      .border(px(1))
                      .border_color(card_border())
                      .bg(card_bg())
                      .text_size(rem(0.875F))
                      .text_color(card_text())
                      .child(std::move(text)))
      .priority(1);
}

// The call card of a call announcement, placed where the body goes; none for other messages.
std::optional<AnyElement> call_card_of(const state::Desktop& desktop,
                                       const client::client::ServerEntry& server,
                                       const client::client::ConversationRecord& conversation,
                                       std::size_t index, std::string_view author, Window& window,
                                       const WeakEntity<state::Desktop>& handle) {
  if (!is_call_announcement(conversation.rows[index])) return std::nullopt;
  const auto& servers = desktop.client.servers;
  const auto at = std::find_if(servers.begin(), servers.end(),
                               [&](const auto& s) { return s.id == server.id; });
  // The emptiness check comes first so that the range test below has real elements to compare
  // with.
  if (at == servers.end() || at->conversations.empty()) return std::nullopt;
  const auto& list = at->conversations;
  // `conversation` must be an element of this very vector, since its index is worked out from its
  // address. A copy, or a conversation held elsewhere, gets no card and the message is drawn as
  // ordinary content.
  if (&conversation < list.data() || &conversation >= list.data() + list.size())
    return std::nullopt;
  return message_call_card(desktop, static_cast<std::size_t>(at - servers.begin()),
                           static_cast<std::size_t>(&conversation - list.data()), index, author,
                           window, handle);
}

AnyElement tombstone_row(const MessageRow& row, std::size_t index, std::uint8_t kind,
                         const AuthorLabel& author, bool continuation) {
  const std::string label = kind == 1 ? "Message deleted by a moderator" : "Message deleted";
  // A row that does not know when it was deleted falls back on its last known time.
  const std::int64_t at = row.deleted_ms.value_or(row.edited_ms.value_or(row.timestamp));
  // The label is made on each build from the current clock, so "Today" turns into "Yesterday" when
  // the row is next built after midnight.
  std::string tip =
      fmt::format("Deleted {}", format_timestamp_label(at, clock::unix_ms(clock::wall_now())));
  Div box = div(ElementId("tombstone", index))
                .flex_1()
                .min_w(px(0))
                .flex()
                .flex_row()
                .flex_wrap()
                .items_center()
                .gap_x(rem(0.5F))
                .gap_y(px(2))
                .text_size(rem(0.875F))
                .italic()
                .text_color(muted_colour())
                .tooltip([tip](Window& w, App& a) { return tooltips::text_tooltip(tip, w, a); })
                .child(icon("trash").size(px(14)).tint(muted_colour()))
                .child(div().min_w(px(0)).max_w(full()).child(
                    div(ElementId("tombstone-label", index)).child(label)));
  // A continuation follows a row that already names the author, so the name is left out here and
  // the top padding below shrinks to 2 px.
  if (!continuation) {
    box.child(
        div()
            .min_w(px(0))
            .max_w(full())
            .text_size(rem(0.75F))
            .child(div(ElementId("tombstone-author", index))
                       .child(fmt::format("\u00B7 {}", author.label))
                       .when(true, [](Div& d) { d.style_ref().look.text_mut().italic = false; })));
  }
  // The empty 40 px column stands where `message_row` puts the avatar, which keeps the tombstone's
  // text in line with the other rows.
  return div(ElementId("message", index))
      .flex()
      .flex_row()
      .gap(rem(0.75F))
      .padding_top(continuation ? px(2) : rem(0.75F))
      .padding_bottom(px(2))
      .padding_x(rem(0.5F))
      .rounded(px(6))
      .child(div().w(px(40)).flex_shrink_0())
      .child(std::move(box));
}

}  // namespace

AuthorLabel author_label(const MessageRow& row, const client::client::UserRecord* user,
                         const std::map<std::string, std::string>& nicknames) {
  if (user == nullptr) return {row.author, std::nullopt};
  // Nicknames are stored by the user's hash, so a user without one is shown by name. With nickname
  // "Al" for "alice" the label is "Al" and the tooltip "Al (alice)"; without a nickname there is
  // no tooltip, as it would only repeat the label.
  if (user->hash) {
    if (const auto it = nicknames.find(*user->hash); it != nicknames.end())
      return {it->second, fmt::format("{} ({})", it->second, user->name)};
  }
  return {user->name, std::nullopt};
}

// Only the label decides the hue, so giving a user a nickname changes the colour too. The
// lightness differs by theme to keep the name readable on either background.
Hsla author_colour(std::string_view label, bool light) {
  const float hue = avatar_hue(label);
  return light ? hsla(hue, 0.5F, 0.3F, 1) : hsla(hue, 0.55F, 0.74F, 1);
}

std::string time_text(std::string_view label, Delivery delivery) {
  switch (delivery) {
    case Delivery::Sending:
      return fmt::format("{} \u00B7 sending\u2026", label);
    case Delivery::Sent:
      return fmt::format("{} \u00B7 sent", label);
    case Delivery::NotSent:
      return fmt::format("{} \u00B7 not sent", label);
    case Delivery::NotSaved:
      return fmt::format("{} \u00B7 not saved", label);
    // Other states add no word, so the row shows the bare time.
    default:
      return std::string(label);
  }
}

// `message_row` relies on 2 meaning a body to draw; both other results lead to a tombstone, where
// 1 picks the moderator's wording.
std::uint8_t message_kind(const MessageRow& row) {
  if (row.kind == client::timeline::kChatKind) return 2;
  if (row.kind == 0 || row.kind == 1) return row.kind;
  // The model's deleted rows: kind value 1 when a moderator deleted it.
  return row.kind_value == 1 ? 1 : 0;
}

std::optional<std::string> call_link_host(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() < 8 || !text.starts_with(kScheme)) return std::nullopt;
  const std::size_t slash = text.find('/', kScheme.size());
  // No slash means there is no path to hold the call part; a slash right after the scheme means
  // the host is empty.
  if (slash == std::string_view::npos || slash == kScheme.size()) return std::nullopt;
  const std::string_view rest = text.substr(slash + 1);
  if (rest.size() <= 4 || !rest.starts_with("call#")) return std::nullopt;
  return std::string(text.substr(kScheme.size(), slash - kScheme.size()));
}

// The message must be exactly one text part with nothing before "Call: ", so a call link quoted
// inside a longer message stays ordinary text.
bool is_call_announcement(const MessageRow& row) {
  if (row.parts.size() != 1 || row.parts[0].kind != client::timeline::ContentPart::Kind::Text)
    return false;
  const std::string_view text = row.parts[0].text;
  if (!text.starts_with("Call: ")) return false;
  const std::string_view link = text.substr(6);
  const std::optional<std::string> host = call_link_host(link);
  if (!host) return false;
  // The parser needs a host to parse against and is given the link's own. A link that parses with
  // `page` set is not an announcement.
  const auto parsed = stream::link::parse_call_link(link, *host);
  return parsed && !parsed->page;
}

// The new height is stored in every case; the result only tells whether the row has to look
// different. From 0 to 320 crosses 301 and gives true, from 320 to 400 gives false, and from 400
// to 200 gives true again.
bool track_content_height(float& cell, float height) {
  const float old = std::exchange(cell, height);
  return (old > kTallBody) != (height > kTallBody);
}

// An id without an entry is ignored: the click handler holds only the id, and a refresh may have
// dropped the entry by the time it runs.
void toggle_message_expanded(state::Desktop& desktop, std::uint64_t message_id) {
  const auto it = desktop.messages.render_cache.find(message_id);
  if (it != desktop.messages.render_cache.end()) it->second.expanded = !it->second.expanded;
}

// Looks the row up by id in the conversation selected now. If none is selected or the row has
// gone, it returns before changing any state, so no menu opens on a message that is no longer
// held.
void message_context_menu(state::Desktop& desktop, std::uint64_t message_id, Point position) {
  const auto at = state::locate_selected_conversation(desktop);
  if (!at) return;
  auto& server = desktop.client.servers[at->first];
  const auto& conversation = server.conversations[at->second];
  const auto row = std::find_if(conversation.rows.begin(), conversation.rows.end(),
                                [&](const MessageRow& r) { return r.local_id == message_id; });
  if (row == conversation.rows.end()) return;
  MessageViewState& state = desktop.messages;
  MessageMenuContext context;
  context.message_id = message_id;
  // The text comes from the laid-out document, so the menu works with what the row displays rather
  // than with its source text.
  context.message_text = timeline_entry_text(*render_entry(state, message_id).document);
  if (state.selection) {
    // The menu offers the selection's text when the row lies within it, as the rows stand.
    const auto index = static_cast<std::size_t>(row - conversation.rows.begin());
    // The selection is resolved against the current rows, and both ends count: with rows 2 to 6
    // selected, a menu on row 6 gets the selected text and one on row 7 does not.
    const std::optional<SelectedRows> selected = selected_rows(*state.selection, conversation.rows);
    if (selected && selected->first <= index && index <= selected->last)
      context.selection_text = selected_text(desktop);
  }
  if (state.link_hover && state.link_hover->message_id == message_id)
    context.hovered_link = hovered_link_target(state, *state.link_hover);
  using Kind = client::client::ConversationTarget::Kind;
  // The query goes out only for a channel on a connected server whose permissions are not held
  // yet, so opening the menu again after they have arrived sends nothing.
  if (conversation.target.kind == Kind::Channel &&
      server.connection == client::client::ServerEntry::Connection::Connected &&
      !server.channel_permissions.contains(conversation.target.id) && desktop.client.handle) {
    // A failed send is the handle's to report; the menu opens regardless.
    (void)desktop.client.handle->send_client_command(
        server.id, client::native::client_command::QueryPermissions{conversation.target.id});
  }
  // The context and menu are in place before the request flag is raised. `message_row` also reads
  // that flag, to hide its hover cards while the menu is wanted.
  state.menu_context = std::move(context);
  state.menu = MessageMenu{6, at->first, position};
  desktop.root_view.layers.menu_request = true;
}

AnyElement message_row(const state::Desktop& desktop, const client::client::ServerEntry& server,
                       const client::client::ConversationRecord& conversation, std::size_t index,
                       const client::client::UserRecord* author, bool continuation, Window& window,
                       App& app, const WeakEntity<state::Desktop>& handle) {
  // `index` must lie within the conversation's rows; it is not checked here. It also names the
  // row's elements, while handlers use `local_id`, which still finds the message when rows are
  // added or removed before it.
  const MessageRow& row = conversation.rows[index];
  const MessageViewState& state = desktop.messages;
  const std::uint64_t id = row.local_id;
  const AuthorLabel label = author_label(row, author, desktop.settings.nicknames);
  const std::uint8_t kind = message_kind(row);
  // Deleted rows leave here, before the cache entry is asked for, so they need no layout.
  if (kind != 2) return tombstone_row(row, index, kind, label, continuation);

  const MessageRenderEntry& entry = render_entry(state, id);
  // The height comes from an earlier layout, because this frame's body has not been measured yet.
  // A body that grows past the limit is drawn as tall from the next build on.
  const bool tall = *entry.measured_height > kTallBody;
  const bool menu_open = desktop.root_view.layers.menu_request;

  // The body: an offer card, a call card, else the rich content with the selection's share.
  std::vector<AnyElement> parts;
  std::shared_ptr<const SelectableDocument> selectable;
  std::optional<AnyElement> offer_card;
  // An offer may still yield no card; the row then goes on to the call card and at last to its
  // content.
  if (row.offer) {
    offer_card = transfer::render_offer_card(desktop, server, conversation, index, window, handle);
  }
  if (offer_card) {
    parts.push_back(std::move(*offer_card));
  } else if (std::optional<AnyElement> card =
                 call_card_of(desktop, server, conversation, index, label.label, window, handle)) {
    parts.push_back(std::move(*card));
  } else {
    std::optional<DocumentSelection> share;
    // Only the part of the selection that falls on this row is passed on; a row outside it has no
    // share and draws unmarked.
    if (state.selection) share = selection_share(*state.selection, conversation.rows, index);
    std::optional<HoveredLink> hovered;
    // The hover state is one for the whole timeline, so it is matched by message id to keep other
    // rows from marking a link of the same position.
    if (state.link_hover && state.link_hover->message_id == id) hovered = state.link_hover->link;
    std::vector<TextLayoutEntry> registry;
    // An activated link opens through the desktop's clicked-link path, while it still acts.
    auto open = std::make_shared<const LinkHandler>(
        [handle, server_id = server.id, generation = server.generation,
         element = document_links::message_link_element(conversation)](const TextLink& link,
                                                                       Window& w, App& a) {
          (void)handle.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
            // The click comes after this build, when the server may have reconnected or the
            // conversation changed. The captured id, generation and element are therefore tested
            // against the state as it is then, and a link that no longer acts does nothing.
            if (!message_link_acts(d, server_id, generation, element)) return;
            state::open_link(d, link.target, w, cx);
          });
        });
    rich_content_element(parts, registry, desktop, handle, *entry.document,
                         share ? &*share : nullptr, hovered ? &*hovered : nullptr, app,
                         std::move(open), &window, id);
    // With no registered text there is nothing to select, so the body is left unwrapped; the same
    // holds for offer and call cards, which never get here.
    if (!registry.empty()) {
      auto document = std::make_shared<SelectableDocument>();
      document->message_id = id;
      document->order_key = message_order_key(row);
      document->server_id = server.id;
      document->generation = server.generation;
      document->blocks = std::move(registry);
      document->link_element = document_links::message_link_element(conversation);
      selectable = std::move(document);
    }
  }

  // The listener shares ownership of the cell, so it can still write after a refresh has dropped
  // the entry. The body must not shrink: squeezed into the 300 px box it would never measure above
  // 301, and no message would count as tall.
  std::shared_ptr<float> height = entry.measured_height;
  // The size listener measures the body's natural height, inside the collapsed box.
  AnyElement body = div("rich-content")
                        .flex()
                        .flex_col()
                        .flex_shrink_0()
                        .on_after_layout([height](Bounds bounds, Window& w, App&) {
                          const Bounds children[] = {bounds};
                          (void)watch_message_height(*height, children, w);
                        })
                        .children(parts);
  // The last argument is true while part of the body is cut off, that is, for a tall body not
  // expanded.
  if (selectable)
    body = selectable_text_element(std::move(selectable), handle, state.drag_head, std::move(body),
                                   tall && !entry.expanded);
  Div content = div(ElementId("message-content", index))
                    .flex()
                    .flex_col()
                    .text_color(body_colour())
                    .child(std::move(body));
  // The limit applies to every body not expanded, even before its first measurement, so a long
  // message does not flash at full height. A 320 px body loses 20 px and has the fade over the
  // last 56 px of the box. The box is relative so that the absolute fade is placed against it.
  if (!entry.expanded) {
    content = std::move(content).relative().max_h(px(300)).overflow_hidden();
    if (tall) content.child(fade_overlay());
  }

  Div main = div().flex_1().min_w(px(0)).flex().flex_col().gap(rem(0.25F));
  // Name, time and delivery state form one header, which a continuation row omits as a whole.
  if (!continuation) {
    // A name longer than the row breaks inside its word rather than running past the pane.
    Div name = div(ElementId("author-name", index))
                   .min_w(px(0))
                   .max_w(full())
                   .break_words()
                   .font_weight(600)
                   .text_color(author_colour(label.label, light_theme()))
                   .child(div(ElementId("author", index)).child(label.label));
    if (label.tooltip) {
      name = std::move(name).tooltip(
          [tip = *label.tooltip](Window& w, App& a) { return tooltips::text_tooltip(tip, w, a); });
    }
    main.child(div()
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .min_w(px(0))
                   .items_baseline()
                   .gap_x(rem(0.5F))
                   .child(std::move(name))
                   .child(div()
                              .min_w(px(0))
                              .max_w(full())
                              .text_size(rem(0.75F))
                              .text_color(muted_colour())
                              .child(div(ElementId("time", index))
                                         .child(time_text(entry.time_label,
                                                          client::timeline::shown_delivery(
                                                              row.delivery, server.history))))));
  }
  main.child(std::move(content));
  // Unlike the header's cached time label, this one is formatted on each build, so it needs no
  // refresh after midnight.
  if (row.edited_ms) {
    std::string tip = fmt::format(
        "Edited {}", format_timestamp_label(*row.edited_ms, clock::unix_ms(clock::wall_now())));
    main.child(div(ElementId("edited", index))
                   .text_size(rem(0.75F))
                   .text_color(muted_colour())
                   .tooltip([tip](Window& w, App& a) { return tooltips::text_tooltip(tip, w, a); })
                   .child(div(ElementId("edited-label", index)).child("(edited)")));
  }
  // The condition is the measured height and not the expanded flag, so an expanded message keeps
  // its button and can be collapsed again.
  if (tall) {
    const auto toggle = [handle, id](Window&, App& a) {
      (void)handle.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
        toggle_message_expanded(d, id);
        cx.notify();
      });
    };
    // Its own focus: sharing the list's would route the list's keys to the last one drawn. No
    // tab stop: Tab reached every drawn message's, most of them out of sight; the keys toggle
    // the list's current message with Enter.
    main.child(
        div(ElementId("show-more", index))
            .track_focus(
                layout::register_focus_region(window, ElementId::key("show-more:{}", id)).focus)
            .role(Role::Button)
            .aria_label(entry.expanded ? "Show less" : "Show more")
            .cursor_pointer()
            .text_size(rem(0.875F))
            .font_weight(500)
            .text_color(link_colour())
            .hover([](StyleRefiner& s) { s.underline(); })
            .on_click([toggle](const ClickEvent&, Window& w, App& a) { toggle(w, a); })
            .on_key_down([toggle](const KeyDownEvent& e, Window& w, App& a) {
              // Other keys are left to travel on to the list. A handled one stops here: the list
              // also toggles its current message on Enter, and if that is this message, the two
              // flips would cancel out.
              if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace) return;
              toggle(w, a);
              w.stop_propagation();
            })
            .child(div(ElementId("show-more-label", index))
                       .child(entry.expanded ? "Show less" : "Show more")));
  }

  // Shared for the same reason as the height cell. The hover cards below read the origin of the
  // last layout, as the listener runs only after this build.
  std::shared_ptr<Point> origin = entry.row_origin;
  Div message =
      div(ElementId("message", index))
          .group("message")
          .flex()
          .flex_row()
          .gap(rem(0.75F))
          .padding_top(continuation ? px(2) : rem(0.75F))
          .padding_bottom(px(2))
          .padding_x(rem(0.5F))
          .rounded(px(6))
          .hover([](StyleRefiner& s) { s.bg(hover_colour()); })
          .when(state.editing_target == id, [](Div& d) { d.bg(editing_colour()); })
          .on_after_layout([origin](Bounds bounds, Window&, App&) { *origin = bounds.origin; })
          .on_mouse_down(
              MouseButton::Right, [handle, id](const MouseDownEvent& e, Window&, App& a) {
                (void)handle.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                  // The menu acts on the message by id, and the notification redraws the view so
                  // that the menu shows and the hover cards go.
                  message_context_menu(d, id, e.position);
                  cx.notify();
                });
              });
  // The hover cards, drawn above everything else.
  const Size viewport = window.viewport_size();
  if (state.link_hover && state.link_hover->message_id == id &&
      state.link_hover->phase == LinkHover::Phase::Shown && !menu_open) {
    // The link as drawn now, which is what a click or Enter opens.
    if (std::optional<std::string> target = hovered_link_target(state, *state.link_hover)) {
      message.child(hover_card("link-hover-card", std::move(*target), state.link_hover->position,
                               *origin, viewport));
    }
  }
  // The card is also held back while the viewer's `emoji_card` is set.
  if (state.emoji_hover && state.emoji_hover->message_id == id && state.emoji_hover->emoji &&
      !menu_open && !state.viewer.emoji_card) {
    message.child(
        hover_card("emoji-hover-card",
                   emoji::name_with_tone(*state.emoji_hover->emoji, state.emoji_hover->tone),
                   state.emoji_hover->position, *origin, viewport));
  }
  // The avatar column is added before the main column, which fixes their order from left to right.
  // The hover cards added above are absolute, so they take no column of their own.
  if (continuation) {
    message.child(div().w(px(40)).flex_shrink_0());
  } else {
    // Without a user record the picture stays null, and the avatar is given only the label, the
    // same text that sets the name's colour.
    std::shared_ptr<const Image> picture;
    if (author != nullptr) picture = find_server_member(desktop.server_extras, server.id, *author);
    message.child(div().w(px(40)).flex_shrink_0().child(
        avatar_element(label.label, false, "avatar", index, std::move(picture), 40)));
  }
  return std::move(message).child(std::move(main));
}

}  // namespace marvek::desktop::view
