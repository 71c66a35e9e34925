/*
 * Paces how settings reach the client runtime and the settings file, and runs the short timers
 * behind the Desktop's transient display state. Changes are recorded as flags in `settings_flush`;
 * a paced step or an immediate flush turns those flags into one publish and one save, and a failed
 * save sets them again. The timers are detached coroutines holding only a weak Desktop, so after
 * each wait they go back through `app.update` and check the current state before touching it.
 * Flags on the Desktop keep the typing and animation tasks to one at a time.
 */
#include "state/lifecycle.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/clock.hpp"
#include "client/client/status.hpp"
#include "client/native/runtime.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "shortcuts/bus_services.hpp"
#include "shortcuts/global_events.hpp"
#include "state/apply_events.hpp"
#include "ui/async/wait.hpp"
#include "view/message/focused_links.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::desktop::state {

namespace {

// Takes what is pending and dirty, dropping the hold and the deferred-save instant.
void take_everything(settings::SettingsFlush& flush, ui::Instant now, bool& publish, bool& save) {
  // The exchange stands before `|| save` so the dirty flag is cleared even when a save is already
  // decided. Neither output is ever set back to false, because one flush step may call this after
  // it has already chosen to publish.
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

// Must look at the same state that `timed_state_tick` expires: a kind of item missing here would
// let the task stop while such items remain.
bool anything_timed(const Desktop& desktop) {
  for (const client::client::ServerEntry& entry : desktop.client.servers) {
    if (entry.timed_status) return true;
    for (const auto& conversation : entry.conversations) {
      if (!conversation.typing.empty()) return true;
    }
  }
  return false;
}

// Strings cross the waits boxed: GCC 12 moves by-value coroutine parameters bitwise.
ui::Task<void> copied_marker_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                  std::shared_ptr<const std::string> text) {
  co_await ui::sleep_for(kCopiedMarkerTime);
  (void)app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
    // The comparison is by text, so copying the same text again does not extend the marker: copies
    // at 0 and 1,000 ms are both cleared at 1,500 ms.
    if (d.copied_marker != *text) return;  // a newer copy owns the marker
    d.copied_marker.reset();
    cx.notify();
  });
}

ui::Task<void> search_highlight_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                     ui::Instant ends) {
  co_await ui::sleep_for(kSearchHighlightTime);
  (void)app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
    // The end instant identifies the highlight. A hit at 0 ends at 2,500 ms and one at 2,000 at
    // 4,500, so the first timer finds 4,500 instead of its own 2,500 and leaves the newer one.
    if (!d.search_highlight || d.search_highlight->ends != ends) return;
    d.search_highlight.reset();
    cx.notify();
  });
}

ui::Task<void> animation_frame_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kAnimationFrame);
  (void)app.update(desktop, [](Desktop& d, ui::Context<Desktop>& cx) {
    // Cleared before the notify, so a render that still needs animating can schedule the next
    // frame.
    d.animation_frame_scheduled = false;
    cx.notify();
  });
}

}  // namespace

bool at_least_elapsed(ui::Instant since, ui::Instant now, ui::Duration interval) {
  // The bound is inclusive: with a 100 ms interval, 100 ms after `since` counts and 99 ms does
  // not.
  return now >= since && now - since >= interval;
}

void publish_session_choices(const Desktop& desktop) {
  if (!desktop.client_handle || !desktop.client_handle->runtime()) return;
  client::native::publish_shared_triple(
      *desktop.client_handle->runtime(),
      client::settings::SessionAudioChoices{desktop.session_volumes, desktop.session_mutes});
}

void settings_saved(Desktop& desktop) {
  // Cutting the format at its placeholder leaves the fixed words, which match whatever error text
  // followed; other status messages stay.
  constexpr std::string_view prefix = kSettingsSaveFailed.substr(0, kSettingsSaveFailed.find('{'));
  if (desktop.status_message && desktop.status_message->text.starts_with(prefix)) {
    desktop.status_message.reset();
  }
}

bool save_settings_file(Desktop& desktop, ui::Instant now) {
  const session::config::LoadedSettings loaded{desktop.settings, desktop.config};
  if (auto saved = session::config::save_settings(desktop.profile, desktop.settings, loaded);
      !saved) {
    // Only the first failure of a run writes the status line, so repeated retries do not replace a
    // message that came up in between.
    if (!std::exchange(desktop.settings_flush.save_failing, true)) {
      desktop.status_message =
          StatusMessage{fmt::format(fmt::runtime(kSettingsSaveFailed), saved.error().message())};
    }
    // The caller has already cleared the dirty flag through `take_everything`. Setting it again,
    // with the delay counted from now, is what makes the retry happen.
    desktop.settings_flush.settings_dirty = true;
    desktop.settings_flush.settings_save_after = now;
    return false;
  }
  desktop.settings_flush.save_failing = false;
  settings_saved(desktop);
  return true;
}

void publish_settings_to_runtime(Desktop& desktop, bool publish, bool save, ui::Instant now) {
  if (publish) {
    if (desktop.client_handle && desktop.client_handle->runtime()) {
      client::native::publish_client_settings(*desktop.client_handle->runtime(), desktop.settings);
    }
    publish_session_choices(desktop);
  }
  if (save) (void)save_settings_file(desktop, now);
}

