/*
 * Turns one server entry's cached lists into dialog bodies. Both bodies take the same path: a
 * padded column, a note when the list was not received, then one row per entry up to the cap, each
 * row put together by the small helpers at the top. The button in a row carries its own copy of
 * the action it will run, and a click reaches the Desktop through the weak entity and then asks
 * for a redraw. Nothing is kept here between draws, so each call shows just what the entry holds
 * at that moment.
 */
#include "view/dialog/lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/message_text.hpp"
#include "panels/lists.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

// The two sides of these pairs belong together: the dark text goes with the white background and
// the light text with the dark one, so change the same side in each when adjusting a theme.
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kHint{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kRowBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kPlainBackground{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kPlainHover{rgb(230, 233, 238), rgb(35, 42, 54)};

Div container() { return div().flex().flex_col().padding_x(rem(1.5f)).padding_bottom(rem(1.5f)); }

// Stands in for the rows when there are none to draw. The text is copied into the element, so the
// caller's view need not outlive the call.
AnyElement note(std::string_view id, std::string_view text) {
  return div(ElementId::named(id))
      .text_size(rem(0.875f))
      .text_color(kMuted)
      .child(std::string(text));
}

Div row() {
  return div()
      .flex()
      .flex_row()
      .items_center()
      .gap(rem(0.75f))
      .padding_y(rem(0.25f))
      .border_bottom(px(1))
      .border_color(kRowBorder)
      .text_size(rem(0.875f));
}

AnyElement text_of(ElementId id, std::string text) { return div(std::move(id)).child(text); }

// The row's one button, numbered by the row. It removes the row, so it takes single clicks only.
AnyElement row_button(std::string_view name, std::size_t row, std::string_view label,
                      Window& window, const WeakEntity<state::Desktop>& weak,
                      view::ButtonAction action) {
  // The row number keeps the ids of equal buttons in different rows apart; the same id goes to the
  // div and to the three-way wrapper.
  const ElementId id(name, row);
  // Resolved now and captured by value, because the hover callback runs after this function has
  // returned.
  const Hsla hover = kPlainHover.resolve();
  return view::three_way(view::single_clicks_only(div(id))
                             .flex_shrink_0()
                             .min_w(px(0))
                             .max_w(relative(1))
                             .padding_x(rem(0.75f))
                             .padding_y(px(6))
                             .rounded(px(6))
                             .cursor_pointer()
                             .font_weight(500)
                             .bg(kPlainBackground)
                             .hover([hover](StyleRefiner& s) { s.bg(hover); })
                             .text_color(kMuted)
                             .role(Role::Button)
                             .aria_label(label)
                             .child(div().min_w(px(0)).whitespace_normal().child(
                                 div("button-label").child(std::string(label)))),
                         id, window, weak, std::move(action));
}

}  // namespace

// Divisions drop the remainder, so a length is rounded down: 59 gives "59 s", 90 gives "1 min",
// 3599 gives "59 min" and 3661 gives "1 h 1 min".
std::string format_duration(std::uint32_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min", seconds / 60);
  return fmt::format("{} h {} min", seconds / 3600, (seconds % 3600) / 60);
}

std::string ban_detail_text(const session::proto::BanEntry& ban) {
  std::vector<std::string> parts;
  // Walks pointers to the optionals, which avoids copying them and fixes the order of the parts.
  for (const std::optional<std::string>* text : {&ban.name, &ban.reason, &ban.start}) {
    if (*text) parts.push_back(**text);
  }
  if (ban.duration && *ban.duration != 0) {
    parts.push_back(fmt::format("for {}", format_duration(*ban.duration)));
  }
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

AnyElement registered_users_body(const client::client::ServerEntry& entry,
                                 const state::ActionOrigin& origin, Window& window,
                                 const WeakEntity<state::Desktop>& weak) {
  Div body = container();
  // Only an unset list shows the note. A received list without users gives an empty body.
  if (!entry.registered_users) return std::move(body).child(note("loading", "Loading\u2026"));
  const auto& users = *entry.registered_users;
  // Rows past the cap are left out without a hint in the dialog; the cap bounds the elements built
  // per draw.
  const std::size_t shown = std::min(users.size(), kMaxRegisteredUserRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const session::proto::User& user = users[i];
    Div r = row()
                .child(div().w(px(40)).text_color(kHint).child(
                    text_of(ElementId("user-id", i), fmt::format("#{}", user.user_id))))
                .child(div().flex_1().min_w(px(0)).truncate().child(
                    text_of(ElementId("registered-name", i), user.name.value_or(""))))
                .child(div()
                           .text_size(rem(0.75f))
                           .text_color(kHint)
                           .child(text_of(ElementId("last-seen", i), user.last_seen.value_or(""))));
    // The row of user id 0 is drawn without a button, so its removal can't be started from here.
    if (user.user_id != 0) {
      // Names the user by id rather than by row, so the click still means the same user if the
      // list has changed since this draw.
      panels::RemoveRegisteredUser action{origin, user.user_id};
      r = std::move(r).child(
          row_button("unregister", i, "Unregister", window, weak,
                     [action](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                       (void)panels::remove_registered_user(action, d, cx);
                       cx.notify();
                     }));
    }
    body = std::move(body).child(std::move(r));
  }
  return body;
}

AnyElement ban_list_body(const client::client::ServerEntry& entry,
                         const state::ActionOrigin& origin, Window& window,
                         const WeakEntity<state::Desktop>& weak) {
  Div body = container();
  if (!entry.ban_list) return std::move(body).child(note("loading", "Loading\u2026"));
  const auto& bans = *entry.ban_list;
  // Unlike the users' body, a received but empty list gets its own note, which tells it apart from
  // one still loading.
  if (bans.empty()) return std::move(body).child(note("no-bans", "No bans."));
  const std::size_t shown = std::min(bans.size(), kMaxBanRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const session::proto::BanEntry& ban = bans[i];
    // Holds the row's index and a copy of the ban. Rows start at the front of the list and skip
    // nothing, so i is also the position in the full ban list.
    panels::RemoveBan action{origin, i, ban};
    body = std::move(body).child(
        row()
            .child(
                div()
                    .flex_1()
                    .min_w(px(0))
                    .flex()
                    .flex_col()
                    .child(text_of(ElementId("ban-address", i),
                                   core::message_text::ban_address_text(ban.address, ban.mask)))
                    .child(div()
                               .text_size(rem(0.75f))
                               .text_color(kHint)
                               .child(text_of(ElementId("ban-detail", i), ban_detail_text(ban)))))
            .child(row_button("unban", i, "Remove", window, weak,
                              [action](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                                (void)panels::remove_ban(action, d, cx);
                                cx.notify();
                              })));
  }
  return body;
}

}  // namespace marvek::desktop::dialogs
