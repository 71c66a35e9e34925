/*
 * Runs the media task on a live runtime against fake workers and checks when it starts,
 * configures, replaces and drops them. Tests send control messages, settings and key states
 * through Loop; the task answers with commands that a fake worker records, client events and
 * packets on the voice links, which the tests poll. Time comes from a manual clock, except in the
 * last test, so a test waits until the task sleeps before it moves time. Short real sleeps stand
 * before checks that nothing happened, to give the task a chance to do it wrongly.
 */
#include "client/media/media_task.hpp"

#include <gtest/gtest.h>

#include "client/media/test_support.hpp"

namespace marvek::client::media {
namespace {

namespace cmd = ipc::media::command;
namespace ev = ipc::media::event;
using namespace std::chrono_literals;
using testing::eventually;

// The task on a real runtime with fake workers and a ManualClock.
struct Loop {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  native::SharedSlot<native::Settings> settings;
  native::SharedSlot<VoiceShortcutState> keys{VoiceShortcutState{}};
  std::shared_ptr<testing::FakeWorkers> workers = std::make_shared<testing::FakeWorkers>(rt);
  // Optional so that a test can drop the sender alone: closing this channel is what ends the task.
  std::optional<session::connection::Sender<MediaControl>> control;
  session::connection::Sender<PlaybackFrame> playback;
  session::connection::Receiver<ClientEvent> events;
  std::vector<session::connection::Receiver<VoicePacket>> links;
  runtime::Task<void> task;

  explicit Loop(native::Settings initial = {}, runtime::Clock* use_clock = nullptr)
      : settings(std::move(initial)) {
    auto [c_tx, c_rx] =
        session::connection::make_channel<MediaControl>(rt.executor(), native::kUnbounded);
    auto [p_tx, p_rx] = session::connection::make_channel<PlaybackFrame>(rt.executor(), 64);
    auto [e_tx, e_rx] = session::connection::make_channel<ClientEvent>(rt.executor(), 512);
    control.emplace(std::move(c_tx));
    playback = std::move(p_tx);
    events = std::move(e_rx);
    auto inputs = std::make_unique<MediaInputs>(MediaInputs{
        std::move(c_rx), std::move(p_rx), std::move(e_tx), settings.subscribe(), keys.subscribe()});
    MediaTaskOptions options;
    options.start_worker = workers->start();
    options.clock = use_clock != nullptr ? use_clock : &clock;
    options.play_sound = [](AudioSettings, std::optional<std::string>, float, std::uint8_t) {};
    task = rt.spawn(run_media_task(std::move(inputs), std::move(options)));
  }
  ~Loop() {
    // Dropping the sender ends the task. The wait matters because the task holds a bare pointer to
    // the clock member, which must not go first.
    control.reset();
    eventually([&] { return task.done(); });
  }

  void add(const std::string& id, std::uint64_t handle, std::uint32_t bitrate,
           std::uint8_t loss = 1) {
    auto [tx, rx] =
        session::connection::make_channel<VoicePacket>(rt.executor(), native::kVoiceLinkCapacity);
    // Kept in the order of the calls, repeats included: links[0] belongs to the first add.
    links.push_back(std::move(rx));
    MediaControl message;
    message.kind = MediaControl::Kind::Register;
    message.generation = handle;
    message.server_id = id;
    message.link = std::move(tx);
    message.revision = 1;
    message.bitrate = bitrate;
    message.loss = loss;
    message.voice_allowed = true;
    ASSERT_TRUE(control->try_send(std::move(message)));
  }
  // Changes a route registered by add; the handle must be the same one, or the task ignores the
  // new values. The tests pass 5,999 to make the route stop counting as a microphone target while
  // it may still hear voice.
  void update(const std::string& id, std::uint64_t handle, std::uint32_t bitrate) {
    MediaControl message;
    message.kind = MediaControl::Kind::Update;
    message.generation = handle;
    message.server_id = id;
    message.revision = 2;
    message.bitrate = bitrate;
    message.loss = 1;
    message.voice_allowed = true;
    ASSERT_TRUE(control->try_send(std::move(message)));
  }

