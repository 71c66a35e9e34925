/*
 * Drives the audio check over fake media workers and reads back the reports it sends, then applies
 * such reports to a settings view in a headless app. The fixture's tests push commands into one
 * channel, watch what each fake worker took, feed worker events back and move a manual clock
 * through the retry delays. Separate tests replace the settings callback with a watched slot,
 * count runs of the end hook and check the hold that the program's own check releases. Most steps
 * cross threads of the runtime, so a result is awaited with `eventually` before the next step
 * relies on it.
 */
#include "settings/audio_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "client/media/test_support.hpp"
#include "settings_handlers/window.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::preview {
namespace {

using namespace std::chrono_literals;
using client::media::testing::eventually;
using client::media::testing::FakeWorker;
using client::media::testing::FakeWorkers;
using state::AudioCheckCommand;
using state::DesktopEvent;
namespace ac = state::audio_check;
namespace cmd = ipc::media::command;
namespace mev = ipc::media::event;

// The id is the generation that later level reports carry back, so a test picks a new one where it
// must tell readings before and after a command apart.
AudioCheckCommand set_test(std::uint64_t id, bool running, bool hear = false) {
  AudioCheckCommand c;
  c.kind = settings::kSetMicrophoneTest;
  c.check_id = id;
  c.running = running;
  c.hear_yourself = hear;
  return c;
}
// Fills just the kind and the id; the push-to-talk test reuses it and adds the held flag in
// `value`.
AudioCheckCommand echo(std::uint8_t kind, std::uint64_t id) {
  AudioCheckCommand c;
  c.kind = kind;
  c.check_id = id;
  return c;
}

// One check task over fake workers and a manual clock; the test reads the reports it sends.
class AudioCheckTask : public ::testing::Test {
 protected:
  // Splits the two channels: the task gets the command receiver and the event sender, the fixture
  // keeps the opposite ends. The clock is passed by address, so it has to outlive the task.
  void SetUp() override {
    auto [tx, rx] = sync::channel<AudioCheckCommand>(state::kAudioCheckCommandCapacity);
    auto [etx, erx] = sync::channel<DesktopEvent>(64);
    commands_.emplace(std::move(tx));
    reports_.emplace(std::move(erx));
    AudioCheckOptions options;
    options.start_worker = workers_->start();
    options.clock = &clock_;
    options.settings = [] {
      session::settings::AudioSettings audio;
      audio.vad_sensitivity = 0.25f;
      return audio;
    };
    task_ = rt_.spawn(audio_check(std::move(rx), std::move(etx), std::move(options)));
  }
  // Dropping the one command sender closes the channel, which is what ends the task; waiting for
  // that keeps the clock and the workers alive while it still uses them. Resetting again after a
  // test closed the channel itself does nothing.
  void TearDown() override {
    commands_.reset();
    ASSERT_TRUE(eventually([&] { return task_.done(); }));
  }

  void send(AudioCheckCommand c) { ASSERT_TRUE(commands_->try_send(c)); }
  // The next report, waiting for it.
  state::AudioCheckReport next() {
    // Kept outside the lambda so that the repeated ask finds it filled; another `try_recv` there
    // would take the following report out of the channel and overwrite this one.
    std::optional<state::AudioCheckReport> got;
    EXPECT_TRUE(eventually([&] {
      if (got) return true;  // asked once more after it was taken
      auto e = reports_->try_recv();
      if (e) got = std::get<state::desktop_event::AudioCheck>(*e).report;
      return got.has_value();
    }));
    // Reached without a report only after the expectation above has failed. A caller that asks for
    // another kind with `std::get` then gets an exception, not an invented reading.
    return got ? *got : state::AudioCheckReport{ac::Reset{}};
  }
  // `n` counts from 1 in order of creation while the fake's index starts at 0, so `worker(2)`
  // waits for two workers and returns index 1.
  std::shared_ptr<FakeWorker> worker(std::size_t n) {
    EXPECT_TRUE(eventually([&] { return workers_->count() >= n; }));
    return workers_->worker(n - 1);
  }
  // Searches everything the worker has taken so far, so an equal command from earlier also
  // satisfies it; wait on a value that this worker has not been sent before.
  bool took(const std::shared_ptr<FakeWorker>& w, const ipc::media::MediaCommand& c) {
    return eventually([&] { return std::ranges::count(w->taken(), c) > 0; });
  }

