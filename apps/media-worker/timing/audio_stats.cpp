/*
 * Counts late capture blocks and sorts send delays into one-millisecond buckets, which line() then
 * prints as totals. Nothing is reset by printing, so successive lines show growing numbers.
 */
#include "media-worker/timing/audio_stats.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvek::media_worker::timing {

namespace {
constexpr std::uint64_t kBlock = 480;
constexpr std::uint64_t kFirstSecond = 48'000;
constexpr std::int64_t kGapNs = 20'000'000;
constexpr std::int64_t kBlockNs = 10'000'000;
}  // namespace

void AudioStats::capture_block(std::uint64_t position,
                               std::optional<std::int64_t> time_ns) noexcept {
  const bool follows = last_position_ && *last_position_ + kBlock == position;
  // A gap needs two adjoining blocks, both with known times, at least 20 ms apart: position 48000
  // after 47520, stamped 50 ms and 25 ms, counts once.
  if (time_ns && follows && last_time_ns_ && position >= kFirstSecond &&
      *time_ns >= *last_time_ns_ + kGapNs) {
    ++capture_gaps_;
  }
  // Stored on every path, so a jump or an unknown time only skips comparisons that touch it.
  last_position_ = position;
  last_time_ns_ = time_ns;
}

void AudioStats::send_delay(std::int64_t now_ns, std::size_t queued_blocks,
                            std::int64_t newest_capture_ns) noexcept {
  // With now at 100 ms, two blocks queued and the newest stamped 80 ms, this gives 100 + 20 - 90 =
  // 30 ms.
  const std::int64_t delay_ns =
      now_ns + static_cast<std::int64_t>(queued_blocks) * kBlockNs - (newest_capture_ns + kBlockNs);
  const std::int64_t ms = std::clamp<std::int64_t>(delay_ns / 1'000'000, 0, kBuckets - 1);
  ++send_ms_[static_cast<std::size_t>(ms)];
}

std::string AudioStats::line(long pid) const {
  std::string buckets;
  for (std::size_t ms = 0; ms < kBuckets; ++ms) {
    if (send_ms_[ms] == 0) continue;
    if (!buckets.empty()) buckets += ',';
    buckets += fmt::format("{}:{}", ms, send_ms_[ms]);
  }
  return fmt::format("audio-stats pid={} capture_gaps={} underruns={} late_packets={} send_ms={}\n",
                     pid, capture_gaps_, underruns_, late_packets_, buckets);
}

}  // namespace marvek::media_worker::timing
