/*
 * Feeds control messages, key states and microphone packets by hand into the media task that
 * RouteFixture holds, then reads back the task's fields, the commands queued for the worker, the
 * packets on each server's link and the sounds played without a worker. Time comes from the
 * fixture's clock, so deadlines are compared exactly instead of being waited for. Planning takes
 * two steps: apply_control may set plan_at, and apply_plan or run_plan then carries the plan out.
 * Because drain empties the command queue, several tests call it just before the step they check,
 * so that what they read next belongs to that step.
 */
#include <gtest/gtest.h>

#include "client/media/route_fixture.hpp"

namespace marvek::client::media {
namespace {

namespace cmd = ipc::media::command;
namespace ev = ipc::media::event;
using namespace std::chrono_literals;
using session::settings::TransmitMode;
using testing::RouteFixture;

// Empties the link without waiting, so a second call would give only the packets sent since the
// first.
std::vector<VoicePacket> packets_of(session::connection::Receiver<VoicePacket>& link) {
  std::vector<VoicePacket> out;
  while (auto packet = link.try_receive()) out.push_back(std::move(*packet));
  return out;
}

// The payload is the byte twice, which lets a test tell from the received opus which packet came
// through. The token must be the task's current one for the packet to be routed.
ev::Packet mic(std::uint64_t token, std::uint8_t byte, bool terminator = false) {
  return ev::Packet{token, 0, Bytes{byte, byte}, terminator};
}

// The first target has nothing to be grouped with, so its plan is due at the present clock time.
// Once it is planned, a further change waits 30 ms, and a burst then costs the worker a single
// Configure.
TEST(TransmitPlan, FirstTargetIsPlannedAtOnceAndLaterChangesWithin30Ms) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000, 5);
  ASSERT_TRUE(f.task->plan_at);
  EXPECT_EQ(*f.task->plan_at, f.clock.now());
  f.task->apply_plan();
  EXPECT_TRUE(f.task->audio_wanted);
  EXPECT_TRUE(f.task->targets_exist);
  EXPECT_EQ(f.task->configured_bitrate, 72'000u);

  f.attach_worker();
  auto b = f.add_server("b", 2, 40'000, 10);
  ASSERT_TRUE(f.task->plan_at);
  EXPECT_EQ(*f.task->plan_at, f.clock.now() + 30ms);
  // A burst within the window is planned together.
  MediaControl again = RouteFixture::update("b", 2, 40'000, false, false);
  // RouteFixture::update takes no loss, so it is set here to keep server b at 10.
  again.loss = 10;
  f.task->apply_control(std::move(again));
  EXPECT_EQ(*f.task->plan_at, f.clock.now() + 30ms);
  // Discards what the updates queued themselves, so that the one command counted below is the
  // plan's.
  f.drain();
  f.run_plan();
  const auto commands = f.drain();
  ASSERT_EQ(commands.size(), 1u);
  // Server a has 72'000 and loss 5, server b 40'000 and loss 10. A single configuration has to
  // suit both.
  const auto& configure = std::get<cmd::Configure>(commands[0]);
  EXPECT_EQ(configure.bitrate, 40'000u);  // the lowest
  EXPECT_EQ(configure.packet_loss, 10);   // the highest
}

// The server is neither muted nor deaf, yet 5'999 is too low for it to remain a target. Audio is
// still wanted for listening, so the worker is idled and not stopped as in the next test.
TEST(TransmitPlan, LosingTheLastTargetIdlesTheWorkerAndArmsTheStopCheck) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  f.task->apply_plan();
  f.attach_worker();
  f.task->transmitting = true;
  const std::uint64_t before = f.task->token;
  f.task->apply_control(RouteFixture::update("a", 1, 5'999, false, false));
  // The new token makes packets recorded for the earlier transmit set recognisable, and
  // route_packet drops them.
  EXPECT_EQ(f.task->token, before + 1);
  const auto commands = f.drain();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<cmd::Transmit>(commands[0]), (cmd::Transmit{before + 1, true, false}));
  ASSERT_TRUE(f.task->stop_check);
  // The deadline is stored with the token it was armed for, which ties the check to this one stop.
  EXPECT_EQ(*f.task->stop_check, std::make_pair(f.clock.now() + 100ms, before + 1));
  EXPECT_FALSE(f.task->transmitting);
}

TEST(TransmitPlan, NoAudioWantedStopsTheWorker) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  f.task->apply_plan();
  f.attach_worker();
  // The last two arguments are mute and deaf. A sole server that is deafened needs neither the
  // microphone nor playback, so the plan ends the worker, which moves on to `retiring`.
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, false, true));
  f.run_plan();
  EXPECT_FALSE(f.task->worker);
  EXPECT_TRUE(f.task->retiring);
  EXPECT_FALSE(f.task->audio_wanted);
}

// A route answers only to messages whose generation equals the handle it was registered with, so
// 99 changes nothing while 1 is registered. Without that rule a late message from an ended
// connection could mute or remove its successor's route.
TEST(Routes, MismatchedHandlesAreIgnoredAndReRegistrationRemovesTheOldStream) {
  RouteFixture f;
  f.attach_worker();
  auto first = f.add_server("a", 1, 72'000);
  // Copied now, because registering "a" again replaces the slot in the route.
  const std::uint32_t old_slot = f.task->routes["a"].slot;
  f.task->apply_control(RouteFixture::update("a", 99, 72'000, true, false));
  EXPECT_FALSE(f.task->routes["a"].mute);  // another connection's update
  MediaControl ended;
  ended.kind = MediaControl::Kind::ServerEnded;
  ended.server_id = "a";
  ended.generation = 99;
  f.task->apply_control(ended);
  EXPECT_EQ(f.task->routes.count("a"), 1u);
  // Leaves the queue empty, so that commands[0] below comes from the second registration.
  f.drain();
  auto second = f.add_server("a", 2, 72'000);
  EXPECT_EQ(f.task->routes["a"].slot, old_slot + 1);
  const auto commands = f.drain();
  ASSERT_FALSE(commands.empty());
  // The old slot is given up before anything is sent for the new one.
  EXPECT_EQ(std::get<cmd::RemoveStream>(commands[0]).slot, old_slot);
}

TEST(Routes, DeafeningRemovesTheStreamBeforeTheRouteChanges) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  f.task->apply_plan();
  f.attach_worker();
  const std::uint32_t slot = f.task->routes["a"].slot;
  // Here RemoveStream is queued by the update itself; no plan has to run first.
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, false, true));
  const auto commands = f.drain();
  ASSERT_GE(commands.size(), 1u);
  EXPECT_EQ(std::get<cmd::RemoveStream>(commands[0]).slot, slot);
  EXPECT_TRUE(f.task->routes["a"].deaf);
  // Received voice of a deafened server is dropped; undeafening lets it through and sends no
  // command of its own.
  f.task->forward_voice(PlaybackFrame{"a", Bytes{1}, 4, 1, 9, 0.5f, false});
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, false, false));
  for (const auto& command : f.drain())
    EXPECT_FALSE(std::holds_alternative<cmd::RemoveStream>(command));
  f.task->forward_voice(PlaybackFrame{"a", Bytes{1}, 4, 1, 9, 0.5f, false});
  f.task->forward_voice(PlaybackFrame{"a", Bytes{1}, 4, 2, 9, 0.5f, false});  // stale handle
  // Two frames were sent after undeafening, but the one with handle 2 does not match the route's
  // handle 1. The other has its server id replaced by the route's slot.
  const auto voice = f.drain();
  ASSERT_EQ(voice.size(), 1u);
  EXPECT_EQ(std::get<cmd::Voice>(voice[0]), (cmd::Voice{9, slot, 4, Bytes{1}, false, 0.5f}));
}

