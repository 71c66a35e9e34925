/*
 * Formats start-up stage lines and writes them to the configured descriptor when tracing is on.
 * The first capture is split in two: record_first_capture only stores a time in shared atomics,
 * and stage_first_capture later does the formatting and writing. Copies of a handle share that
 * state, so the line appears once among them.
 */
#include "media-worker/timing/audio_timing.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "base/bytes.hpp"
#include "base/fd.hpp"

namespace marvek::media_worker::timing {

AudioTiming AudioTiming::from_environment() {
  return AudioTiming(enabled_by(std::getenv("MARVEK_AUDIO_TIMING")), 2);
}

bool AudioTiming::enabled_by(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::uint64_t AudioTiming::elapsed_us(Clock::time_point now) const {
  if (now < start_) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count());
}

std::string AudioTiming::line(std::string_view name, std::uint64_t elapsed) {
  return fmt::format("audio-timing stage={} elapsed_us={}\n", name, elapsed);
}

void AudioTiming::stage(std::string_view name) const {
  if (!enabled_) return;
  // One write per line, so lines of several threads never mix.
  (void)write_all(err_fd_, as_bytes(line(name, elapsed_us())));
}

void AudioTiming::record_first_capture(Clock::time_point now) const noexcept {
  // This load is a cheap exit for later callbacks; the compare-exchange below decides the winner
  // if two callers both still see kUnset.
  if (first_capture_->elapsed_us.load(std::memory_order_relaxed) != FirstCapture::kUnset) return;
  auto expected = FirstCapture::kUnset;
  (void)first_capture_->elapsed_us.compare_exchange_strong(expected, elapsed_us(now));
}

std::optional<std::uint64_t> AudioTiming::first_capture_us() const noexcept {
  const auto value = first_capture_->elapsed_us.load();
  if (value == FirstCapture::kUnset) return std::nullopt;
  return value;
}

void AudioTiming::stage_first_capture() const {
  if (!enabled_) return;
  const auto recorded = first_capture_us();
  // The recorded value is tested before the exchange, so a call made too early does not use up the
  // single write.
  if (!recorded || first_capture_->written.exchange(true)) return;
  (void)write_all(err_fd_, as_bytes(line("first_capture_callback", *recorded)));
}

}  // namespace marvek::media_worker::timing
