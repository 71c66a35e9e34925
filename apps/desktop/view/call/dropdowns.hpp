#pragma once

// The call window's two dropdowns, "native-call-feeds" ("Video sources": which feed the stage
// focuses, or the tiled view) and "native-call-quality" (the video quality of the focused
// feed), the menu requests they capture and the actions of those menus' rows. A row re-checks
// the call it was built for: another call, a minimized window or a feed that has left the call
// (or, for a quality row, the stage's focus) makes it do nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/surfaces.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"
#include "view/steps/tile_size.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::view {

// The menu kinds of the call window: 0 and 1 the video quality of a camera or screen feed,
// 10 the video sources.
inline constexpr std::uint8_t kVideoSourcesMenu = 10;

// "Max 720p30": a row of the kind's tier table (an index above 3 counts as 3).
std::string tier_label(native_call::FeedKind kind, std::uint8_t tier);
// The quality dropdown's label: "Quality · Auto", or "Quality · Max {}p{}" for the feed's chosen
// tier.
std::string quality_summary(const native_call::FeedSlotTable& table, const native_call::Feed& feed);

// "Tiled view", then one row per feed the call lists (drawn on the stage or not); the current
// choice is checked.
std::vector<menus::MenuItem> video_source_items(const state::Desktop& desktop,
                                                std::uint64_t call_id);
// "Auto" and the four tiers of the feed's kind; the feed's choice is checked.
std::vector<menus::MenuItem> video_quality_items(const state::Desktop& desktop,
                                                 std::uint64_t call_id, native_call::Feed feed);

// A row of the video-sources menu: the picked feed (still listed), or the tiled view (no feed,
// all shown), goes to the call controller, which is woken only when the choice changed.
void choose_video_source(state::Desktop& desktop, std::uint64_t call_id, std::string_view item,
                         ui::Context<state::Desktop>& cx);
// A row of the video-quality menu: only for the feed the stage still focuses; the tier is kept
// in the menu choices of the feed's slot of the feed table (a feed without one claims the first
// vacant slot or one whose feed has left the call) and the table published when it changed.
void choose_video_quality(state::Desktop& desktop, std::uint64_t call_id, native_call::Feed feed,
                          std::string_view item, ui::Context<state::Desktop>& cx);

// The requests the dropdowns capture (their position is set when one opens).
handlers::MenuRequest video_sources_request(std::uint64_t call_id);
handlers::MenuRequest video_quality_request(std::uint64_t call_id, native_call::Feed feed);

// A dropdown: its label in "call-dropdown-label" and a chevron; a click, "enter", "space" or
// "down" (then stopped) and the focusable wrapper's activation (through the modal gate) toggle
// the captured request's menu below the button (menus::toggle_call_menu).
ui::AnyElement call_dropdown(std::string_view id, std::string label, handlers::MenuRequest request,
                             ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
