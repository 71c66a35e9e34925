#include "settings_handlers/window.hpp"

#include "certificates/tasks.hpp"
#include "client/native/runtime.hpp"
#include "preferences/setters.hpp"
#include "zoom/zoom.hpp"

namespace marvek::settings {

namespace state = desktop::state;

namespace {

constexpr std::uint8_t kVoiceShortcuts = 4;
constexpr std::uint8_t kShortcutActions = 7;

// The settings window's commands by their field names: the audio check's own commands fill
// other fields of the same record.
state::AudioCheckCommand test_command(std::uint8_t kind, std::uint64_t check_id,
                                      bool running = false, bool hear_yourself = false) {
  state::AudioCheckCommand command;
  command.kind = kind;
  command.check_id = check_id;
  command.running = running;
  command.hear_yourself = hear_yourself;
  return command;
}

void send_preview(state::Desktop& desktop, state::AudioCheckCommand command) {
  // A full or closed channel drops the command; the view keeps what the task last reported.
  if (desktop.audio_check_task) (void)desktop.audio_check_task->commands.try_send(command);
}

// The microphone test ends: its meters clear and later reports of the run are told apart by a
// generation no earlier command carried.
void end_mic_run(state::SettingsViewState& test) {
  test.mic_test_running = false;
  test.level_display = kLevelsCleared;
  test.audio_check_level.reset();
  test.audio_check_outcome.reset();
  test.audio_check_id = state::next_audio_check_id();
}

}  // namespace

void sync_test_hold(state::Desktop& desktop) {
  if (!desktop.client_handle || !desktop.client_handle->runtime()) return;
  const std::optional<state::SettingsViewState>& view = desktop.settings_view;
  // A check task that has ended runs no test, whatever the window last drew.
  const bool check_alive =
      desktop.audio_check_task && !desktop.audio_check_task->commands.is_closed();
  const bool testing =
      view && check_alive &&
      (view->mic_test_running || view->hear_yourself || view->echo_state == kEchoRunning);
  client::native::set_audio_test_hold(*desktop.client_handle->runtime(), testing);
}

void record_shortcut(state::Desktop& desktop, std::uint8_t index, bool recording_this, Cx& cx) {
  if (index >= kShortcutActions) return;
  if (recording_this) {
    desktop.shortcut_recording.reset();
  } else {
    desktop.shortcut_recording = static_cast<session::settings::ShortcutAction>(index);
  }
  cx.notify();
}

void clear_shortcut(state::Desktop& desktop, std::uint8_t index, Cx& cx) {
  if (index >= kShortcutActions) return;
  const auto action = static_cast<session::settings::ShortcutAction>(index);
  apply_settings_change(
      desktop,
      [&](Settings& s) {
        if (index < kVoiceShortcuts) {
          s.shortcuts.erase(action);
        } else {
          s.shortcuts[action] = "none";
        }
      },
      cx);
  cx.notify();
}

void toggle_mic_test(state::Desktop& desktop, bool running, Cx& cx) {
  if (!desktop.settings_view) return;
  state::SettingsViewState& test = *desktop.settings_view;
  test.mic_test_running = !running;
  test.hear_yourself = false;
  test.echo_started_capture = false;
  if (running) {
    end_mic_run(test);
    if (test.echo_state == kEchoRunning) test.echo_state = kEchoIdle;
  }
  send_preview(desktop, test_command(kSetMicrophoneTest, test.audio_check_id, !running, false));
  sync_test_hold(desktop);
  cx.notify();
}

void toggle_echo_test(state::Desktop& desktop, bool running, Cx& cx) {
  if (!desktop.settings_view) return;
  state::SettingsViewState& test = *desktop.settings_view;
  test.echo_text.reset();
  if (!running) {
    test.echo_started_capture = !test.mic_test_running;
    test.mic_test_running = true;
    test.echo_state = kEchoRunning;
    send_preview(desktop, test_command(kStartEchoTest, test.audio_check_id));
  } else {
    test.echo_state = kEchoIdle;
    // A microphone test the user started before the echo test keeps running.
    if (std::exchange(test.echo_started_capture, false)) end_mic_run(test);
    send_preview(desktop, test_command(kStopEchoTest, test.audio_check_id));
  }
  sync_test_hold(desktop);
  cx.notify();
}

void toggle_hear_yourself(state::Desktop& desktop, bool shown, Cx& cx) {
  if (!desktop.settings_view) return;
  state::SettingsViewState& test = *desktop.settings_view;
  test.mic_test_running = true;
  test.hear_yourself = !shown;
  test.echo_started_capture = false;
  send_preview(desktop,
               test_command(kSetMicrophoneTest, test.audio_check_id, true, test.hear_yourself));
  sync_test_hold(desktop);
  cx.notify();
}

void tell_push_to_talk(state::Desktop& desktop, bool held) {
  if (!desktop.settings_view) return;
  state::AudioCheckCommand command =
      test_command(kPushToTalkHeld, desktop.settings_view->audio_check_id);
  command.value = held;
  send_preview(desktop, command);
}

void open_font_chooser(state::Desktop& desktop, bool mono, Cx& cx) {
  desktop.font_chooser = state::FontChooser{mono};
  cx.notify();
}

void reset_zoom(state::Desktop& desktop, ui::Window* window, Cx& cx) {
  appearance::set_zoom(desktop, 1.0f, window, cx);
  cx.notify();
}

void import_certificate(state::Desktop& desktop, Cx& cx) {
  menus::pick_certificate_file(desktop, cx);
  cx.notify();
}

void export_certificate(state::Desktop& desktop, Cx& cx) {
  // The masked password prompt of the export; its view draws the detail line and the input.
  desktop.root_view.layers.prompt = std::string(kExportPromptTitle);
  cx.notify();
}

void row_click(state::Desktop& desktop, const RowAction& action, ui::Window* window, Cx& cx) {
  if (action) action(desktop, window, cx);
  cx.notify();
}

bool row_key(state::Desktop& desktop, const RowAction& action, std::string_view key,
             ui::Window* window, Cx& cx) {
  if (key != "enter" && key != "space") return false;
  row_click(desktop, action, window, cx);
  return true;
}

}  // namespace marvek::settings
