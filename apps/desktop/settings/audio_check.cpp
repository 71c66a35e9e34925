/*
 * Runs the audio check of the settings window as one coroutine that owns at most one media worker,
 * passes it commands and turns its events into reports for the Desktop. Each turn of the loop
 * takes in commands, settings changes and worker events, acts on the times that are due, then
 * sleeps until something is ready; its state belongs to that coroutine and needs no lock. Changes
 * a running worker is not asked to take drop it and set a start time, and the next worker is
 * brought up to date from the remembered flags. apply_audio_check later writes the reports into
 * the Desktop's view, where the packed level is read back by meter_reading.
 */
#include "settings/audio_check.hpp"

#include <fmt/format.h>

#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/never.hpp"
#include "client/media/helpers.hpp"
#include "log/logging.hpp"
#include "sandbox/sandbox.hpp"
#include "session/settings/normalize.hpp"
#include "settings_handlers/window.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::desktop::preview {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;
namespace mev = ipc::media::event;
namespace ac = state::audio_check;
using Instant = runtime::Clock::time_point;
using namespace std::chrono_literals;

// Packs the bit patterns, not the numbers, so both floats come back exactly: -20 dB (C1A00000) and
// probability 0.5 (3F000000) give C1A000003F000000. The cast to 64 bits must come before the
// shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t level_value(float level_db, float speech_probability) {
  return (std::uint64_t{std::bit_cast<std::uint32_t>(level_db)} << 32) |
         std::bit_cast<std::uint32_t>(speech_probability);
}
float level_db_of(std::uint64_t value) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(value >> 32));
}
// The narrowing cast drops the upper half, which holds the level.
float speech_probability_of(std::uint64_t value) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(value));
}

namespace {

// The fixed numbers the check's Configure carries; their meaning is the worker's.
constexpr std::uint32_t kCheckBitrate = 48'000;
constexpr std::uint8_t kCheckLoss = 5;
// Runs from the request for an echo test, so it also covers the time a worker needs to start and
// become ready.
constexpr auto kEchoLimit = 12s;
// The four pauses before the next worker start: after a start that failed, after a status that
// says not ready, after such a status that begins with kReconnecting, and after the worker's event
// channel closed.
constexpr auto kStartRetry = 3s;
constexpr auto kNotReadyRetry = 200ms;
constexpr auto kReconnectingRetry = 2s;
constexpr auto kExitRetry = 1s;
// Compared with the start of the worker's status text; if that wording changes, the short pause is
// used instead of the long one.
constexpr std::string_view kReconnecting = "Audio reconnecting";
constexpr std::string_view kTarget = "marvek::preview";

// A missing source must wait forever. If it returned at once, the wait for the first of several
// would end immediately and the loop would spin.
asio::awaitable<void> ready_or_never(std::optional<sync::WaitPoint> point) {
  if (!point) co_return co_await never();
  co_await runtime::ready(std::move(*point));
}

using SettingsWatch = client::native::SlotReader<session::settings::ClientSettings>;

// Only wakes the loop; run() then asks the watch itself whether it changed or closed.
asio::awaitable<void> changed_or_never(SettingsWatch* watch) {
  if (watch == nullptr) co_return co_await never();
  (void)co_await watch->changed();
}

asio::awaitable<void> sleep_or_never(runtime::Clock& clock, std::optional<Instant> at) {
  if (!at) co_return co_await never();
  co_await clock.sleep_until(*at);
}

// Any state other than these two gives no text.
std::optional<std::string> echo_text(const ipc::media::EchoCancellationState& state) {
  if (std::holds_alternative<ipc::media::echo_state::Own>(state)) return std::string("own");
  if (const auto* up = std::get_if<ipc::media::echo_state::Upstream>(&state)) return up->name;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> pairs(
    const std::vector<ipc::media::AudioDevice>& devices) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.emplace_back(d.id, d.name);
  return out;
}

// The state of one check. testing_for_echo_ implies testing_: it marks a test that was switched on
// by an echo test and has to go off with it.
class AudioCheck {
 public:
  // clock_ is borrowed, so a clock given in the options must outlive the check. It is declared
  // after options_ and so can be initialized from it.
  AudioCheck(sync::Receiver<state::AudioCheckCommand> commands,
             std::optional<sync::Sender<state::DesktopEvent>> events, AudioCheckOptions options)
      : commands_(std::move(commands)),
        events_(std::move(events)),
        options_(std::move(options)),
        clock_(options_.clock != nullptr ? options_.clock : &runtime::steady_clock()) {}

