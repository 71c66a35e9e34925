/*
 * Changes the user's settings and carries each change to the parts of the program that depend on
 * it. Most setters hand a small edit to apply_settings_change, which works out the effective
 * settings, saves them, publishes them and asks for a redraw. Setters with further effects, such
 * as the theme or typing notices, act after that call and read the result from desktop.settings. A
 * few choices live elsewhere: session mutes in the Desktop itself, and starting at login in a
 * system entry. The end of the code installs the hooks through which other code reaches these
 * functions.
 */
#include "preferences/setters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "client/actions/model_settings.hpp"
#include "client/chat/requests.hpp"
#include "client/native/runtime.hpp"
#include "client/settings.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "session/settings/normalize.hpp"
#include "state/lifecycle.hpp"
#include "state/saves.hpp"

namespace marvek::settings {

namespace {

void set_status(state::Desktop& desktop, std::string text) {
  desktop.status_message = state::StatusMessage{std::move(text)};
}

// Does nothing without a window or without the hook. Call it after the settings change, because
// the hook is handed the Desktop and should find the new values there.
void apply_appearance_to(state::Desktop& desktop, ui::Window* window,
                         ui::Context<state::Desktop>& cx) {
  if (window != nullptr && desktop.calls.apply_appearance) {
    desktop.calls.apply_appearance(desktop, *window, cx);
  }
}

// The media task's device report: the input device in use is its third text.
constexpr std::size_t kMicrophoneDevice = 2;

// The microphone of the selected server's voice session: known only when a server is selected
// and its entry holds the selected conversation.
std::optional<std::string> microphone_in_use(const state::Desktop& desktop) {
  const auto& client = desktop.client;
  if (!client.selected_server) return std::nullopt;
  auto entry =
      std::ranges::find(client.servers, *client.selected_server, &client::client::ServerEntry::id);
  if (entry == client.servers.end()) return std::nullopt;
  if (std::ranges::find(entry->conversations, client.selected_conversation,
                        &client::client::ConversationRecord::id) == entry->conversations.end()) {
    return std::nullopt;
  }
  return entry->audio_devices[kMicrophoneDevice];
}

}  // namespace

// Answers whether the effective settings changed. The edit runs exactly once, synchronously and on
// a copy, so it may capture locals by reference or move out of them, and desktop.settings stays
// untouched until the result is known.
bool apply_settings_change(state::Desktop& desktop, const std::function<void(Settings&)>& change,
                           ui::Context<state::Desktop>& cx) {
  Settings copy = desktop.settings;
  change(copy);
  // The edit is normalised first and then combined with desktop.config, so the comparison below
  // sees what would really take effect and not the raw edit.
  Settings effective = session::config::effective_settings(
      desktop.config, session::settings::normalize_settings(std::move(copy)));
  // An edit that ends up with the same settings stops here: no save, no hooks and no redraw.
  if (effective == desktop.settings) return false;
  // Only switching relay-only on stops transfers: ones already running relay-only are left be.
  if (effective.relay_only && !desktop.settings.relay_only &&
      desktop.calls.stop_relay_only_transfers) {
    // Runs before the assignment below, so the hook still sees the old settings with relay_only
    // off.
    desktop.calls.stop_relay_only_transfers(desktop, cx);
  }
  // Everything after this line reads desktop.settings and so depends on the assignment having
  // happened.
  desktop.settings = std::move(effective);
  if (!state::save_settings_file(desktop, cx.app().now())) state::spawn_settings_task(desktop, cx);
  // A client handle can exist without a runtime, so both are checked before publishing.
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    client::native::publish_client_settings(*desktop.client_handle->runtime(), desktop.settings);
  }
  // The media and model settings are copies derived from desktop.settings; they have to be rebuilt
  // on each change or they would keep the old values.
  desktop.media_settings = client::native::media_settings_from(desktop.settings);
  client::client::replace_model_settings(desktop.client,
                                         client::native::model_settings_from(desktop.settings));
  if (desktop.calls.sync_call_presence) desktop.calls.sync_call_presence(desktop, cx);
  if (desktop.calls.refresh_bindings) desktop.calls.refresh_bindings(desktop, cx);
  cx.notify();
  return true;
}

// The bitrate is also saved on its own in the profile. That happens even if the settings did not
// change, since the result of apply_settings_change is not looked at.
void set_voice_bitrate(state::Desktop& desktop, std::uint32_t bitrate,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.voice_bitrate = bitrate; }, cx);
  // A managed bitrate is not the user's choice, so it must not be written to the profile as if it
  // were.
  if (session::config::is_managed_key(desktop.config, "voice_bitrate")) return;
  // Takes the bitrate now in effect and not the argument, which may have been altered on the way
  // into the settings.
  const std::uint32_t clamped =
      session::config::clamp_voice_bitrate(desktop.settings.voice_bitrate);
  // A failed save only shows a message; the new bitrate stays in effect in memory.
  if (auto saved = session::config::save_voice_quality(desktop.profile, clamped); !saved) {
    set_status(desktop, "Could not save the voice bitrate: " + saved.error().message());
  }
}