// A sender muted for the user: the worker is told once, in the route's stream slot, and
// nothing is planned. A stale connection's or a deafened server's silence sends nothing.
TEST(Routes, ASilencedSenderReachesTheWorkerInItsRoutesSlot) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  // Server b is registered deaf, with a valid handle, for the second of the three ignored messages
  // below.
  auto b = f.add_server("b", 2, 72'000, 1, false, true);
  f.task->apply_plan();
  f.attach_worker();
  f.drain();
  const auto silence = [](const std::string& id, std::uint64_t handle, std::uint32_t session) {
    MediaControl message;
    message.kind = MediaControl::Kind::Silence;
    message.server_id = id;
    message.generation = handle;
    message.session = session;
    return message;
  };
  const std::uint64_t token = f.task->token;
  f.task->apply_control(silence("a", 1, 9));
  // apply_plan has already used up the deadline set by the two registrations, so one found here
  // would come from the silence.
  EXPECT_FALSE(f.task->plan_at);
  EXPECT_EQ(f.task->token, token);
  const std::vector<MediaCommand> expected{cmd::SilenceStream{f.task->routes["a"].slot, 9}};
  EXPECT_EQ(f.drain(), expected);
  // In turn: a stale handle for a, the right handle for the deafened b, and c, which has no route
  // at all.
  f.task->apply_control(silence("a", 99, 9));
  f.task->apply_control(silence("b", 2, 9));
  f.task->apply_control(silence("c", 3, 9));
  EXPECT_TRUE(f.drain().empty());
}