  asio::awaitable<void> run() {
    // Due at once, so the first worker starts without waiting for a command.
    restart_at_ = clock_->now();
    // A live watch takes precedence; the settings function is asked only when there is none.
    if (options_.settings_watch) {
      applied_ = options_.settings_watch->get().audio;
    } else if (options_.settings) {
      applied_ = options_.settings();
    }
    for (;;) {
      // Commands go first, so a worker they drop is not drained any more and its replacement can
      // start in this same turn.
      if (!drain_commands()) break;
      if (auto& watch = options_.settings_watch) {
        // Tested before closed(), so a last change is still applied before the check ends.
        if (watch->has_changed()) {
          on_settings(watch->get().audio);
        } else if (watch->closed()) {
          break;
        }
      }
      if (worker_) drain_events();
      // Read after the steps above, so a start they made due now is already in the past. One made
      // due by the echo deadline below may lie just after it and then waits for the next turn,
      // which comes at once.
      const Instant now = clock_->now();
      if (echo_deadline_ && now >= *echo_deadline_) echo_deadline_passed();
      if (!worker_ && restart_at_ && now >= *restart_at_) co_await start_worker();
      co_await wait();
    }
    // The window closed: the worker is told to stop, then its session is dropped.
    if (worker_) (void)worker_->commands.offer(cmd::Stop{});
    worker_.reset();
  }

 private:
  // Sleeps until a command, a settings change, a worker event, the next start or the echo deadline
  // is ready. It takes nothing from the channels; the next turn does that.
  asio::awaitable<void> wait() {
    std::optional<sync::WaitPoint> event_point;
    if (worker_) event_point.emplace(worker_->events.readable());
    std::optional<Instant> restart;
    // A start time matters just while no worker runs.
    if (!worker_) restart = restart_at_;
    const auto executor = co_await asio::this_coro::executor;
    sync::WaitPoint command_point = commands_.readable();
    SettingsWatch* watch = options_.settings_watch ? &*options_.settings_watch : nullptr;
    // The first branch to finish cancels the others, and the group completes after all have ended,
    // so no branch is left using the watch or the clock. Which one won is ignored, because the
    // next turn looks at every source.
    auto [order, e0, e1, e2, e3, e4] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, runtime::ready(std::move(command_point)), asio::deferred),
            asio::co_spawn(executor, changed_or_never(watch), asio::deferred),
            asio::co_spawn(executor, ready_or_never(std::move(event_point)), asio::deferred),
            asio::co_spawn(executor, sleep_or_never(*clock_, restart), asio::deferred),
            asio::co_spawn(executor, sleep_or_never(*clock_, echo_deadline_), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order, (void)e0, (void)e1, (void)e2, (void)e3, (void)e4;
  }

  void report(state::AudioCheckReport report) {
    // Never waits: a full or closed channel drops the report.
    if (events_) (void)events_->try_send(state::desktop_event::AudioCheck{std::move(report)});
  }
  // Carries every status text, a ready worker's as well as a failure.
  void status(std::string text) { report(ac::Error{std::move(text)}); }

  // Without a worker the command is dropped, not queued. Callers keep what must last in the flags,
  // which start_worker() sends to the next worker.
  void offer(ipc::media::MediaCommand command) {
    if (worker_) (void)worker_->commands.offer(std::move(command));
  }

  // Gives the next worker a clean start without telling the Desktop; drop_worker() below also
  // reports a Reset, which clears the last reading there.
  void restart_now() {
    worker_.reset();
    restart_at_ = clock_->now();
  }
  void drop_worker(Instant retry) {
    worker_.reset();
    restart_at_ = retry;
    report(ac::Reset{});
  }

  // False once the channel has closed.
  bool drain_commands() {
    for (;;) {
      auto next = commands_.try_recv();
      // An empty channel is an error here too, and it must not end the check.
      if (!next) return next.error().kind() != sync::ChannelError::Kind::Closed;
      on_command(*next);
    }
  }

