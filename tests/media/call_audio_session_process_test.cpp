// The media worker's call-audio mode as a process, plain and under its sandbox kind, on a private
// headless PipeWire session with a pw-play tone as the shared application; libopus decodes the
// packets it sends.

#include <gtest/gtest.h>
#include <opus.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "base/fd.hpp"
#include "build_paths.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/call_audio.hpp"
#include "media/headless_pipewire.hpp"
#include "sandbox/host.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
namespace media = ipc::media;

const std::string kWorker = MARVEK_BIN_DIR "/marvek-media-worker";
// The texts are spelled out here and compared with what the worker sends, so a change of wording
// in the worker has to be repeated here.
constexpr std::string_view kNeedsPipeWire = "Audio sharing needs PipeWire";
constexpr std::string_view kServerGone = "Audio sharing stopped: the audio server went away";

// The worker with its standard input and output on pipes of the test.
class Worker {
 public:
  // With SIGPIPE ignored, writing to a worker that has already exited returns an error, which
  // send() reports, instead of killing the test program.
  explicit Worker(const sandbox::Command& command) {
    ::signal(SIGPIPE, SIG_IGN);
    // The worker's ends of both pipes are closed when these locals go out of scope. If the test
    // kept the write end of `out`, next() would never see the end of output after the worker
    // exits.
    Pipe in = make_pipe().value();
    Pipe out = make_pipe().value();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto child = sandbox::spawn_process(command, in.read.get(), out.write.get(), null_fd);
    ::close(null_fd);
    EXPECT_TRUE(child);
    if (child) child_.emplace(std::move(*child));
    input_ = std::move(in.write);
    output_ = std::move(out.read);
  }
  // A test that leaves early through a failed assertion still has a running worker, which is
  // killed here.
  ~Worker() {
    if (child_ && !child_->try_wait()) (void)child_->kill();
  }

  void send(const media::CallAudioCommand& command) {
    const auto frame = ipc::framing::encode_frame(0, command, media::kCallAudioLimit).value();
    ASSERT_TRUE(write_all(input_.get(), frame));
  }
  // The worker sees end of file on its standard input. Tests then read the remaining output before
  // they wait for the exit.
  void close_input() { input_.reset(); }

  // The next event, none at the end of output or after `limit`.
  std::optional<media::CallAudioEvent> next(std::chrono::milliseconds limit = 10s) {
    // One deadline covers the whole call, however many reads a frame takes. Each new call starts
    // with a fresh limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (buffer_.size() >= 4) {
        // A frame is a four-byte big-endian length followed by that many bytes. For 00 00 01 2C, n
        // is 300 and the frame is complete once 304 bytes are buffered.
        const std::size_t n = (std::size_t{buffer_[0]} << 24) | (std::size_t{buffer_[1]} << 16) |
                              (std::size_t{buffer_[2]} << 8) | buffer_[3];
        if (buffer_.size() >= 4 + n) {
          auto decoded =
              ipc::framing::decode_frame<media::CallAudioEvent>(ByteView(buffer_).subspan(4, n));
          EXPECT_TRUE(decoded);
          // Removes just this frame, even if it failed to decode. Bytes of the following frame
          // stay in the buffer for the next call.
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(4 + n));
          if (!decoded) return std::nullopt;
          EXPECT_EQ(decoded->request_id, 0U);
          return std::move(decoded->message);
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_.get(), POLLIN, 0};
      // A timeout and a poll error both end the wait without an event.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      std::array<std::uint8_t, 4096> chunk{};
      const auto got = read_some(output_.get(), chunk);
      // Zero bytes mean the worker closed its output; an incomplete frame still in the buffer is
      // given up.
      if (!got || *got == 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + *got);
    }
  }

  // The exit status within 10 s, or -1.
  int wait_exit() {
    // 1,000 rounds of 10 ms make up the 10 s. Death by a signal gives -1 as well, so a comparison
    // with 0 accepts only a normal exit.
    for (int i = 0; i < 1'000; ++i) {
      if (auto status = child_->try_wait()) return status->exited() ? status->code() : -1;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  std::optional<sandbox::ChildProcess> child_;
  UniqueFd input_;
  UniqueFd output_;
  Bytes buffer_;
};

// The environment consists of these two entries. XDG_RUNTIME_DIR leads the worker's PipeWire
// client to the private session instead of the one of the logged-in user.
sandbox::Command plain(const testing::HeadlessPipeWire& session) {
  const auto runtime = session.runtime_dir().string();
  return {kWorker, {"--call-audio"}, {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime}};
}

// Unlike plain(), this takes no session: the command comes from the CallAudio spec and the
// description of the host. Empty if it cannot be built.
std::optional<sandbox::Command> confined() {
  auto command =
      sandbox::build_command(kWorker, sandbox::spec::CallAudio{}, sandbox::system_host());
  if (!command) return std::nullopt;
  return *command;
}

// The sink is loaded before the player starts, so the stream finds an output that drives it. The
// player is handed out through the reference because it has to keep running in the caller's scope;
// on false it was not started.
bool with_tone(testing::HeadlessPipeWire& session, std::optional<sandbox::ChildProcess>& player) {
  const auto tone = (session.runtime_dir() / "tone.wav").string();
  if (session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker"}) !=
          0 ||
      session.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", tone, "synth", "60", "sine",
                                   "440", "vol", "0.5"}) != 0) {
    return false;
  }
  player = session.start_tool("/usr/bin/pw-play",
                              {"--properties", "{ application.name = \"tone\" }", tone});
  return player.has_value();
}

