/*
 * Feeds hand-built bytes to the command reader and checks which messages reach the loop's channel,
 * then checks the event writer's bytes and its error when nobody reads. The reader runs on its own
 * thread and owns the sender, so the channel closes when it returns. Tests join that thread, which
 * means a reader that fails to return shows up as a hang.
 */
#include "media-worker/live/frames.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "media-worker/testing/pipes.hpp"

namespace marvek::media_worker::live {
namespace {

namespace media = ipc::media;
using testing::eventually;
using testing::Feed;
using testing::frame_of;
using testing::joined;

// The frame number identifies a packet in the checks. The data is filler, which is enough because
// the reader looks at its size and does not decode the audio.
Bytes voice(std::uint64_t frame_number, std::size_t opus_bytes = 20) {
  return frame_of(media::MediaCommand{
      media::command::Voice{1, 1, frame_number, Bytes(opus_bytes, 0x55), false, 1.0f}});
}
const Bytes kStop = frame_of(media::MediaCommand{media::command::Stop{}});
const Bytes kSound = frame_of(media::MediaCommand{media::command::PlaySound{{3}, 0.5f}});

// Builds only the length, highest byte first: 70,000 becomes 0, 1, 0x11, 0x70. The caller adds a
// body or leaves it out.
Bytes prefix(std::uint32_t n) {
  return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

// Runs the reader over the whole input with a loop that takes nothing until the input is read,
// then everything the reader sent, in order.
std::vector<LoopMessage> read_all(Bytes input) {
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  Feed feed(std::move(input));
  // The sender moves into the thread and no copy stays here; a remaining copy would keep the
  // channel open and the receive loop below would not end.
  std::thread reader(read_live_commands, feed.fd(), std::move(sender));
  std::vector<LoopMessage> got;
  while (auto message = receiver.receive()) got.push_back(std::move(*message));
  reader.join();
  return got;
}

// Gives null for any message that is not a command. The pointer refers into m, so it must not
// outlive it.
const media::MediaCommand* command_of(const LoopMessage& m) {
  const auto* c = std::get_if<loop_message::Command>(&m);
  return c ? &c->command : nullptr;
}
bool is_input_closed(const LoopMessage& m) {
  return std::holds_alternative<loop_message::InputClosed>(m);
}

TEST(LiveCommandReader, AStalledLoopKeeps256VoicePacketsAndStillGetsTheStop) {
  Bytes input;
  // 300 packets overfill the 256 places: numbers 0 to 255 are kept, while 256 to 299 and the sound
  // after them are dropped without waiting.
  for (std::uint64_t i = 0; i < 300; ++i) input = joined({input, voice(i)});
  input = joined({input, kSound, kStop});
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  Feed feed(std::move(input));
  std::thread reader(read_live_commands, feed.fd(), std::move(sender));
  // The reader waits only for the Stop, after every packet before it was read.
  ASSERT_TRUE(eventually([&] { return receiver.blocked_senders() == 1; }));
  EXPECT_EQ(receiver.size(), kLoopCapacity);

  // The oldest packets are the ones kept. The first receive frees a place for the waiting Stop,
  // which then queues behind the remaining packets.
  for (std::uint64_t i = 0; i < kLoopCapacity; ++i) {
    auto m = receiver.receive();
    ASSERT_TRUE(m && command_of(*m));
    EXPECT_EQ(std::get<media::command::Voice>(*command_of(*m)).frame_number, i);
  }
  auto stop = receiver.receive();
  ASSERT_TRUE(stop && command_of(*stop));
  EXPECT_TRUE(std::holds_alternative<media::command::Stop>(*command_of(*stop)));
  auto closed = receiver.receive();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(is_input_closed(*closed));
  EXPECT_FALSE(receiver.receive());  // the reader is gone
  reader.join();
}

TEST(LiveCommandReader, OverLongOpusDataIsNeverQueued) {
  // One byte over the limit, then exactly at it. The packet and sound that follow show that an
  // oversized Voice is skipped without ending the input.
  const auto got = read_all(joined({voice(1, 1'025), voice(2, 1'024), kSound}));
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(command_of(got[0]));
  EXPECT_EQ(std::get<media::command::Voice>(*command_of(got[0])).frame_number, 2u);
  EXPECT_TRUE(std::holds_alternative<media::command::PlaySound>(*command_of(got[1])));
  EXPECT_TRUE(is_input_closed(got[2]));
}

// A Configure whose frame payload is exactly `payload` bytes.
Bytes configure_of_payload(std::size_t payload) {
  media::command::Configure configure{64'000, 5, {}, std::string()};
  // Starts 64 bytes short and lengthens the string until the payload, the frame without its 4-byte
  // length, matches. It returns empty if the size is overshot, and payload must be at least 64 or
  // the subtraction wraps.
  for (std::size_t n = payload - 64;; ++n) {
    configure.backend = std::string(n, 'b');
    Bytes frame = frame_of(media::MediaCommand{configure});
    if (frame.size() - 4 == payload) return frame;
    if (frame.size() - 4 > payload) return {};
  }
}

TEST(LiveCommandReader, ABadFrameEndsTheInput) {
  const Bytes at_limit = configure_of_payload(media::kLiveCommandLimit);
  const Bytes over_limit = configure_of_payload(media::kLiveCommandLimit + 1);
  // An empty result means no string length hit the wanted size, and the limit would then go
  // untested.
  ASSERT_FALSE(at_limit.empty());
  ASSERT_FALSE(over_limit.empty());
  // Three messages: the Configure exactly at the limit, the Stop behind it and the final
  // InputClosed.
  const auto got = read_all(joined({at_limit, kStop}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<media::command::Configure>(*command_of(got[0])));

  struct Case {
    const char* name;
    Bytes input;
  };
  // The first four bytes of each literal are the length. In the trailing-byte case it says 4 and 4
  // bytes follow, so the framing holds and the refusal has to come from decoding.
  const std::vector<Case> cases = {
      {"one byte over the command limit", over_limit},
      {"a 70,000-byte frame", joined({prefix(70'000), Bytes(70'000, 0)})},
      {"version 3", {0, 0, 0, 3, 3, 0, 8}},
      {"trailing byte", {0, 0, 0, 4, 2, 0, 8, 0}},
      {"PlaySound kind 12", {0, 0, 0, 8, 2, 0, 7, 12, 0, 0, 0x80, 0x3F}},
      {"variant 9", {0, 0, 0, 3, 2, 0, 9}},
      {"length cut short", {0, 0}},
      {"payload cut short", {0, 0, 0, 9, 2, 0}},
  };
  const auto empty = read_all({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(is_input_closed(empty[0]));
  for (const Case& c : cases) {
    // The Stop behind each bad frame is the probe: a reader that carried on would deliver it as a
    // second message.
    const auto messages = read_all(joined({c.input, kStop}));
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_TRUE(is_input_closed(messages[0])) << c.name;
  }
}

// The length is judged before the body: the input ends although the body never arrives.
TEST(LiveCommandReader, AFrameOverTheLimitEndsTheInputBeforeItsBody) {
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  // Keeping the input open means a reader that wanted the body would block, so the timed receive
  // below fails instead of hanging.
  Feed feed(prefix(70'000), /*keep_open=*/true);
  std::thread reader(read_live_commands, feed.fd(), std::move(sender));
  auto got = receiver.receive_for(std::chrono::seconds(10));
  ASSERT_TRUE(got.message);
  EXPECT_TRUE(is_input_closed(*got.message));
  reader.join();
}

TEST(LiveCommandReader, StopsWhenTheLoopIsGone) {
  // The receiver is moved into a variable that dies at the end of the inner block, so the channel
  // is closed before the reader starts.
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  { [[maybe_unused]] auto gone = std::move(receiver); }
  // Stop takes the waiting send, which has to fail on a closed channel. The open input rules out
  // end of input as the reason for returning.
  Feed feed(joined({kStop, kStop}), /*keep_open=*/true);
  std::thread reader(read_live_commands, feed.fd(), std::move(sender));
  reader.join();  // returns at the first command although the input stays open
}

TEST(LiveEventWriter, WritesOneFrameWithRequestIdZeroAndReportsAReaderThatIsGone) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe = make_pipe().value();
  const media::MediaEvent event = media::event::Status{true, "Audio ready"};
  ASSERT_TRUE(write_event(pipe.write.get(), event));
  Bytes got(64);
  // Both writes are finished by now, so one read finds the length and payload together; the buffer
  // must be larger than the frame.
  const std::size_t n = read_some(pipe.read.get(), got).value();
  got.resize(n);
  EXPECT_EQ(got, frame_of(event, 0));
  // Skips the 4-byte length, as decode_frame takes the payload alone.
  auto decoded = ipc::framing::decode_frame<media::MediaEvent>(ByteView(got).subspan(4));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request_id, 0u);

  pipe.read.reset();
  // With the read end closed this write raises SIGPIPE. Were it not ignored above, its default
  // action would end the test process before an error could be returned.
  auto failed = write_event(pipe.write.get(), event);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ipc::WorkerFrameError::Kind::Io);
}

}  // namespace
}  // namespace marvek::media_worker::live