  void on_command(const state::AudioCheckCommand& c) {
    // Taken from every command, since reported levels carry it and apply_audio_check drops those
    // with another id.
    generation_ = c.check_id;
    switch (c.kind) {
      // With a value, the command sets hear-yourself and can switch the test on but not off: idle
      // with true starts a test, running with false keeps it and just stops the playback. Without
      // a value, both choices come from the command's own fields.
      case settings::kSetMicrophoneTest: {
        // The identity actions' form carries only the hear-yourself choice.
        const bool testing = c.value ? (testing_ || *c.value) : c.running;
        hear_yourself_ = c.value ? *c.value : c.hear_yourself;
        // The test now belongs to the user, so the end of an echo test no longer switches it off.
        testing_for_echo_ = false;
        if (!testing) {
          // Without this a stopped test would still report a failed echo test when the deadline
          // came.
          echo_deadline_.reset();
          echo_pending_ = false;
        }
        // Switching the test on or off takes a new worker; a change of hear-yourself alone goes to
        // the running one.
        if (testing != testing_) {
          testing_ = testing;
          restart_now();
        } else {
          offer(cmd::AudioTest{testing_, hear_yourself_});
        }
        break;
      }
      case settings::kStartEchoTest:
        echo_deadline_ = clock_->now() + kEchoLimit;
        // Three cases: no test yet, so one is started on the echo test's behalf; a test whose
        // worker is between restarts, so the measurement waits for the next ready status; and a
        // test with a worker, which is told to measure now.
        if (!testing_) {
          testing_ = true;
          testing_for_echo_ = true;
          restart_now();
          echo_pending_ = true;
        } else if (!worker_) {
          echo_pending_ = true;
        } else {
          offer(cmd::StartMeasurement{});
        }
        break;
      case settings::kStopEchoTest:
        echo_deadline_.reset();
        echo_pending_ = false;
        // Switches off a test that the echo test began but leaves the user's own on. The restart
        // follows in both cases and so ends a measurement under way.
        if (std::exchange(testing_for_echo_, false)) testing_ = false;
        restart_now();
        break;
      case settings::kPushToTalkHeld:
        // Kept even when no worker runs, so that a key held meanwhile reaches the next one. A
        // command without a value counts as released.
        push_to_talk_ = c.value.value_or(false);
        offer(cmd::PushToTalk{push_to_talk_});
        break;
      default:
        break;
    }
  }

  void on_settings(const session::settings::AudioSettings& audio) {
    // Other devices need a new worker, and the Reset clears a reading from the old microphone.
    // Other changes go to the running worker, and equal settings do nothing.
    if (!session::settings::devices_equal(audio, applied_)) {
      restart_now();
      report(ac::Reset{});
    } else if (audio != applied_) {
      offer(configure(audio));
    }
    // Stored last, since the comparisons above need the previous settings; the next start
    // configures its worker from this.
    applied_ = audio;
  }

  static cmd::Configure configure(const session::settings::AudioSettings& audio) {
    return cmd::Configure{kCheckBitrate, kCheckLoss, client::media::media_config(audio),
                          std::nullopt};
  }

  void echo_deadline_passed() {
    echo_deadline_.reset();
    echo_pending_ = false;
    // exchange() reads and clears the flag in one step, so the test is switched off once and a
    // later end of an echo test leaves a user's test alone.
    if (std::exchange(testing_for_echo_, false)) {
      testing_ = false;
      restart_now();
    }
    report(ac::EchoResult{kEchoFailed, {}});
  }

  void drain_events() {
    // Tested again after each event, because on_event() may drop the worker whose channel is being
    // read.
    while (worker_) {
      auto next = worker_->events.try_recv();
      if (!next) {
        // Closed means the worker is gone and a new one is due in a second; an empty channel just
        // ends the draining.
        if (next.error().kind() == sync::ChannelError::Kind::Closed) {
          log::info(kTarget, "settings audio worker exited");
          drop_worker(clock_->now() + kExitRetry);
          status(std::string(kWorkerStopped));
        }
        return;
      }
      on_event(std::move(*next));
    }
  }

