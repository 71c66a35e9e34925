/*
 * Checks copy_chunk's range check and its dropping of samples against a real ring, then the stop
 * channel between two threads, all without a PipeWire server.
 */
#include "media-worker/call_audio/pipewire/capture.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace marvek::media_worker::call_audio::pipewire {
namespace {

TEST(SharedAudioCapture, OnlyChunksInsideTheirBlockAreCopied) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t max_size;
    std::size_t copied;
  };
  const std::vector<float> block(1'000, 0.5F);
  const auto bytes = static_cast<std::uint32_t>(block.size() * sizeof(float));
  // 7 bytes hold one whole sample and 3 hold none. Offset 16 plus 1,920 ends at 1,936, so a block
  // of 1,924 is refused and one of 1,936 gives 480 samples.
  const Case cases[] = {
      {0, 7, bytes, 1},
      {0, 3, bytes, 0},
      {16, 1'920, 1'924, 0},
      {16, 1'920, 1'936, 480},
      // The sum wraps to 16 in 32 bits; it must not pass for a 64-byte block.
      {0xFFFF'FFF0U, 32, 64, 0},
  };
  for (const auto& c : cases) {
    auto [ring, reader] = reference::spsc_ring<float>(4'000);
    EXPECT_EQ(copy_chunk(block.data(), c.offset, c.size, c.max_size, ring), c.copied)
        << c.offset << "+" << c.size << " in " << c.max_size;
    // Compares the returned count with what reached the reader; the ring of 4,000 is large enough
    // that nothing is dropped.
    EXPECT_EQ(reader.available(), c.copied);
  }
  auto [ring, reader] = reference::spsc_ring<float>(16);
  EXPECT_EQ(copy_chunk(nullptr, 0, 8, 8, ring), 0U);
}

TEST(SharedAudioCapture, AFullRingDropsSamplesUntilTheEncoderTakesSome) {
  std::vector<float> block(1'920);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  const auto bytes = static_cast<std::uint32_t>(block.size() * sizeof(float));
  auto [ring, reader] = reference::spsc_ring<float>(96'000);
  // 50 blocks of 1,920 samples fill the ring of 96,000 exactly, so the next block is dropped
  // whole.
  for (int i = 0; i < 50; ++i) (void)copy_chunk(block.data(), 0, bytes, bytes, ring);
  EXPECT_EQ(reader.available(), 96'000U);
  (void)copy_chunk(block.data(), 0, bytes, bytes, ring);
  EXPECT_EQ(reader.available(), 96'000U);
  // Makes room for one block; of the 3,840 samples offered next, half fit.
  EXPECT_EQ(reader.discard(1'920), 1'920U);
  (void)copy_chunk(block.data(), 0, bytes, bytes, ring);
  (void)copy_chunk(block.data(), 0, bytes, bytes, ring);
  EXPECT_EQ(reader.available(), 96'000U);  // exactly 1,920 more fitted
}

TEST(SharedAudioCapture, TheStopChannelWakesAcrossThreads) {
  auto channel = stop_channel();
  ASSERT_TRUE(channel);
  auto [sender, receiver] = std::move(*channel);
  EXPECT_EQ(receiver.take(), 0U);
  EXPECT_FALSE(receiver.stop_requested());
  // Joined before the count is read, so the other thread's message is sure to be in the queue.
  std::thread([s = sender]() mutable { s.send(); }).join();
  sender.send();
  // One message from each sender copy: both share the same queue.
  EXPECT_EQ(receiver.take(), 2U);
  EXPECT_EQ(receiver.take(), 0U);
  // A stop taken by the loop still counts when the capture ends for another reason.
  EXPECT_TRUE(receiver.stop_requested());
}

}  // namespace
}  // namespace marvek::media_worker::call_audio::pipewire