// Voice queued before the mute reaches the worker ahead of the silence, which then drops it.
TEST(Routes, ASilenceFollowsTheVoiceQueuedBeforeIt) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  f.task->apply_plan();
  f.attach_worker();
  f.drain();
  const std::uint32_t slot = f.task->routes["a"].slot;
  // The frames go into the playback queue and not through forward_voice. The test calls nothing
  // but apply_control afterwards, so that call must itself forward the waiting voice before it
  // queues the silence.
  ASSERT_TRUE(f.playback.try_send(PlaybackFrame{"a", Bytes{1}, 4, 1, 9, 0.5f, false}));
  ASSERT_TRUE(f.playback.try_send(PlaybackFrame{"a", Bytes{2}, 5, 1, 9, 0.5f, true}));
  MediaControl message;
  message.kind = MediaControl::Kind::Silence;
  message.server_id = "a";
  message.generation = 1;
  message.session = 9;
  f.task->apply_control(std::move(message));
  const std::vector<MediaCommand> expected{cmd::Voice{9, slot, 4, Bytes{1}, false, 0.5f},
                                           cmd::Voice{9, slot, 5, Bytes{2}, true, 0.5f},
                                           cmd::SilenceStream{slot, 9}};
  EXPECT_EQ(f.drain(), expected);
}