  // Every client event so far, as "kind:server:text".
  std::vector<std::string> seen;
  // Drains the channel into seen and returns the whole history, so the sizes tests wait for are
  // running totals until seen is cleared.
  std::vector<std::string> client_events() {
    while (auto event = events.try_receive()) {
      seen.push_back(std::to_string(event->kind) + ":" + event->server_id + ":" + event->text);
    }
    return seen;
  }
  std::size_t live_workers() {
    std::size_t live = 0;
    for (std::size_t i = 0; i < workers->count(); ++i) live += !workers->worker(i)->io_ended;
    return live;
  }
  // Lets the task reach its wait, then moves time.
  void advance(runtime::Clock::duration by) {
    // A deadline is worked out from the clock's time when the task handles a message. If time
    // moved first, the deadline would land beyond it and the test would wait in vain.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(by);
  }
  // Time moves by `delay` and exactly then the next worker starts.
  void expect_restart_after(runtime::Clock::duration delay) {
    const std::size_t before = workers->count();
    // One sleeper and no live worker means the old worker is gone and the restart timer is set;
    // time moved before that would not count towards the delay.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1 && live_workers() == 0; }));
    // For a delay of 2 s this moves 1,999 ms, after which nothing may have started; the last 1 ms
    // below must then start exactly one worker.
    clock.advance(delay - 1ms);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(workers->count(), before) << "restarted early";
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return workers->count() == before + 1; }));
    // Configured before the test goes on, so that its next event reaches the new worker.
    ASSERT_TRUE(eventually([&] { return !workers->last()->taken().empty(); }));
  }
};

template <class T>
std::vector<T> only(const std::vector<MediaCommand>& commands) {
  std::vector<T> out;
  for (const auto& c : commands) {
    if (const auto* v = std::get_if<T>(&c)) out.push_back(*v);
  }
  return out;
}

TEST(MediaTask, StartsAWorkerForTheFirstVoiceRouteAndReconfiguresForTheSecond) {
  Loop loop;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop.workers->starts(), 0u);  // no route: no worker

  // The first target makes the plan due at once, so the worker starts although the clock has not
  // moved.
  loop.add("a", 1, 72'000, 5);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto worker = loop.workers->worker(0);
  // A new worker is brought up to date with three commands in a fixed order: Configure, Transmit,
  // PushToTalk.
  ASSERT_TRUE(eventually([&] { return worker->taken().size() == 3; }));
  auto commands = worker->taken();
  const auto& configure = std::get<cmd::Configure>(commands[0]);
  EXPECT_EQ(configure.bitrate, 72'000u);
  EXPECT_EQ(configure.packet_loss, 5);
  const auto& transmit = std::get<cmd::Transmit>(commands[1]);
  EXPECT_FALSE(transmit.muted);
  EXPECT_EQ(std::get<cmd::PushToTalk>(commands[2]), cmd::PushToTalk{false});
  EXPECT_EQ(loop.client_events(), (std::vector<std::string>{"7:a:Starting audio…"}));
  worker->send(ev::Status{true, "Audio ready"});
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 2; }));

  // A route that joins the running worker is told its last status line, as the first was.
  loop.add("b", 2, 40'000, 10);
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 3; }));
  EXPECT_EQ(loop.client_events(), (std::vector<std::string>{"7:a:Starting audio…",
                                                            "7:a:Audio ready", "7:b:Audio ready"}));
  // A further target waits for the coalescing delay, so the second Configure comes once the clock
  // moves; 30 ms is enough to reach it.
  loop.advance(30ms);
  ASSERT_TRUE(eventually([&] { return only<cmd::Configure>(worker->taken()).size() == 2; }));
  std::this_thread::sleep_for(20ms);
  const auto configures = only<cmd::Configure>(worker->taken());
  ASSERT_EQ(configures.size(), 2u);
  // One configuration serves both routes: the lower bitrate of 72,000 and 40,000, and the higher
  // loss of 5 and 10.
  EXPECT_EQ(configures[1].bitrate, 40'000u);
  EXPECT_EQ(configures[1].packet_loss, 10);

  // A packet of the current transmission reaches both servers; one of the last reaches none.
  const std::uint64_t current = only<cmd::Transmit>(worker->taken()).back().token;
  EXPECT_GT(current, transmit.token);
  // The second registration raised the token, so this packet is out of date. It is sent first on
  // purpose: if it were let through, its payload 6 would arrive ahead of 7 and fail the checks
  // below.
  worker->send(ev::Packet{transmit.token, 0, Bytes{6}, false});
  worker->send(ev::Packet{current, 0, Bytes{7}, false});
  std::optional<VoicePacket> to_a;
  std::optional<VoicePacket> to_b;
  // try_receive takes the packet off the link, so what has arrived is kept between polls while the
  // other link is still empty.
  ASSERT_TRUE(eventually([&] {
    if (!to_a) to_a = loop.links[0].try_receive();
    if (!to_b) to_b = loop.links[1].try_receive();
    return to_a && to_b;
  }));
  EXPECT_EQ(to_a->opus, Bytes{7});
  EXPECT_EQ(to_b->opus, Bytes{7});
}

