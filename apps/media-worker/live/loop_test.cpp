/*
 * Drives the live session loop with a clock and audio starts supplied by a harness, and checks the
 * events, connections and ring contents that come out. A test queues prepared startups in
 * `starts`, sends commands or channel messages, and lets `step` or `run_for` carry out what the
 * loop has put off, such as opening audio. SessionEnds holds the device side of the rings, so a
 * test plays the sound card by filling `capture` and draining `played`. The first half covers the
 * session's life: starts, mutes, device changes, reopening and stopping. The second half covers
 * what is sent, mostly through a scripted encoder that records each call. Order matters
 * throughout: a startup has to be queued before the step that connects, and `events` is cleared
 * where only later ones are to count.
 */
#include "media-worker/live/loop.hpp"

#include <gtest/gtest.h>

#include "media-worker/testing/fake_session.hpp"

namespace marvek::media_worker::live {
namespace {

namespace media = ipc::media;
using namespace std::chrono_literals;
using media::event::MicrophoneReleased;
using media::event::Status;
using testing::fake_startup;
using testing::LoopHarness;
using testing::SessionEnds;

// The defaults describe an open microphone, so transmit(1) asks for audio with capture and
// transmit(2, true) is a mute under a new token.
media::command::Transmit transmit(std::uint64_t token, bool muted = false, bool deafened = false) {
  return {token, muted, deafened};
}

// A real Opus packet of a quiet tone, so that the mixer keeps a stream for it.
media::command::Voice voice(std::uint32_t session, std::uint64_t frame) {
  // Each call builds a new encoder, so a packet depends on no earlier one. 960 samples are one
  // frame of two 480-sample blocks, 20 ms, and `out` is cut from its 400 bytes to the length that
  // was written.
  auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
  std::vector<float> pcm(960);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.1F * std::sin(0.05F * float(i));
  std::vector<std::uint8_t> out(400);
  const auto n = encoder->encode(pcm, out);
  out.resize(*n);
  // The 1 is the second half of the mixer's key: a packet of session 7 is found again as
  // stream({7, 1}).
  return {session, 1, frame, out, false, 1.0F};
}

// Settings alone open nothing, even over ten seconds. They are kept and used when a transmit
// command asks for audio, which the sensitivity of 0.8 in the connect request shows.
TEST(LiveLoop, NothingOpensBeforeTheDesktopAsksForAudio) {
  LoopHarness h;
  media::command::Configure configure{64'000, 10, {}, std::string("pulse")};
  configure.settings.vad_sensitivity = 0.8F;
  h.command(configure);
  h.run_for(10s);
  EXPECT_TRUE(h.connects.empty());
  EXPECT_TRUE(h.events.empty());

  SessionEnds ends;
  // A start takes the next startup queued here. With none queued it fails with "no server", which
  // the failure tests rely on.
  h.starts.push_back(fake_startup(ends, true));
  h.command(transmit(3));
  // The command only marks audio as wanted; connecting is left to the next step, so the list is
  // still empty here.
  EXPECT_TRUE(h.connects.empty());
  h.step();
  ASSERT_EQ(h.connects.size(), 1U);
  EXPECT_TRUE(h.connects[0].capture);
  EXPECT_EQ(h.connects[0].settings.vad_sensitivity, 0.8F);
  EXPECT_EQ(h.connects[0].capture_name, "Microphone");
  ASSERT_EQ(h.events.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<media::event::Devices>(h.events[0]));
  EXPECT_EQ(std::get<Status>(h.events[1]), (Status{true, "Audio ready"}));
  // The chain exists because this startup brought a microphone. The ring check below counts four
  // blocks of 480 frames, 40 ms of sound queued ahead.
  ASSERT_NE(h.loop->chain(), nullptr);
  // The playback ring is kept at the playout target.
  EXPECT_EQ(ends.played.available(), 4U * 480U);
}

TEST(LiveLoop, StartFailuresRetryEveryTwoSecondsAndNotWhileDeafened) {
  LoopHarness h;
  h.command(transmit(1));
  // Tries fall at 0, 2, 4 and 6 seconds, so 6.5 seconds hold four of them, each with its own
  // status.
  h.run_for(6500ms);
  EXPECT_EQ(h.statuses(), std::vector<std::string>(4, "Audio reconnecting: no server"));
  for (const auto& s : h.all<Status>()) EXPECT_FALSE(s.ready);
  EXPECT_EQ(h.connects.size(), 4U);
  EXPECT_EQ(h.connects.back().attempt, 4U);

  h.command(transmit(1, false, true));
  // Ten seconds would hold about five more tries. While the user is deafened there is nothing to
  // play or capture, and the count stays at 4.
  h.run_for(10s);
  EXPECT_EQ(h.connects.size(), 4U);
}

// The desktop may take the microphone as released only when its stream is really closed, so the
// mute's status and its release are two separate events.
TEST(LiveLoop, MuteReleasesTheMicrophoneOnlyOnceItIsClosed) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, true));
  h.command(transmit(1));
  h.step();
  h.events.clear();

  // The status at once; the release waits for the close thread's notice.
  h.loop->prepare();
  // Handling the command directly, without a full step, keeps the close notice out of this round,
  // so the status can be seen alone.
  ASSERT_TRUE(h.loop->handle(loop_message::Command{transmit(2, true)}));
  EXPECT_EQ(h.events,
            (std::vector<media::MediaEvent>{Status{true, "Audio ready · microphone muted"}}));
  // The session has given up its stream although the release is not yet reported: the stream is
  // with the close job now.
  EXPECT_EQ(h.loop->session()->microphone, std::nullopt);
  h.step();
  // The release carries token 2, the mute's own, and not the 1 under which the microphone was
  // opened.
  EXPECT_EQ(h.all<MicrophoneReleased>(), std::vector<MicrophoneReleased>{{2}});

  // Muted again with the microphone closed (its configuration kept): released at once.
  h.events.clear();
  h.command(transmit(3, true));
  EXPECT_EQ(h.events, (std::vector<media::MediaEvent>{MicrophoneReleased{3}}));
}