  // Declared first because the workers are built from it, and so destroyed last, after the task
  // and the channel ends.
  runtime::Runtime rt_;
  runtime::ManualClock clock_;
  std::shared_ptr<FakeWorkers> workers_ = std::make_shared<FakeWorkers>(rt_);
  std::optional<sync::Sender<AudioCheckCommand>> commands_;
  std::optional<sync::Receiver<DesktopEvent>> reports_;
  runtime::Task<void> task_;
};

TEST_F(AudioCheckTask, ReadingsCarryTheLastCommandsGenerationAndOnlyTheTestModeRestartsTheWorker) {
  auto first = worker(1);  // started at once, in the plain mode
  // A start sends two commands, the configuration and then the test mode; both must have arrived
  // before they are read by index.
  ASSERT_TRUE(eventually([&] { return first->taken().size() == 2; }));
  // A named copy, since `configure` below refers into it and must not outlive the list.
  const std::vector<ipc::media::MediaCommand> opening = first->taken();
  const auto& configure = std::get<cmd::Configure>(opening[0]);
  EXPECT_EQ(configure.bitrate, 48'000u);
  EXPECT_EQ(configure.packet_loss, 5);
  EXPECT_FLOAT_EQ(configure.settings.vad_sensitivity, 0.25f);
  EXPECT_EQ(opening[1], ipc::media::MediaCommand(cmd::AudioTest{false, false}));

  send(set_test(7, true));  // the test mode changes: a new worker in test mode
  auto second = worker(2);
  EXPECT_TRUE(took(second, cmd::AudioTest{true, false}));
  // The replaced worker is shut down and not left running beside its successor.
  EXPECT_TRUE(eventually([&] { return first->io_ended.load(); }));

  // Both readings travel in one number: -21.5 has the bits C1AC0000 and 0.75 has 3F400000, so the
  // value is C1AC00003F400000 in hex. The open gate becomes outcome 1.
  second->send(mev::Level{-21.5f, 0.75f, true});
  auto level = std::get<ac::Level>(next());
  EXPECT_EQ(level.check_id, 7u);
  EXPECT_EQ(level.outcome, 1);
  EXPECT_FLOAT_EQ(level_db_of(level.value), -21.5f);
  EXPECT_FLOAT_EQ(speech_probability_of(level.value), 0.75f);

  send(set_test(7, true, true));  // hear yourself: the running worker only
  EXPECT_TRUE(took(second, cmd::AudioTest{true, true}));
  // The texts follow a fixed order: input in use, output in use, echo canceller, noise-suppression
  // filter, reference source. The upstream canceller gives its name to index 2 and the monitor
  // source lands at index 4.
  second->send(mev::Devices{{{"mic-1", "USB microphone"}},
                            {{"out-1", "Speakers"}},
                            "mic-1",
                            std::nullopt,
                            ipc::media::echo_state::Upstream{"echo-cancel"},
                            std::nullopt,
                            "out-1.monitor"});
  auto devices = std::get<ac::Devices>(next());
  EXPECT_EQ(devices.inputs.at(0), (std::pair<std::string, std::string>{"mic-1", "USB microphone"}));
  EXPECT_EQ(devices.outputs.size(), 1u);
  EXPECT_EQ(devices.texts[0], "mic-1");
  EXPECT_EQ(devices.texts[2], "echo-cancel");
  EXPECT_EQ(devices.texts[4], "out-1.monitor");
  // Still two: neither the changed "hear yourself" flag nor a device report starts a worker.
  EXPECT_EQ(workers_->count(), 2u);

  send(set_test(8, false));  // stopped with a fresh generation: its readings carry it
  auto third = worker(3);
  EXPECT_TRUE(took(third, cmd::AudioTest{false, false}));
  third->send(mev::Level{-40.0f, 0.1f, false});
  EXPECT_EQ(std::get<ac::Level>(next()).check_id, 8u);
}

// In push-to-talk mode the check's gate, and with it "Hear yourself", opens only while the key
// is held: the hold reaches the running worker, and a worker started while it is held.
TEST_F(AudioCheckTask, APushToTalkHoldReachesTheWorkerAndOutlivesARestart) {
  const auto hold = [](std::uint64_t id, bool held) {
    AudioCheckCommand c = echo(settings::kPushToTalkHeld, id);
    c.value = held;
    return c;
  };
  auto first = worker(1);
  ASSERT_TRUE(eventually([&] { return first->taken().size() == 2; }));
  send(set_test(4, true, true));
  auto second = worker(2);
  ASSERT_TRUE(took(second, cmd::AudioTest{true, true}));
  send(hold(4, true));
  EXPECT_TRUE(took(second, cmd::PushToTalk{true}));

  // The task has to remember the hold, because the new worker knows nothing of the key and no
  // further press arrives while it stays down.
  send(set_test(5, false));  // a restart while the key stays down
  auto third = worker(3);
  ASSERT_TRUE(took(third, cmd::AudioTest{false, false}));
  EXPECT_TRUE(took(third, cmd::PushToTalk{true}));
  send(hold(5, false));
  EXPECT_TRUE(took(third, cmd::PushToTalk{false}));

  send(set_test(6, true));  // released before this start: nothing to carry over
  auto fourth = worker(4);
  ASSERT_TRUE(took(fourth, cmd::AudioTest{true, false}));
  EXPECT_EQ(std::ranges::count(fourth->taken(), ipc::media::MediaCommand(cmd::PushToTalk{true})),
            0);
}

TEST_F(AudioCheckTask, FailuresAreReportedAndTheWorkerIsStartedAgain) {
  auto first = worker(1);
  // A not-ready status: the worker is dropped, the level cleared, the text shown; 200 ms later
  // a new one starts.
  first->send(mev::Status{false, "Audio reconnecting: no device"});
  // The level is cleared before the text is reported, and the two reads depend on that order.
  EXPECT_TRUE(std::holds_alternative<ac::Reset>(next()));
  EXPECT_EQ(std::get<ac::Error>(next()).text, "Audio reconnecting: no device");
  // The manual clock must not move before the task is asleep: a delay begun after the advance
  // would count from the later time and not be over when the test expects it.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // 1999 ms and then 1 ms make exactly 2 s, so a shorter delay would show up as a second start in
  // between.
  clock_.advance(1999ms);
  EXPECT_EQ(workers_->starts(), 1u);  // "Audio reconnecting" waits 2 s
  clock_.advance(1ms);
  auto second = worker(2);

  // The worker ends: "The audio worker stopped; retrying…", and a start 1 s later fails.
  workers_->fail_next("no sandbox helper");
  // The failure is armed before the exit, so that the start made 1 s later is the one that meets
  // it.
  second->exit();
  EXPECT_TRUE(std::holds_alternative<ac::Reset>(next()));
  EXPECT_EQ(std::get<ac::Error>(next()).text, std::string(kWorkerStopped));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1s);
  // A start that fails sends its text without a reset ahead of it, as there was no worker whose
  // level needed clearing.
  EXPECT_EQ(std::get<ac::Error>(next()).text, "worker failed: no sandbox helper");
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(3s);
  // The failed start produced no worker, so the one started after the 3 s wait is the third.
  auto third = worker(3);
  third->send(mev::Status{true, "Audio ready"});
  // The text of a ready status travels in an Error report too, so that kind of report does not by
  // itself mean a failure.
  EXPECT_EQ(std::get<ac::Error>(next()).text, "Audio ready");
}

TEST_F(AudioCheckTask, AnEchoTestStartedWithTheTestOffWaitsForReadyAndEndsInThePlainMode) {
  auto first = worker(1);
  // The echo test needs test mode, which is off here, so the worker is replaced first and the
  // measurement is requested once the new one has reported ready.
  send(echo(settings::kStartEchoTest, 3));
  auto second = worker(2);
  EXPECT_TRUE(took(second, cmd::AudioTest{true, false}));
  second->send(mev::Status{true, "Audio ready"});
  EXPECT_TRUE(took(second, cmd::StartMeasurement{}));
  (void)next();  // the status text
  // The level of -23.6 dB is shown as 24 dB below; the absent reduction drops the "processing
  // removed" clause, and a gate open for 0.02 of the sound still counts as nothing sent.
  second->send(mev::EchoResult{-23.6f, std::nullopt, 0.02f});
  auto result = std::get<ac::EchoResult>(next());
  EXPECT_EQ(result.tag, kEchoFinished);
  EXPECT_EQ(echo_outcome_text(result.values),
            "The test sound reached the microphone 24 dB below its level. Nothing would have "
            "been sent, so others will not hear themselves.");
  auto third = worker(3);  // the echo test had switched the test on
  EXPECT_TRUE(took(third, cmd::AudioTest{false, false}));

  // With no result the test fails after 12 s.
  send(echo(settings::kStartEchoTest, 3));
  // This worker does not report ready, so the 12 s limit also covers the wait for readiness.
  auto fourth = worker(4);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(12s);
  auto failed = std::get<ac::EchoResult>(next());
  EXPECT_EQ(failed.tag, kEchoFailed);
}

TEST_F(AudioCheckTask, ClosingTheChannelStopsTheWorkerAndEndsTheTask) {
  auto first = worker(1);
  commands_.reset();
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  EXPECT_TRUE(eventually([&] { return first->io_ended.load(); }));
  EXPECT_EQ(workers_->starts(), 1u);
}

TEST(AudioCheckSettings, ADeviceChangeRestartsTheWorkerAndOtherChangesConfigureIt) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto workers = std::make_shared<FakeWorkers>(rt);
  auto [tx, rx] = sync::channel<AudioCheckCommand>(state::kAudioCheckCommandCapacity);
  auto [etx, erx] = sync::channel<DesktopEvent>(64);
  session::settings::ClientSettings initial;
  initial.audio.input_device = "pipewire:usb";
  // Held in an optional so that the test can destroy it, which closes the reader that the check
  // follows.
  std::optional<client::native::SharedSlot<session::settings::ClientSettings>> slot(std::in_place,
                                                                                    initial);
  AudioCheckOptions options;
  options.start_worker = workers->start();
  options.clock = &clock;
  options.settings_watch.emplace(slot->subscribe());
  auto task = rt.spawn(audio_check(std::move(rx), std::move(etx), std::move(options)));
  ASSERT_TRUE(
      eventually([&] { return workers->count() == 1 && workers->last()->taken().size() == 2; }));
  auto first = workers->last();
  EXPECT_EQ(std::get<cmd::Configure>(first->taken()[0]).settings.input_device, "pipewire:usb");

