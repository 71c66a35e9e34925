/*
 * Runs the reader and writer bodies on real threads over pipes and checks what reaches the channel
 * or the descriptor. The reader tests feed encoded frames and collect inbox messages until the
 * sender is gone; the writer test reads the bytes back and then breaks the pipe. The last test
 * calls send_capture_ended on an inbox with room for one message, once giving up and once waiting.
 */
#include "media-worker/call_audio/frames.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <limits>
#include <thread>

#include "media-worker/testing/pipes.hpp"

namespace marvek::media_worker::call_audio {
namespace {

namespace media = ipc::media;
using testing::Feed;
using testing::frame_of;
using testing::joined;

std::vector<InboxMessage> read_all(Bytes input) {
  auto [sender, receiver] = channel::bounded<InboxMessage>(kInboxCapacity);
  Feed feed(std::move(input));
  // The sender is moved into the thread, so it is destroyed when read_commands returns. That ends
  // the receive loop below; a sender kept here would leave it waiting forever.
  std::thread reader(read_commands, feed.fd(), std::move(sender));
  std::vector<InboxMessage> got;
  while (auto message = receiver.receive()) got.push_back(std::move(*message));
  reader.join();
  return got;
}

Bytes command(const media::CallAudioCommand& c, std::uint64_t id = 0) { return frame_of(c, id); }

TEST(CallAudioRequests, AcceptedCommandsKeepTheirRequestIds) {
  // The packet of 1,275 bytes and the volume of 1.0 sit on their limits and must pass. Two
  // commands share id 6, so ids are handed through without any check for duplicates.
  const auto got = read_all(joined({command(media::call_audio::SetSharing{true}, 5),
                                    command(media::call_audio::Play{9, 960, Bytes(1'275, 1)}, 6),
                                    command(media::call_audio::SetVolume{9, 1.0f}, 6)}));
  ASSERT_EQ(got.size(), 4u);
  const std::uint64_t ids[] = {5, 6, 6};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::holds_alternative<inbox::Command>(got[i]));
    EXPECT_EQ(std::get<inbox::Command>(got[i]).request_id, ids[i]);
  }
  EXPECT_TRUE(
      std::holds_alternative<media::call_audio::Play>(std::get<inbox::Command>(got[1]).command));
  EXPECT_TRUE(std::holds_alternative<inbox::InputClosed>(got[3]));
}

TEST(CallAudioRequests, ACommandOutsideItsLimitsEndsTheInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A valid command placed after each bad one. Getting a single message, InputClosed, proves that
  // the reader stopped instead of skipping the bad frame.
  const Bytes later = command(media::call_audio::SetSharing{true});
  struct Case {
    const char* name;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"volume 1.0000001", command(media::call_audio::SetVolume{1, std::nextafter(1.0f, 2.0f)})},
      {"volume 2.0", command(media::call_audio::SetVolume{1, 2.0f})},
      {"volume not a number", command(media::call_audio::SetVolume{1, nan})},
      {"packet of 1,276 bytes", command(media::call_audio::Play{1, 0, Bytes(1'276, 1)})},
      {"empty packet", command(media::call_audio::Play{1, 0, {}})},
      {"stream id 0", command(media::call_audio::Play{0, 0, Bytes(10, 1)})},
      {"variant 4", {0, 0, 0, 3, 2, 0, 4}},
  };
  for (const Case& c : cases) {
    const auto got = read_all(joined({c.input, later}));
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_TRUE(std::holds_alternative<inbox::InputClosed>(got[0])) << c.name;
  }
}

// Over the limit the body is never read: the input ends although the rest has not arrived.
TEST(CallAudioRequests, AFrameOverTheLimitEndsTheInputBeforeItsBody) {
  auto [sender, receiver] = channel::bounded<InboxMessage>(kInboxCapacity);
  // 0x2001 is 8,193, one more than the limit. The pipe stays open, so a reader that tried to read
  // the body would block and the timed receive below would come back without a message.
  Feed feed(Bytes{0x00, 0x00, 0x20, 0x01}, /*keep_open=*/true);  // 8,193 bytes announced
  std::thread reader(read_commands, feed.fd(), std::move(sender));
  auto got = receiver.receive_for(std::chrono::seconds(10));
  ASSERT_TRUE(got.message);
  EXPECT_TRUE(std::holds_alternative<inbox::InputClosed>(*got.message));
  reader.join();
}

TEST(CallAudioEvents, WritesEachEventAsAFrameAndStopsOnAFailedWrite) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe = make_pipe().value();
  auto [sender, receiver] = channel::bounded<media::CallAudioEvent>(kEventCapacity);
  const std::vector<media::CallAudioEvent> events = {media::call_audio::Packet{960, Bytes{1, 2}},
                                                     media::call_audio::Notice{"stopped"}};
  // Both events fit in the queue of 32, so these sends don't wait although no writer is running
  // yet.
  for (const auto& e : events) ASSERT_TRUE(sender.send(e));
  {
    // The inner block moves the only sender into a local that dies at once. Without that, receive
    // would keep waiting after the second event and the join would never return.
    std::thread writer(write_events, pipe.write.get(), std::move(receiver));
    { [[maybe_unused]] auto last = std::move(sender); }
    writer.join();  // the queue is written out, then every sender is gone
  }
  // With the write end closed, the loop below reads 0 bytes at the end of the data instead of
  // blocking.
  pipe.write.reset();
  Bytes got;
  std::uint8_t buffer[256];
  while (auto n = read_some(pipe.read.get(), buffer)) {
    if (*n == 0) break;
    got.insert(got.end(), buffer, buffer + *n);
  }
  EXPECT_EQ(got, joined({frame_of(events[0]), frame_of(events[1])}));

  // A reader that is gone: the writer stops, and later sends of the session fail.
  Pipe closed = make_pipe().value();
  // SIGPIPE is ignored above, so writing to a pipe without a reader returns an error rather than
  // ending the process.
  closed.read.reset();
  auto [sender2, receiver2] = channel::bounded<media::CallAudioEvent>(kEventCapacity);
  ASSERT_TRUE(sender2.send(events[1]));
  std::thread writer(write_events, closed.write.get(), std::move(receiver2));
  writer.join();
  // sender2 is still alive, so it was the failed write that ended the writer. Its receiver was
  // destroyed on return, which is why the result is Closed and not Full.
  EXPECT_EQ(sender2.try_send(events[0]), channel::TrySend::Closed);
}

TEST(CallAudioInbox, AShareEndingWaitsForRoomUnlessTheSessionIsStoppingIt) {
  auto [sender, receiver] = channel::bounded<InboxMessage>(1);
  ASSERT_EQ(sender.try_send(inbox::InputClosed{}), channel::TrySend::Sent);
  // Full, and the session is joining the thread: the notice is given up.
  int asked = 0;
  // Each Full result asks once: the first two answers are false and followed by a short sleep, the
  // third gives up. The one message left is the InputClosed that filled the inbox.
  send_capture_ended(sender, inbox::CaptureEnded{"gone", 1}, [&] { return ++asked == 3; });
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(receiver.size(), 1U);
  // Full for a while, then room: the notice waits and arrives.
  std::thread taker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)receiver.receive();
  });
  // Returns only after the taker has removed InputClosed, so the next receive gets this notice;
  // generation 2 tells it from the one given up.
  send_capture_ended(sender, inbox::CaptureEnded{"gone", 2}, [] { return false; });
  taker.join();
  auto got = receiver.receive();
  ASSERT_TRUE(got && std::holds_alternative<inbox::CaptureEnded>(*got));
  EXPECT_EQ(std::get<inbox::CaptureEnded>(*got).generation, 2U);
}

}  // namespace
}  // namespace marvek::media_worker::call_audio