// Collects `count` packets: consecutive positions 960 apart, each decoding to 20 ms of stereo;
// the left channel's zero crossings give the tone's frequency.
void expect_tone_packets(Worker& worker, int count) {
  int error = 0;
  ::OpusDecoder* decoder = opus_decoder_create(48'000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  // Empty at first, so the sequence may begin at any multiple of 960. A caller may already have
  // taken packets from the worker.
  std::optional<std::uint64_t> previous;
  std::vector<float> left;
  for (int i = 0; i < count; ++i) {
    auto event = worker.next();
    ASSERT_TRUE(event.has_value()) << "packet " << i;
    const auto* packet = std::get_if<media::call_audio::Packet>(&*event);
    ASSERT_NE(packet, nullptr) << std::get<media::call_audio::Notice>(*event).text;
    EXPECT_LE(packet->data.size(), 1'000U);
    EXPECT_EQ(packet->timestamp % 960, 0U);
    if (previous) {
      EXPECT_EQ(packet->timestamp, *previous + 960);
    }
    previous = packet->timestamp;
    std::array<float, 1'920> pcm{};
    // The return value counts samples per channel, so 960 is 20 ms at 48 kHz and fills the 1,920
    // floats of `pcm`. Packets are decoded in order with one decoder, since Opus carries state
    // from packet to packet.
    ASSERT_EQ(opus_decode_float(decoder, packet->data.data(),
                                static_cast<opus_int32>(packet->data.size()), pcm.data(), 960, 0),
              960);
    // The first ten packets, 200 ms, are decoded but not measured, which leaves out the onset of
    // the stream. `count` must therefore be above 10, or there would be nothing to divide by
    // below.
    if (i >= 10) {
      for (std::size_t f = 0; f < 960; ++f) left.push_back(pcm[2 * f]);
    }
  }
  opus_decoder_destroy(decoder);
  int crossings = 0;
  for (std::size_t i = 1; i < left.size(); ++i) {
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  }
  const double seconds = static_cast<double>(left.size()) / 48'000.0;
  // Each period crosses zero twice. With 50 packets, 40 are measured: 38,400 samples or 0.8 s,
  // about 704 crossings, and 704 / 2 / 0.8 = 440. The tolerance of 15 Hz equals 24 crossings
  // there.
  EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 15.0);
}

TEST(CallAudioWorker, WithoutPipeWireOneStoppedAndACleanExit) {
  testing::HeadlessPipeWire none(testing::SoundServer::None);
  ASSERT_TRUE(none.ready());
  Worker worker(plain(none));
  worker.send(media::call_audio::SetSharing{true});
  auto event = worker.next();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<media::call_audio::Notice>(*event).text, kNeedsPipeWire);
  worker.close_input();
  // With its input closed the worker ends, so next() returns at the end of output; a second notice
  // would come back as a value.
  EXPECT_FALSE(worker.next().has_value()) << "one Stopped only";
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(CallAudioWorker, SharesAnApplicationsToneAndEndsWithItsInput) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  std::optional<sandbox::ChildProcess> player;
  ASSERT_TRUE(with_tone(session, player));
  Worker worker(plain(session));
  worker.send(media::call_audio::SetSharing{true});
  expect_tone_packets(worker, 50);
  // Closing the input stops the share; what was queued still comes, then the end.
  worker.close_input();
  // Runs until the end of output. A Notice here would mean that closing the input was reported as
  // a failure.
  while (auto event = worker.next()) {
    EXPECT_TRUE(std::holds_alternative<media::call_audio::Packet>(*event));
  }
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(CallAudioWorker, AVanishedServerStopsTheShareOnce) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  std::optional<sandbox::ChildProcess> player;
  ASSERT_TRUE(with_tone(session, player));
  Worker worker(plain(session));
  worker.send(media::call_audio::SetSharing{true});
  auto first = worker.next();
  // A first packet proves that the share was running before the server is killed.
  ASSERT_TRUE(first && std::holds_alternative<media::call_audio::Packet>(*first));
  session.kill_daemon(1);
  int notices = 0;
  // Packets already on their way may come before the notice. The input is still open, so the
  // worker need not exit, and 2 s without an event end the loop.
  while (auto event = worker.next(2s)) {
    if (const auto* notice = std::get_if<media::call_audio::Notice>(&*event)) {
      EXPECT_EQ(notice->text, kServerGone);
      ++notices;
    }
  }
  EXPECT_EQ(notices, 1);
  worker.close_input();
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(CallAudioWorker, SharesUnderItsSandboxKind) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  std::optional<sandbox::ChildProcess> player;
  ASSERT_TRUE(with_tone(session, player));
  auto command = confined();
  ASSERT_TRUE(command.has_value());
  Worker worker(*command);
  worker.send(media::call_audio::SetSharing{true});
  auto event = worker.next();
  ASSERT_TRUE(event.has_value()) << "no event from the confined worker";
  // The first event decides: a notice that mentions bwrap skips the test on this host, any other
  // notice fails it. If it is a packet, it is consumed here and expect_tone_packets starts with
  // the next one.
  if (const auto* notice = std::get_if<media::call_audio::Notice>(&*event)) {
    if (notice->text.find("bwrap") != std::string::npos) GTEST_SKIP() << notice->text;
    FAIL() << notice->text;
  }
  expect_tone_packets(worker, 30);
  worker.close_input();
  // Drains the queued packets, because a worker blocked on a full pipe could not exit.
  while (worker.next()) {
  }
  EXPECT_EQ(worker.wait_exit(), 0);
}

}  // namespace
}  // namespace marvek