  void on_event(ipc::media::MediaEvent&& event) {
    if (auto* s = std::get_if<mev::Status>(&event)) {
      log::info(kTarget, "settings audio check",
                {{"ready", s->ready ? "true" : "false"}, {"message", s->text}});
      if (s->ready) {
        // A measurement asked for before the worker was ready goes out now, once.
        if (std::exchange(echo_pending_, false)) offer(cmd::StartMeasurement{});
      } else {
        const bool reconnecting = s->text.starts_with(kReconnecting);
        // A worker that says it is not ready is given up and replaced, after 2 s when reconnecting
        // and 200 ms otherwise.
        drop_worker(clock_->now() + (reconnecting ? kReconnectingRetry : kNotReadyRetry));
        // The measurement went with the worker, so the echo test fails now rather than at its
        // deadline.
        if (echo_deadline_) {
          echo_deadline_.reset();
          echo_pending_ = false;
          if (std::exchange(testing_for_echo_, false)) testing_ = false;
          report(ac::EchoResult{kEchoFailed, {}});
        }
      }
      // The text is moved out here, after its last use above. It belongs to the event, which the
      // caller took off the channel, so it survives the drop of the worker.
      status(std::move(s->text));
    } else if (const auto* level = std::get_if<mev::Level>(&event)) {
      report(ac::Level{generation_, level_value(level->level_db, level->speech_probability),
                       static_cast<std::uint8_t>(level->speaking ? 1 : 0)});
    } else if (auto* devices = std::get_if<mev::Devices>(&event)) {
      ac::Devices out;
      out.inputs = pairs(devices->inputs);
      out.outputs = pairs(devices->outputs);
      // The positions are a contract with apply_audio_check, which copies them by index and
      // compares position 0, the input in use, to notice a change of microphone.
      out.texts[0] = std::move(devices->input);
      out.texts[1] = std::move(devices->output);
      out.texts[2] = echo_text(devices->echo_cancellation);
      out.texts[3] = std::move(devices->noise_suppression_upstream);
      out.texts[4] = std::move(devices->echo_reference);
      report(std::move(out));
    } else if (const auto* echo = std::get_if<mev::EchoResult>(&event)) {
      // Cleared first, so that no failure follows a result that has arrived.
      echo_deadline_.reset();
      if (std::exchange(testing_for_echo_, false)) {
        testing_ = false;
        restart_now();
      }
      // Always three values in a fixed order. A missing level or reduction becomes NaN, which the
      // outcome functions test for, so the positions do not shift.
      report(ac::EchoResult{
          kEchoFinished,
          {echo->echo_level_db ? *echo->echo_level_db : NAN,
           echo->echo_reduction_db ? *echo->echo_reduction_db : NAN, echo->speech_fraction}});
    }
  }

  asio::awaitable<void> start_worker() {
    // Cleared before the wait, so that a start already under way is not due again; a failure sets
    // it three seconds ahead.
    restart_at_.reset();
    auto started = co_await options_.start_worker();
    if (!started) {
      log::info(kTarget, "settings audio worker did not start",
                {{"error", started.error().debug()}});
      restart_at_ = clock_->now() + kStartRetry;
      status(started.error().message());
      co_return;
    }
    worker_.emplace(std::move(*started));
    // Without a watch nothing announces a change, so the settings are read afresh for each worker.
    if (!options_.settings_watch && options_.settings) applied_ = options_.settings();
    // The configuration goes first, then the test flags; this is how changes made while no worker
    // ran take effect.
    offer(configure(applied_));
    offer(cmd::AudioTest{testing_, hear_yourself_});
    // A key held through a restart keeps the new worker's gate open.
    if (push_to_talk_) offer(cmd::PushToTalk{true});
  }

  sync::Receiver<state::AudioCheckCommand> commands_;
  std::optional<sync::Sender<state::DesktopEvent>> events_;
  AudioCheckOptions options_;
  runtime::Clock* clock_;
  std::optional<client::media::MediaWorker> worker_;
  // Set whenever a worker is dropped or fails to start, so a running check without a worker always
  // has a next attempt.
  std::optional<Instant> restart_at_;
  std::optional<Instant> echo_deadline_;
  session::settings::AudioSettings applied_;
  std::uint64_t generation_ = 0;
  bool testing_ = false;
  bool hear_yourself_ = false;
  bool push_to_talk_ = false;
  // A measurement to be sent at the worker's next ready status.
  bool echo_pending_ = false;
  bool testing_for_echo_ = false;
};

// Runs its function when the check's frame goes, so also for a check abandoned before it ran:
// as a parameter it lives in the frame from the call on.
class EndGuard {
 public:
  explicit EndGuard(std::function<void()> on_end) : on_end_(std::move(on_end)) {}
  // The source is emptied explicitly, as a moved-from std::function may still hold its target;
  // otherwise the end could be announced twice.
  EndGuard(EndGuard&& other) noexcept : on_end_(std::exchange(other.on_end_, nullptr)) {}
  EndGuard& operator=(EndGuard&&) = delete;
  ~EndGuard() {
    if (on_end_) on_end_();
  }

