#pragma once

// One row of the sidebar's voice card: the route's place (a button that opens it), its state
// and effective bitrate, an alert that opens the audio settings when its microphone has a
// problem, and a button that disconnects its server. Rebuilt from the route on every frame.

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/sidebar/sidebar_model.hpp"

namespace marvek::desktop::view {

// "voice-route-{server key}-{generation}-{own user's stamp or 0}": rows of two routes differ.
std::string voice_route_id(const voice::VoiceTarget& target);

ui::AnyElement voice_route_row(const VoiceRoute& route, ui::Window& window,
                               const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