  session::settings::ClientSettings quieter = initial;
  quieter.audio.vad_sensitivity = 0.8f;
  slot->publish(quieter);
  // The third command is a second configuration sent to the same worker; its two opening commands
  // came before it.
  ASSERT_TRUE(eventually([&] { return first->taken().size() == 3; }));
  EXPECT_FLOAT_EQ(std::get<cmd::Configure>(first->taken()[2]).settings.vad_sensitivity, 0.8f);
  EXPECT_EQ(workers->count(), 1u);

  // Built from `quieter`, so the input device is the single difference between the two
  // publications.
  session::settings::ClientSettings other = quieter;
  other.audio.input_device = "pipewire:headset";
  slot->publish(other);
  ASSERT_TRUE(
      eventually([&] { return workers->count() == 2 && workers->last()->taken().size() == 2; }));
  EXPECT_EQ(std::get<cmd::Configure>(workers->last()->taken()[0]).settings.input_device,
            "pipewire:headset");
  bool cleared = false;  // `eventually` asks once more after the last pass
  EXPECT_TRUE(eventually([&] {
    // Takes one report per ask and passes over other kinds until the reset of the replaced worker
    // turns up.
    auto e = erx.try_recv();
    cleared = cleared || (e && std::holds_alternative<ac::Reset>(
                                   std::get<state::desktop_event::AudioCheck>(*e).report));
    return cleared;
  }));

