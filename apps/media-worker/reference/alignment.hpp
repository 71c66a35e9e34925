#pragma once

// Echo-reference alignment: before each capture block, the reference blocks that were played
// up to shortly after that block's capture time are taken from the reference ring and handed to
// the echo stage, kept in step with the capture clock by the time markers of both streams, and
// measured for far-end activity. Everything is read from the rings in place into one fixed
// block buffer; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "media-worker/reference/feed.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::chain {
class CaptureChain;
}

namespace marvek::media_worker::reference {

inline constexpr std::size_t kAlignBlockFrames = 480;

// The latest time marker taken from a stream's marker ring.
class MarkerReader {
 public:
  explicit MarkerReader(RingConsumer<CaptureStamp> markers) : markers_(std::move(markers)) {}

  // Nanoseconds of the sample at `position`: from the latest marker at or before it (or the
  // first marker at all, when none has been taken yet); none before any marker arrives.
  std::optional<std::int64_t> time_of(std::uint64_t position);

 private:
  RingConsumer<CaptureStamp> markers_;
  std::optional<CaptureStamp> held_;
};

// Where aligned reference blocks go.
class ReferenceSink {
 public:
  virtual ~ReferenceSink() = default;
  // 480 frames interleaved with `channels` channels.
  virtual void reference_block(std::span<const float> interleaved, std::uint32_t channels) = 0;
};

// The live loop's sink: the chain's render analysis, only while its canceller is active and the
// reference has the chain's channel count.
class ChainReferenceSink final : public ReferenceSink {
 public:
  explicit ChainReferenceSink(chain::CaptureChain& chain) : chain_(chain) {}
  void reference_block(std::span<const float> interleaved, std::uint32_t channels) override;

 private:
  chain::CaptureChain& chain_;
};

// The capture block about to be processed.
struct CaptureBlock {
  std::uint64_t position = 0;
  std::optional<std::uint64_t> previous_position;  // where the previous block started
  std::optional<std::int64_t> previous_time_ns;    // its capture time, when known
  std::size_t capture_waiting = 0;                 // samples waiting in the capture ring
};

// The loop's far-end measure: set to 30 blocks whenever a reference block is louder than
// -50 dB.
struct FarEndActivity {
  std::uint32_t hold_blocks = 0;
  bool active = false;
};

enum class Alignment : std::uint8_t { Proceed, Wait };

class ReferenceAligner {
 public:
  // `channels` (1 or 2) interleaved in `samples`; marker positions count frames.
  ReferenceAligner(RingConsumer<float> samples, RingConsumer<CaptureStamp> markers,
                   std::uint32_t channels);

  // Feeds every reference block due by the capture block's time. Wait: the reference for it
  // has not arrived and the capture backlog is under 4 blocks.
  Alignment align(MarkerReader& capture, const CaptureBlock& block, ReferenceSink* sink,
                  FarEndActivity& far_end);

  // A microphone was installed with the own playback as reference: what waits is stale.
  void skip_waiting();

  std::uint32_t channels() const noexcept { return channels_; }
  std::uint64_t consumed_frames() const noexcept { return consumed_frames_; }
  std::optional<std::int64_t> expected_start() const noexcept { return expected_start_; }
  bool resync() const noexcept { return resync_; }

 private:
  Alignment not_ready(const CaptureBlock& block) const;
  void drop_frames(std::size_t frames);

  RingConsumer<float> samples_;
  MarkerReader markers_;
  std::uint32_t channels_;
  std::uint64_t consumed_frames_ = 0;
  std::optional<std::int64_t> expected_start_;
  bool resync_ = false;
  std::array<float, 2 * kAlignBlockFrames> block_{};
};

}  // namespace marvek::media_worker::reference