void set_theme(state::Desktop& desktop, session::settings::Theme theme,
               ui::Context<state::Desktop>& cx, ui::Window* window) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.appearance.theme = theme; }, cx);
  apply_appearance_to(desktop, window, cx);
}

// `shown` is the state the switch displayed when pressed, and the new value is its opposite. Two
// presses on the same drawn switch therefore agree: with shown false, both ask for true and the
// second changes nothing. The other setters with a `shown` parameter work the same way.
void set_relay_only(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.relay_only = !shown; }, cx);
}

void add_friend(state::Desktop& desktop, std::string key, std::string name,
                ui::Context<state::Desktop>& cx) {
  // Filled in by the edit below, which has already run when apply_settings_change returns.
  bool refused_full = false;
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        // The friends map follows the nickname map's rules exactly.
        if (session::config::set_nickname(s.friends, key, name)) return;
        // Blames the limit only if nothing else is wrong: the key is neither empty nor too long,
        // it is not yet a friend, and the name is not empty once sanitised. Any other refusal
        // stays without a message.
        refused_full = !key.empty() && key.size() <= session::config::kMaxNicknameKeyBytes &&
                       !s.friends.contains(key) && s.friends.size() >= kMaxFriends &&
                       !session::config::sanitize_nickname(name).empty();
      },
      cx);
  if (refused_full) {
    set_status(desktop, fmt::format("You have {} friends, the most Marvek keeps.", kMaxFriends));
  }
}

void set_transmit_mode(state::Desktop& desktop, session::settings::TransmitMode mode,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.audio.transmit = mode; }, cx);
}

// Changes the mode where it counts for the microphone in use: its own override if it has one,
// otherwise the general mode. With an override for A only, a change while A is in use leaves the
// general mode alone, while one made with B in use leaves A's override alone.
void set_echo_cancellation(state::Desktop& desktop, session::settings::EchoMode mode,
                           ui::Context<state::Desktop>& cx) {
  // Looked up beforehand because the edit is given only the Settings, not the client state that
  // knows the device.
  const std::optional<std::string> microphone = microphone_in_use(desktop);
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        if (microphone) {
          if (auto entry = s.audio.device_overrides.find(*microphone);
              entry != s.audio.device_overrides.end()) {
            entry->second = mode;
            return;
          }
        }
        s.audio.echo_cancellation = mode;
      },
      cx);
}

// Switches the override for one microphone on or off. A new override starts with the general mode,
// so adding it does not by itself change how that microphone is treated.
void set_echo_override(state::Desktop& desktop, std::string microphone,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        // erase answers how many entries it removed; 0 means there was no override, so one is
        // added. The name is moved only after this lookup has used it.
        if (s.audio.device_overrides.erase(microphone) == 0) {
          s.audio.device_overrides.emplace(std::move(microphone), s.audio.echo_cancellation);
        }
      },
      cx);
}

void set_noise_suppression(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.audio.noise_suppression = !shown; }, cx);
}

void set_automatic_gain(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.audio.automatic_gain = !shown; }, cx);
}

// An empty optional clears the chosen device. Moving it out of the capture is fine because the
// edit runs once.
void set_input_device(state::Desktop& desktop, std::optional<std::string> device,
                      ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.audio.input_device = std::move(device); }, cx);
}

void set_output_device(state::Desktop& desktop, std::optional<std::string> device,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.audio.output_device = std::move(device); }, cx);
}

void set_enter_sends(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.enter_sends = !shown; }, cx);
}

void set_send_typing(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.send_typing = !shown; }, cx);
  // Copies the setting in effect, not `!shown`, so the client agrees with the settings even if the
  // edit did not take.
  desktop.client.send_typing = desktop.settings.send_typing;
  // An id of 0 marks a composer that has not been created, which must not be read.
  const bool has_text =
      desktop.composer.id() != 0 && !desktop.composer.read(cx.app()).text().empty();
  client::chat::refresh_typing_state(desktop.client, has_text);
}

void set_force_tcp(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.force_tcp = !shown; }, cx);
}

void set_auto_reconnect(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.auto_reconnect = !shown; }, cx);
}

void set_server_icons(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.server_icons = !shown; }, cx);
  // Called after switching off as well; refresh_server_icons then returns at once because the
  // setting is off.
  if (desktop.calls.refresh_server_icons) desktop.calls.refresh_server_icons(desktop, cx);
}

void set_notifications(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.notifications = !shown; }, cx);
}

void set_sound_effects(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.sound_effects = !shown; }, cx);
}

void set_friend_notifications(state::Desktop& desktop, bool shown,
                              ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.friend_notifications = !shown; }, cx);
}

void set_image_quality(state::Desktop& desktop, session::settings::ImageQuality quality,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.image_quality = quality; }, cx);
}

void set_text_size(state::Desktop& desktop, float size, ui::Context<state::Desktop>& cx,
                   ui::Window* window) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.appearance.text_size = size; }, cx);
  apply_appearance_to(desktop, window, cx);
}

void set_render_math(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx,
                     ui::Window* window) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.appearance.render_math = !shown; }, cx);
  apply_appearance_to(desktop, window, cx);
}