 private:
  std::function<void()> on_end_;
};

// The check is a local variable and is destroyed before the guard parameter, so the worker is
// already gone when the end function runs.
asio::awaitable<void> run_check(sync::Receiver<state::AudioCheckCommand> commands,
                                std::optional<sync::Sender<state::DesktopEvent>> events,
                                AudioCheckOptions options, EndGuard) {
  AudioCheck check(std::move(commands), std::move(events), std::move(options));
  co_await check.run();
}

// Guards the remembered settings, which are written and read through separate functions that may
// run on different threads.
std::mutex remembered_mutex;
session::settings::AudioSettings remembered_audio;

}  // namespace

asio::awaitable<void> audio_check(sync::Receiver<state::AudioCheckCommand> commands,
                                  std::optional<sync::Sender<state::DesktopEvent>> events,
                                  AudioCheckOptions options) {
  // This is a plain function, not a coroutine, so the guard is built at the call and not when the
  // check is first resumed. The function is taken out of the options so that the guard alone runs
  // it.
  EndGuard guard(std::exchange(options.on_end, nullptr));
  return run_check(std::move(commands), std::move(events), std::move(options), std::move(guard));
}

void remember_audio_settings(const session::settings::AudioSettings& audio) {
  std::lock_guard lock(remembered_mutex);
  remembered_audio = audio;
}

std::function<runtime::Task<void>(runtime::Runtime&, sync::Receiver<state::AudioCheckCommand>,
                                  std::optional<sync::Sender<state::DesktopEvent>>)>
program_audio_preview(std::weak_ptr<client::native::ClientRuntime> owner) {
  // Holds the client runtime weakly, so keeping this function does not keep the client alive.
  return [owner](runtime::Runtime& rt, sync::Receiver<state::AudioCheckCommand> commands,
                 std::optional<sync::Sender<state::DesktopEvent>> events) {
    auto located = sandbox::worker_path(sandbox::workers::kMedia);
    // A missing worker shows as the first start's failure.
    std::filesystem::path worker =
        located ? *located : std::filesystem::path(std::string(sandbox::workers::kMedia));
    AudioCheckOptions options;
    options.start_worker = client::media::sandboxed_media_worker_start(rt, std::move(worker));
    // With a live client the check follows its settings and registers there. Without one it uses
    // the settings last remembered.
    if (auto live = owner.lock()) {
      options.settings_watch.emplace(live->settings.subscribe());
      const std::uint64_t check = client::native::begin_audio_check(*live);
      // Locks the owner again, because the client may have gone while the check ran; the id tells
      // it which check has ended.
      options.on_end = [owner, check] {
        if (auto alive = owner.lock()) client::native::end_audio_check(*alive, check);
      };
    }
    options.settings = [] {
      std::lock_guard lock(remembered_mutex);
      return remembered_audio;
    };
    return rt.spawn(audio_check(std::move(commands), std::move(events), std::move(options)));
  };
}

// Reads level, reduction and gate fraction by position, taking missing ones as NaN. For -30, 20
// and 0.1 it says 30 dB below, another 20 dB removed and the gate open for 10%; the level is
// negated because the sentence says below.
std::string echo_outcome_text(const std::vector<double>& values) {
  const double level = values.size() > 0 ? values[0] : NAN;
  const double removed = values.size() > 1 ? values[1] : NAN;
  const float fraction = values.size() > 2 ? static_cast<float>(values[2]) : NAN;
  // False for NaN, so a missing fraction counts as a closed gate.
  const bool gate_open = fraction >= 0.05f;
  const double percent = static_cast<double>(fraction) * 100;
  if (!std::isnan(level)) {
    std::string first =
        std::isnan(removed)
            ? fmt::format("The test sound reached the microphone {:.0f} dB below its level.",
                          -level)
            : fmt::format(
                  "The test sound reached the microphone {:.0f} dB below its level; processing "
                  "removed another {:.0f} dB.",
                  -level, removed);
    if (gate_open) {
      return fmt::format(
          "{} The voice gate opened for {:.0f}% of it, so others may hear themselves: use "
          "headphones, lower the speaker volume, or set echo cancellation to Always on.",
          first, percent);
    }
    return fmt::format("{} Nothing would have been sent, so others will not hear themselves.",
                       first);
  }
  // The gate opened without an echo being found, so the text blames other sound and gives no
  // advice on echo.
  if (gate_open) {
    return fmt::format(
        "No echo of the test sound stood out at the microphone. The voice gate opened for "
        "{:.0f}% of the test on other sound it picked up, such as speech or background noise.",
        percent);
  }
  return "No echo of the test sound reached Marvek (headphones, or a system canceller removed "
         "it). Nothing would have been sent, so others will not hear themselves.";
}