// With no session there is no stream to close, so each mute gets its release in the same round,
// one per token and in order.
TEST(LiveLoop, MutesWithoutAudioAreReleasedAtOnce) {
  LoopHarness h;
  h.command(transmit(5, true));
  h.command(transmit(6, true));
  // The second comes while the first audio start has failed: no session either.
  EXPECT_EQ(h.all<MicrophoneReleased>(), (std::vector<MicrophoneReleased>{{5}, {6}}));
  EXPECT_TRUE(h.loop->microphone_off());
}

TEST(LiveLoop, MutesWithoutAnInputDeviceAreReleasedAtOnce) {
  LoopHarness h;
  SessionEnds ends;
  auto startup = fake_startup(ends, false);
  // This takes away the input configuration as well, unlike a startup whose microphone merely
  // failed to open. Without it there is nothing to reopen, so `reopen_jobs` stays empty.
  startup.input.reset();
  h.starts.push_back(std::move(startup));
  h.command(transmit(1));
  h.step();
  ASSERT_NE(h.loop->session(), nullptr);
  EXPECT_TRUE(h.reopen_jobs.empty());
  h.events.clear();

  // No microphone exists to be closed: the desktop's stop check must not wait for one.
  h.command(transmit(2, true));
  EXPECT_EQ(h.events, (std::vector<media::MediaEvent>{MicrophoneReleased{2}}));
  // Deafening gives up the microphone just as a mute does, so it is answered with a release too,
  // although `muted` is false.
  h.command(transmit(3, false, true));
  EXPECT_EQ(h.all<MicrophoneReleased>(), (std::vector<MicrophoneReleased>{{2}, {3}}));
}

TEST(LiveLoop, IdleStreamsAreRemovedWhileMuted) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, false));
  h.command(transmit(1, true));
  h.step();
  ASSERT_NE(h.loop->session(), nullptr);
  for (std::uint32_t sender = 1; sender <= 128; ++sender) h.command(voice(sender, 0));
  // The mixer is full at 128 streams, so the 129th sender gets none and the count below stays at
  // 128.
  h.command(voice(129, 0));
  EXPECT_EQ(h.loop->mixer().stream_count(), 128U);

  // Long after those speakers fell silent, a new one is heard.
  h.run_for(7s);
  // The 128 silent streams must have been dropped in the seven seconds without any new voice to
  // prompt it. Had they stayed, the mixer would be full and the count would be 128 instead of 1.
  h.command(voice(130, 0));
  EXPECT_EQ(h.loop->mixer().stream_count(), 1U);
}

TEST(LiveLoop, DeafenDropsStreamsAndLaterVoice) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, true));
  h.command(transmit(1));
  h.step();
  h.command(voice(7, 0));
  EXPECT_EQ(h.loop->mixer().stream_count(), 1U);

  // The token stays 1 and `muted` stays false, so the deafened flag alone empties the mixer and
  // closes the microphone.
  h.command(transmit(1, false, true));
  EXPECT_EQ(h.loop->mixer().stream_count(), 0U);
  EXPECT_TRUE(h.loop->deafened());
  h.step();
  EXPECT_EQ(h.all<MicrophoneReleased>(), std::vector<MicrophoneReleased>{{1}});
  // Frame 2 would follow on from frame 0 of the same sender; while deafened it must not create the
  // stream again.
  h.command(voice(7, 2));
  EXPECT_EQ(h.loop->mixer().stream_count(), 0U);
}

TEST(LiveLoop, SilenceStreamEmptiesOnlyThatSendersStream) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, true));
  h.command(transmit(1));
  h.step();
  // Frame numbers count 10 ms blocks and a packet holds two, so 0, 2, 4 and 6 are four packets
  // without a gap, 80 ms for each sender.
  for (std::uint64_t frame = 0; frame < 8; frame += 2) {
    for (const std::uint32_t sender : {7U, 8U}) h.command(voice(sender, frame));
  }
  ASSERT_FALSE(h.loop->mixer().stream({7, 1})->queue.empty());
  const std::size_t other = h.loop->mixer().stream({8, 1})->queue.size();
  ASSERT_GT(other, 0U);

  // The order here is the reverse of the mixer's key: {1, 7} silences the stream found under {7,
  // 1}. The stream itself stays, with an empty queue.
  h.command(media::command::SilenceStream{1, 7});
  EXPECT_TRUE(h.loop->mixer().stream({7, 1})->queue.empty());
  EXPECT_EQ(h.loop->mixer().stream({8, 1})->queue.size(), other);
}

TEST(LiveLoop, DeviceChangeEndsTheWorkerOtherSettingsReconfigure) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, true));
  h.command(transmit(1));
  h.step();
  h.events.clear();

  // Bitrate, loss and sensitivity differ from what the session started with, but the devices do
  // not, so the running chain takes the new thresholds and the session goes on.
  media::command::Configure same{48'000, 0, {}, std::nullopt};
  same.settings.vad_sensitivity = 0.9F;
  h.command(same);
  EXPECT_FALSE(h.ended);
  EXPECT_EQ(h.loop->chain()->thresholds().on, chain::speech_thresholds(0.9F).on);

  auto other = same;
  // The output device is the one difference from the last configuration, and it is enough to end
  // the worker. The status is sent first, so the desktop learns why.
  other.settings.output_device = "pipewire:headset";
  h.command(other);
  EXPECT_EQ(h.ended, LoopEnd::ExitNow);
  EXPECT_EQ(h.events, (std::vector<media::MediaEvent>{Status{false, "Switching audio devices…"}}));
}

TEST(LiveLoop, AudioCheckThatChangesTheMicrophoneRestarts) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, false));
  h.command(media::command::AudioTest{false, false});
  h.step();
  ASSERT_NE(h.loop->session(), nullptr);
  EXPECT_EQ(h.connects.at(0).capture_name, "Microphone test");
  EXPECT_FALSE(h.connects.at(0).capture);
  // The second flag can change under a running session. The first decides whether a microphone is
  // captured, so turning it on below cannot be done in place and ends the worker.
  h.command(media::command::AudioTest{false, true});
  EXPECT_FALSE(h.ended);
  h.command(media::command::AudioTest{true, true});
  EXPECT_EQ(h.ended, LoopEnd::ExitNow);
  EXPECT_EQ(h.statuses().back(), "Restarting audio…");
}