// `mono` picks which of the two fonts is set, and an empty family clears that choice.
void set_font(state::Desktop& desktop, bool mono, std::optional<std::string> family,
              ui::Context<state::Desktop>& cx, ui::Window* window) {
  // The chooser closes even if the picked family is the current one and the settings do not
  // change.
  desktop.font_chooser.reset();
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        (mono ? s.appearance.mono_font : s.appearance.ui_font) = std::move(family);
      },
      cx);
  apply_appearance_to(desktop, window, cx);
}

// An unknown key erases nothing, so the settings compare equal and nothing is saved.
void remove_friend(state::Desktop& desktop, const std::string& key,
                   ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.friends.erase(key); }, cx);
}

// This mute is stored in the settings under a text key and so is saved. The overload taking a
// number keeps its mute in the Desktop only.
void toggle_local_mute(state::Desktop& desktop, const std::string& key,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        if (s.local_mutes.erase(key) == 0) s.local_mutes.insert(key);
      },
      cx);
}

// Does not go through apply_settings_change, so it has to publish the choice and ask for the
// redraw itself.
void toggle_local_mute(state::Desktop& desktop, std::uint64_t session_key,
                       ui::Context<state::Desktop>& cx) {
  client::settings::update_map_entry(desktop.session_mutes, session_key);
  state::publish_session_choices(desktop);
  cx.notify();
}

// Ends a drag of the sidebar edge and stores its final width. Without a drag in progress it does
// nothing, so a repeated call is harmless.
void save_sidebar_width(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  desktop::view::SidebarResize& drag = desktop.root_view.sidebar_resize;
  if (!drag.resizing) return;
  drag.resizing = false;
  const float width = drag.width;
  apply_settings_change(
      desktop, [width](Settings& s) { s.sidebar_width = width; }, cx);
}

// The choice is kept as an autostart entry on the system and not in the settings. If writing
// fails, start_at_login keeps its old value and a message is shown.
void set_start_at_login(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx,
                        const desktop::autostart::System& system) {
  namespace autostart = desktop::autostart;
  if (auto written = autostart::set_enabled(!shown, system); !written) {
    set_status(desktop, "Could not change starting at login: " + written.error());
  } else {
    auto path = autostart::entry_path(system);
    // Reads the entry back instead of assuming the write had the wanted effect; a missing path
    // counts as off.
    desktop.start_at_login = path && autostart::is_enabled_here(*path, system) ? 1 : 0;
  }
  cx.notify();
}

// Starts one task for each server whose icon is due. It needs the setting, a runtime to run on and
// the event channel that is handed to each task, and does nothing if one is missing.
void refresh_server_icons(state::Desktop& desktop, std::int64_t now_ms,
                          desktop::services::ServiceContext context) {
  if (!desktop.settings.server_icons || desktop.runtime == nullptr || !desktop.desktop_events) {
    return;
  }
  context.runtime = desktop.runtime;
  for (const client::client::ServerEntry& entry : desktop.client.servers) {
    const auto& saved = entry.bookmark;
    if (!icon_fetch_due(now_ms, saved.icon_checked_ms, saved.icon.has_value())) continue;
    // The request carries its own id and host, so the task need not hold on to the server entry.
    desktop::services::IconRefresh request{entry.id, saved.host};
    desktop.runtime
        ->spawn(desktop::services::refresh_server_icon(context, std::move(request),
                                                       *desktop.desktop_events))
        .detach();
  }
}

void install_preference_calls(state::DesktopCalls& calls) {
  calls.refresh_server_icons = [](state::Desktop& d, ui::Context<state::Desktop>&) {
    // Wall clock time in Unix milliseconds, the scale on which icon_fetch_due compares the stored
    // check times.
    refresh_server_icons(d, clock::unix_ms(clock::wall_now()));
  };
  calls.flush_settings_now = [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    state::flush_settings_now(d, cx.app().now());
  };
  // A slider held in the settings view counts only while the opening it began in lasts; a
  // context menu's hold is answered by the menu layer (menus::install_menu_surface_check).
  calls.level_hold_current = [](const state::Desktop& d, const HoldOrigin& origin) {
    if (origin.kind != 1) return true;
    // Comparing the count catches a view that was closed and opened again: a hold from opening 3
    // no longer counts at opening 4, although the settings are open.
    return d.settings_open && d.settings_open_count == origin.id;
  };
}

// Decides whether enough time has passed since the last check, with separate waits for servers
// with and without an icon.
bool icon_fetch_due(std::int64_t now_ms, std::int64_t checked_ms, bool has_icon) {
  // A check time in the future is never due (no wrap-around into "long ago"); one before the
  // epoch counts as the epoch, so the difference cannot overflow.
  if (checked_ms > now_ms) return false;
  // With now_ms 1000 and checked_ms -5, the check time is raised to 0 and the age is 1000.
  const std::int64_t age = now_ms - std::max<std::int64_t>(checked_ms, 0);
  // An age exactly equal to the wait is already due.
  return age >= (has_icon ? kIconRecheckWithIconMs : kIconRecheckWithoutIconMs);
}

}  // namespace marvek::settings