TEST(MediaTask, AWorkerThatExitsIsReportedAndReplacedTwoSecondsLater) {
  native::Settings settings;
  settings.audio.vad_sensitivity = 0.3f;
  Loop loop(settings);
  loop.add("a", 1, 72'000, 5);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  // A worker that has spoken has no start check waiting, so the plan's timer is the one sleeper.
  loop.workers->worker(0)->send(ev::Status{true, "Audio ready"});
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 2; }));
  loop.add("b", 2, 40'000, 10);
  loop.advance(30ms);
  ASSERT_TRUE(eventually(
      [&] { return only<cmd::Configure>(loop.workers->worker(0)->taken()).size() == 2; }));
  // Drains first and then clears, so that the count of 4 below covers just the events after the
  // exit.
  loop.client_events();
  loop.seen.clear();
  loop.keys.publish(VoiceShortcutState{std::nullopt, true, false});
  // Waits until the key state has gone through the task; an exit before that would not show that
  // it is replayed to the next worker.
  ASSERT_TRUE(eventually(
      [&] { return only<cmd::PushToTalk>(loop.workers->worker(0)->taken()).size() == 2; }));

  loop.workers->worker(0)->exit();
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 4; }));
  EXPECT_EQ(loop.seen, (std::vector<std::string>{"8:a:", "8:b:", "7:a:Audio worker restarting…",
                                                 "7:b:Audio worker restarting…"}));
  loop.expect_restart_after(2s);
  auto next = loop.workers->worker(1);
  ASSERT_TRUE(eventually([&] { return next->taken().size() == 3; }));
  const auto commands = next->taken();
  const auto& configure = std::get<cmd::Configure>(commands[0]);
  // The first Configure already holds the merged values of both routes, 40,000 and 10, not the
  // 72,000 and 5 the first worker began with.
  EXPECT_EQ(configure.bitrate, 40'000u);
  EXPECT_EQ(configure.packet_loss, 10);
  EXPECT_FLOAT_EQ(configure.settings.vad_sensitivity, 0.3f);
  EXPECT_FALSE(std::get<cmd::Transmit>(commands[1]).muted);
  EXPECT_EQ(std::get<cmd::PushToTalk>(commands[2]), cmd::PushToTalk{true});
  EXPECT_LE(loop.live_workers(), 1u);
}

TEST(MediaTask, StopCheckReplacesAWorkerThatNeverConfirms) {
  Loop loop;
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto worker = loop.workers->worker(0);
  ASSERT_TRUE(eventually([&] { return worker->taken().size() == 3; }));
  // This bitrate is too low for a target, so the task mutes under a new token and waits for the
  // microphone's release. The route may still hear voice, so a worker remains wanted and a second
  // one starts below.
  loop.update("a", 1, 5'999);
  ASSERT_TRUE(eventually([&] { return only<cmd::Transmit>(worker->taken()).size() == 2; }));
  const auto idle = only<cmd::Transmit>(worker->taken())[1];
  EXPECT_TRUE(idle.muted);
  // An older token leaves the check pending.
  worker->send(ev::MicrophoneReleased{idle.token - 1});
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(eventually([&] { return loop.clock.sleepers() >= 1; }));
  // 99 ms plus the 1 ms below make up the 100 ms stop deadline, so the worker must survive the
  // first step and be gone after the second.
  loop.clock.advance(99ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(worker->io_ended);
  loop.clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 2; }));
  EXPECT_TRUE(worker->io_ended);
}

