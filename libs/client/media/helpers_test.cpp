/*
 * Pins down the media helpers: the push-to-talk gate, sound queue compaction, the command queue
 * and its overflow path, the transmit hold, and the one-shot sound player. The synchronous helpers
 * are run over small tables or hand-built queues, so their limits can be checked exactly. The
 * player tests combine a fake worker set with a manual clock: real time only lets other threads
 * catch up, while each deadline moves by an explicit advance. Those tests must therefore see the
 * task asleep before they advance the clock.
 */
#include "client/media/helpers.hpp"

#include <gtest/gtest.h>

#include "client/media/route_fixture.hpp"
#include "client/media/test_support.hpp"

namespace marvek::client::media {
namespace {

namespace cmd = ipc::media::command;
using namespace std::chrono_literals;
using session::settings::TransmitMode;

TEST(PushToTalkGate, OpensWhileHeldAndForTheReleaseDelayPlus100Ms) {
  AudioSettings ptt;
  ptt.transmit = TransmitMode::PushToTalk;
  // With 500 ms set here the gate stays open for 500 + 100 = 600 ms after the release. That last
  // instant still counts as open, and one nanosecond later the gate is shut.
  ptt.ptt_release_ms = 500;
  const Instant t0{std::chrono::seconds(100)};
  VoiceShortcutState released;
  released.push_to_talk_released_at = t0;
  VoiceShortcutState held;
  held.push_to_talk_held = true;
  struct Case {
    AudioSettings audio;
    VoiceShortcutState keys;
    Instant now;
    bool open;
  };
  AudioSettings vad;
  const Case cases[] = {
      {vad, VoiceShortcutState{}, t0, true},     // not push-to-talk
      {ptt, held, t0 + 1h, true},                // key held
      {ptt, VoiceShortcutState{}, t0, false},    // never pressed
      {ptt, released, t0 + 600ms, true},         // the last instant
      {ptt, released, t0 + 600ms + 1ns, false},  // past it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(push_to_talk_gate(c.audio, c.keys, c.now), c.open)
        << (c.now - t0).count() << " ns after the release";
  }
}

TEST(CompactSoundQueue, KeepsFirstOfEachAndPicksBetweenMutedAndUnmuted) {
  using Q = std::vector<QueuedSound>;
  struct Case {
    Q in;
    bool keep_unmuted;
    bool keep_muted;
    Q out;
  };
  // Sounds 4 and 5 compete when both are queued. In the first row the second flag is set, so 5
  // goes and the first 4 stays; in the second row 5 wins; with neither flag set both go. The last
  // row has no 4, so repeats of 5 and 8 are dropped by sound number, even though their second
  // field differs.
  const Case cases[] = {
      {{{4, false}, {5, true}, {4, true}}, false, true, {{4, false}}},
      {{{4, false}, {5, true}, {4, true}}, true, false, {{5, true}}},
      {{{4, false}, {5, true}}, false, false, {}},
      // Without both cues, 4 and 5 follow the first-of-each rule alone.
      {{{5, false}, {5, true}, {8, true}, {6, false}, {8, false}},
       false,
       false,
       {{5, false}, {8, true}, {6, false}}},
  };
  for (const Case& c : cases) {
    Q queue = c.in;
    compact_sound_queue(queue, c.keep_unmuted, c.keep_muted);
    EXPECT_EQ(queue, c.out);
  }
}

TEST(SendMediaCommand, DropsWithoutWorkerOrWhenClosedAndAbandonsAFullQueue) {
  std::optional<MediaWorker> worker;
  std::optional<MediaWorkerTask> retiring;
  std::uint64_t token = 7;
  const Instant now{std::chrono::seconds(5)};
  Instant restart_at{};
  // False says that no worker was abandoned, not that the command was delivered: here there is no
  // worker to take it.
  EXPECT_FALSE(send_media_command(worker, retiring, token, restart_at, now, cmd::PushToTalk{}));

  // Two slots let two commands fill the queue, so the third one overflows it.
  auto [commands, rx] = media_command_queue(2);
  auto [events_tx, events] = sync::channel<MediaEvent>(kEventSlots);
  worker.emplace(
      MediaWorker{std::move(commands), std::move(events), std::nullopt, MediaWorkerTask{}});
  EXPECT_FALSE(send_media_command(worker, retiring, token, restart_at, now, cmd::PushToTalk{}));
  EXPECT_FALSE(send_media_command(worker, retiring, token, restart_at, now, cmd::PushToTalk{}));
  EXPECT_EQ(worker->commands.free_slots(), 0u);
  // The third does not fit: the worker goes, its writer task retires, the token advances.
  EXPECT_TRUE(send_media_command(worker, retiring, token, restart_at, now, cmd::PushToTalk{}));
  EXPECT_FALSE(worker);
  EXPECT_TRUE(retiring);
  EXPECT_EQ(token, 8u);
  // restart_at began at the zero instant and now is 5 s, so equality shows that the call wrote it.
  EXPECT_EQ(restart_at, now);
  // The queue drains what it held, then reports the sender gone.
  EXPECT_TRUE(rx.try_recv());
  EXPECT_TRUE(rx.try_recv());
  // The two queued commands outlive the abandoned worker. Closed comes only after them, because
  // the sending end went away with the worker.
  EXPECT_EQ(rx.try_recv().error().kind(), sync::ChannelError::Kind::Closed);
}

TEST(SendMediaCommand, ClosedQueueDropsTheCommandAndKeepsTheWorker) {
  std::optional<MediaWorker> worker;
  std::optional<MediaWorkerTask> retiring;
  std::uint64_t token = 0;
  Instant restart_at{};
  {
    // Both rx and events_tx die at the end of this scope, which leaves the worker holding a
    // command queue that has no receiver.
    auto [commands, rx] = media_command_queue(2);
    auto [events_tx, events] = sync::channel<MediaEvent>(kEventSlots);
    worker.emplace(
        MediaWorker{std::move(commands), std::move(events), std::nullopt, MediaWorkerTask{}});
  }
  EXPECT_FALSE(send_media_command(worker, retiring, token, restart_at, Instant{}, cmd::Stop{}));
  // A closed queue is not treated like a full one: worker and token stay as they are. In the media
  // task the loop replaces such a worker once its event queue reports Closed.
  EXPECT_TRUE(worker);
  EXPECT_EQ(token, 0u);
}

TEST(CommandQueue, CountsFreeSlots) {
  auto [commands, rx] = media_command_queue();
  EXPECT_EQ(commands.free_slots(), kCommandSlots);
  // Fills the queue until exactly kRoomySlots are free, the lowest count that still passes as
  // roomy. One more command fails the test, and receiving one passes it again.
  for (std::size_t i = 0; i < kCommandSlots - kRoomySlots; ++i) {
    ASSERT_EQ(commands.offer(cmd::PushToTalk{}), CommandOffer::Queued);
  }
  EXPECT_TRUE(roomy(commands));  // exactly 65 free
  ASSERT_EQ(commands.offer(cmd::PushToTalk{}), CommandOffer::Queued);
  EXPECT_FALSE(roomy(commands));
  ASSERT_TRUE(rx.try_recv());
  EXPECT_TRUE(roomy(commands));
}

TEST(StopTransmitting, HoldsEveryTargetOnceAndSkipsTheRest) {
  testing::RouteFixture f;
  auto a = f.add_server("a", 11, 72'000);
  auto b = f.add_server("b", 12, 40'000);
  auto low = f.add_server("c", 13, 5'999);
  auto muted = f.add_server("d", 14, 72'000, 1, true);
  runtime::Runtime rt;
  EventSender events;
  auto [tx, rx] = session::connection::make_channel<ClientEvent>(rt.executor(), 16);
  // The lambda captures nothing. Its state comes in as parameters, which live in the coroutine
  // frame and not in the closure object.
  rt.block_on([](RouteTable& routes, EventSender sender) -> boost::asio::awaitable<int> {
    co_await stop_transmitting(routes, sender, false);  // nothing transmits: nothing happens
    co_await stop_transmitting(routes, sender, true);
    co_return 0;
  }(f.task->routes, std::move(tx)));
  std::vector<std::string> held;
  while (auto event = rx.try_receive()) {
    EXPECT_EQ(event->kind, 8);
    held.push_back(event->server_id + ":" + std::to_string(event->generation));
  }
  // The whole list is compared, so a second event for a or b, or one for c (5'999) or d (trailing
  // true), would fail here.
  EXPECT_EQ(held, (std::vector<std::string>{"a:11", "b:12"}));
  EXPECT_TRUE(f.task->routes["a"].held && f.task->routes["a"].mute);
  EXPECT_FALSE(f.task->routes["c"].held);
  EXPECT_FALSE(f.task->routes["d"].held);
}

TEST(PlaySoundTask, ConfiguresIdlesPlaysAndEndsOnTheFirstStatus) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto workers = std::make_shared<testing::FakeWorkers>(rt);
  AudioSettings audio;
  audio.vad_sensitivity = 0.25f;
  auto task = rt.spawn(play_sound_task(
      std::make_unique<SoundJob>(SoundJob{audio, "pulse", 0.5f, 6}), workers->start(), &clock));
  ASSERT_TRUE(testing::eventually([&] { return workers->count() == 1; }));
  auto worker = workers->worker(0);
  // Three commands must arrive before the worker has said anything: Configure, an idle Transmit,
  // then the sound.
  ASSERT_TRUE(testing::eventually([&] { return worker->taken().size() == 3; }));
  const auto commands = worker->taken();
  const auto& configure = std::get<cmd::Configure>(commands[0]);
  EXPECT_EQ(configure.bitrate, 128'000u);
  // The one-shot player asks for a loss of 5, where the long-lived task starts from kDefaultLoss,
  // which is 1.
  EXPECT_EQ(configure.packet_loss, 5);
  EXPECT_EQ(configure.settings, media_config(audio));
  EXPECT_EQ(configure.backend, "pulse");
  EXPECT_EQ(std::get<cmd::Transmit>(commands[1]), (cmd::Transmit{0, true, false}));
  EXPECT_EQ(std::get<cmd::PlaySound>(commands[2]), (cmd::PlaySound{{6}, 0.5f}));
  // A level report is read past; a status line that ends the session ends the task at once.
  worker->send(ipc::media::event::Level{});
  // The clock is not advanced in this test, so the task's end can come only from this status and
  // not from a timer.
  worker->send(ipc::media::event::Status{false, "no audio device"});
  ASSERT_TRUE(testing::eventually([&] { return task.done(); }));
  EXPECT_TRUE(testing::eventually([&] { return worker->io_ended.load(); }));
}

TEST(PlaySoundTask, WaitsForTheSoundAfterAnInformationLineAndGivesUpAfterFiveSeconds) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto workers = std::make_shared<testing::FakeWorkers>(rt);
  auto informed = rt.spawn(play_sound_task(
      std::make_unique<SoundJob>(SoundJob{{}, std::nullopt, 1.0f, 4}), workers->start(), &clock));
  ASSERT_TRUE(testing::eventually([&] { return workers->count() == 1; }));
  // Advancing before the task sleeps would let it compute its deadline from the later time, and
  // the limit would then be missed.
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the 5 s limit
  workers->worker(0)->send(ipc::media::event::Status{true, "Audio ready"});
  // The 5 s sleep goes and the 1.2 s one for the sound comes; give the swap a moment (50 ms
  // was too short on a machine busy with the whole test suite).
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1'199ms);
  // A short real pause gives a task that ends too early the chance to show it: 1'199 ms must not
  // be enough, 1'200 ms must be.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(informed.done());
  clock.advance(1ms);
  ASSERT_TRUE(testing::eventually([&] { return informed.done(); }));

  auto silent = rt.spawn(play_sound_task(
      std::make_unique<SoundJob>(SoundJob{{}, std::nullopt, 1.0f, 4}), workers->start(), &clock));
  ASSERT_TRUE(testing::eventually([&] { return workers->count() == 2; }));
  // The clock already stands 1.2 s on from the first job. The limit counts from this job's own
  // start, so 4'999 ms leaves it running and the next millisecond ends it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4'999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(silent.done());
  clock.advance(1ms);
  ASSERT_TRUE(testing::eventually([&] { return silent.done(); }));
  EXPECT_TRUE(testing::eventually([&] { return workers->worker(1)->io_ended.load(); }));
}

TEST(PlaySoundTask, EndsQuietlyWhenTheWorkerCannotStart) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto workers = std::make_shared<testing::FakeWorkers>(rt);
  // The next start fails, so no worker is ever counted. The task must still finish by itself, with
  // no clock advance and no error to its caller.
  workers->fail_next("no sandbox");
  auto task = rt.spawn(play_sound_task(
      std::make_unique<SoundJob>(SoundJob{{}, std::nullopt, 1.0f, 4}), workers->start(), &clock));
  ASSERT_TRUE(testing::eventually([&] { return task.done(); }));
  EXPECT_EQ(workers->count(), 0u);
}

}  // namespace
}  // namespace marvek::client::media
