#pragma once

// The callbacks that keep the Desktop in step with its window and its own flush: activation
// (window-held shortcuts end, settings flush at once), appearance, focus loss, quit, and the
// settings flush rules that the one flush task (state/saves: pace_settings_task) runs every
// 100 ms: publish at most every 100 ms, save 500 ms after a deferred change, never while a
// slider is held.

#include <chrono>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

inline constexpr auto kPublishInterval = std::chrono::milliseconds(100);
inline constexpr auto kDeferredSaveDelay = std::chrono::milliseconds(500);
inline constexpr std::string_view kSettingsSaveFailed = "Could not save settings: {}";

// Whether `interval` has passed from `since` to `now`; a clock reading earlier than `since`
// has not.
bool at_least_elapsed(ui::Instant since, ui::Instant now, ui::Duration interval);

// With `publish` the live settings go to the client runtime; with `save` they are written to
// the settings file, a failure shown as "Could not save settings: …". Publish comes first.
void publish_settings_to_runtime(Desktop& desktop, bool publish, bool save);

// One flush step; whether the task goes on (also stored as the pacer-running flag).
bool settings_flush_step(Desktop& desktop, ui::Instant now);

// Publishes what is pending and saves what is dirty at once, dropping any hold (a slider's
// release, closing the settings view, the window's deactivation, quitting).
void flush_settings_now(Desktop& desktop, ui::Instant now);

// The window became active or inactive: the window-active flag; on deactivation, what the
// window's keys held is released and the settings are flushed.
void on_window_activation(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);

// The window's appearance changed: the "system" theme follows it; re-render.
void on_appearance_changed(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);

// The window's focus changed: with nothing focused (a focused element went away), the
// Desktop's root takes the focus so window shortcuts still reach it.
void on_focus_changed(Desktop& desktop, ui::Window& window);

// The application quits: flush now.
void on_quit(Desktop& desktop);

// Registers the activation, appearance and focus observers on the main window.
void observe_window(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