TEST(LiveLoop, StaleStreamFailuresAreIgnored) {
  LoopHarness h;
  SessionEnds ends;
  // The 5 is the generation of the session's microphone, against which the failures below are
  // compared.
  h.starts.push_back(fake_startup(ends, true, 5));
  h.command(transmit(1));
  h.step();
  h.events.clear();

  // Generation 4 belongs to a stream that has since been replaced. Acting on its late failure
  // would tear down a healthy session, so it leaves neither an event nor a change.
  h.step(loop_message::StreamFailed{true, 4, "microphone: gone"});
  EXPECT_NE(h.loop->session(), nullptr);
  EXPECT_TRUE(h.events.empty());

  h.step(loop_message::StreamFailed{true, 5, "microphone: gone"});
  EXPECT_EQ(h.loop->session(), nullptr);
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"Audio reconnecting: microphone: gone"});
  // Retried a second later.
  const auto before = h.connects.size();
  // A lost session is retried after one second, not the two of a failed start: nothing at 900 ms,
  // one more connect by 1100 ms. No startup is queued, but the failed try is counted all the same.
  h.run_for(900ms);
  EXPECT_EQ(h.connects.size(), before);
  h.run_for(200ms);
  EXPECT_EQ(h.connects.size(), before + 1);
}

TEST(LiveLoop, PlaybackFailureDropsTheSessionWhateverTheGeneration) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, false));
  h.command(transmit(1, true));
  h.step();
  ASSERT_NE(h.loop->session(), nullptr);
  // With `stale_check` false the generation is not compared. The session is muted and has no
  // microphone to compare with, and still the failure of its playback has to end it.
  h.step(loop_message::StreamFailed{false, 0, "speakers: unplugged"});
  EXPECT_EQ(h.loop->session(), nullptr);
  EXPECT_EQ(h.statuses().back(), "Audio reconnecting: speakers: unplugged");
}

// One outcome of a microphone opening. `events` is compared only for the rows that fail; the
// opened rows have their own checks in the test, so their empty lists claim nothing.
struct ReopenCase {
  const char* name;
  bool opens;
  bool muted_meanwhile;
  std::vector<media::MediaEvent> events;  // after the result arrives
  bool microphone_installed;
};

