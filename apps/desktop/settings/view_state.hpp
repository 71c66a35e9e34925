#pragma once

// What the Desktop keeps for the settings view while it is open: the view's own state, the
// audio-preview task that feeds its microphone and echo checks, the microphone check and the
// font chooser. The view itself draws from these; opening and closing are settings/view.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"

namespace marvek::desktop::state {

// A request of the settings window to its audio-preview task; the checks give the kinds their
// meaning.
struct AudioCheckCommand {
  std::uint8_t kind = 0;
  std::uint64_t check_id = 0;
  std::optional<bool> value;  // hear-yourself's on or off
  // Kind 0 (set the microphone test) from the settings window's buttons only.
  bool running = false;
  bool hear_yourself = false;
};
inline constexpr std::size_t kAudioCheckCommandCapacity = 16;

// The audio-preview task: dropping the sender closes its channel, which ends the task by itself.
struct AudioCheckTask {
  sync::Sender<AudioCheckCommand> commands;
  runtime::Task<void> task;
};

// The settings view's state as opening makes it: empty device lists, no echo result or check
// outcome, both check flags clear and a check id of its own.
struct SettingsViewState {
  std::vector<std::pair<std::string, std::string>> input_devices;
  std::vector<std::pair<std::string, std::string>> output_devices;
  std::optional<std::string> audio_check_error;
  std::optional<std::uint8_t> echo_result;
  std::uint64_t audio_check_id = 0;
  std::optional<std::uint64_t> audio_check_level;
  std::optional<std::uint8_t> audio_check_outcome;
  bool mic_test_running = false;
  bool echo_restart_pending = false;
  // The audio check's controls (actions/audio_check): the hear-yourself choice (whether made,
  // and its value), whether stopping the echo test unmakes it again, the echo test (0 idle,
  // 1 running, 3 failed) with its failure text, and the live indicator (none: unknown).
  bool hear_yourself_set = false;
  bool hear_yourself = false;
  bool restore_hear_yourself = false;
  std::uint8_t echo_test = 0;
  std::optional<std::string> echo_failure;
  std::optional<bool> live_indicator;
  // The settings window's microphone and echo test buttons (settings_handlers/): whether the
  // running echo test turned the microphone test on itself, the echo test (0 idle, 1 running,
  // 3 its result in `echo_text`) and the level meters (2 cleared). Hearing oneself is
  // `hear_yourself` above.
  bool echo_started_capture = false;
  std::uint8_t echo_state = 0;
  std::optional<std::string> echo_text;
  std::uint8_t level_display = 0;
};

// The next audio-check id, from one counter for the whole process.
std::uint64_t next_audio_check_id();

// The microphone check: its line of text and the worker it runs on, whichever kind that is;
// dropping the handle ends the check.
struct MicrophoneCheck {
  std::optional<std::string> text;
  std::shared_ptr<void> worker;
};

// The appearance page's open font list: which of the two fonts it chooses.
struct FontChooser {
  bool mono = false;
};

}  // namespace marvek::desktop::state