  slot.reset();  // the runtime's settings close: the check ends though its channel is open
  EXPECT_TRUE(eventually([&] { return task.done(); }));
}

// The end hook runs once however the check ends: dropped before it ran, its channel closed, or
// the runtime's settings closed while the channel is still open.
TEST(AudioCheckEnd, TheEndHookRunsOnceHoweverTheCheckEnds) {
  runtime::Runtime rt;
  auto workers = std::make_shared<FakeWorkers>(rt);
  std::atomic<int> ends{0};
  // Builds new options for each check, as they are moved into it, while every hook adds to the
  // same counter.
  auto options = [&] {
    AudioCheckOptions o;
    o.start_worker = workers->start();
    o.on_end = [&ends] { ++ends; };
    return o;
  };
  {
    auto [tx, rx] = sync::channel<AudioCheckCommand>(4);
    // The coroutine is created but not awaited, so its body does not start; destroying it at the
    // end of the block must still run the hook.
    auto never_ran = audio_check(std::move(rx), std::nullopt, options());
  }
  EXPECT_EQ(ends.load(), 1);

  std::optional<sync::Sender<AudioCheckCommand>> open;
  {
    auto [tx, rx] = sync::channel<AudioCheckCommand>(4);
    open.emplace(std::move(tx));
    auto task = rt.spawn(audio_check(std::move(rx), std::nullopt, options()));
    open.reset();
    EXPECT_TRUE(eventually([&] { return ends.load() == 2; }));
  }
  std::optional<client::native::SharedSlot<session::settings::ClientSettings>> slot(
      std::in_place, session::settings::ClientSettings{});
  {
    auto [tx, rx] = sync::channel<AudioCheckCommand>(4);
    open.emplace(std::move(tx));
    AudioCheckOptions watched = options();
    watched.settings_watch.emplace(slot->subscribe());
    auto task = rt.spawn(audio_check(std::move(rx), std::nullopt, std::move(watched)));
    // `open` still holds the command sender, so the closed settings are what ends this check.
    slot.reset();
    EXPECT_TRUE(eventually([&] { return ends.load() == 3; }));
  }
  // Read again after the last task is gone, so a hook that ran a second time during the teardown
  // would be counted.
  EXPECT_EQ(ends.load(), 3);
}