bool settings_flush_step(Desktop& desktop, ui::Instant now) {
  settings::SettingsFlush& flush = desktop.settings_flush;
  bool publish = false;
  bool save = false;
  // With the hold's surface gone, everything outstanding goes out now, without waiting for either
  // interval.
  if (flush.hold && !hold_current(desktop, flush.hold->origin)) {
    take_everything(flush, now, publish, save);
  }
  // A hold does not block publishing, only saving, so a slider being dragged is heard by the
  // runtime at the publish interval. With no earlier publish the first goes out at once.
  if (flush.settings_publish_pending &&
      (!flush.settings_last_publish ||
       at_least_elapsed(*flush.settings_last_publish, now, kPublishInterval))) {
    flush.settings_publish_pending = false;
    flush.settings_last_publish = now;
    publish = true;
  }
  // With the instant set at 0, steps at 100 to 400 ms save nothing and the one at 500 saves. A
  // dirty flag without an instant saves on this step. A publish still waiting for its interval
  // goes along with the save.
  if (flush.settings_dirty && !flush.hold &&
      (!flush.settings_save_after ||
       at_least_elapsed(*flush.settings_save_after, now, kDeferredSaveDelay))) {
    take_everything(flush, now, publish, save);
  }
  publish_settings_to_runtime(desktop, publish, save, now);
  // Read after the save, since a failed one marks the settings dirty again and must keep the task
  // going.
  const bool more =
      flush.hold.has_value() || flush.settings_dirty || flush.settings_publish_pending;
  desktop.settings_pacer_running = more;
  return more;
}

void flush_settings_now(Desktop& desktop, ui::Instant now) {
  bool publish = false;
  bool save = false;
  take_everything(desktop.settings_flush, now, publish, save);
  publish_settings_to_runtime(desktop, publish, save, now);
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
  // The window keeps the focus callback, so it captures a weak handle that does not keep the
  // Desktop alive.
  const ui::WeakEntity<Desktop> weak = cx.weak_entity();
  window.on_focus_changed([weak](ui::Window& w, ui::App& a) {
    if (w.focused()) return;
    (void)weak.update(a, [&](Desktop& d, ui::Context<Desktop>&) { on_focus_changed(d, w); });
  });
  view::watch_link_focus(window, weak);
}

bool timed_state_tick(Desktop& desktop, std::uint64_t now_ms, ui::Context<Desktop>& cx) {
  bool changed = client::client::expire_timed_state(desktop.client, now_ms);
  for (client::client::ServerEntry& entry : desktop.client.servers) {
    for (auto& conversation : entry.conversations) {
      // A notice stamped later than now (another clock reading) is not old.
      changed |= std::erase_if(conversation.typing, [&](const auto& notice) {
                   // `now_ms` is unsigned, so the first test also keeps the difference from
                   // wrapping. A notice stamped 1,000 stays at 6,999 and goes at 7,000.
                   return now_ms >= notice.second && now_ms - notice.second >= kTypingNoticeMs;
                 }) > 0;
    }
  }
  if (changed) cx.notify();
  desktop.typing_task_running = anything_timed(desktop);
  return desktop.typing_task_running;
}

void spawn_typing_task(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (desktop.typing_task_running || !anything_timed(desktop)) return;
  // Set before the spawn, so a second call in the same update starts nothing.
  desktop.typing_task_running = true;
  ui::spawn(cx.app().executor(), timed_state_task(cx.weak_entity(), ui::AsyncApp(cx.app())))
      .detach();
}

ui::Task<void> timed_state_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app) {
  for (;;) {
    co_await ui::sleep_for(kTimedStateInterval);
    auto more = app.update(desktop, [](Desktop& d, ui::Context<Desktop>& cx) {
      const auto now = d.calls.now ? d.calls.now() : clock::steady_now();
      return timed_state_tick(d, monotonic_ms(now), cx);
    });
    // Ends when the Desktop is gone or nothing timed is left. In the second case the tick has
    // already cleared the running flag, so a later notice can start a new task.
    if (!more || !*more) co_return;
  }
}

void request_animation_frame(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (std::exchange(desktop.animation_frame_scheduled, true)) return;
  ui::spawn(cx.app().executor(), animation_frame_task(cx.weak_entity(), ui::AsyncApp(cx.app())))
      .detach();
}

void spawn_copy_task(Desktop& desktop, std::string text, ui::Context<Desktop>& cx) {
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(text));
  // The marker takes its copy before the text is moved into the task below.
  desktop.copied_marker = text;
  ui::spawn(cx.app().executor(),
            copied_marker_task(cx.weak_entity(), ui::AsyncApp(cx.app()),
                               std::make_shared<const std::string>(std::move(text))))
      .detach();
  cx.notify();
}

void highlight_search_hit(Desktop& desktop, std::uint64_t message, ui::Context<Desktop>& cx) {
  // The timeline jumps to the message once (the target clears when the view has reached it);
  // following the newest row would pull it straight back.
  view::ConversationPaneState& pane = desktop.conversation_pane;
  pane.timeline->target = {view::TimelineTarget::Kind::ServerMessage, message, {}};
  pane.follow_latest = false;
  desktop.client.follow_newest = false;
  // The same instant goes into the highlight and the task, which is how the task later recognises
  // its own highlight.
  const ui::Instant ends = cx.app().now() + kSearchHighlightTime;
  desktop.search_highlight = SearchHighlight{message, ends};
  ui::spawn(cx.app().executor(),
            search_highlight_task(cx.weak_entity(), ui::AsyncApp(cx.app()), ends))
      .detach();
  cx.notify();
}

}  // namespace marvek::desktop::state
