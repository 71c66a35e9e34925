#include "shortcuts/bindings.hpp"

#include <algorithm>

#include "bus/shortcuts/portal_task.hpp"

namespace marvek::desktop::shortcuts {

namespace {

using session::settings::ClientSettings;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::optional<VoiceEvent> press_action(std::uint8_t action) {
  switch (action) {
    case 0:
      return VoiceEvent{VoiceAction::PushToTalk, true};
    case 1:
      return VoiceEvent{VoiceAction::ToggleMute, true};
    case 2:
      return VoiceEvent{VoiceAction::ToggleDeafen, true};
    case 3:
      return VoiceEvent{VoiceAction::PushToMute, true};
    default:
      return std::nullopt;
  }
}

std::optional<VoiceEvent> release_action(std::uint8_t action) {
  if (action == 0) return VoiceEvent{VoiceAction::PushToTalk, false};
  if (action == 3) return VoiceEvent{VoiceAction::PushToMute, false};
  return std::nullopt;
}

void release_source(HeldShortcuts& held, std::uint8_t source,
                    const std::function<void(VoiceEvent)>& apply) {
  std::vector<std::uint8_t> actions;
  for (const auto& [action, s] : held) {
    if (s == source) actions.push_back(action);
  }
  for (std::uint8_t action : actions) {
    if (auto event = track_shortcut_key(held, action, source, false)) apply(*event);
  }
}

}  // namespace

bool is_live(std::uint8_t action, const ClientSettings& settings) {
  const bool push_to_talk = settings.audio.transmit == TransmitMode::PushToTalk;
  if (action == 0) return push_to_talk;
  if (action == 3) return !push_to_talk;
  return action < bus::shortcuts::kActionCount;
}

std::optional<ShortcutBinding> next_bound_shortcut(const ClientSettings& s, std::uint8_t* next) {
  while (*next < bus::shortcuts::kActionCount) {
    const std::uint8_t id = (*next)++;
    if (!is_live(id, s)) continue;
    auto it = s.shortcuts.find(static_cast<ShortcutAction>(id));
    if (it == s.shortcuts.end() || it->second == "none") continue;
    return ShortcutBinding{id, it->second};
  }
  return std::nullopt;
}

std::vector<ShortcutBinding> bound_shortcuts(const ClientSettings& settings) {
  std::vector<ShortcutBinding> out;
  std::uint8_t next = 0;
  while (auto binding = next_bound_shortcut(settings, &next)) out.push_back(std::move(*binding));
  return out;
}

std::vector<std::uint8_t> matching_bindings(const HeldShortcuts& held,
                                            const ClientSettings& settings,
                                            const ui::Keystroke& key, bool press) {
  std::vector<std::uint8_t> out;
  for (const auto& binding : bound_shortcuts(settings)) {
    auto chord = ui::Keystroke::parse(binding.chord);
    if (!chord || chord->key.empty()) continue;
    if (!ascii_equal_ignoring_case(chord->key, key.key)) continue;
    if (press) {
      const auto& m = key.modifiers;
      const auto& want = chord->modifiers;
      if (m.control != want.control || m.alt != want.alt || m.shift != want.shift ||
          m.super != want.super) {
        continue;
      }
    } else if (!held.contains({binding.action, kWindowSource})) {
      continue;  // modifiers may be up already; only a held binding is released
    }
    out.push_back(binding.action);
  }
  return out;
}

std::optional<VoiceEvent> track_shortcut_key(HeldShortcuts& held, std::uint8_t action,
                                             std::uint8_t source, bool press) {
  auto held_by_any = [&] {
    return std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.first == action; });
  };
  if (press) {
    if (held.contains({action, source})) return std::nullopt;  // key repeat
    const bool before = held_by_any();
    held.insert({action, source});
    return before ? std::nullopt : press_action(action);
  }
  held.erase({action, source});
  return held_by_any() ? std::nullopt : release_action(action);
}

bool dispatch_voice_shortcuts(ShortcutBindings& state, const ClientSettings& settings,
                              const ui::Keystroke& key, bool press,
                              const std::function<void(VoiceEvent)>& apply) {
  const auto ids = matching_bindings(state.held, settings, key, press);
  for (std::uint8_t id : ids) {
    if (auto event = track_shortcut_key(state.held, id, kWindowSource, press)) apply(*event);
  }
  return !ids.empty();
}

bool refresh_bindings(ShortcutBindings& state, const ClientSettings& settings,
                      const std::function<void(VoiceEvent)>& apply, sync::Notify& wake) {
  std::vector<ShortcutBinding> list = bound_shortcuts(settings);
  if (state.bound ? *state.bound == list : list.empty()) return false;
  state.labels.clear();
  if (!list.empty()) {
    state.status = BindingStatus{std::string(kRequestingTitle), std::string(kRequestingDetail)};
    auto [tx, rx] = sync::channel<GlobalShortcutEvent>(bus::shortcuts::kEventCapacity);
    // The new task starts before the old one is cancelled.
    runtime::Task<void> task =
        state.start_task ? state.start_task(list, std::move(tx)) : runtime::Task<void>{};
    state.task = std::move(task);
    state.events.emplace(std::move(rx));
    state.bound = std::move(list);
  } else {
    state.bound.reset();
    state.events.reset();
    state.task = {};
    state.status.reset();
  }
  release_source(state.held, kPortalSource, apply);
  release_source(state.held, kWindowSource, apply);
  wake.notify();
  return true;
}

bool apply_global_events(ShortcutBindings& state, const std::function<void(VoiceEvent)>& apply,
                         const std::function<void(const std::string&)>& log_unavailable) {
  while (state.events) {
    Result<GlobalShortcutEvent, sync::ChannelError> next = state.events->try_recv();
    if (!next) {
      // A task that ended without a word leaves nothing to listen to.
      if (next.error().kind() == sync::ChannelError::Kind::Closed) {
        state.events.reset();
        state.task = {};
      }
      break;
    }
    if (auto* p = std::get_if<bus::shortcuts::Pressed>(&*next)) {
      if (auto e = track_shortcut_key(state.held, p->action, kPortalSource, true)) apply(*e);
    } else if (auto* r = std::get_if<bus::shortcuts::Released>(&*next)) {
      if (auto e = track_shortcut_key(state.held, r->action, kPortalSource, false)) apply(*e);
    } else if (auto* l = std::get_if<bus::shortcuts::Labels>(&*next)) {
      state.labels = std::move(l->labels);
      state.status.reset();
    } else if (auto* f = std::get_if<bus::shortcuts::Failed>(&*next)) {
      if (log_unavailable) log_unavailable(f->text);
      state.events.reset();
      state.task = {};
      state.labels.clear();
      state.status = BindingStatus{std::string(kUnavailableTitle), f->text};
      release_source(state.held, kPortalSource, apply);
    }
  }
  return state.events.has_value();
}

std::optional<std::string> system_wide_label(const ShortcutBindings& state, std::uint8_t action) {
  auto it = state.labels.find(action);
  if (it == state.labels.end()) return std::nullopt;
  return std::string(kSystemWidePrefix) + it->second;
}

}  // namespace marvek::desktop::shortcuts
