#pragma once

// The settings window's content: one scrolling column of thirteen sections in a fixed order,
// drawn again from the Desktop on every frame. Its controls place the handlers of
// settings_handlers/ (tests, shortcut rows, sliders, fonts, zoom, certificates), the preference
// setters and identity_handlers/ (the recovery key's buttons); the modal frame around it is the
// layer's.

#include <array>
#include <string_view>

#include "identity_handlers/identity.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

inline constexpr std::array<std::string_view, 13> kSectionTitles{
    "MICROPHONE TEST", "TRANSMISSION",  "VOICE QUALITY", "SHORTCUTS", "PROCESSING",
    "DEVICES",         "NETWORK",       "APPEARANCE",    "GENERAL",   "PRIVACY",
    "IMAGES",          "LINK PREVIEWS", "IDENTITY"};

// The window's content for the modal frame. `spawn_crypto_request` serves "Show recovery key"
// (none: the button asks nothing).
ui::AnyElement settings_window(const desktop::state::Desktop& desktop, ui::Window& window,
                               const ui::WeakEntity<desktop::state::Desktop>& weak,
                               identity::CryptoRequester spawn_crypto_request = {});

}  // namespace marvek::settings
