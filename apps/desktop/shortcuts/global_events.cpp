#include "shortcuts/global_events.hpp"

#include <utility>

#include "log/logging.hpp"

namespace marvek::desktop::shortcuts {

bool apply_global_events(ShortcutBindings& state, const std::function<void(VoiceEvent)>& apply,
                         const std::function<void(const std::string&)>& log_unavailable,
                         const std::function<void()>& rerender) {
  while (state.events) {
    GlobalShortcutEvent event;
    if (!state.queued.empty()) {
      event = std::move(state.queued.front());
      state.queued.pop_front();
    } else {
      Result<GlobalShortcutEvent, sync::ChannelError> next = state.events->try_recv();
      if (!next) {
        // A task that ended without a word leaves nothing to listen to; polling a closed
        // channel every 20 ms would only burn the UI thread.
        if (next.error().kind() == sync::ChannelError::Kind::Closed) {
          state.events.reset();
          state.task = {};
        }
        break;
      }
      event = std::move(*next);
    }
    std::vector<VoiceEvent> yielded;
    if (auto* p = std::get_if<bus::shortcuts::Pressed>(&event)) {
      if (auto e = track_shortcut_hold(state.held, p->action, kPortalSource, true)) {
        yielded.push_back(*e);
      }
    } else if (auto* r = std::get_if<bus::shortcuts::Released>(&event)) {
      if (auto e = track_shortcut_hold(state.held, r->action, kPortalSource, false)) {
        yielded.push_back(*e);
      }
    } else if (auto* l = std::get_if<bus::shortcuts::Labels>(&event)) {
      state.labels = std::move(l->labels);
      state.status.reset();
    } else if (auto* f = std::get_if<bus::shortcuts::Failed>(&event)) {
      if (log_unavailable) log_unavailable(f->text);
      state.events.reset();
      state.task = {};
      state.labels.clear();
      state.status = BindingStatus{std::string(kUnavailableTitle), f->text};
      yielded = release_shortcut_source(state.held, kPortalSource);
    }
    if (rerender) rerender();
    if (apply) {
      for (const VoiceEvent& e : yielded) apply(e);
    }
  }
  return state.events.has_value();
}

void log_shortcuts_unavailable(const std::string& reason) {
  log::info(kShortcutsLogTarget, kUnavailableLog, {log::Field{"reason", reason}});
}

std::vector<VoiceEvent> window_activation_changed(ShortcutBindings& state, bool active) {
  if (active) return {};
  return release_shortcut_source(state.held, kWindowSource);
}

}  // namespace marvek::desktop::shortcuts
