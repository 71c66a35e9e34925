#pragma once

// The settings window's audio check: one media worker of its own in test mode, driven by the
// window's commands, whose level, device and status reports reach the Desktop as AudioCheck
// events; and the application of those events to the settings view's state.
//
// A level report carries the generation of the last command the task received; the Desktop keeps
// it only while that is its own generation and the microphone test is on, so readings of a test
// already switched off are dropped.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "client/media/worker_session.hpp"
#include "client/native/runtime.hpp"
#include "client/native/slot.hpp"
#include "session/settings/record.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::preview {

inline constexpr std::string_view kEchoNeedsDevices =
    "The echo test needs a working microphone and speakers.";
inline constexpr std::string_view kWorkerStopped = "The audio worker stopped; retrying…";
// An echo outcome's tag: 0 finished with the measured values, 1 failed with its text.
inline constexpr std::uint8_t kEchoFinished = 0;
inline constexpr std::uint8_t kEchoFailed = 1;

// A level report's value: the processed level in dBFS and the speech probability as the two
// halves of one number (their f32 bit patterns, level high); its outcome is the voice gate
// (1 open, 0 closed).
std::uint64_t level_value(float level_db, float speech_probability);
float level_db_of(std::uint64_t value);
float speech_probability_of(std::uint64_t value);

// The audio settings a worker start configures, read at each start.
using AudioSettingsSource = std::function<session::settings::AudioSettings()>;

struct AudioCheckOptions {
  client::media::MediaWorkerStart start_worker;
  // The client runtime's settings: a new device choice restarts the worker, any other audio
  // change configures the running one; the check ends when it closes. Without it, `settings`
  // gives what each start configures.
  std::optional<client::native::SlotReader<session::settings::ClientSettings>> settings_watch;
  AudioSettingsSource settings;     // none: the defaults
  runtime::Clock* clock = nullptr;  // none: the steady clock
  // Runs once when the check ends, however it ends.
  std::function<void()> on_end;
};

// Runs until the command channel closes, then stops its worker. No failure ends it: a worker
// that does not start, reports not ready or exits is started again (after 3 s, 200 ms or 2 s,
// 1 s) and its text goes to the Desktop as an Error report.
boost::asio::awaitable<void> audio_check(sync::Receiver<state::AudioCheckCommand> commands,
                                         std::optional<sync::Sender<state::DesktopEvent>> events,
                                         AudioCheckOptions options);

// The hook `DesktopCalls::audio_preview` takes: the check over the sandboxed media worker beside
// the program, following the settings of `owner` while it lives, else configured with what
// `remember_audio_settings` last recorded. It registers with `owner` as its audio check, so its
// end releases the test's hold on the live transmission.
std::function<runtime::Task<void>(runtime::Runtime&, sync::Receiver<state::AudioCheckCommand>,
                                  std::optional<sync::Sender<state::DesktopEvent>>)>
program_audio_preview(std::weak_ptr<client::native::ClientRuntime> owner = {});

// What the next worker start of `program_audio_preview` configures (open_settings records the
// Desktop's audio settings).
void remember_audio_settings(const session::settings::AudioSettings& audio);

// The last device report's texts: the input and output in use, the echo canceller ("own" or a
// system filter's name), a system noise-suppression filter and the echo reference source. Kept
// in an application global beside the settings view, with the settings window's opening (its
// open count) that received it: a report of an earlier opening is not shown.
struct AudioRoute {
  std::array<std::optional<std::string>, 5> texts;
  std::uint64_t opening = 0;
};

// Applies one report to the open settings view; nothing while the window is closed.
void apply_audio_check(state::Desktop& desktop, state::desktop_event::AudioCheck&& event,
                       ui::App& app);

// The echo test's outcome sentence for a finished measurement's values (echo level, further
// reduction, gate-open fraction; NaN for an absent one), and the tone it is shown in, which the
// settings view keeps as its `echo_result`: good (nothing would have been sent), a warning (the
// gate opened on the echo, or the test failed) or plain (the gate opened on other sound).
std::string echo_outcome_text(const std::vector<double>& values);
inline constexpr std::uint8_t kEchoToneGood = 0;
inline constexpr std::uint8_t kEchoToneWarning = 1;
inline constexpr std::uint8_t kEchoTonePlain = 2;
std::uint8_t echo_outcome_tone(const std::vector<double>& values);

// The reading the microphone test's meters show: none before the first current level.
struct MeterReading {
  float level_db = -100;
  float speech_probability = 0;
  bool gate_open = false;
};
std::optional<MeterReading> meter_reading(const state::SettingsViewState& view);

}  // namespace marvek::desktop::preview