TEST(LiveLoop, ReopenResults) {
  const std::vector<ReopenCase> cases = {
      {"opened", true, false, {}, true},
      {"failed", false, false, {Status{true, "Playback ready; microphone unavailable"}}, false},
      {"failed after a mute",
       false,
       true,
       {MicrophoneReleased{2}, Status{true, "Audio ready · microphone muted"}},
       false},
      {"opened after a mute", true, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h;
    SessionEnds ends;
    // The session's microphone could not open at the start.
    h.starts.push_back(fake_startup(ends, false));
    h.command(transmit(1));
    h.step();
    ASSERT_NE(h.loop->session(), nullptr);
    EXPECT_EQ(h.statuses(), std::vector<std::string>{"Playback ready; microphone unavailable"});
    h.run_for(100ms);

    // An unmute with a new token reopens it.
    h.command(transmit(9));
    ASSERT_EQ(h.reopen_jobs.size(), 1U);
    // The job has taken the session's connection along to the reopen thread. Until the result
    // brings it back the session has none, and so a second unmute cannot start another job.
    EXPECT_EQ(h.loop->session()->connection, nullptr);
    // A second unmute while it opens starts nothing more.
    h.command(transmit(9));
    EXPECT_EQ(h.reopen_jobs.size(), 1U);
    if (c.muted_meanwhile) {
      // Nothing to release yet: the opening is under way.
      h.events.clear();
      h.command(transmit(2, true));
      EXPECT_EQ(h.all<MicrophoneReleased>().size(), 0U);
    }
    h.events.clear();
    SessionEnds mic;
    Result<capture::CaptureStream, std::string> result =
        c.opens ? Result<capture::CaptureStream, std::string>(
                      testing::fake_microphone(2, &mic.capture, nullptr))
                : tl::unexpected(std::string("device busy"));
    // The outcome hands back the very job that was taken out, and with it the connection, whether
    // or not the microphone opened.
    h.step(loop_message::RestartDone{restart::RestartOutcomeBox(
        new restart::RestartOutcome{std::move(result), std::move(h.reopen_jobs[0])})});
    EXPECT_NE(h.loop->session()->connection, nullptr);
    // The opening's success alone does not decide this: a stream that opens after a mute must not
    // be installed, or the user would be recorded while muted.
    EXPECT_EQ(h.loop->session()->microphone.has_value(), c.microphone_installed);
    if (c.microphone_installed) {
      ASSERT_EQ(h.events.size(), 2U);
      EXPECT_TRUE(std::holds_alternative<media::event::Devices>(h.events[0]));
      EXPECT_EQ(h.events[1], media::MediaEvent(Status{true, "Audio ready"}));
    } else if (c.opens) {
      // Opened after a mute: closed again, then released.
      h.step();
      EXPECT_EQ(h.events, (std::vector<media::MediaEvent>{MicrophoneReleased{2}}));
    } else {
      // After a mute the release comes before the status, since a failed opening leaves no stream
      // whose closing would have to be awaited.
      EXPECT_EQ(h.events, c.events);
      EXPECT_EQ(h.stderr_text(), "microphone unavailable: device busy\n");
    }
  }
}

// A session whose microphone could not open at the start, and an unmute with a new token that
// reopens it.
void start_reopening(LoopHarness& h, SessionEnds& ends, std::uint64_t token) {
  // The session starts without a microphone, so the later `token` must differ from 1 to count as a
  // new unmute. The assertion leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  h.starts.push_back(fake_startup(ends, false));
  h.command(transmit(1));
  h.step();
  h.command(transmit(token));
  ASSERT_EQ(h.reopen_jobs.size(), 1U);
}

TEST(LiveLoop, ALateOpeningIsClosedAgain) {
  LoopHarness h;
  SessionEnds ends;
  ASSERT_NO_FATAL_FAILURE(start_reopening(h, ends, 4));
  // The session is lost and a new one starts while the opening runs.
  h.step(loop_message::StreamFailed{false, 0, "speakers: gone"});
  SessionEnds next;
  h.starts.push_back(fake_startup(next, true, 7));
  // This passes the one-second wait after a lost session, so the new startup of generation 7 is in
  // use before the old opening reports.
  h.run_for(1100ms);
  ASSERT_TRUE(h.loop->session()->microphone);
  h.events.clear();
  SessionEnds mic;
  h.step(loop_message::RestartDone{restart::RestartOutcomeBox(new restart::RestartOutcome{
      testing::fake_microphone(3, &mic.capture, nullptr), std::move(h.reopen_jobs[0])})});
  // The late stream has generation 3 and finds a microphone already installed. Generation 7 stays,
  // and the late one is closed and released under token 4, the one its opening was asked for.
  EXPECT_EQ(h.loop->session()->microphone->generation, 7U);
  h.step();
  EXPECT_EQ(h.events, (std::vector<media::MediaEvent>{MicrophoneReleased{4}}));
}

TEST(LiveLoop, TheChosenMicrophoneBackStartsAudioAfresh) {
  for (const bool muted_meanwhile : {false, true}) {
    SCOPED_TRACE(muted_meanwhile ? "muted meanwhile" : "unmuted");
    LoopHarness h;
    SessionEnds ends;
    ASSERT_NO_FATAL_FAILURE(start_reopening(h, ends, 5));
    if (muted_meanwhile) h.command(transmit(6, true));
    h.events.clear();
    SessionEnds next;
    h.starts.push_back(fake_startup(next, !muted_meanwhile, 8));
    h.step(loop_message::RestartDone{restart::RestartOutcomeBox(
        new restart::RestartOutcome{tl::unexpected(std::string("the chosen microphone is back")),
                                    std::move(h.reopen_jobs[0]), true})});
    // No stream was opened, so a mute sent meanwhile can be released with the result itself.
    // Without a mute there is nothing to release.
    EXPECT_EQ(h.all<MicrophoneReleased>().size(), muted_meanwhile ? 1U : 0U);
    h.step();
    ASSERT_EQ(h.connects.size(), 2U);
    EXPECT_EQ(h.connects[1].capture, !muted_meanwhile);
    ASSERT_NE(h.loop->session(), nullptr);
    EXPECT_EQ(h.loop->session()->microphone.has_value(), !muted_meanwhile);
    // This outcome carries an error text but is no failure, so the "microphone unavailable" line
    // of a real one must not be written.
    EXPECT_TRUE(h.stderr_text().empty());
  }
}

// A device the session stands in for is back while its connection is away on a microphone
// opening, or while the user is deafened: audio starts afresh only once the opening is in and
// the user hears again.
TEST(LiveLoop, AChosenDeviceBackWaitsForTheOpeningAndTheUndeafen) {
  LoopHarness h;
  SessionEnds ends;
  ASSERT_NO_FATAL_FAILURE(start_reopening(h, ends, 5));
  const auto first = h.connects.back().attempt;
  // The notice arrives while the connection is with the reopen job, so the session cannot be ended
  // yet. It is remembered, and acted on when the result below is in.
  h.step(loop_message::ChosenDeviceBack{first});
  ASSERT_NE(h.loop->session(), nullptr);
  SessionEnds mic;
  h.step(loop_message::RestartDone{restart::RestartOutcomeBox(new restart::RestartOutcome{
      testing::fake_microphone(2, &mic.capture, nullptr), std::move(h.reopen_jobs[0])})});
  // The opening succeeded, yet its microphone is not kept: the remembered notice drops the whole
  // session, and the next step connects again.
  EXPECT_EQ(h.loop->session(), nullptr);
  SessionEnds second;
  h.starts.push_back(fake_startup(second, true, 3));
  h.step();
  ASSERT_EQ(h.connects.size(), 2U);
  ASSERT_NE(h.loop->session(), nullptr);

  // The first session's news is old now.
  h.step(loop_message::ChosenDeviceBack{first});
  EXPECT_EQ(h.connects.size(), 2U);
  ASSERT_NE(h.loop->session(), nullptr);

  h.command(transmit(6, false, true));
  h.step(loop_message::ChosenDeviceBack{h.connects.back().attempt});
  // Two seconds are longer than either retry delay, so a restart that did not wait for the
  // undeafen would show here.
  h.run_for(2s);
  ASSERT_NE(h.loop->session(), nullptr);
  SessionEnds third;
  h.starts.push_back(fake_startup(third, true, 4));
  // Hearing again reopens the microphone first; audio starts afresh once that is in.
  h.command(transmit(7));
  ASSERT_EQ(h.reopen_jobs.size(), 2U);
  h.step(loop_message::RestartDone{restart::RestartOutcomeBox(new restart::RestartOutcome{
      tl::unexpected(std::string("device busy")), std::move(h.reopen_jobs[1])})});
  h.step();
  // The notice kept since the deafening still counts after the failed reopening, and leads to the
  // third connect.
  EXPECT_EQ(h.connects.size(), 3U);
  EXPECT_TRUE(h.connects.back().capture);
  for (const auto& status : h.all<Status>()) EXPECT_TRUE(status.ready) << status.text;
}

TEST(LiveLoop, StopEndsTheProcessOnlyWithASession) {
  for (const bool with_session : {false, true}) {
    for (const bool input_closed : {false, true}) {
      LoopHarness h;
      SessionEnds ends;
      if (with_session) {
        h.starts.push_back(fake_startup(ends, false));
        h.command(transmit(1, true));
        h.step();
      }
      if (input_closed) {
        h.step(loop_message::InputClosed{});
      } else {
        h.command(media::command::Stop{});
      }
      // Stop and the end of input are treated alike. The session decides: with one the process is
      // to exit at once, without one the loop just returns.
      EXPECT_EQ(h.ended, with_session ? LoopEnd::ExitNow : LoopEnd::Return);
    }
  }
}

TEST(LiveLoop, ReviewsFollowUnderrunsButNotTheFirstAfterAStart) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, false));
  h.command(transmit(1, true));
  h.step();
  h.events.clear();
  // Underruns around a start say little about the chosen delay, so the first review, two seconds
  // in, discards these 9 and reports nothing.
  ends.underruns->store(9);
  h.run_for(2001ms);
  EXPECT_TRUE(h.all<media::event::VoiceStats>().empty());
  ends.underruns->store(3);
  h.run_for(2001ms);
  const auto stats = h.all<media::event::VoiceStats>();
  ASSERT_EQ(stats.size(), 1U);
  // The 9 were used up by the first review. This one counts its own 3 and raises the target from
  // four blocks to six, 60 ms at 10 ms each.
  EXPECT_EQ(stats[0].underruns, 3U);
  EXPECT_EQ(stats[0].playout_delay_ms, 60U);
  // The deeper target keeps more queued: the ring is topped up to six blocks once drained.
  ends.played.discard(ends.played.available());
  h.step();
  EXPECT_EQ(ends.played.available(), 6U * 480U);
}

