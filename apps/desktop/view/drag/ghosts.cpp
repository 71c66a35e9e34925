/*
 * Builds the small floating elements from plain value structs: a server tile, a user bar and a
 * tooltip panel. The rail ghost takes two steps, first copying name, colour and icon out of the
 * Desktop and then drawing from that copy, so drawing needs no access to the server list. Colours
 * are resolved to the current theme while building. Initials and hues come from the avatar
 * helpers.
 */
#include "view/drag/ghosts.hpp"

#include <algorithm>

#include "view/elements/avatar.hpp"

namespace marvek::desktop {

namespace {

const ui::ThemedColor kAccent{ui::rgb(59, 91, 219), ui::rgb(91, 124, 250)};
const ui::ThemedColor kUserGhostBg{ui::rgb(211, 217, 226), ui::rgb(44, 52, 67)};
const ui::ThemedColor kUserGhostText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kTooltipBg{ui::rgb(230, 232, 236), ui::rgb(15, 18, 24)};
const ui::ThemedColor kTooltipBorder{ui::rgb(201, 207, 217), ui::rgb(53, 62, 78)};
const ui::ThemedColor kTooltipText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};

}  // namespace

namespace rail {

// The icon pointer is shared, so the image stays alive with the ghost even if the server's extras
// go away during the drag.
Ghost ghost_of(const state::Desktop& d, std::string_view server_id) {
  const auto& servers = d.client.servers;
  const auto it = std::ranges::find_if(servers, [&](const auto& s) { return s.id == server_id; });
  if (it == servers.end()) return Ghost{"Server", kAccent.resolve(), nullptr, 1.0f};
  // The same hue, saturation and lightness as the avatar disc, so a name has one colour in both
  // places.
  Ghost ghost{it->name, ui::hsla(view::avatar_hue(it->name), 0.45f, 0.42f, 1.0f), nullptr, 1.0f};
  // The icon stays null when icons are switched off or the server has no extras, and the tile then
  // falls back to initials.
  if (d.settings.server_icons) {
    if (const auto extras = d.server_extras.find(it->id); extras != d.server_extras.end()) {
      ghost.icon = extras->second.icon;
    }
  }
  return ghost;
}

ui::AnyElement ghost_element(const Ghost& ghost) {
  auto tile = ui::div("rail-ghost")
                  .w(ui::px(48))
                  .h(ui::px(48))
                  .flex()
                  .items_center()
                  .justify_center()
                  .rounded(ui::px(16))
                  .overflow_hidden()
                  .bg(ghost.color)
                  .text_color(ui::white())
                  .font_weight(700);
  if (ghost.icon) {
    tile.child(ui::img(ghost.icon).w(ui::px(48)).h(ui::px(48)));
  } else {
    // "Tavern Hall" shows as "TH".
    tile.child(ui::text(view::avatar_initials(ghost.name)));
  }
  return tile;
}

}  // namespace rail

namespace moves {

// The name takes the width left beside the 22 px avatar. Its minimum width of 0 lets it shrink
// below its text, so a long name is clipped instead of widening the bar.
ui::AnyElement ghost_element(const Ghost& ghost) {
  return ui::div("user-ghost")
      .w(ui::px(ghost.width))
      .h(ui::px(30))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5f))
      .padding_x(ui::rem(0.5f))
      .rounded(ui::px(6))
      .bg(kUserGhostBg.resolve())
      .child(view::avatar_element(ghost.name, false, "drag-avatar", 0, ghost.avatar, 22))
      .child(ui::div("drag-name")
                 .flex_1()
                 .min_w(ui::px(0))
                 .overflow_hidden()
                 .whitespace_nowrap()
                 .text_size(ui::rem(0.875f))
                 .text_color(kUserGhostText.resolve())
                 .child(ui::text(ghost.name)));
}

}  // namespace moves

namespace dialogs {

// A 300 px window gives 270, a 2000 px one gives the cap of 420 rather than 1800. The cap takes
// over from about 467 px.
float tooltip_max_width(float window_width) {
  return std::min(window_width * 0.9f, kTooltipWidthCap);
}

// Text that needs more than half the window's height is clipped at the panel's edge. A null text
// pointer gives an empty panel.
ui::AnyElement tooltip_element(const Tooltip& tooltip, ui::Size window_size) {
  return ui::div("tooltip")
      .max_w(ui::px(tooltip_max_width(window_size.width)))
      .max_h(ui::px(window_size.height / 2))
      .overflow_hidden()
      .padding_y(ui::rem(0.25f))
      .padding_x(ui::rem(0.5f))
      .rounded(ui::px(6))
      .bg(kTooltipBg.resolve())
      .border(ui::px(1))
      .border_color(kTooltipBorder.resolve())
      .text_color(kTooltipText.resolve())
      .child(ui::div("tooltip-full-text")
                 .whitespace_normal()
                 // A name without spaces was cut at the edge: the tooltip is where it shows whole.
                 .break_words()
                 .text_size(ui::rem(0.875f))
                 .child(ui::text(tooltip.text ? std::string_view(*tooltip.text) : "")));
}

}  // namespace dialogs

}  // namespace marvek::desktop
