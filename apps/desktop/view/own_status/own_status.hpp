#pragma once

// The strip at the bottom of the channel sidebar: who the user is on the shown server, how
// their audio stands there, and the settings, mute and deafen buttons. The mute and deafen
// buttons fade their red state in over 180 ms and draw a slash that grows with it.

#include <cstdint>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/sidebar/sidebar_model.hpp"

namespace marvek::desktop::view {

// The audio state of a server as a code 0..19 (labels: audio_status_label).
std::uint8_t audio_status_code(const std::vector<std::string>& voice_servers,
                               const client::client::ServerEntry& entry, bool push_to_mute_held);

// The fade of a button: the requested flag as 0 or 1 before the animation first ran, else the
// animation's eased value.
float own_voice_progress(const AnimatedValue& animation, bool requested, ui::Instant now);
// The alpha of the red background, 0..46/255 (0 draws none).
float own_voice_background_alpha(float progress);
// The icon colour: secondary blended towards red by the clamped progress, per channel.
ui::Hsla own_voice_icon_color(float progress);
// The slash across an icon box: from 10 % of the box towards 90 %, as far as the progress
// goes; none at progress 0.
struct Segment {
  ui::Point from;
  ui::Point to;
  friend bool operator==(const Segment&, const Segment&) = default;
};
std::optional<Segment> own_voice_slash(ui::Bounds box, float progress);
// Paints that slash over an icon, 2 px wide in `color`; nothing at progress 0.
void draw_mute_slash(ui::Bounds box, ui::Hsla color, float progress, ui::Window& window);

// The panel for the server at `server_row` (a valid row).
ui::AnyElement own_status_panel(const state::Desktop& desktop, std::size_t server_row,
                                const std::vector<VoiceRoute>& routes, ui::Window& window,
                                const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
