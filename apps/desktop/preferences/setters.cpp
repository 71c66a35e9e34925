#include "preferences/setters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "client/native/runtime.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "session/settings/normalize.hpp"

namespace marvek::settings {

namespace {

void set_status(state::Desktop& desktop, std::string text) {
  desktop.status_message = state::StatusMessage{std::move(text)};
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool apply_settings_change(state::Desktop& desktop, const std::function<void(Settings&)>& change,
                           ui::Context<state::Desktop>& cx) {
  Settings copy = desktop.settings;
  change(copy);
  Settings effective = session::config::effective_settings(
      desktop.config, session::settings::normalize_settings(std::move(copy)));
  if (effective == desktop.settings) return false;
  // Only switching relay-only on stops transfers: ones already running relay-only are left be.
  if (effective.relay_only && !desktop.settings.relay_only &&
      desktop.calls.stop_relay_only_transfers) {
    desktop.calls.stop_relay_only_transfers(desktop);
  }
  const session::config::LoadedSettings loaded{effective, desktop.config};
  if (auto saved = session::config::save_settings(desktop.profile, effective, loaded); !saved) {
    set_status(desktop, "Could not save settings: " + saved.error().message());
  }
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    client::native::publish_client_settings(*desktop.client_handle->runtime(), effective);
  }
  desktop.settings = std::move(effective);
  if (desktop.calls.sync_call_presence) desktop.calls.sync_call_presence(desktop, cx);
  if (desktop.calls.refresh_bindings) desktop.calls.refresh_bindings(desktop, cx);
  cx.notify();
  return true;
}

void set_voice_bitrate(state::Desktop& desktop, std::uint32_t bitrate,
                       ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.voice_bitrate = bitrate; }, cx);
  if (session::config::is_managed_key(desktop.config, "voice_bitrate")) return;
  const std::uint32_t clamped =
      session::config::clamp_voice_bitrate(desktop.settings.voice_bitrate);
  if (auto saved = session::config::save_voice_quality(desktop.profile, clamped); !saved) {
    set_status(desktop, "Could not save the voice bitrate: " + saved.error().message());
  }
}

void set_theme(state::Desktop& desktop, session::settings::Theme theme,
               ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.appearance.theme = theme; }, cx);
}

void set_relay_only(state::Desktop& desktop, bool shown, ui::Context<state::Desktop>& cx) {
  apply_settings_change(
      desktop, [&](Settings& s) { s.relay_only = !shown; }, cx);
}

void add_friend(state::Desktop& desktop, std::string key, std::string name,
                ui::Context<state::Desktop>& cx) {
  bool refused_full = false;
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        const std::string clean = trimmed(name);
        if (key.empty() || key.size() > 128 || clean.empty()) return;
        if (!s.friends.contains(key) && s.friends.size() >= kMaxFriends) {
          refused_full = true;
          return;
        }
        s.friends[key] = clean;
      },
      cx);
  if (refused_full) {
    set_status(desktop, fmt::format("You have {} friends, the most Marvek keeps.", kMaxFriends));
  }
}

bool icon_fetch_due(std::int64_t now_ms, std::int64_t checked_ms, bool has_icon) {
  // A check time in the future is never due (no wrap-around into "long ago"); one before the
  // epoch counts as the epoch, so the difference cannot overflow.
  if (checked_ms > now_ms) return false;
  const std::int64_t age = now_ms - std::max<std::int64_t>(checked_ms, 0);
  return age >= (has_icon ? kIconRecheckWithIconMs : kIconRecheckWithoutIconMs);
}

}  // namespace marvek::settings
