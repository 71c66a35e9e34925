#include "actions/identity_actions.hpp"

#include <utility>

namespace marvek::desktop::identity {

namespace {

ui::Task<void> end_copied(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kCopiedShown);
  (void)app.update(desktop, [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.recovery_copied.reset();
    cx.notify();
  });
}

}  // namespace

void copy_recovery_key(state::Desktop& desktop, std::string key, ui::Context<state::Desktop>& cx) {
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(std::move(key)));
  // Replacing the handle cancels the earlier confirmation's timer.
  desktop.recovery_copied =
      ui::spawn(cx.app().executor(), end_copied(cx.weak_entity(), ui::AsyncApp(cx.app())));
  cx.notify();
}

void confirm_recovery_key_saved(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  desktop.recovery_key.reset();
  desktop.recovery_copied.reset();
  cx.notify();
}

bool recovery_key_copied(const state::Desktop& desktop) {
  return desktop.recovery_copied.has_value();
}

}  // namespace marvek::desktop::identity

namespace marvek::desktop::preview {

namespace {

// Queued when the channel has room; a full or closed channel drops it without a word.
void queue(state::Desktop& desktop, state::AudioCheckCommand command) {
  if (!desktop.audio_check_task) return;
  (void)desktop.audio_check_task->commands.try_send(std::move(command));
}

}  // namespace

void toggle_hear_yourself(state::Desktop& desktop, bool shown) {
  if (!desktop.settings_view) return;
  state::SettingsViewState& check = *desktop.settings_view;
  check.hear_yourself_set = true;
  check.hear_yourself = !shown;
  check.restore_hear_yourself = false;
  queue(desktop, {kSetHearYourself, check.audio_check_id, check.hear_yourself});
}

void toggle_echo_test(state::Desktop& desktop, bool running, ui::Context<state::Desktop>& cx) {
  if (desktop.settings_view) {
    state::SettingsViewState& check = *desktop.settings_view;
    check.echo_failure.reset();
    if (!running) {
      check.restore_hear_yourself = !check.hear_yourself_set;
      check.hear_yourself_set = true;
      check.echo_test = 1;
      queue(desktop, {kStartEchoTest, check.audio_check_id, std::nullopt});
    } else {
      check.echo_test = 0;
      if (check.restore_hear_yourself) {
        check.restore_hear_yourself = false;
        check.hear_yourself_set = false;
        check.hear_yourself = false;
        check.live_indicator.reset();
        // Reports of the run this stop replaces no longer count.
        check.audio_check_id = state::next_audio_check_id();
      }
      queue(desktop, {kStopEchoTest, check.audio_check_id, std::nullopt});
    }
  }
  cx.notify();
}

}  // namespace marvek::desktop::preview