// The program's check registers with the client runtime: its end releases the test's hold on
// the live transmission, unless a check of a later opening has registered since.
TEST(AudioCheckEnd, TheProgramsCheckReleasesTheHoldItWasRegisteredFor) {
  marvek::testing::TempDir root;
  const auto profile =
      session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  std::filesystem::create_directories(profile.dirs.config);
  runtime::Runtime rt;
  auto client = client::native::start_native_client(rt, profile, {}).first;
  const auto preview = program_audio_preview(client);
  auto held = [&] { return client->voice_shortcuts.get().audio_test_held; };

  std::optional<sync::Sender<AudioCheckCommand>> first_commands;
  auto [tx, rx] = sync::channel<AudioCheckCommand>(4);
  first_commands.emplace(std::move(tx));
  runtime::Task<void> first = preview(rt, std::move(rx), std::nullopt);
  client::native::set_audio_test_hold(*client, true);

  std::optional<sync::Sender<AudioCheckCommand>> later_commands;
  auto [later_tx, later_rx] = sync::channel<AudioCheckCommand>(4);
  later_commands.emplace(std::move(later_tx));
  // Registers while the first check is still running and so takes its place as the client's audio
  // check.
  runtime::Task<void> later = preview(rt, std::move(later_rx), std::nullopt);
  first_commands.reset();
  // The end must have happened before the hold is looked at; otherwise finding it still set would
  // prove nothing.
  ASSERT_TRUE(eventually([&] { return first.done(); }));
  EXPECT_TRUE(held()) << "the replaced check's end leaves the later opening's hold";

  later_commands.reset();
  EXPECT_TRUE(eventually([&] { return !held(); }));
}

