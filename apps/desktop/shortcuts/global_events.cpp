/*
 * Drains system-wide shortcut events into ShortcutBindings and turns them into voice actions.
 * Presses and releases go through the same held set as the window's keys but under their own
 * source, so the end of a portal session or the loss of window focus releases only that source's
 * share. The handlers never wait: once nothing is pending, apply_global_events returns and relies
 * on being called again.
 */
#include "shortcuts/global_events.hpp"

#include <utility>

#include "log/logging.hpp"

namespace marvek::desktop::shortcuts {

namespace {

// The session is over: its channel, its labels and what it held go, and the notice says why.
std::vector<VoiceEvent> end_session(
    ShortcutBindings& state, const std::string& why,
    const std::function<void(const std::string&)>& log_unavailable) {
  if (log_unavailable) log_unavailable(why);
  // Dropping the channel also stops the loop in apply_global_events, so no later event is taken in
  // that call.
  state.events.reset();
  state.task = {};
  state.labels.clear();
  state.status = BindingStatus{std::string(kUnavailableTitle), why};
  // The caller must apply these releases, or a push-to-talk held through the portal would stay on
  // with nothing left to end it.
  return release_shortcut_source(state.held, kPortalSource);
}

}  // namespace

bool apply_global_events(ShortcutBindings& state, const std::function<void(VoiceEvent)>& apply,
                         const std::function<void(const std::string&)>& log_unavailable,
                         const std::function<void()>& rerender) {
  while (state.events) {
    GlobalShortcutEvent event;
    std::vector<VoiceEvent> yielded;
    if (!state.queued.empty()) {
      event = std::move(state.queued.front());
      state.queued.pop_front();
    } else {
      Result<GlobalShortcutEvent, sync::ChannelError> next = state.events->try_recv();
      // Any error but Closed means there is nothing to take now; the channel is kept for the next
      // call.
      if (!next && next.error().kind() != sync::ChannelError::Kind::Closed) break;
      if (!next) {
        // A task that ended without its Failed must not leave the request's notice up or a
        // push-to-talk held; nor would polling a closed channel every 20 ms help.
        event = bus::shortcuts::Failed{std::string(kTaskEnded)};
      } else {
        event = std::move(*next);
      }
    }
    if (auto* p = std::get_if<bus::shortcuts::Pressed>(&event)) {
      // Nothing is yielded if the window already holds the same action, so a chord seen by both
      // sources acts once.
      if (auto e = track_shortcut_hold(state.held, p->action, kPortalSource, true)) {
        yielded.push_back(*e);
      }
    } else if (auto* r = std::get_if<bus::shortcuts::Released>(&event)) {
      if (auto e = track_shortcut_hold(state.held, r->action, kPortalSource, false)) {
        yielded.push_back(*e);
      }
    } else if (auto* l = std::get_if<bus::shortcuts::Labels>(&event)) {
      state.labels = std::move(l->labels);
      // Labels show that the session works, so a notice still standing is cleared.
      state.status.reset();
    } else if (auto* f = std::get_if<bus::shortcuts::Failed>(&event)) {
      yielded = end_session(state, f->text, log_unavailable);
    }
    if (rerender) rerender();
    if (apply) {
      // One event can yield several actions: a failure while the portal alone holds 0 and 3 gives
      // the push-to-talk release, then the push-to-mute release.
      for (const VoiceEvent& e : yielded) apply(e);
    }
  }
  return state.events.has_value();
}

void log_shortcuts_unavailable(const std::string& reason) {
  log::info(kShortcutsLogTarget, kUnavailableLog, {log::Field{"reason", reason}});
}

std::vector<VoiceEvent> window_activation_changed(ShortcutBindings& state, bool active) {
  // Gaining focus restores nothing. After losing it, key releases go to another window, so the
  // held keys must be let go here.
  if (active) return {};
  return release_shortcut_source(state.held, kWindowSource);
}

}  // namespace marvek::desktop::shortcuts
