/*
 * Drives the fill functions directly on one thread, with no audio device. A typical case builds a
 * state with make_state, pushes frames into the playout producer, calls a fill function, and then
 * inspects the device buffer, the result and the echo consumer. The cases cover sample layout and
 * conversion, an echo ring that is full or abandoned, the rates that need a resampler, and
 * resampling over many callbacks.
 */
#include "media-worker/playback/fill.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "media-worker/playback/stream.hpp"

namespace marvek::media_worker::playback {
namespace {

// Gives the fill side the playout consumer and the echo producer and returns the opposite ends, so
// a test acts as both the mixer and the echo reader. `echo_slots` counts samples, two per stereo
// frame: 16 slots hold 8 frames.
auto make_state(std::uint32_t channels, std::uint32_t rate, std::size_t echo_slots) {
  auto [playout, playout_end] = reference::spsc_ring<StereoFrame>(kPlayoutRingFrames);
  auto [echo, echo_end] = reference::spsc_ring<float>(echo_slots);
  return std::tuple{
      FillState{new_device_resampler(channels, rate), std::move(playout_end), std::move(echo)},
      std::move(playout), std::move(echo_end)};
}

TEST(PlaybackFill, LayoutAndConversionPerFormat) {
  {
    auto [fill, ring, echo] = make_state(1, 48'000, 16);
    // Mono averages the pair: (0.5 - 0.5) / 2 is 0, and that one sample goes into the echo ring
    // twice.
    ring.push({0.5, -0.5});
    std::array<float, 1> out{};
    const auto result = fill_output_f32(fill, out);
    EXPECT_FALSE(result.underrun);
    EXPECT_EQ(result.reference_frames, 1U);
    EXPECT_EQ(out[0], 0.0F);
    std::array<float, 2> copied{1, 1};
    EXPECT_EQ(echo.pop_into(copied), 2U);
    EXPECT_EQ(copied, (std::array<float, 2>{0.0F, 0.0F}));
  }
  {
    auto [fill, ring, echo] = make_state(2, 48'000, 16);
    ring.push({0.5, -0.5});
    std::array<float, 2> out{};
    fill_output_f32(fill, out);
    EXPECT_EQ(out, (std::array<float, 2>{0.5F, -0.5F}));
    std::array<float, 2> copied{};
    EXPECT_EQ(echo.pop_into(copied), 2U);
    EXPECT_EQ(copied, (std::array<float, 2>{0.5F, -0.5F}));
  }
  {
    auto [fill, ring, echo] = make_state(6, 48'000, 16);
    // 1.0 scales to 32768 and is clamped to 32767, -1.0 fits as -32768, and the four channels past
    // the stereo pair get silence.
    ring.push({1.0, -1.0});
    std::array<std::int16_t, 6> out{};
    fill_output_i16(fill, out);
    EXPECT_EQ(out, (std::array<std::int16_t, 6>{32767, -32768, 0, 0, 0, 0}));
  }
  {
    auto [fill, ring, echo] = make_state(2, 48'000, 16);
    std::array<std::uint16_t, 5> out{};  // the trailing part frame stays as it was
    const auto result = fill_output_u16(fill, out);
    EXPECT_TRUE(result.underrun);
    EXPECT_EQ(result.frames, 2U);
    EXPECT_EQ(out, (std::array<std::uint16_t, 5>{0x8000, 0x8000, 0x8000, 0x8000, 0}));
    std::array<float, 4> copied{1, 1, 1, 1};
    EXPECT_EQ(echo.pop_into(copied), 4U);
    // The unsigned midpoint 0x8000 is silence, so it reads back as 0.0 in the reference.
    EXPECT_EQ(copied, (std::array<float, 4>{}));
  }
  {
    // 1.5 and infinity play as 1.0 and 0; i32 extremes read back as ±1.0 in single precision.
    auto [fill, ring, echo] = make_state(2, 48'000, 16);
    ring.push({1.5, std::numeric_limits<double>::infinity()});
    ring.push({1.0, -1.0});
    std::array<std::int32_t, 4> out{};
    fill_output_i32(fill, out);
    EXPECT_EQ(out, (std::array<std::int32_t, 4>{2147483647, 0, 2147483647, -2147483648}));
    std::array<float, 4> copied{};
    EXPECT_EQ(echo.pop_into(copied), 4U);
    EXPECT_EQ(copied, (std::array<float, 4>{1.0F, 0.0F, 1.0F, -1.0F}));
  }
}

TEST(PlaybackFill, EchoReferenceFramesAreWholeAndStopWithTheReader) {
  {
    // One free slot: the stereo reference frame is not split and not counted.
    auto [fill, ring, echo] = make_state(2, 48'000, 1);
    ring.push({0.25, 0.25});
    std::array<float, 2> out{};
    EXPECT_EQ(fill_output_f32(fill, out).reference_frames, 0U);
    EXPECT_EQ(echo.available(), 0U);
  }
  {
    auto [fill, ring, echo] = make_state(2, 48'000, 16);
    { auto gone = std::move(echo); }
    ring.push({0.25, 0.25});
    std::array<float, 2> out{};
    const auto result = fill_output_f32(fill, out);
    EXPECT_EQ(result.reference_frames, 0U);
    // With the echo reader destroyed, playback has to go on: the device still gets 0.25.
    EXPECT_EQ(out[0], 0.25F);
  }
}

TEST(PlaybackFill, ResamplerOnlyOffFortyEightKilohertz) {
  // At 48 kHz both directions go without a resampler; at 44.1 kHz both need one, to the device
  // rate and back for the echo reference.
  EXPECT_FALSE(new_device_resampler(2, 48'000).resampler);
  EXPECT_FALSE(new_device_resampler(2, 48'000).feeder.resampler);
  EXPECT_TRUE(new_device_resampler(2, 44'100).resampler);
  EXPECT_TRUE(new_device_resampler(2, 44'100).feeder.resampler);
  EXPECT_DEATH(new_device_resampler(0, 48'000),
               "assertion failed: channels > 0 && \\(8_000..=384_000\\).contains\\(&rate\\)");
  EXPECT_DEATH(new_device_resampler(2, 7'999), "assertion failed");
}

TEST(PlaybackFill, ResamplingKeepsTheRingsTimeAndOnlyAnEmptyRingIsAnUnderrun) {
  {
    // A second of 48 kHz frames fills about a second of 44.1 kHz device frames.
    auto [fill, ring, echo] = make_state(2, 44'100, 96'000);
    // One block is 441 stereo frames, 10 ms at 44.1 kHz, and takes about 480 ring frames; 100
    // blocks make the second.
    std::vector<float> out(2 * 441);
    std::size_t underruns = 0;
    std::uint64_t referenced = 0;
    for (int block = 0; block < 100; ++block) {
      // Topping the ring up before each block rules out a shortage, so an underrun here could only
      // come from the fill itself.
      while (ring.has_room(1) && ring.push({0.25, -0.25})) {
      }
      const auto result = fill_output_f32(fill, out);
      underruns += result.underrun ? 1 : 0;
      referenced += result.reference_frames;
    }
    EXPECT_EQ(underruns, 0U);
    // `out` holds the last block here, long past the resampler's start-up, so a constant input
    // should come out almost unchanged.
    EXPECT_NEAR(out[0], 0.25F, 1e-3F);
    EXPECT_NEAR(out[1], -0.25F, 1e-3F);
    // What was played came back to 48 kHz: about a second, less the resamplers' delays.
    EXPECT_NEAR(static_cast<double>(echo.available()) / 2, 48'000.0, 200.0);
    EXPECT_EQ(referenced * 2, echo.available());
  }
  {
    // A last chunk of fewer than 128 frames is used as it is, not padded with silence: 250
    // device frames take about 272 of the 300 ring frames, without an underrun.
    auto [fill, ring, echo] = make_state(2, 44'100, 4'096);
    for (int i = 0; i < 300; ++i) ring.push({0.5, 0.5});
    std::vector<float> out(2 * 250);
    EXPECT_FALSE(fill_output_f32(fill, out).underrun);
    // Consumed frames leave the ring; unconsumed ones stay.
    const auto waiting = ring.capacity() - ring.free_slots();
    EXPECT_GT(waiting, 0U);
    EXPECT_LT(waiting, 50U);
  }
  {
    auto [fill, ring, echo] = make_state(2, 44'100, 4'096);
    // Nothing is pushed, so zeros pass through the resampler and convert to exact i16 zeros.
    std::vector<std::int16_t> out(2 * 441);
    EXPECT_TRUE(fill_output_i16(fill, out).underrun);
    for (const auto sample : out) EXPECT_EQ(sample, 0);
  }
}

}  // namespace
}  // namespace marvek::media_worker::playback