// The application of the reports to the open settings view.
class AudioCheckApply : public ::testing::Test {
 protected:
  void apply(state::AudioCheckReport r) {
    apply_audio_check(desktop_, state::desktop_event::AudioCheck{std::move(r)}, h_.app());
  }
  ui::HeadlessApp h_;
  state::Desktop desktop_;
};

TEST_F(AudioCheckApply, OnlyCurrentReadingsOfARunningTestReachTheMeters) {
  apply(ac::Level{1, level_value(-10, 0.5f), 1});  // the window is closed: dropped
  desktop_.settings_view.emplace();
  state::SettingsViewState& view = *desktop_.settings_view;
  view.audio_check_id = 5;
  struct Case {
    bool running;
    std::uint64_t id;
    bool kept;
  };
  // Covers a stopped test with the current id, a running test with an outdated id, and a running
  // test with the current id; the last alone is kept.
  for (const Case c : {Case{false, 5, false}, Case{true, 4, false}, Case{true, 5, true}}) {
    view.mic_test_running = c.running;
    // Cleared for each case, so a level left from an earlier one cannot pass for a kept reading.
    view.audio_check_level.reset();
    apply(ac::Level{c.id, level_value(-18.0f, 0.9f), 1});
    EXPECT_EQ(view.audio_check_level.has_value(), c.kept) << c.running << " " << c.id;
  }
  // Uses the level that the third case left in the view.
  auto reading = meter_reading(view);
  ASSERT_TRUE(reading);
  EXPECT_FLOAT_EQ(reading->level_db, -18.0f);
  EXPECT_FLOAT_EQ(reading->speech_probability, 0.9f);
  EXPECT_TRUE(reading->gate_open);

  // The first device report names a microphone: another one's reading is no longer shown.
  ac::Devices devices;
  devices.inputs = {{"mic-1", "USB"}};
  // The view had no microphone name until now, so this counts as a change of input and drops the
  // reading shown so far.
  devices.texts[0] = "mic-1";
  apply(devices);
  EXPECT_EQ(view.input_devices.size(), 1u);
  EXPECT_FALSE(meter_reading(view));
  apply(ac::Level{5, level_value(-30.0f, 0.1f), 0});
  apply(devices);  // the same microphone keeps it
  EXPECT_TRUE(meter_reading(view));
  apply(ac::Reset{});
  EXPECT_FALSE(meter_reading(view));

  apply(ac::Error{"worker failed: no sandbox helper"});
  EXPECT_EQ(view.audio_check_error, "worker failed: no sandbox helper");
  apply(ac::Error{std::nullopt});
  EXPECT_FALSE(view.audio_check_error);
}

TEST_F(AudioCheckApply, AnEchoOutcomeEndsTheTestTheEchoTestStarted) {
  desktop_.settings_view.emplace();
  state::SettingsViewState& view = *desktop_.settings_view;
  view.audio_check_id = 9;
  view.mic_test_running = true;
  // Marks the microphone test as switched on by the echo test, which is why the outcome switches
  // it off again.
  view.echo_started_capture = true;
  view.echo_state = settings::kEchoRunning;
  apply(ac::EchoResult{kEchoFailed, {}});
  EXPECT_EQ(view.echo_text, std::string(kEchoNeedsDevices));
  EXPECT_FALSE(view.mic_test_running);
  // A new generation makes the view drop readings still on their way with id 9.
  EXPECT_NE(view.audio_check_id, 9u);
  const std::string text = view.echo_text.value_or("");
  apply(ac::EchoResult{kEchoFinished, {-5.0, 3.0, 0.4}});  // no longer running: dropped
  EXPECT_EQ(view.echo_text, text);
  // The values round to 24 dB, 11 dB and 40%. A gate open for 0.4 of the test sound is enough to
  // bring in the warning and its advice.
  EXPECT_EQ(echo_outcome_text({-23.6, 11.2, 0.4}),
            "The test sound reached the microphone 24 dB below its level; processing removed "
            "another 11 dB. The voice gate opened for 40% of it, so others may hear themselves: "
            "use headphones, lower the speaker volume, or set echo cancellation to Always on.");
}

}  // namespace
}  // namespace marvek::desktop::preview
