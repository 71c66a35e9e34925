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

// The session volumes and session mutes (users without a stored key) go to the client runtime
// together; they are never saved.
void publish_session_choices(const Desktop& desktop);

// A save that worked takes back the failure that an earlier save left in the status line.
void settings_saved(Desktop& desktop);

// Writes the settings file as the settings stand. A failure shows as "Could not save settings: …"
// and leaves the settings dirty, to be saved after kDeferredSaveDelay by the flush task, which
// keeps trying while it fails (the disk may be freed, the folder made writable), and at the next
// flush or quit: the settings in use are never silently left unsaved. Whether it saved.
bool save_settings_file(Desktop& desktop, ui::Instant now);

// With `publish` the live settings and the session choices go to the client runtime; with `save`
// they are written to the settings file (`save_settings_file`). Publish comes first.
void publish_settings_to_runtime(Desktop& desktop, bool publish, bool save, ui::Instant now);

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

// Timers of the Desktop's transient state. A one-shot timer clears its marker only while the
// marker is still the occurrence it was started for; a newer occurrence outlives it.
inline constexpr auto kTimedStateInterval = std::chrono::seconds(1);
inline constexpr std::uint64_t kTypingNoticeMs = 6'000;
inline constexpr auto kAnimationFrame = std::chrono::milliseconds(40);
inline constexpr auto kCopiedMarkerTime = std::chrono::milliseconds(1'500);
inline constexpr auto kSearchHighlightTime = std::chrono::milliseconds(2'500);

// Expires the model's timed items and the typing notices 6,000 ms old or older; re-renders when
// that changed anything. Whether typing notices or timed items remain (also the task's flag).
bool timed_state_tick(Desktop& desktop, std::uint64_t now_ms, ui::Context<Desktop>& cx);
// Starts the once-a-second timed-state task unless it runs or nothing is timed.
void spawn_typing_task(Desktop& desktop, ui::Context<Desktop>& cx);
ui::Task<void> timed_state_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app);

// Asks for one frame 40 ms from now for the time-dependent indicators, unless one is scheduled.
void request_animation_frame(Desktop& desktop, ui::Context<Desktop>& cx);

// Puts `text` on the clipboard and marks it copied for 1.5 s.
void spawn_copy_task(Desktop& desktop, std::string text, ui::Context<Desktop>& cx);

// Highlights an opened search hit (a message id) for 2.5 s.
void highlight_search_hit(Desktop& desktop, std::uint64_t message, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
