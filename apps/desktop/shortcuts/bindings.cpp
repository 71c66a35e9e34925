#include "shortcuts/bindings.hpp"

#include "bus/shortcuts/portal_task.hpp"

namespace marvek::desktop::shortcuts {

using session::settings::ClientSettings;

namespace {
constexpr std::uint8_t kVoiceActions = 4;  // push-to-talk to push-to-mute
}  // namespace

bool dispatch_voice_shortcuts(ShortcutBindings& state, const ClientSettings& settings,
                              const ui::Keystroke& key, bool press,
                              const std::function<void(VoiceEvent)>& apply) {
  const auto ids = matching_bindings(state.held, settings, key, press);
  for (std::uint8_t id : ids) {
    if (auto event = track_shortcut_hold(state.held, id, kWindowSource, press)) apply(*event);
  }
  return !ids.empty();
}

bool refresh_bindings(ShortcutBindings& state, const ClientSettings& settings,
                      const std::function<void(VoiceEvent)>& apply, sync::Notify& wake) {
  std::vector<ShortcutBinding> list = bound_shortcuts(settings);
  // Only the voice actions are system-wide: a chord of an in-window action would be grabbed from
  // every other program, and a press reported for it would do nothing.
  std::erase_if(list, [](const ShortcutBinding& b) { return b.action >= kVoiceActions; });
  if (state.bound ? *state.bound == list : list.empty()) return false;
  state.labels.clear();
  state.queued.clear();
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
  for (const VoiceEvent& e : release_shortcut_source(state.held, kPortalSource)) apply(e);
  for (const VoiceEvent& e : release_shortcut_source(state.held, kWindowSource)) apply(e);
  wake.notify();
  return true;
}

std::optional<std::string> system_wide_label(const ShortcutBindings& state, std::uint8_t action) {
  auto it = state.labels.find(action);
  if (it == state.labels.end()) return std::nullopt;
  return std::string(kSystemWidePrefix) + it->second;
}

}  // namespace marvek::desktop::shortcuts
