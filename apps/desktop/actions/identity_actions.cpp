#include "actions/identity_actions.hpp"

#include <utility>

namespace marvek::desktop::preview {

namespace {

// Queued when the channel has room; a full or closed channel drops it without a word.
// The audio check's commands by their field names: the settings window's own commands fill
// other fields of the same record.
state::AudioCheckCommand check_command(std::uint8_t kind, std::uint64_t check_id,
                                       std::optional<bool> value = std::nullopt) {
  state::AudioCheckCommand command;
  command.kind = kind;
  command.check_id = check_id;
  command.value = value;
  return command;
}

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
  queue(desktop, check_command(kSetHearYourself, check.audio_check_id, check.hear_yourself));
}

void toggle_echo_test(state::Desktop& desktop, bool running, ui::Context<state::Desktop>& cx) {
  if (desktop.settings_view) {
    state::SettingsViewState& check = *desktop.settings_view;
    check.echo_failure.reset();
    if (!running) {
      check.restore_hear_yourself = !check.hear_yourself_set;
      check.hear_yourself_set = true;
      check.echo_test = 1;
      queue(desktop, check_command(kStartEchoTest, check.audio_check_id));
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
      queue(desktop, check_command(kStopEchoTest, check.audio_check_id));
    }
  }
  cx.notify();
}

}  // namespace marvek::desktop::preview