// While the route is held, an update that says unmuted does not lift the mute. The update that
// says muted ends the hold, and the next unmuted one is obeyed again.
TEST(Routes, HeldRouteStaysMutedUntilItsMuteStateChanges) {
  RouteFixture f;
  auto a = f.add_server("a", 1, 72'000);
  f.task->routes["a"].held = true;
  f.task->routes["a"].mute = true;
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, false, false));
  EXPECT_TRUE(f.task->routes["a"].mute);
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, true, false));
  EXPECT_FALSE(f.task->routes["a"].held);
  f.task->apply_control(RouteFixture::update("a", 1, 72'000, false, false));
  EXPECT_FALSE(f.task->routes["a"].mute);
}

// With ptt_release_ms at 300 the gate is still open exactly 400 ms after the release, so the tail
// runs 100 ms past the setting. At 401 ms it is shut.
TEST(PacketRouting, PushToTalkReleaseGivesTheTailThenOneTerminator) {
  native::Settings settings;
  settings.audio.transmit = TransmitMode::PushToTalk;
  settings.audio.ptt_release_ms = 300;
  RouteFixture f(settings);
  auto a = f.add_server("a", 1, 72'000);
  auto b = f.add_server("b", 2, 40'000);
  // A muted server is not a target, so it gets neither the tail nor the terminator.
  auto muted = f.add_server("c", 3, 72'000, 1, true);
  const std::uint64_t token = f.task->token;
  const Instant t = f.clock.now();
  f.keys.publish(VoiceShortcutState{t, false, false});
  f.task->route_packet(mic(token, 1));
  f.clock.advance(400ms);
  f.task->route_packet(mic(token, 2));  // t + 400 ms: still open
  f.clock.advance(1ms);
  f.task->route_packet(mic(token, 3));  // replaced by the terminator
  // Sends nothing, as the terminator goes out once for each release.
  f.task->route_packet(mic(token, 4));
  f.task->route_packet(mic(token - 1, 5));  // an older transmit set
  for (auto* link : {&a, &b}) {
    const auto got = packets_of(*link);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].opus, (Bytes{1, 1}));
    EXPECT_EQ(got[1].opus, (Bytes{2, 2}));
    // The third packet keeps nothing of the microphone's bytes {3, 3}; the task puts in a payload
    // of its own.
    EXPECT_EQ(got[2].opus, (Bytes{0xF8, 0xFF, 0xFE}));
    EXPECT_TRUE(got[2].terminator);
    EXPECT_EQ(got[0].revision, 1u);
  }
  EXPECT_TRUE(packets_of(muted).empty());
}

// Push-to-mute and a local audio test hold transmission alike: nothing is routed (the server's
// driver sends the end frame), a held push-to-talk key included, until the hold is released.
TEST(PacketRouting, AHoldDropsEverythingWithoutATerminatorUntilReleased) {
  struct Case {
    const char* name;
    TransmitMode mode;
    VoiceShortcutState held;
    VoiceShortcutState released;
  };
  VoiceShortcutState push_to_mute;
  push_to_mute.push_to_mute_held = true;
  VoiceShortcutState audio_test;
  audio_test.audio_test_held = true;
  VoiceShortcutState talking;
  talking.push_to_talk_held = true;
  // Push-to-talk stays down before, during and after this hold, so the audio test alone accounts
  // for the dropped packets.
  VoiceShortcutState talking_in_test = talking;
  talking_in_test.audio_test_held = true;
  const std::vector<Case> cases{
      {"push-to-mute", TransmitMode::VoiceActivity, push_to_mute, {}},
      {"audio test", TransmitMode::VoiceActivity, audio_test, {}},
      {"audio test over push-to-talk", TransmitMode::PushToTalk, talking_in_test, talking},
  };
  for (const Case& c : cases) {
    native::Settings settings;
    settings.audio.transmit = c.mode;
    RouteFixture f(settings);
    auto a = f.add_server("a", 1, 72'000);
    const std::uint64_t token = f.task->token;
    // The released state comes first, so packet 1 shows that the mode does transmit when nothing
    // holds it.
    f.keys.publish(c.released);
    f.task->route_packet(mic(token, 1));
    f.keys.publish(c.held);
    f.task->route_packet(mic(token, 2));
    f.task->route_packet(mic(token, 3));
    f.keys.publish(c.released);
    f.task->route_packet(mic(token, 4));
    std::vector<Bytes> got;
    for (const VoicePacket& packet : packets_of(a)) {
      EXPECT_FALSE(packet.terminator) << c.name;
      got.push_back(packet.opus);
    }
    // Packets 2 and 3 fell within the hold. Packet 4 passes as soon as the released state is
    // published, with no delay.
    EXPECT_EQ(got, (std::vector<Bytes>{{1, 1}, {4, 4}})) << c.name;
  }
}

TEST(Sounds, PlanPlaysThroughTheWorkerOrQueuesOrPlaysAlone) {
  // No worker and no audio wanted: a standalone cue plays alone, a plain sound is dropped.
  RouteFixture idle;
  MediaControl sound;
  sound.kind = MediaControl::Kind::Sound;
  sound.sound = 10;
  idle.task->apply_control(sound);
  MediaControl cue;
  cue.kind = MediaControl::Kind::MuteSound;
  cue.sound = 4;
  idle.task->apply_control(cue);
  idle.run_plan();
  ASSERT_EQ(idle.played->size(), 1u);
  EXPECT_EQ((*idle.played)[0].sound, 4);
  EXPECT_FLOAT_EQ((*idle.played)[0].volume, native::Settings{}.sound_volume);

  // Audio wanted, no worker yet: at most four wait for the start.
  RouteFixture waiting;
  auto a = waiting.add_server("a", 1, 72'000);
  // Settles that audio is wanted before the sounds arrive; otherwise they would be dropped as in
  // the idle case.
  waiting.run_plan();
  for (std::uint8_t s : {1, 2, 3, 6, 7}) {
    sound.sound = s;
    waiting.task->apply_control(sound);
  }
  waiting.run_plan();
  ASSERT_EQ(waiting.task->pending_sounds.size(), 4u);
  // Of the five sounds 1, 2, 3, 6 and 7 the first four keep their order, and 7 finds no room.
  EXPECT_EQ(waiting.task->pending_sounds[3].sound, 6);

  // A running worker gets the cues of a transmission start, the unmuted one only.
  RouteFixture running;
  running.attach_worker();
  // Registered muted, so transmission starts only with the unmuting update below.
  auto r = running.add_server("r", 1, 72'000, 1, true);
  running.run_plan();
  running.task->apply_control(
      RouteFixture::update("r", 1, 72'000, true, false, native::SoundCue::Muted));
  running.task->apply_control(
      RouteFixture::update("r", 1, 72'000, false, false, native::SoundCue::Unmuted));
  // Removes what the updates sent directly; the cue is looked for among the plan's commands.
  running.drain();
  running.run_plan();
  std::vector<std::uint32_t> played;
  for (const auto& command : running.drain()) {
    if (const auto* p = std::get_if<cmd::PlaySound>(&command)) played.push_back(p->kind.value);
  }
  EXPECT_EQ(played, (std::vector<std::uint32_t>{5}));
}

}  // namespace
}  // namespace marvek::client::media
