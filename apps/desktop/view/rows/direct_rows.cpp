/*
 * Builds one focusable row for each conversation of a server that is not a channel's. The rows are
 * made anew for a draw, while their handlers run later, so a handler carries the server's id and
 * the conversation's id and looks the server up again in the live Desktop.
 */
#include "view/rows/direct_rows.hpp"

#include "selection/selection.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/rows/badge.hpp"

namespace marvek::desktop::view {

namespace {

// The pairs belong together by position: the first colours are dark text on pale fills, the second
// pale text on dark fills.
const ui::ThemedColor kIcon{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kRowText{ui::rgb(71, 80, 95), ui::rgb(154, 164, 183)};
const ui::ThemedColor kStrongText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kOpenBg{ui::rgb(211, 217, 226), ui::rgb(44, 52, 67)};
const ui::ThemedColor kHoverBg{ui::rgb(230, 233, 238), ui::rgb(35, 42, 54)};

}  // namespace

std::string_view direct_row_name(std::string_view title) {
  while (title.starts_with("@ ")) title.remove_prefix(2);
  // A view into the caller's text, valid only as long as that is. "@bob", without the space, stays
  // whole.
  return title;
}

bool is_direct_conversation(const client::client::ConversationRecord& conversation) {
  return conversation.target.kind != client::client::ConversationTarget::Kind::Channel;
}

std::vector<ui::AnyElement> direct_rows(const state::Desktop& d, std::size_t server_row,
                                        std::optional<std::int32_t> open_conversation,
                                        ui::Window& window, ui::WeakEntity<state::Desktop> weak) {
  std::vector<ui::AnyElement> rows;
  // A row past the end gives an empty list, which also covers a Desktop without servers.
  if (server_row >= d.client.servers.size()) return rows;
  const std::string server_id = d.client.servers[server_row].id;
  for (const auto& c : d.client.servers[server_row].conversations) {
    if (!is_direct_conversation(c)) continue;
    const std::int32_t n = c.id;
    // With no open conversation the comparison is false for every id, 0 included.
    const bool open = open_conversation == n;
    // Everything is captured by value, since the handler outlives this call and its references.
    auto activate = [weak, server_id, n](const ui::ActivateEvent&, ui::Window&, ui::App& app) {
      (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
        // The row may have changed since the draw, so it is found by id. If the server has gone,
        // nothing is opened.
        for (std::size_t i = 0; i < live.client.servers.size(); ++i) {
          if (live.client.servers[i].id == server_id) state::open_conversation(live, i, n, cx);
        }
        cx.notify();
      });
    };
    // A negative id wraps to a large number but stays distinct, so element ids do not clash.
    auto row = ui::kit::focusable(
                   window, ui::ElementId("direct-row", static_cast<std::uint64_t>(n)), activate)
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5f))
                   .h(ui::px(30))
                   .flex_shrink_0()
                   .padding_x(ui::rem(0.5f))
                   .rounded(ui::px(6))
                   .cursor_pointer()
                   .text_color(open ? kStrongText : kRowText)
                   .when(open, [](ui::Div& r) { std::move(r).bg(kOpenBg); })
                   .hover([](ui::StyleRefiner& s) { s.bg(kHoverBg).text_color(kStrongText); })
                   .role(ui::Role::Button)
                   .aria_label(c.title)
                   .child(ui::icon("message").size(ui::px(16)).tint(kIcon));
    // Zero basis and zero minimum width let the name shrink below its text, so a long one is cut
    // off instead of pushing the badge out.
    auto name = ui::div()
                    .flex_1()
                    .flex_basis(ui::px(0))
                    .min_w(ui::px(0))
                    .overflow_hidden()
                    .whitespace_nowrap()
                    .child(ui::text(direct_row_name(c.title)));
    if (c.unread > 0) name = std::move(name).font_weight(600).text_color(kStrongText);
    row.child(std::move(name));
    // The count decides whether there is a badge; has_unread only picks its colour.
    if (auto badge = unread::badge_element(static_cast<std::uint64_t>(n), c.unread, c.has_unread)) {
      row.child(std::move(*badge));
    }
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace marvek::desktop::view
