/*
 * Feeds the echo stage the reference audio that belongs to each capture block, in blocks of 10 ms.
 * Marker readers turn stream positions into times; align compares these, then drops late
 * reference, pads early reference with silence or takes it as it is. The consumed frame count and
 * the expected start carry over between calls, so each call goes on where the last one stopped.
 */
#include "media-worker/reference/alignment.hpp"

#include <algorithm>
#include <cmath>

#include "media-worker/chain/capture_chain.hpp"

namespace marvek::media_worker::reference {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kBlockNs = 10 * kMs;
constexpr std::int64_t kJumpNs = 20 * kMs;   // a step this long means the capture jumped
constexpr std::int64_t kDriftNs = 10 * kMs;  // reference clock off by more: resync
constexpr std::int64_t kLookBehindNs = 300 * kMs;
constexpr std::int64_t kLookAheadNs = 25 * kMs;
constexpr std::size_t kCaptureBacklog = 4 * kAlignBlockFrames;
constexpr std::uint32_t kFarEndHoldBlocks = 30;
constexpr float kFarEndLevelDb = -50.0f;

// Frames of 48 kHz audio in `ns` nanoseconds, truncated.
std::size_t frames_in(std::int64_t ns) noexcept {
  // Equals ns * 48000 / 1e9, split into quotient and remainder so that the product cannot
  // overflow: 10 ms is 160 * 3 = 480 frames.
  return ns <= 0 ? 0 : static_cast<std::size_t>(ns / 62'500 * 3 + ns % 62'500 * 3 / 62'500);
}

}  // namespace

// Passed markers are discarded, so positions must not go backwards between calls. With a marker at
// frame 960 and 5 ms, position 1440 is 480 frames on and gives 15 ms.
std::optional<std::int64_t> MarkerReader::time_of(std::uint64_t position) {
  while (const auto next = markers_.peek()) {
    if (held_ && next->position > position) break;
    held_ = *next;
    markers_.discard(1);
  }
  if (!held_) return std::nullopt;
  const std::uint64_t ahead = position > held_->position ? position - held_->position : 0;
  // 1e9 / 48,000 = 62,500 / 3 ns per frame.
  return static_cast<std::int64_t>(held_->capture_ns) +
         static_cast<std::int64_t>(ahead * 62'500 / 3);
}

void ChainReferenceSink::reference_block(std::span<const float> interleaved,
                                         std::uint32_t channels) {
  if (chain_.echo_active() && channels == chain_.reference_channels()) {
    chain_.analyze_reference(interleaved);
  }
}

ReferenceAligner::ReferenceAligner(RingConsumer<float> samples, RingConsumer<CaptureStamp> markers,
                                   std::uint32_t channels)
    : samples_(std::move(samples)),
      markers_(std::move(markers)),
      channels_(std::clamp<std::uint32_t>(channels, 1, 2)) {}

Alignment ReferenceAligner::not_ready(const CaptureBlock& block) const {
  // A stalled reference must not stop transmission: past 4 blocks of backlog, go on without it.
  return block.capture_waiting >= kCaptureBacklog ? Alignment::Proceed : Alignment::Wait;
}

void ReferenceAligner::drop_frames(std::size_t frames) {
  samples_.discard(frames * channels_);
  consumed_frames_ += frames;
}

// The frames go first, so that the marker lookup then uses the new position and clears the markers
// of what was dropped.
void ReferenceAligner::skip_waiting() {
  drop_frames(samples_.available() / channels_);
  expected_start_.reset();
  markers_.time_of(consumed_frames_);
}

Alignment ReferenceAligner::align(MarkerReader& capture, const CaptureBlock& block,
                                  ReferenceSink* sink, FarEndActivity& far_end) {
  const std::optional<std::int64_t> t = capture.time_of(block.position);
  // Consecutive positions with a gap in time mean lost capture. From 40 ms to 90 ms, the expected
  // start moves on by 90 - (40 + 10) = 40 ms.
  if (t && expected_start_ && block.previous_time_ns && block.previous_position &&
      *block.previous_position + kAlignBlockFrames == block.position &&
      *t > *block.previous_time_ns + kJumpNs) {
    *expected_start_ += *t - (*block.previous_time_ns + kBlockNs);
  }
  if (!t) return Alignment::Proceed;
  std::optional<std::int64_t> r = markers_.time_of(consumed_frames_);
  if (!r) return Alignment::Proceed;

  const std::int64_t earliest = std::max<std::int64_t>(*t - kLookBehindNs, 0);
  const std::int64_t limit = *t + kLookAheadNs;
  while (r) {
    const std::int64_t cur = std::max(expected_start_.value_or(*r), earliest);
    if (cur >= limit) break;
    if (*r + kDriftNs < cur || *r > cur + kDriftNs) resync_ = true;
    while (resync_ && *r < cur) {
      // At least one frame, since a gap under one frame truncates to 0 and would loop forever; at
      // most one block, so the time is read again from newer markers.
      const std::size_t drop = std::clamp<std::size_t>(frames_in(cur - *r), 1, kAlignBlockFrames);
      if (samples_.available() < drop * channels_) return not_ready(block);
      drop_frames(drop);
      r = markers_.time_of(consumed_frames_);
    }
    std::size_t lead = 0;
    // With the reference 15 ms ahead of the expected start, the first block is all silence and
    // resync stays on; the next gets 240 silent frames, then sound.
    if (resync_ && *r > cur) lead = std::min(frames_in(*r - cur), kAlignBlockFrames);

    const std::size_t taken = (kAlignBlockFrames - lead) * channels_;
    if (samples_.available() < taken) return not_ready(block);
    const std::span<float> out(block_.data(), kAlignBlockFrames * channels_);
    // The buffer still holds the previous block, so the lead has to be cleared.
    std::fill_n(out.begin(), lead * channels_, 0.0f);
    samples_.pop_into(out.subspan(lead * channels_));
    consumed_frames_ += kAlignBlockFrames - lead;
    expected_start_ = cur + kBlockNs;
    resync_ = *r > cur + kDriftNs;

    if (sink) sink->reference_block(out, channels_);

    double sum = 0.0;
    for (std::size_t frame = 0; frame < kAlignBlockFrames; ++frame) {
      float loudest = 0.0f;
      for (std::size_t c = 0; c < channels_; ++c) {
        loudest = std::max(loudest, std::fabs(out[frame * channels_ + c]));
      }
      sum += static_cast<double>(loudest) * loudest;
    }
    const double mean_square = sum / static_cast<double>(kAlignBlockFrames);
    // The inner floor keeps log10 away from zero on silence. A mean square above 1e-5 passes the
    // -50 dB mark.
    const auto level = std::max(10.0 * std::log10(std::max(mean_square, 1e-12)), -100.0);
    if (level > kFarEndLevelDb) {
      far_end.hold_blocks = kFarEndHoldBlocks;
      far_end.active = true;
    }
    r = markers_.time_of(consumed_frames_);
  }
  return Alignment::Proceed;
}

}  // namespace marvek::media_worker::reference
