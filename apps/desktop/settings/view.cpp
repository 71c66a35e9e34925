#include "settings/view.hpp"

#include <atomic>
#include <utility>

#include "settings/audio_check.hpp"
#include "settings_handlers/window.hpp"

namespace marvek::desktop::state {

std::uint64_t next_audio_check_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint8_t read_start_at_login(const autostart::System& system) {
  auto path = autostart::entry_path(system);
  if (!path) return 0;
  return autostart::is_enabled_here(*path, system) ? 1 : 0;
}

namespace {

boost::asio::awaitable<void> drain_commands(sync::Receiver<AudioCheckCommand> commands) {
  for (;;) {
    auto receiving = runtime::recv(commands);
    auto next = co_await std::move(receiving);
    if (!next) co_return;
  }
}

}  // namespace

runtime::Task<void> idle_audio_preview(runtime::Runtime& runtime,
                                       sync::Receiver<AudioCheckCommand> commands) {
  return runtime.spawn(drain_commands(std::move(commands)));
}

void open_settings(Desktop& desktop, ui::Context<Desktop>&, const autostart::System& system) {
  if (!desktop.settings_open) ++desktop.settings_open_count;
  desktop.settings_open = true;
  desktop.start_at_login = read_start_at_login(system);
  if (desktop.calls.reload_identity) desktop.calls.reload_identity(desktop);
  if (desktop.settings_view) return;
  SettingsViewState fresh;
  fresh.audio_check_id = next_audio_check_id();
  desktop.settings_view = std::move(fresh);
  if (desktop.audio_check_task || desktop.runtime == nullptr) return;
  preview::remember_audio_settings(desktop.settings.audio);
  auto [tx, rx] = sync::channel<AudioCheckCommand>(kAudioCheckCommandCapacity);
  runtime::Task<void> task =
      desktop.calls.audio_preview
          ? desktop.calls.audio_preview(*desktop.runtime, std::move(rx), desktop.desktop_events)
          : idle_audio_preview(*desktop.runtime, std::move(rx));
  desktop.audio_check_task = AudioCheckTask{std::move(tx), std::move(task)};
  // A key held since before the opening sends nothing more until it is pressed again.
  if (desktop.push_to_talk_held) settings::tell_push_to_talk(desktop, true);
}

void close_settings(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (desktop.calls.flush_settings_now) desktop.calls.flush_settings_now(desktop, cx);
  desktop.settings_open = false;
  desktop.microphone_check = {};
  desktop.font_chooser.reset();
  desktop.shortcut_recording.reset();
  // The recovery key is not on screen again at the next opening.
  desktop.recovery_key.reset();
  desktop.recovery_key_asked = false;
  desktop.recovery_copy_feedback.reset();
  desktop.settings_view.reset();
  if (auto check = std::exchange(desktop.audio_check_task, std::nullopt)) {
    // Not aborted: closing its channel lets it finish its own way.
    check->task.detach();
  }
  // No test runs any longer: the live transmission is released at once.
  settings::sync_test_hold(desktop);
}

}  // namespace marvek::desktop::state