// A worker that hangs as it starts (stopped, or stuck before it opens its audio) would leave
// "Starting audio…" up for good: silent for the start check, it is replaced as one that ended.
// One that spoke is left be.
TEST(MediaTask, AWorkerSilentSinceItsStartIsReplacedAndOneThatSpokeIsKept) {
  Loop loop;
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto silent = loop.workers->worker(0);
  ASSERT_TRUE(eventually([&] { return silent->taken().size() == 3; }));
  loop.advance(kStartCheck - 1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(silent->io_ended);
  loop.clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return silent->io_ended.load(); }));
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 3; }));
  EXPECT_EQ(loop.seen, (std::vector<std::string>{"7:a:Starting audio…",
                                                 "8:a:", "7:a:Audio worker restarting…"}));
  loop.expect_restart_after(kWorkerEndedDelay);

  auto spoke = loop.workers->worker(1);
  spoke->send(ev::Status{true, "Audio ready"});
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 5; }));
  // Moves the clock directly, since advance would insist on a sleeper and a worker that spoke need
  // not leave one.
  loop.clock.advance(kStartCheck * 2);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop.workers->count(), 2u);
  EXPECT_FALSE(spoke->io_ended);
}

TEST(MediaTask, ConfirmedStopKeepsTheWorker) {
  Loop loop;
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto worker = loop.workers->worker(0);
  loop.update("a", 1, 5'999);
  ASSERT_TRUE(eventually([&] { return only<cmd::Transmit>(worker->taken()).size() == 2; }));
  // The release must carry the token of the muting Transmit, the second one. The 1 s that follows
  // is ten times the stop deadline, so a check left pending would have replaced the worker.
  worker->send(ev::MicrophoneReleased{only<cmd::Transmit>(worker->taken())[1].token});
  std::this_thread::sleep_for(20ms);
  loop.clock.advance(1s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop.workers->count(), 1u);
  EXPECT_FALSE(worker->io_ended);
}

// The clock is not moved in this test: a full command queue replaces the worker without a restart
// delay.
TEST(MediaTask, StalledWorkerIsReplacedAtOnce) {
  Loop loop;
  loop.workers->stall_new(true);
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  loop.workers->stall_new(false);
  // Each re-registration sends a RemoveStream, which may not be dropped.
  for (int i = 0; i < 260; ++i) loop.add("a", 1, 72'000);
  // On a busy machine the fresh worker may fall behind the same flood and be replaced in turn.
  ASSERT_TRUE(eventually([&] { return loop.workers->count() >= 2; }));
  EXPECT_TRUE(eventually([&] { return loop.workers->worker(0)->io_ended.load(); }));
}

TEST(MediaTask, RestartsKeepTheTableDelaysHoweverOftenWorkersEnd) {
  // A sound server that stays away makes the worker report, end and come back many times in a
  // row; each restart still waits only its own delay, so audio returns soon after the server.
  Loop loop;
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  for (int i = 0; i < 6; ++i) {
    // The status text picks the delay: "Audio reconnecting" gives 2 s and the lost device below
    // 200 ms, while an exit without a word gives 2 s.
    loop.workers->last()->send(ev::Status{false, "Audio reconnecting: no audio server"});
    loop.expect_restart_after(2s);
  }
  for (int i = 0; i < 4; ++i) {
    loop.workers->last()->send(ev::Status{false, "audio device lost"});
    loop.expect_restart_after(200ms);
  }
  for (int i = 0; i < 4; ++i) {
    loop.workers->last()->exit();
    loop.expect_restart_after(2s);
  }
  // "Audio reconnecting" opens the hint window: the next Configure carries the audio host hint.
  loop.workers->last()->send(ev::Devices{{}, {}, std::nullopt, "pipewire:speakers", {}, {}, {}});
  // The device report has to come before this status, which ends the worker. The host is the part
  // of "pipewire:speakers" before the colon, as the check below expects.
  loop.workers->last()->send(ev::Status{false, "Audio reconnecting to the device"});
  loop.expect_restart_after(2s);
  ASSERT_TRUE(eventually([&] { return !loop.workers->last()->taken().empty(); }));
  EXPECT_EQ(std::get<cmd::Configure>(loop.workers->last()->taken()[0]).backend, "pipewire");
}

TEST(MediaTask, FailedStartIsReportedAndRetriedThreeSecondsLater) {
  Loop loop;
  // The next start fails, so no worker is counted and the reason reaches the client as the line
  // after the starting one. The retry then waits 3 s, longer than the 2 s after an exit.
  loop.workers->fail_next("the sandbox is missing");
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.client_events().size() == 2; }));
  EXPECT_EQ(loop.seen[1], "7:a:worker failed: the sandbox is missing");
  EXPECT_EQ(loop.workers->count(), 0u);
  loop.expect_restart_after(3s);
}

