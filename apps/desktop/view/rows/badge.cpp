/*
 * Builds the sidebar's unread badges and section headings as elements that keep no state. A badge
 * shows shortened text but gives assistive technology the full count through badge_label, and a
 * count of zero gives no element at all.
 */
#include "view/rows/badge.hpp"

#include <fmt/format.h>

#include "view/tile/server_tile.hpp"

namespace marvek::desktop {

namespace {

const ui::ThemedColor kBadge{ui::rgb(59, 91, 219), ui::rgb(91, 124, 250)};
const ui::ThemedColor kAttention{ui::rgb(198, 43, 52), ui::rgb(242, 84, 91)};
const ui::ThemedColor kHeading{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};

}  // namespace

namespace unread {

std::string badge_label(std::uint64_t count) {
  // Only 1 takes the singular; 0 would read "0 unread messages", but badge_element returns before
  // asking for it.
  return fmt::format("{} unread {}", count, count == 1 ? "message" : "messages");
}

std::optional<ui::AnyElement> badge_element(std::uint64_t index, std::uint64_t count,
                                            bool attention) {
  if (count == 0) return std::nullopt;
  // The least width equals the height, so "1" sits in a circle and "99+" stretches it to a pill.
  // For 100 the text is "99+" and the label "100 unread messages".
  return ui::AnyElement(ui::div(ui::ElementId("unread", index))
                            .flex_shrink_0()
                            .min_w(ui::px(18))
                            .h(ui::px(18))
                            .padding_x(ui::px(5))
                            .rounded_full()
                            .flex()
                            .items_center()
                            .justify_center()
                            .text_size(ui::rem(0.75f))
                            .font_weight(700)
                            .text_color(ui::white())
                            .bg(attention ? kAttention : kBadge)
                            .aria_label(badge_label(count))
                            .child(ui::text(view::unread_badge_text(count))));
}

}  // namespace unread

namespace view {

ui::Div section_heading(const ui::ElementId& id, std::string_view text) {
  // The text is drawn as given, so a caller who wants capitals passes capitals.
  return ui::div(id)
      .flex_shrink_0()
      .padding_x(ui::rem(0.5f))
      .padding_bottom(ui::rem(0.25f))
      .text_size(ui::rem(0.75f))
      .font_weight(700)
      .text_color(kHeading)
      .role(ui::Role::Heading)
      .child(ui::text(text));
}

}  // namespace view

}  // namespace marvek::desktop
