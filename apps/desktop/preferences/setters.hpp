// Preference setters: every change of the settings record runs one sequence (copy, change one
// value, normalise and overlay the managed values as loading does, compare; only on a
// difference stop relay-only transfers, save, publish, replace, run the hooks). A failed save
// keeps the change applied and published, with a status text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

namespace state = desktop::state;
using Settings = session::settings::ClientSettings;

inline constexpr std::size_t kMaxFriends = 1024;
inline constexpr std::int64_t kIconRecheckWithoutIconMs = 604'800'000;  // seven days
inline constexpr std::int64_t kIconRecheckWithIconMs = 2'592'000'000;   // thirty days

// The sequence for one change; answers whether the effective record differed (and so was
// saved, published and made live).
bool apply_settings_change(state::Desktop& desktop, const std::function<void(Settings&)>& change,
                           ui::Context<state::Desktop>& cx);

// Stores the bitrate through the sequence, then (unless the key is managed) writes it, clamped,
// to voice-quality.json even when nothing changed.
void set_voice_bitrate(state::Desktop& desktop, std::uint32_t bitrate,
                       ui::Context<state::Desktop>& cx);
void set_theme(state::Desktop& desktop, session::settings::Theme theme,
               ui::Context<state::Desktop>& cx);
// Toggles: `shown` is the value the control showed; the setter stores its negation.
void set_relay_only(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
// A new key is refused once 1,024 friends are kept; an existing key is always updated.
void add_friend(state::Desktop& desktop, std::string key, std::string name,
                ui::Context<state::Desktop>& cx);

// Whether a server's icon is due for a check: seven days after the last check without an icon,
// thirty with one. A check time in the future is never due.
bool icon_fetch_due(std::int64_t now_ms, std::int64_t checked_ms, bool has_icon);

}  // namespace marvek::settings
