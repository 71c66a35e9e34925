/*
 * Exercises the timing trace through a pipe in place of standard error, with explicit time points
 * wherever exact numbers are expected. The lines are short enough to stay in the pipe's buffer, so
 * each test writes first and reads afterwards on one thread.
 */
#include "media-worker/timing/audio_timing.hpp"

#include <gtest/gtest.h>

#include "base/fd.hpp"

namespace marvek::media_worker::timing {
namespace {

TEST(AudioTiming, OnlyTheValueOneSwitchesItOn) {
  EXPECT_TRUE(AudioTiming::enabled_by("1"));
  // Near misses such as "01" and "1 " show that the value is compared as a whole string, neither
  // trimmed nor parsed as a number.
  for (const char* value : {"0", "01", "1 ", " 1", "yes", "true", "", "11"}) {
    EXPECT_FALSE(AudioTiming::enabled_by(value)) << '"' << value << '"';
  }
  EXPECT_FALSE(AudioTiming::enabled_by(nullptr));
}

TEST(AudioTiming, StageLinesGoToStandardErrorOnlyWhenEnabled) {
  Pipe pipe = make_pipe().value();
  const auto start = AudioTiming::Clock::now();
  // Both handles write to the same pipe, so a line from the disabled one would raise the newline
  // count checked below.
  const AudioTiming off(false, pipe.write.get(), start);
  off.stage("worker_start");
  const AudioTiming on(true, pipe.write.get(), start);
  on.stage("worker_start");
  // The write end has to be closed before reading; otherwise the loop would wait for more bytes
  // instead of seeing the zero-length read that ends it.
  pipe.write.reset();
  std::string got;
  std::uint8_t buffer[256];
  while (auto n = read_some(pipe.read.get(), buffer)) {
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_TRUE(got.starts_with("audio-timing stage=worker_start elapsed_us=")) << got;
  EXPECT_TRUE(got.ends_with("\n"));
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1);

  EXPECT_EQ(AudioTiming::line("host_connected", 1'500),
            "audio-timing stage=host_connected elapsed_us=1500\n");
  EXPECT_EQ(on.elapsed_us(start - std::chrono::seconds(1)), 0u);  // a clock that reads earlier
  EXPECT_EQ(on.elapsed_us(start + std::chrono::microseconds(2'500'000)), 2'500'000u);
}

}  // namespace
}  // namespace marvek::media_worker::timing

namespace marvek::media_worker::timing {
namespace {

TEST(AudioTiming, TheFirstCaptureCallbackIsWrittenOnceWithItsOwnTime) {
  Pipe pipe = make_pipe().value();
  const auto start = AudioTiming::Clock::now();
  const AudioTiming on(true, pipe.write.get(), start);
  on.stage_first_capture();  // no callback yet: nothing
  on.record_first_capture(start + std::chrono::microseconds(1'500));
  // The later time, 9000 us, must not replace the 1500 us already kept.
  on.record_first_capture(start + std::chrono::microseconds(9'000));
  EXPECT_EQ(on.first_capture_us(), 1'500U);
  const AudioTiming copy = on;  // the handle shares what the callback recorded
  copy.stage_first_capture();
  on.stage_first_capture();
  pipe.write.reset();
  std::string got;
  std::uint8_t buffer[256];
  while (auto n = read_some(pipe.read.get(), buffer)) {
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, "audio-timing stage=first_capture_callback elapsed_us=1500\n");
}

}  // namespace
}  // namespace marvek::media_worker::timing
