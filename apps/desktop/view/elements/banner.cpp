/*
 * Builds a banner from the inside out: notice_banner wraps the message in wide_pair_block, and
 * banner_frame sets it beside the icon and any trailing element. The icon, border and background
 * all take their colour from one AccentPair, resolved while the element is built.
 */
#include "view/elements/banner.hpp"

#include <utility>

#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace marvek::desktop::view {

// The theme is read on every call, so a colour kept across a theme change would be stale.
ui::Hsla AccentPair::resolve() const { return ui::rgba_u32(ui::light_theme() ? light : dark); }

ui::Hsla AccentPair::resolve(float alpha) const { return resolve().with_alpha(alpha); }

// The outer block takes the full width while the inner one carries the id. Both need the zero
// minimum width, or a long word could hold the row open.
ui::AnyElement wide_pair_block(const ui::ElementId& id, std::string text) {
  return ui::div().w_full().min_w(ui::px(0)).child(
      ui::div(id).min_w(ui::px(0)).break_words().child(ui::text(text)));
}

ui::AnyElement banner_frame(std::string_view id, AccentPair accent, std::string_view icon_name,
                            ui::AnyElement body) {
  return banner_frame(id, accent, icon_name, std::move(body), {});
}

ui::AnyElement banner_frame(std::string_view id, AccentPair accent, std::string_view icon_name,
                            ui::AnyElement body, ui::AnyElement trailing) {
  // Items align to the top, so the icon stays level with the start of a message that wraps. Its 20
  // px box leaves 2 px above and below the 16 px icon.
  ui::Div row = ui::div()
                    .flex()
                    .flex_row()
                    .items_start()
                    .gap(ui::rem(0.5f))
                    .child(ui::div()
                               .flex()
                               .items_center()
                               .h(ui::px(20))
                               .flex_shrink_0()
                               .child(ui::icon(icon_name).size(ui::px(16)).tint(accent.resolve())))
                    .child(ui::div().flex_1().min_w(ui::px(0)).child(body));
  // The negative margins take 12 px off the height the row counts: a 32 px button adds only 20.
  if (trailing) {
    row = std::move(row).child(ui::div()
                                   .flex_shrink_0()
                                   .min_w(ui::px(0))
                                   .margin_top(ui::px(-6))
                                   .margin_bottom(ui::px(-6))
                                   .child(trailing));
  }
  return ui::div(ui::ElementId::named(id))
      .w_full()
      .padding(ui::rem(0.75f))
      .rounded(ui::px(8))
      .border(ui::px(1))
      .border_color(accent.resolve(96.0f / 255.0f))
      .bg(accent.resolve(34.0f / 255.0f))
      .text_size(ui::rem(0.875f))
      .child(std::move(row));
}

ui::AnyElement notice_banner(std::string_view id, AccentPair accent, std::string_view icon_name,
                             std::string message, ui::AnyElement actions) {
  return banner_frame(id, accent, icon_name,
                      wide_pair_block(ui::ElementId(id, 1), std::move(message)),
                      std::move(actions));
}

}  // namespace marvek::desktop::view