TEST(MediaTask, SettingsChangesReconfigureOrRestart) {
  Loop loop;
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto worker = loop.workers->worker(0);
  ASSERT_TRUE(eventually([&] { return worker->taken().size() == 3; }));

  native::Settings same = loop.settings.get();
  // Publishing equal settings must send nothing, so the count stays at the three opening commands.
  loop.settings.publish(same);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(worker->taken().size(), 3u);

  native::Settings vad = same;
  vad.audio.vad_sensitivity = 0.9f;
  loop.settings.publish(vad);
  ASSERT_TRUE(eventually([&] { return worker->taken().size() == 4; }));
  EXPECT_FLOAT_EQ(std::get<cmd::Configure>(worker->taken()[3]).settings.vad_sensitivity, 0.9f);

  native::Settings output = vad;
  // A new output device needs a new worker, unlike the sensitivity above, which the running one
  // takes as a Configure.
  output.audio.output_device = "speakers";
  loop.settings.publish(output);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 2; }));
  EXPECT_EQ(worker->taken().size(), 4u);  // nothing more to the old worker
  ASSERT_TRUE(eventually([&] { return !loop.workers->worker(1)->taken().empty(); }));
  EXPECT_EQ(std::get<cmd::Configure>(loop.workers->worker(1)->taken()[0]).settings.output_device,
            "speakers");
}

TEST(MediaTask, EndsWithItsControlChannelAndLeavesNoWorker) {
  auto loop = std::make_unique<Loop>();
  loop->add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop->workers->count() == 1; }));
  auto worker = loop->workers->worker(0);
  loop->control.reset();
  ASSERT_TRUE(eventually([&] { return loop->task.done(); }));
  EXPECT_TRUE(eventually([&] { return worker->io_ended.load(); }));
  // The task dropped its routes: the voice link ends.
  EXPECT_TRUE(
      eventually([&] { return !loop->links[0].try_receive() && !loop->links[0].try_receive(); }));
}

// The one real-time check of the 100 ms stop deadline.
TEST(MediaTask, StopCheckInRealTime) {
  Loop loop({}, &runtime::steady_clock());
  loop.add("a", 1, 72'000);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 1; }));
  auto worker = loop.workers->worker(0);
  ASSERT_TRUE(eventually([&] { return worker->taken().size() == 3; }));
  // Taken before the update, so the measured span covers the whole deadline. Only the lower bound
  // is checked, as a busy machine may add any amount of time.
  const auto before = runtime::steady_clock().now();
  loop.update("a", 1, 5'999);
  ASSERT_TRUE(eventually([&] { return loop.workers->count() == 2; }));
  EXPECT_GE(runtime::steady_clock().now() - before, 100ms);
}

}  // namespace
}  // namespace marvek::client::media
