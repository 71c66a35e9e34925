#include "state/lifecycle.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/clock.hpp"
#include "client/native/runtime.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "shortcuts/bus_services.hpp"
#include "shortcuts/global_events.hpp"

namespace marvek::desktop::state {

namespace {

// Takes what is pending and dirty, dropping the hold and the deferred-save instant.
void take_everything(settings::SettingsFlush& flush, ui::Instant now, bool& publish, bool& save) {
  save = std::exchange(flush.settings_dirty, false) || save;
  if (std::exchange(flush.settings_publish_pending, false)) {
    flush.settings_last_publish = now;
    publish = true;
  }
  flush.hold.reset();
  flush.settings_save_after.reset();
}

// A hold stays while its surface is open; with no way to tell, it stays until released.
bool hold_current(const Desktop& desktop, const settings::HoldOrigin& origin) {
  return !desktop.calls.level_hold_current || desktop.calls.level_hold_current(desktop, origin);
}

}  // namespace

bool at_least_elapsed(ui::Instant since, ui::Instant now, ui::Duration interval) {
  return now >= since && now - since >= interval;
}

void publish_settings_to_runtime(Desktop& desktop, bool publish, bool save) {
  if (publish && desktop.client_handle && desktop.client_handle->runtime()) {
    client::native::publish_client_settings(*desktop.client_handle->runtime(), desktop.settings);
  }
  if (!save) return;
  const session::config::LoadedSettings loaded{desktop.settings, desktop.config};
  if (auto saved = session::config::save_settings(desktop.profile, desktop.settings, loaded);
      !saved) {
    desktop.status_message =
        StatusMessage{fmt::format(fmt::runtime(kSettingsSaveFailed), saved.error().message())};
  }
}

bool settings_flush_step(Desktop& desktop, ui::Instant now) {
  settings::SettingsFlush& flush = desktop.settings_flush;
  bool publish = false;
  bool save = false;
  if (flush.hold && !hold_current(desktop, flush.hold->origin)) {
    take_everything(flush, now, publish, save);
  }
  if (flush.settings_publish_pending &&
      (!flush.settings_last_publish ||
       at_least_elapsed(*flush.settings_last_publish, now, kPublishInterval))) {
    flush.settings_publish_pending = false;
    flush.settings_last_publish = now;
    publish = true;
  }
  if (flush.settings_dirty && !flush.hold &&
      (!flush.settings_save_after ||
       at_least_elapsed(*flush.settings_save_after, now, kDeferredSaveDelay))) {
    take_everything(flush, now, publish, save);
  }
  const bool more =
      flush.hold.has_value() || flush.settings_dirty || flush.settings_publish_pending;
  desktop.settings_pacer_running = more;
  publish_settings_to_runtime(desktop, publish, save);
  return more;
}

void flush_settings_now(Desktop& desktop, ui::Instant now) {
  bool publish = false;
  bool save = false;
  take_everything(desktop.settings_flush, now, publish, save);
  publish_settings_to_runtime(desktop, publish, save);
}

void on_window_activation(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  const bool active = window.is_active();
  desktop.client.window_active = active;
  for (const shortcuts::VoiceEvent& e :
       shortcuts::window_activation_changed(desktop.shortcut_bindings, active)) {
    shortcuts::apply_voice_shortcut(desktop, e, {});  // releases are never toggles
  }
  if (!active) flush_settings_now(desktop, cx.app().now());
}

void on_appearance_changed(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  if (desktop.calls.apply_appearance) desktop.calls.apply_appearance(desktop, window, cx);
  cx.notify();
}

void on_focus_changed(Desktop& desktop, ui::Window& window) {
  if (window.focused()) return;
  window.focus(desktop.root_focus);
}

void on_quit(Desktop& desktop) { flush_settings_now(desktop, clock::steady_now()); }

void observe_window(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  desktop.subscriptions.push_back(window.observe_activation(cx, on_window_activation));
  desktop.subscriptions.push_back(window.observe_appearance(cx, on_appearance_changed));
  const ui::WeakEntity<Desktop> weak = cx.weak_entity();
  window.on_focus_changed([weak](ui::Window& w, ui::App& a) {
    if (w.focused()) return;
    (void)weak.update(a, [&](Desktop& d, ui::Context<Desktop>&) { on_focus_changed(d, w); });
  });
}

}  // namespace marvek::desktop::state
