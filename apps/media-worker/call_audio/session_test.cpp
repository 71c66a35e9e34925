/*
 * Runs a CallAudioSession on the test thread and checks its streams, volumes, output opening and
 * sharing. Rig gives the session fake dependencies and keeps the far ends: the playout ring's
 * consumer, the event receiver and the read end of the error pipe. Commands go straight into
 * handle(), so their effects can be checked on return, while the sharing fakes run on the
 * session's threads. Time stands still until a test moves the rig's clock, except where the real
 * clock is chosen.
 */
#include "media-worker/call_audio/session.hpp"

#include <gtest/gtest.h>
#include <opus.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "media-worker/testing/pipes.hpp"

namespace marvek::media_worker::call_audio {
namespace {

using namespace std::chrono_literals;
namespace media = ipc::media;

// The session's standard error, read back without waiting.
struct ErrPipe {
  Pipe pipe = make_pipe().value();
  int write_fd() const { return pipe.write.get(); }
  std::string read_available() const {
    std::string out;
    std::array<char, 512> buffer{};
    pollfd fd{pipe.read.get(), POLLIN, 0};
    // The zero timeout ends the loop once the pipe is empty; the write end stays open here, so a
    // plain read would wait for ever instead of returning end of file.
    while (::poll(&fd, 1, 0) == 1) {
      const auto n = ::read(pipe.read.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
  }
};

// 20 ms stereo Opus packets of a 440 Hz tone, as another participant's worker sends them.
class ToneSource {
 public:
  ToneSource() {
    int error = 0;
    encoder_ = opus_encoder_create(48'000, 2, OPUS_APPLICATION_AUDIO, &error);
  }
  ~ToneSource() { opus_encoder_destroy(encoder_); }
  ToneSource(const ToneSource&) = delete;
  ToneSource& operator=(const ToneSource&) = delete;
  // Encodes the next 960 frames, 20 ms at 48 kHz. t_ runs on between calls, so the tone has no
  // phase jump at packet borders, and an encoder error gives an empty packet.
  Bytes next() {
    std::array<float, 1'920> pcm{};
    for (std::size_t i = 0; i < 960; ++i, ++t_) {
      const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t_ / 48'000.0));
      pcm[2 * i] = pcm[2 * i + 1] = v;
    }
    std::array<unsigned char, 1'275> out{};
    const int n = opus_encode_float(encoder_, pcm.data(), 960, out.data(), out.size());
    return Bytes(out.begin(), out.begin() + std::max(n, 0));
  }

 private:
  ::OpusEncoder* encoder_ = nullptr;
  std::uint64_t t_ = 0;
};

// Fakes around one session. The dependencies hold `this`, so a Rig has to stay where it was built,
// and session is the last member so that it is destroyed first, while the counters, clock and pipe
// its callbacks use still exist.
struct Rig {
  mixer::Instant now = std::chrono::steady_clock::now();
  int opens = 0;
  bool outputs_fail = false;
  std::optional<reference::RingConsumer<playback::StereoFrame>> played;
  // Atomic, because the share's threads count up while the test thread reads.
  std::atomic<int> captures{0};
  std::atomic<int> encoders{0};
  std::optional<channel::Receiver<media::CallAudioEvent>> events;
  std::optional<channel::Receiver<InboxMessage>> inbox;
  ErrPipe err;
  std::unique_ptr<CallAudioSession> session;

  explicit Rig(bool fake_share = true, bool real_clock = false) {
    SessionDeps deps;
    if (real_clock) {
      deps.now = [] { return std::chrono::steady_clock::now(); };
    } else {
      deps.now = [this] { return now; };
    }
    // Counts the attempt before it may fail, so one round over three failing backends adds 3.
    deps.open_output = [this](host::AudioBackend) -> Result<SessionOutput, std::string> {
      ++opens;
      if (outputs_fail) return fail(std::string("no device"));
      auto [producer, consumer] =
          reference::spsc_ring<playback::StereoFrame>(playback::kPlayoutRingFrames);
      played.emplace(std::move(consumer));
      return SessionOutput{nullptr, playback::SharedOutput{nullptr, std::move(producer), {}}};
    };
    if (fake_share) {
      // Started at once, running until the session's stop message.
      deps.capture = [this](pipewire::CaptureInputs inputs) {
        ++captures;
        (void)inputs.report.send(std::nullopt);
        pollfd fd{inputs.stop.fd(), POLLIN, 0};
        while (inputs.stop.take() == 0) (void)::poll(&fd, 1, 1'000);
      };
      deps.encoder = [this](EncoderInputs inputs) {
        ++encoders;
        while (inputs.running->load()) std::this_thread::sleep_for(1ms);
      };
    } else {
      deps.capture = pipewire::run_capture;
      deps.encoder = [this](EncoderInputs inputs) {
        ++encoders;
        run_encoder(std::move(inputs));
      };
    }
    deps.err_fd = err.write_fd();
    auto [event_sender, event_receiver] = channel::bounded<media::CallAudioEvent>(kEventCapacity);
    auto [inbox_sender, inbox_receiver] = channel::bounded<InboxMessage>(kInboxCapacity);
    events.emplace(std::move(event_receiver));
    inbox.emplace(std::move(inbox_receiver));
    session = std::make_unique<CallAudioSession>(std::move(event_sender), std::move(inbox_sender),
                                                 std::move(deps));
  }

  void command(media::CallAudioCommand c) { session->handle(inbox::Command{0, std::move(c)}); }
  void packet(std::uint64_t stream, std::uint64_t timestamp, Bytes data) {
    command(media::call_audio::Play{stream, timestamp, std::move(data)});
  }
  // Empties the event queue. The size is checked before each receive, so an empty queue gives an
  // empty list; std::get throws if an event is something other than a notice.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    while (events->size() > 0) {
      out.push_back(std::get<media::call_audio::Notice>(*events->receive()).text);
    }
    return out;
  }
  // The level of what the output got since the last call.
  double played_rms() {
    // Needs an output opened before. Popping everything means the next call measures only newer
    // frames. The sum covers both channels, hence the 2: 480 frames of 0.5 on both sides sum to
    // 240, and 240 / 960 = 0.25 gives a level of 0.5.
    std::vector<playback::StereoFrame> frames(played->available());
    played->pop_into(frames);
    double sum = 0;
    for (const auto& f : frames) sum += f.left * f.left + f.right * f.right;
    return frames.empty() ? 0.0 : std::sqrt(sum / (2.0 * static_cast<double>(frames.size())));
  }
};

TEST(CallAudioSession, TheSeventeenthStreamWaitsForARemoval) {
  Rig rig;
  ToneSource tone;
  for (std::uint64_t id = 1; id <= 17; ++id) rig.packet(id, 0, tone.next());
  EXPECT_EQ(rig.session->stream_count(), 16U);
  EXPECT_EQ(rig.session->stream(17), nullptr);
  rig.command(media::call_audio::RemoveStream{3});
  rig.packet(17, 960, tone.next());
  EXPECT_NE(rig.session->stream(17), nullptr);
  EXPECT_EQ(rig.session->stream(3), nullptr);
}

TEST(CallAudioSession, AJumpOfMoreThanASecondDropsThePendingFrames) {
  // A jump of 48,000 samples is exactly one second and keeps the first frame beside the new one;
  // 48,480 is one 10 ms step more and leaves only the new one. The frame indices are 48,000 / 480
  // = 100 and 48,480 / 480 = 101.
  for (const auto& [second, kept] : {std::pair{48'000U, 2U}, std::pair{48'480U, 1U}}) {
    Rig rig;
    ToneSource tone;
    rig.packet(5, 0, tone.next());
    ASSERT_EQ(rig.session->stream(5)->pending(), 1U);
    rig.packet(5, second, tone.next());
    EXPECT_EQ(rig.session->stream(5)->pending(), kept) << second;
    EXPECT_EQ(rig.session->stream(5)->last_frame_index, second / 480);
  }
}

TEST(CallAudioSession, TheOutputOpensLazilyAndRetriesNoSoonerThan3s) {
  Rig rig;
  ToneSource tone;
  rig.outputs_fail = true;
  rig.command(media::call_audio::SetVolume{5, 0.5F});
  EXPECT_EQ(rig.opens, 0) << "only a packet opens the output";
  rig.packet(5, 0, tone.next());
  // One attempt on each of the three backends, whose errors are joined into a single line.
  EXPECT_EQ(rig.opens, 3);
  EXPECT_EQ(rig.err.read_available(),
            "shared audio output unavailable: PipeWire: no device; PulseAudio: no device; Alsa: "
            "no device\n");
  // 1 ms short of kOutputRetry, so the next packet starts no attempt, and it doesn't restart the
  // wait either.
  rig.now += 2'999ms;
  rig.packet(5, 960, tone.next());
  EXPECT_EQ(rig.opens, 3);
  rig.outputs_fail = false;
  rig.now += 1ms;
  rig.packet(5, 1'920, tone.next());
  EXPECT_EQ(rig.opens, 4);
  EXPECT_TRUE(rig.session->output_open());
  // The last stream's removal closes it; the next packet opens it again at once.
  rig.command(media::call_audio::RemoveStream{5});
  EXPECT_FALSE(rig.session->output_open());
  // The clock has not moved since the last attempt: after a success the 3 s wait doesn't apply.
  rig.packet(6, 0, tone.next());
  EXPECT_EQ(rig.opens, 5);
}

TEST(CallAudioSession, OnTheRealClockTheOutputIsTriedAgainAfter3s) {
  Rig rig(true, true);
  ToneSource tone;
  rig.outputs_fail = true;
  rig.packet(5, 0, tone.next());
  ASSERT_EQ(rig.opens, 3);
  rig.packet(5, 960, tone.next());
  EXPECT_EQ(rig.opens, 3);
  std::this_thread::sleep_for(3'050ms);
  rig.packet(5, 1'920, tone.next());
  EXPECT_EQ(rig.opens, 6);
}

TEST(CallAudioSession, MixesEachStreamAtItsVolumeWhichOutlivesTheStream) {
  Rig rig;
  ToneSource tone;
  std::uint64_t ts = 0;
  // For each packet, feeds 20 ms, moves the clock by 20 ms and mixes; returns the loudest level.
  // ts lives outside so that later calls carry on the same timeline, and a result of 0.0 means
  // that not one pass was audible.
  auto play = [&](int packets) {
    double level = 0;
    for (int i = 0; i < packets; ++i, ts += 960) {
      rig.packet(5, ts, tone.next());
      rig.now += 20ms;
      rig.session->mix_pass();
      level = std::max(level, rig.played_rms());
    }
    return level;
  };
  EXPECT_GT(play(30), 0.1);
  // The pass keeps 1,920 to 2,399 frames queued.
  rig.session->mix_pass();
  // Blocks of 480 frames are added while fewer than 1,920 are queued: from 1,919 one more block
  // gives 2,399.
  EXPECT_GE(rig.played->available(), 1'920U);
  EXPECT_LE(rig.played->available(), 2'399U);
  rig.command(media::call_audio::SetVolume{5, 0.0F});
  (void)rig.played_rms();
  (void)play(5);  // what was queued at full volume plays out
  EXPECT_EQ(play(20), 0.0);
  rig.command(media::call_audio::RemoveStream{5});
  EXPECT_EQ(rig.session->volume(5), 0.0F);
  ts = 0;
  EXPECT_EQ(play(30), 0.0) << "the volume applies when the id returns";
}

TEST(CallAudioSession, TheVolumeTableHoldsAt256Ids) {
  Rig rig;
  for (std::uint64_t id = 1; id <= 256; ++id) rig.command(media::call_audio::SetVolume{id, 0.5F});
  rig.command(media::call_audio::SetVolume{257, 0.25F});
  EXPECT_EQ(rig.session->volume(257), std::nullopt);
  // An id already in the full table can still be changed; only a new one is refused.
  rig.command(media::call_audio::SetVolume{256, 0.25F});
  EXPECT_EQ(rig.session->volume(256), 0.25F);
}

TEST(CallAudioSession, SharesHaveGenerationsAndStaleEndsAreDropped) {
  Rig rig;
  rig.command(media::call_audio::SetSharing{false});
  EXPECT_FALSE(rig.session->sharing());
  rig.command(media::call_audio::SetSharing{true});
  EXPECT_TRUE(rig.session->sharing());
  EXPECT_EQ(rig.session->generation(), 1U);
  rig.command(media::call_audio::SetSharing{true});  // the first share's threads are joined first
  EXPECT_EQ(rig.session->generation(), 2U);
  EXPECT_EQ(rig.captures, 2);
  // The encoder thread may not have run yet when the command returns, so its count is waited for.
  EXPECT_TRUE(testing::eventually([&] { return rig.encoders == 2; }));
  // Generation 1 is over, so this late end must neither stop share 2 nor send a notice.
  rig.session->handle(inbox::CaptureEnded{"old", 1});
  EXPECT_TRUE(rig.session->sharing());
  EXPECT_TRUE(rig.notices().empty());
  rig.session->handle(inbox::CaptureEnded{"Audio sharing stopped: too many audio streams", 2});
  EXPECT_FALSE(rig.session->sharing());
  EXPECT_EQ(rig.notices(),
            (std::vector<std::string>{"Audio sharing stopped: too many audio streams"}));
  rig.command(media::call_audio::SetSharing{true});
  rig.command(media::call_audio::SetSharing{false});
  EXPECT_FALSE(rig.session->sharing());
  EXPECT_TRUE(rig.notices().empty()) << "a share turned off sends nothing";
}

TEST(CallAudioSession, WithoutPipeWireOneStoppedAndNoEncoder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  {
    // The inner block ends the session before the variable is put back, so its capture can't see
    // the real runtime directory.
    Rig rig(false);
    rig.command(media::call_audio::SetSharing{true});
    EXPECT_FALSE(rig.session->sharing());
    EXPECT_EQ(rig.notices(), (std::vector<std::string>{"Audio sharing needs PipeWire"}));
    EXPECT_EQ(rig.encoders, 0);
  }
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace marvek::media_worker::call_audio