TEST(LiveLoop, PlayedSoundsCountAsFarEndAudioWithoutAnEchoReference) {
  LoopHarness h;
  SessionEnds ends;
  h.starts.push_back(fake_startup(ends, true, 1, 1));
  h.command(transmit(1));
  h.step();
  EXPECT_EQ(h.loop->far_end_hold(), 0U);
  h.command(media::command::PlaySound{{0}, 1.0F});
  // The start left the ring at its target, so no block would be mixed in the next step. Draining
  // it makes room for the sound.
  ends.played.discard(ends.played.available());
  h.step();
  EXPECT_EQ(h.loop->far_end_hold(), kFarEndHoldBlocks);
  // A mono device gets the same value on both sides.
  std::vector<playback::StereoFrame> frames(ends.played.available());
  ends.played.peek_into(frames);
  bool sounding = false;
  for (const auto& f : frames) {
    EXPECT_EQ(f.left, f.right);
    sounding = sounding || f.left != 0.0;
  }
  EXPECT_TRUE(sounding);
}

}  // namespace
}  // namespace marvek::media_worker::live

namespace marvek::media_worker::live {
namespace {

namespace media = ipc::media;
using namespace std::chrono_literals;
using testing::fake_startup;
using testing::LoopHarness;
using testing::SessionEnds;

// Records what it is asked; refuses the frames whose call number is in `refuse`.
struct ScriptedEncoder final : FrameEncoder {
  // The loop owns the encoder, so the record is shared with the test, which can read it while the
  // loop runs.
  struct Seen {
    std::vector<std::size_t> limits;
    std::vector<float> first_samples;
    std::vector<std::int32_t> bitrates;
    std::vector<std::int32_t> losses;
    int resets = 0;
  };
  explicit ScriptedEncoder(std::shared_ptr<Seen> s, std::vector<std::size_t> r = {})
      : seen(std::move(s)), refuse(std::move(r)) {}
  Result<std::size_t, std::string> encode(std::span<const float> pcm,
                                          std::span<std::uint8_t> out) override {
    // The number is taken before the call is recorded, so calls count from 0 and {2} refuses the
    // third. Refused calls are recorded as well.
    const auto call = seen->limits.size();
    seen->limits.push_back(out.size());
    seen->first_samples.push_back(pcm[0]);
    if (std::find(refuse.begin(), refuse.end(), call) != refuse.end()) {
      return tl::unexpected(std::string("refused"));
    }
    out[0] = 0x78;
    return std::size_t{1};
  }
  void set_bitrate(std::int32_t b) override { seen->bitrates.push_back(b); }
  void set_packet_loss(std::int32_t p) override { seen->losses.push_back(p); }
  void reset() override { ++seen->resets; }
  std::shared_ptr<Seen> seen;
  std::vector<std::size_t> refuse;
};

// Continuous mode sends every block whether or not it holds speech, and without automatic gain a
// sample pushed as 0.5 reaches the encoder as 0.5. This makes packet counts and sample values
// predictable.
media::command::Configure continuous(std::uint32_t bitrate = 64'000, std::uint8_t loss = 5) {
  media::command::Configure c{bitrate, loss, {}, std::nullopt};
  c.settings.transmit = media::TransmitMode::Continuous;
  c.settings.automatic_gain = false;
  return c;
}

// A block is 480 samples, 10 ms, so two make one frame. The assertion stops the filling once the
// ring has no room left.
void fill(SessionEnds& ends, std::size_t blocks, float value) {
  for (std::size_t i = 0; i < blocks * 480; ++i) ASSERT_TRUE(ends.capture.push(value));
}

std::vector<media::event::Packet> packets(const LoopHarness& h) {
  return h.all<media::event::Packet>();
}

// A session already transmitting under token 5. The harness is declared last, so it is built from
// a ready `seen` and destroyed before the ring ends that its streams use.
struct Transmitting {
  std::shared_ptr<ScriptedEncoder::Seen> seen = std::make_shared<ScriptedEncoder::Seen>();
  SessionEnds ends;
  LoopHarness h;
  explicit Transmitting(std::vector<std::size_t> refuse = {},
                        media::command::Configure configure = continuous())
      : h(std::make_unique<ScriptedEncoder>(seen, std::move(refuse))) {
    // The settings go in before audio is asked for, so the first start already uses them. Clearing
    // the events afterwards leaves only what a test itself causes.
    h.command(configure);
    h.starts.push_back(fake_startup(ends, true));
    h.command(media::command::Transmit{5, false, false});
    h.step();
    h.events.clear();
  }
};

TEST(LiveTransmission, FramesAreNumberedByTwoPacedAndEndedByATerminator) {
  Transmitting t({2});
  fill(t.ends, 8, 0.1F);
  t.h.run_for(100ms);
  // Four frames of two blocks each, one every 20 ms; the third could not be encoded but used
  // its number.
  auto sent = packets(t.h);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(t.seen->limits.size(), 4U);
  std::vector<std::uint64_t> numbers;
  for (const auto& p : sent) {
    numbers.push_back(p.frame_number);
    EXPECT_EQ(p.token, 5U);
    EXPECT_FALSE(p.is_terminator);
  }
  // Number 4 is the gap left by the refused frame. Without it a receiver would take frame 6 for
  // the direct successor of frame 2 and play it 20 ms early.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 2, 6}));

  // Muting ends the run at once with the fixed terminator, under the mute's token.
  t.h.events.clear();
  t.h.command(media::command::Transmit{6, true, false});
  sent = packets(t.h);
  ASSERT_EQ(sent.size(), 1U);
  // The terminator takes the next number, 8, as each of the four frames used two. It carries the
  // new token 6, although the audio before it went out under 5.
  EXPECT_EQ(sent[0], (media::event::Packet{6, 8, {0xF8, 0xFF, 0xFE}, true}));
  EXPECT_EQ(t.seen->resets, 1);
  // Nothing more, and no second terminator on a second mute.
  t.h.command(media::command::Transmit{7, true, false});
  EXPECT_EQ(packets(t.h).size(), 1U);
}

// The chosen device is back while the session sends from a stand-in: the run ends with a
// terminator and audio starts again at once, on no reconnecting status (which would have the
// desktop restart the worker).
TEST(LiveTransmission, AChosenDeviceBackEndsTheRunAndStartsAudioAfresh) {
  Transmitting t;
  fill(t.ends, 8, 0.1F);
  t.h.run_for(100ms);
  ASSERT_FALSE(packets(t.h).empty());
  t.h.events.clear();
  SessionEnds next;
  t.h.starts.push_back(fake_startup(next, true, 2));
  t.h.step(loop_message::ChosenDeviceBack{t.h.connects.back().attempt});
  EXPECT_EQ(t.h.loop->session(), nullptr);
  const auto sent = packets(t.h);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(sent[0].is_terminator);
  // The restart is the loop's own doing and no command changed the token, so the terminator still
  // bears 5.
  EXPECT_EQ(sent[0].token, 5U);
  t.h.step();
  ASSERT_EQ(t.h.connects.size(), 2U);
  EXPECT_TRUE(t.h.connects[1].capture);
  EXPECT_EQ(t.h.statuses(), std::vector<std::string>{"Audio ready"});
}

TEST(LiveTransmission, SilenceInContinuousModeStillSends) {
  Transmitting t;
  // Four blocks of zeros make two frames, and both are sent: continuous mode does not look at the
  // level.
  fill(t.ends, 4, 0.0F);
  t.h.run_for(60ms);
  EXPECT_EQ(packets(t.h).size(), 2U);
}

TEST(LiveTransmission, BitrateAndLossAreClampedAndBoundThePayload) {
  // `limit` is the bytes of one 20 ms frame at the applied bitrate: 64'000 / 8 / 50 = 160. A
  // request for 1'000 is raised to 6'000, giving 15 bytes, and 1'000'000 is lowered to 256'000,
  // giving 640. Loss is held between 1 and 30 percent.
  struct Case {
    std::uint32_t bitrate;
    std::uint8_t loss;
    std::int32_t applied_bitrate;
    std::int32_t applied_loss;
    std::size_t limit;
  };
  for (const auto& c : {Case{1'000, 0, 6'000, 1, 15}, Case{6'000, 30, 6'000, 30, 15},
                        Case{256'000, 31, 256'000, 30, 640}, Case{1'000'000, 100, 256'000, 30, 640},
                        Case{64'000, 5, 64'000, 5, 160}}) {
    SCOPED_TRACE(c.bitrate);
    Transmitting t({}, continuous(c.bitrate, c.loss));
    EXPECT_EQ(t.seen->bitrates.back(), c.applied_bitrate);
    EXPECT_EQ(t.seen->losses.back(), c.applied_loss);
    fill(t.ends, 2, 0.1F);
    t.h.step();
    ASSERT_EQ(t.seen->limits.size(), 1U);
    EXPECT_EQ(t.seen->limits[0], c.limit);
  }
}

TEST(LiveTransmission, RealOpusPayloadsStayWithinTheLimit) {
  for (const std::uint32_t bitrate : {6'000U, 256'000U}) {
    SessionEnds ends;
    LoopHarness h;
    h.command(continuous(bitrate));
    h.starts.push_back(fake_startup(ends, true));
    h.command(media::command::Transmit{1, false, false});
    h.step();
    std::uint32_t x = 1;
    for (int i = 0; i < 480 * 8; ++i) {
      x = x * 1'664'525U + 1'013'904'223U;
      // Noise compresses badly, so it presses the encoder against the limit. The upper 24 bits of
      // `x` divided by 2^24 give a value from 0 up to 1, shifted here to -0.5 up to 0.5; the fixed
      // start value makes each run the same.
      ASSERT_TRUE(ends.capture.push(static_cast<float>(x >> 8) / 16'777'216.0F - 0.5F));
    }
    h.run_for(100ms);
    const auto sent = packets(h);
    ASSERT_EQ(sent.size(), 4U);
    for (const auto& p : sent) {
      EXPECT_FALSE(p.opus_data.empty());
      EXPECT_LE(p.opus_data.size(), payload_limit(bitrate));
    }
  }
}

TEST(LiveTransmission, AnUnmuteWithANewTokenSendsNothingCapturedBefore) {
  Transmitting t;
  fill(t.ends, 6, 0.25F);
  // The microphone was open already, so only the token changes. That is enough to discard the six
  // blocks waiting in the ring.
  t.h.command(media::command::Transmit{9, false, false});
  t.h.run_for(100ms);
  EXPECT_TRUE(packets(t.h).empty());
  fill(t.ends, 2, 0.5F);
  t.h.run_for(40ms);
  const auto sent = packets(t.h);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].token, 9U);
  // The encoder's record proves more than the packet count: not one frame beginning with 0.25 was
  // even encoded.
  EXPECT_EQ(t.seen->first_samples, std::vector<float>{0.5F});
}

TEST(LiveTransmission, SettingsChangeEndsTheRunWithoutRestart) {
  Transmitting t;
  fill(t.ends, 4, 0.1F);
  t.h.step();
  // One step sends one frame because sending is paced, so two of the four blocks are still waiting
  // when the settings change.
  ASSERT_EQ(packets(t.h).size(), 1U);
  auto other = continuous();
  other.settings.vad_sensitivity = 0.9F;
  t.h.command(other);
  EXPECT_FALSE(t.h.ended);
  const auto sent = packets(t.h);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_TRUE(sent[1].is_terminator);
  // The first frame was number 0, so the terminator takes 2. The two waiting blocks are dropped
  // and use no number.
  EXPECT_EQ(sent[1].frame_number, 2U);
  // The queued audio went with the run.
  EXPECT_EQ(t.h.loop->capture_queue().queued(), 0U);
}

TEST(LiveTransmission, AMissingEchoReferenceHoldsBackOnlyAShortBacklog) {
  Transmitting t;
  // The microphone installed again, now with a speaker recording that has sent nothing.
  t.h.command(media::command::Transmit{5, true, false});
  t.h.step();
  t.h.command(media::command::Transmit{5, false, false});
  // Muting closed the microphone, so the unmute needs a reopen job even though the token is the
  // same. Its result is the way to hand in a stream with a reference.
  ASSERT_EQ(t.h.reopen_jobs.size(), 1U);
  SessionEnds mic;
  auto stream = testing::fake_microphone(3, &mic.capture, &mic.capture_stamps);
  auto [ref_in, ref_out] = reference::spsc_ring<float>(reference::kReferenceRingFrames);
  auto [stamps_in, stamps_out] = reference::spsc_ring<reference::CaptureStamp>(64);
  stream.reference = reference::ReferenceStream{std::make_unique<testing::FakeStream>(std::nullopt),
                                                std::move(ref_out), std::move(stamps_out), 1};
  t.h.step(loop_message::RestartDone{restart::RestartOutcomeBox(
      new restart::RestartOutcome{std::move(stream), std::move(t.h.reopen_jobs[0])})});
  ASSERT_TRUE(t.h.loop->session()->microphone);
  t.h.events.clear();
  // Both clocks known; the recording's samples have not come.
  ASSERT_TRUE(mic.capture_stamps.push({0, 1'000'000'000}));
  ASSERT_TRUE(stamps_in.push({0, 1'000'000'000}));
  // Three waiting blocks, 30 ms, are still held back in the hope that the reference arrives.
  fill(mic, 3, 0.1F);
  t.h.run_for(100ms);
  EXPECT_TRUE(packets(t.h).empty());
  // From 4 waiting blocks on they go without it, down to a backlog of 3.
  fill(mic, 2, 0.1F);
  t.h.run_for(100ms);
  EXPECT_EQ(packets(t.h).size(), 1U);
  // Five blocks were waiting. Two went without the reference and made the one packet, which leaves
  // three in the ring, and there the holding back begins again.
  EXPECT_EQ(mic.capture.free_slots(), mic.capture.capacity() - 3 * 480);
}

// Makes the own playback the canceller's reference; returns the ends that play into its echo
// ring and stamp when the played frames are heard.
auto use_own_playback(host::AudioStartup& startup) {
  // The startup must have a microphone, as it is changed here, and must not have been handed to
  // the harness yet. The test keeps the writing ends and so plays the part of the playback device.
  startup.echo_cancellation = media::echo_state::Own{};
  startup.microphone->own_playback_reference = true;
  auto [echo_in, echo_out] = reference::spsc_ring<float>(playback::kEchoRingSamples);
  auto [stamps_in, stamps_out] =
      reference::spsc_ring<reference::CaptureStamp>(reference::kStampRingSize);
  startup.playback.echo = std::move(echo_out);
  startup.playback.echo_timing = std::move(stamps_out);
  return std::pair{std::move(echo_in), std::move(stamps_in)};
}

// Without a speaker recording the own playback is the canceller's reference: its blocks reach
// the chain in stereo (a mono device too), placed by their hear time, and what was played
// before the microphone was installed is dropped.
TEST(LiveTransmission, TheOwnPlaybackIsAlignedAsTheEchoReference) {
  LoopHarness h;
  SessionEnds ends;
  auto startup = fake_startup(ends, true, 1, 1);
  auto [echo_in, echo_stamps_in] = use_own_playback(startup);
  // Played before the session's microphone listened.
  for (int i = 0; i < 480 * 2; ++i) ASSERT_TRUE(echo_in.push(0.9F));
  h.starts.push_back(std::move(startup));
  h.command(media::command::Configure{64'000, 10, {}, std::string("pulse")});
  h.command(transmit(1));
  h.step();
  ASSERT_NE(h.loop->chain(), nullptr);
  ASSERT_TRUE(h.loop->chain()->echo_active());
  EXPECT_EQ(h.loop->chain()->reference_channels(), 2U);

  // The microphone's first block is captured at 1 s; the playback's frame 480 is heard then.
  ASSERT_TRUE(ends.capture_stamps.push({0, 1'000'000'000}));
  // This ties playback frame 480, the first after the stale block, to the same moment as capture
  // frame 0. The two streams are matched by these times, not by their positions in the rings.
  ASSERT_TRUE(echo_stamps_in.push({480, 1'000'000'000}));
  // Four stereo blocks: the first at 0.25, the other three at 0.5. The first value the canceller
  // sees thus tells where the alignment began.
  for (int i = 0; i < 480 * 2 * 4; ++i) ASSERT_TRUE(echo_in.push(i < 480 * 2 ? 0.25F : 0.5F));
  fill(ends, 2, 0.1F);
  h.step();
  const auto& render = h.stages.knobs.render;
  ASSERT_GE(render.size(), 2U);
  for (const auto& planes : render) {
    // The channels lie one after the other, 480 samples each, although the device itself is mono.
    ASSERT_EQ(planes.size(), 2U * 480U);
    for (float x : planes) EXPECT_TRUE(x == 0.25F || x == 0.5F) << x;
  }
  EXPECT_EQ(render[0][0], 0.25F);  // the stale 0.9 never reaches the canceller
  EXPECT_GT(h.loop->far_end_hold(), 0U);
}

TEST(LiveTransmission, FarEndAudioCountsWhileTheCaptureWaitsForMoreReference) {
  LoopHarness h;
  SessionEnds ends;
  auto startup = fake_startup(ends, true, 1, 1);
  auto [echo_in, echo_stamps_in] = use_own_playback(startup);
  h.starts.push_back(std::move(startup));
  h.command(media::command::Configure{64'000, 10, {}, std::string("pulse")});
  h.command(transmit(1));
  h.step();
  ASSERT_NE(h.loop->chain(), nullptr);

  // One loud reference block heard at the capture time; the next one has not come yet.
  ASSERT_TRUE(ends.capture_stamps.push({0, 1'000'000'000}));
  ASSERT_TRUE(echo_stamps_in.push({0, 1'000'000'000}));
  // One stereo block covers capture frames 0 to 479 and no more, so the canceller can take it
  // while the capture block still waits for what follows.
  for (int i = 0; i < 480 * 2; ++i) ASSERT_TRUE(echo_in.push(0.5F));
  fill(ends, 1, 0.1F);
  h.step();
  EXPECT_EQ(h.stages.knobs.render.size(), 1U);
  EXPECT_EQ(ends.capture.free_slots(), ends.capture.capacity() - 480);  // still waiting
  // The hold is set when the reference is taken in, not when the capture is processed. Otherwise
  // loud playback would go unnoticed for as long as the capture waits.
  EXPECT_EQ(h.loop->far_end_hold(), kFarEndHoldBlocks);
}

TEST(LiveTransmission, TheEchoTestNeedsAMicrophoneAndEndsWithOneResult) {
  {
    SessionEnds ends;
    LoopHarness h;
    h.starts.push_back(fake_startup(ends, false));
    h.command(media::command::Transmit{1, true, false});
    h.step();
    h.command(media::command::StartMeasurement{});
    // 800 rounds of 10 ms are eight seconds. Time is moved by hand because the playback ring must
    // be drained in every round, as a device would do it. Muted and without a microphone, the
    // request brings no result.
    for (int i = 0; i < 800; ++i) {
      ends.played.discard(ends.played.available());
      h.now += 10ms;
      h.step();
    }
    EXPECT_TRUE(h.all<media::event::EchoResult>().empty());
  }
  Transmitting t;
  t.h.command(media::command::StartMeasurement{});
  // A silent room: the speakers are not heard.
  for (int i = 0; i < 800; ++i) {
    t.ends.played.discard(t.ends.played.available());
    // One block per round keeps the capture in step with the clock; its silence stands for
    // speakers that the microphone does not hear.
    fill(t.ends, 1, 0.0F);
    t.h.now += 10ms;
    t.h.step();
  }
  const auto results = t.h.all<media::event::EchoResult>();
  ASSERT_EQ(results.size(), 1U);
  // No echo was found, so both figures are left empty instead of holding a number that could be
  // taken for a measurement.
  EXPECT_FALSE(results[0].echo_level_db);
  EXPECT_FALSE(results[0].echo_reduction_db);
  EXPECT_FLOAT_EQ(results[0].speech_fraction, 1.0F);  // continuous mode sends every block
}

TEST(LiveTransmission, StatisticsLinesOnlyWithTheTrace) {
  for (const bool trace : {false, true}) {
    LoopHarness h(nullptr, trace);
    SessionEnds ends;
    h.starts.push_back(fake_startup(ends, false));
    h.command(media::command::Transmit{1, true, false});
    h.step();
    ends.underruns->store(2);
    h.run_for(2001ms);  // the first review after a start counts none
    ends.underruns->store(2);
    // 2001 + 9000 ms pass the eleventh second, when the first statistics line is due. The next is
    // not reached, and the stop writes the second.
    h.run_for(9000ms);                  // 11 s after the start: one line
    h.command(media::command::Stop{});  // and the last
    const auto err = h.stderr_text();
    const auto pid = std::to_string(::getpid());
    const auto line =
        "audio-stats pid=" + pid + " capture_gaps=0 underruns=2 late_packets=0 send_ms=\n";
    if (trace) {
      EXPECT_NE(err.find("audio-timing stage=pipeline_ready elapsed_us="), std::string::npos);
      // Both lines say underruns=2: the first 2 were discarded with the first review, and printing
      // a line does not reset the total. Comparing everything from the first "audio-stats" to the
      // end also rules out a third line.
      EXPECT_EQ(err.substr(err.find("audio-stats")), line + line);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(LiveTransmission, OnlyVoiceActivitySendsThePreRoll) {
  for (const auto mode : {media::TransmitMode::VoiceActivity, media::TransmitMode::PushToTalk}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto configure = continuous();
    configure.settings.transmit = mode;
    configure.settings.noise_suppression = false;
    Transmitting t({}, configure);
    // 200 ms of quiet non-speech, then speech (with the key held in push-to-talk).
    t.h.stages.knobs.p1 = t.h.stages.knobs.p2 = 0.0F;
    // 20 blocks at a very low level, 200 ms, are more than the lead kept before speech, so the
    // test also shows that the older part is dropped.
    fill(t.ends, 20, 0.001F);
    t.h.step();
    EXPECT_TRUE(t.seen->limits.empty());
    t.h.stages.knobs.p1 = t.h.stages.knobs.p2 = 1.0F;
    t.h.command(media::command::PushToTalk{true});
    fill(t.ends, 2, 0.3F);
    // Sending is paced at one frame per 20 ms, so the five frames expected below need about 100
    // ms; the rest is margin.
    t.h.run_for(200ms);
    const auto& first = t.seen->first_samples;
    if (mode == media::TransmitMode::VoiceActivity) {
      // The last 80 ms before the speech lead: four frames of quiet, then the speech.
      ASSERT_EQ(first.size(), 5U);
      for (int i = 0; i < 4; ++i) EXPECT_LT(std::abs(first[i]), 0.01F) << i;
      EXPECT_GT(std::abs(first[4]), 0.1F);
    } else {
      // In push-to-talk the key marks the beginning, and nothing captured before it was pressed
      // may go out. The two blocks pushed afterwards make the single frame.
      ASSERT_EQ(first.size(), 1U);
      EXPECT_GT(std::abs(first[0]), 0.1F);
    }
  }
}

TEST(LiveTransmission, TheAudioCheckMetersButNeverSends) {
  SessionEnds ends;
  LoopHarness h;
  h.command(continuous());
  h.starts.push_back(fake_startup(ends, true));
  // Audio is opened by the check alone, without any transmit command, so the session has a
  // microphone but no leave to send.
  h.command(media::command::AudioTest{true, false});
  h.step();
  h.events.clear();
  fill(ends, 20, 0.1F);
  h.run_for(200ms);
  EXPECT_TRUE(packets(h).empty());
  const auto levels = h.all<media::event::Level>();
  // 20 blocks are 200 ms and give two level events, one for every 100 ms. They report speaking
  // although no packet leaves.
  ASSERT_EQ(levels.size(), 2U);
  EXPECT_TRUE(levels[0].speaking);
}

}  // namespace
}  // namespace marvek::media_worker::live
