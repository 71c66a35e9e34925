// Preference setters: every change of the settings record runs one sequence (copy, change one
// value, normalise and overlay the managed values as loading does, compare; only on a
// difference stop relay-only transfers, save, publish, replace, run the hooks). A failed save
// keeps the change applied and published, with a status text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/autostart.hpp"
#include "services/services.hpp"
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
// The appearance setters then apply the appearance to `window` (none: nothing to apply to), also
// when nothing changed.
void set_theme(state::Desktop& desktop, session::settings::Theme theme,
               ui::Context<state::Desktop>& cx, ui::Window* window = nullptr);
// Toggles: `shown` is the value the control showed; the setter stores its negation.
void set_relay_only(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
// The name is cleaned as nicknames are (no control characters, at most 64, trimmed); a new key is
// refused once 1,024 friends are kept, an existing key is always updated.
void add_friend(state::Desktop& desktop, std::string key, std::string name,
                ui::Context<state::Desktop>& cx);

void set_transmit_mode(state::Desktop& desktop, session::settings::TransmitMode mode,
                       ui::Context<state::Desktop>& cx);
// Sets the remembered mode of the microphone in use when it has one, else the global mode.
void set_echo_cancellation(state::Desktop& desktop, session::settings::EchoMode mode,
                           ui::Context<state::Desktop>& cx);
// Forgets the microphone's remembered mode, or remembers the global one for it.
void set_echo_override(state::Desktop& desktop, std::string microphone,
                       ui::Context<state::Desktop>& cx);
void set_noise_suppression(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_automatic_gain(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_input_device(state::Desktop& desktop, std::optional<std::string> device,
                      ui::Context<state::Desktop>& cx);
void set_output_device(state::Desktop& desktop, std::optional<std::string> device,
                       ui::Context<state::Desktop>& cx);
void set_enter_sends(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
// Also updates or clears the open conversation's typing notice at once.
void set_send_typing(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_force_tcp(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_auto_reconnect(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
// Also starts the icon fetches that are due.
void set_server_icons(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_notifications(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_sound_effects(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_friend_notifications(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx);
void set_image_quality(state::Desktop& desktop, session::settings::ImageQuality quality,
                       ui::Context<state::Desktop>& cx);
void set_text_size(state::Desktop& desktop, float size, ui::Context<state::Desktop>& cx,
                   ui::Window* window = nullptr);
void set_render_math(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx,
                     ui::Window* window = nullptr);
// Closes the font chooser first; no family means the default one.
void set_font(state::Desktop& desktop, bool mono, std::optional<std::string> family,
              ui::Context<state::Desktop>& cx, ui::Window* window = nullptr);
void remove_friend(state::Desktop& desktop, const std::string& key,
                   ui::Context<state::Desktop>& cx);
// A stored user key: added to or removed from the saved local mutes.
void toggle_local_mute(state::Desktop& desktop, const std::string& key,
                       ui::Context<state::Desktop>& cx);
// A user without a stored key (its runtime key): toggled in the session mutes, which go to the
// runtime with the session volumes and are never saved.
void toggle_local_mute(state::Desktop& desktop, std::uint64_t session_key,
                       ui::Context<state::Desktop>& cx);
// Ends a sidebar resize drag, storing its width; without an active drag it does nothing.
void save_sidebar_width(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// Writes or removes the login entry (the negation of the value shown), then reads it back into
// `start_at_login`; a failure keeps the old value and shows a status text.
void set_start_at_login(
    state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx,
    const desktop::autostart::System& system = desktop::autostart::System::process());

// With server icons on, starts one fetch on the runtime for every saved server whose icon is due
// at `now_ms` (wall clock); each reports back as a ServerIcon event.
void refresh_server_icons(state::Desktop& desktop, std::int64_t now_ms,
                          desktop::services::ServiceContext context = {});
// Installs into the Desktop's calls the program's icon refresh (the wall clock, the real fetch),
// the immediate settings flush and the rule for how long a settings-view hold lasts.
void install_preference_calls(state::DesktopCalls& calls);

// Whether a server's icon is due for a check: seven days after the last check without an icon,
// thirty with one. A check time in the future is never due.
bool icon_fetch_due(std::int64_t now_ms, std::int64_t checked_ms, bool has_icon);

}  // namespace marvek::settings