std::uint8_t echo_outcome_tone(const std::vector<double>& values) {
  const float fraction = values.size() > 2 ? static_cast<float>(values[2]) : NAN;
  // Written as a negation so that NaN also lands here. With 0.04 the tone is good even if an echo
  // was measured; with 0.1 it is a warning when there is a level and plain when there is none.
  if (!(fraction >= 0.05f)) return kEchoToneGood;
  const bool echo = values.size() > 0 && !std::isnan(values[0]);
  return echo ? kEchoToneWarning : kEchoTonePlain;
}

void apply_audio_check(state::Desktop& desktop, state::desktop_event::AudioCheck&& event,
                       ui::App& app) {
  // Reports may arrive after the settings view is gone and are then dropped whole.
  if (!desktop.settings_view) return;
  state::SettingsViewState& view = *desktop.settings_view;
  std::visit(
      [&](auto&& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ac::Level>) {
          // Levels still in the channel from a stopped or earlier check are ignored. The return
          // leaves just the visitor, so the hold below is still brought up to date.
          if (!view.mic_test_running || r.check_id != view.audio_check_id) return;
          view.audio_check_level = r.value;
          view.audio_check_outcome = r.outcome;
        } else if constexpr (std::is_same_v<R, ac::Devices>) {
          view.input_devices = std::move(r.inputs);
          view.output_devices = std::move(r.outputs);
          // A change of the microphone in use makes the last reading another microphone's.
          AudioRoute& route = app.global_or_default<AudioRoute>();
          // Must be compared before the loop below overwrites the old texts.
          if (r.texts[0] != route.texts[0]) {
            view.audio_check_outcome.reset();
            view.audio_check_level.reset();
          }
          for (std::size_t i = 0; i < route.texts.size(); ++i)
            route.texts[i] = std::move(r.texts[i]);
          route.opening = desktop.settings_open_count;
        } else if constexpr (std::is_same_v<R, ac::Error>) {
          view.audio_check_error = std::move(r.text);
        } else if constexpr (std::is_same_v<R, ac::EchoResult>) {
          // A result that comes after the echo test stopped running changes no text or tone.
          if (view.echo_state == settings::kEchoRunning) {
            view.echo_result =
                r.tag == kEchoFailed ? kEchoToneWarning : echo_outcome_tone(r.values);
            view.echo_state = 3;
            view.echo_text =
                r.tag == kEchoFailed ? std::string(kEchoNeedsDevices) : echo_outcome_text(r.values);
          }
          // The check switches off a test it began for the echo, and the view follows here. The
          // new id makes late levels of that test fail the comparison above.
          if (std::exchange(view.echo_started_capture, false)) {
            view.mic_test_running = false;
            view.level_display = settings::kLevelsCleared;
            view.audio_check_level.reset();
            view.audio_check_outcome.reset();
            view.audio_check_id = state::next_audio_check_id();
          }
        } else {
          // A Reset clears the reading but leaves the error text, which a status report replaces.
          view.audio_check_outcome.reset();
          view.audio_check_level.reset();
        }
      },
      std::move(event.report));
  // An echo test's outcome may have ended the test it started.
  settings::sync_test_hold(desktop);
}

std::optional<MeterReading> meter_reading(const state::SettingsViewState& view) {
  if (!view.mic_test_running || !view.audio_check_level) return std::nullopt;
  // Splits the packed value again. A missing outcome compares unequal to 1 and so reads as not
  // speaking.
  return MeterReading{level_db_of(*view.audio_check_level),
                      speech_probability_of(*view.audio_check_level),
                      view.audio_check_outcome == std::uint8_t{1}};
}

}  // namespace marvek::desktop::preview
