#pragma once

// Received voice to one 48 kHz stereo stream: one stream per (sender session, server slot),
// packets queued by frame number against the stream's jitter estimate, decoded in frame order,
// gaps concealed from the next packet's in-band forward error correction or by the decoder's
// loss concealment, fades around gaps, and every stream added into the playback block with the
// volume its packets carried. One thread only (the live loop or the call-audio session); no
// locks. Everything a stream needs is allocated when the stream is created, so a mix call in
// steady state allocates nothing.

#include <opus.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio-jitter/jitter/estimator.hpp"
#include "base/result.hpp"
#include "media-worker/playback/fill.hpp"

namespace marvek::media_worker::mixer {

using Instant = std::chrono::steady_clock::time_point;

// The mixer's monotonic clock: arrival ages come from the caller, but the concealment budget
// measures decode times itself.
class MixerClock {
 public:
  virtual ~MixerClock() = default;
  virtual Instant now() noexcept = 0;
};
// The process's steady clock.
MixerClock& system_clock() noexcept;

inline constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz
inline constexpr std::size_t kMaxPacketBytes = 1'024;
inline constexpr std::size_t kMaxDecodeFrames = 5'760;      // 120 ms
inline constexpr std::size_t kDecodeBufferFloats = 11'520;  // 120 ms of stereo
inline constexpr std::size_t kMaxQueued = 64;
inline constexpr std::size_t kMaxStreams = 128;
inline constexpr std::size_t kMaxStreamsPerSender = 64;
inline constexpr std::size_t kOutputRingFrames = 9'600;
inline constexpr std::chrono::milliseconds kConcealmentBudget{4};
// A sender whose clock runs faster than the device's fills the queue a little more each second
// (a loaded graph that skips cycles does the same). When the least queued audio over 25 mix
// calls (250 ms) stays above the target, the queue holds a standing surplus, not jitter: that
// many packets (one, and one more for every whole packet beyond the target) are decoded but not
// played, quiet ones (RMS at most -40 dBFS) when they come within 25 packets, else the next.
// The trim at the target plus 120 ms alone would let that surplus stand.
inline constexpr std::uint32_t kDrainWindowCalls = 25;
inline constexpr std::uint32_t kDrainPatience = 25;
inline constexpr float kQuietRms = 0.01F;

// The fields of one `Voice` command that the mixer reads.
struct VoicePacket {
  std::uint32_t sender_session = 0;
  std::uint32_t slot = 0;
  std::uint64_t frame_number = 0;
  std::span<const std::uint8_t> opus_data;
  bool is_terminator = false;
  float volume_adjustment = 1.0F;
};

// Samples per channel of an Opus packet at 48 kHz from its table of contents (and, for code 3,
// its frame count byte); none when the bytes are not a packet the codec's parser accepts.
std::optional<std::size_t> packet_samples(std::span<const std::uint8_t> packet) noexcept;

namespace detail {

struct DecoderFree {
  void operator()(::OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }
};

struct QueuedPacket {
  std::uint64_t frame = 0;
  float volume = 1.0F;
  bool is_terminator = false;
  std::uint16_t size = 0;
  std::array<std::uint8_t, kMaxPacketBytes> bytes{};
  std::span<const std::uint8_t> data() const noexcept { return {bytes.data(), size}; }
};

// Up to 64 packets ordered by frame number in fixed storage: `order` holds indices into
// `packets`, sorted by frame.
class PacketQueue {
 public:
  PacketQueue();
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }
  const QueuedPacket& lowest() const noexcept { return packets_[order_[0]]; }
  const QueuedPacket& highest() const noexcept { return packets_[order_[count_ - 1]]; }
  bool contains(std::uint64_t frame) const noexcept;
  const QueuedPacket* find(std::uint64_t frame) const noexcept;
  // The nearest queued frame below and above `frame`.
  std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> neighbours(
      std::uint64_t frame) const noexcept;
  bool any_terminator() const noexcept;
  // Queues a packet (the frame must not be queued yet); at 64 the lowest frame goes, which may
  // be the new one.
  void insert(std::uint64_t frame, std::span<const std::uint8_t> data, float volume,
              bool terminator) noexcept;
  // Moves the packet of `frame` out into `out`; false when there is none.
  bool take(std::uint64_t frame, QueuedPacket& out) noexcept;
  void drop_lowest() noexcept;
  void clear() noexcept { count_ = 0; }

 private:
  std::size_t lower_bound(std::uint64_t frame) const noexcept;
  void remove_at(std::size_t position) noexcept;

  std::unique_ptr<std::array<QueuedPacket, kMaxQueued>> storage_;
  QueuedPacket* packets_;
  std::array<std::uint8_t, kMaxQueued> order_{};
  std::array<std::uint8_t, kMaxQueued> free_{};
  std::size_t count_ = 0;
};

struct RingFrame {
  float left = 0.0F;
  float right = 0.0F;
  float volume = 1.0F;
};

// The newest 9,600 decoded frames of a stream, in fixed storage.
class OutputRing {
 public:
  OutputRing() : frames_(kOutputRingFrames) {}
  std::size_t size() const noexcept { return size_; }
  void push(RingFrame frame) noexcept;
  RingFrame pop() noexcept;
  // Keeps at most the next `frames` frames and fades them out to silence.
  void fade_out(std::size_t frames) noexcept;

 private:
  std::vector<RingFrame> frames_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct ReceivedStream {
  audio_jitter::JitterEstimator jitter;
  std::optional<std::uint64_t> cursor;
  std::optional<std::uint64_t> taken;
  PacketQueue queue;
  std::uint64_t spacing = 2;
  std::uint32_t misses = 0;
  bool playing = false;
  std::optional<Instant> first_arrival;
  OutputRing output_ring;
  Instant last_arrival;
  std::unique_ptr<::OpusDecoder, DecoderFree> decoder;
  float volume = 1.0F;
  bool fec_capable = false;
  bool faded_out = false;
  // The frame of the last terminator played: frame numbers rise across a sender's runs, so a
  // packet at or before it belongs to a run already closed.
  std::optional<std::uint64_t> ended_at;
  QueuedPacket current;  // the packet being decoded, out of the queue
  // Clock drift: the least audio queued over a window of mix calls while playing, and how many
  // packets are to be left out because that least stayed above the target.
  std::uint32_t window_calls = 0;
  double window_least_ms = 0.0;
  std::uint32_t drain_due = 0;     // packets to leave out
  std::uint32_t drain_waited = 0;  // loud packets kept since the drain fell due
};

}  // namespace detail

class Mixer {
 public:
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // (sender session, slot)

  explicit Mixer(MixerClock& clock = system_clock());

  // One `Voice` command, `now` taken when it is handled. Refused or malformed packets are
  // dropped silently; the only error is a decoder that cannot be created for a new stream.
  Result<void, std::string> receive(const VoicePacket& packet, Instant now);

  // Adds up to 480 frames of every stream to `block` (zeroed by the caller).
  void mix(std::span<playback::StereoFrame, kBlockFrames> block) noexcept;

  // Removes the streams that are not playing and have had no packet for 5 s or more.
  void remove_idle(Instant now);

  // Removes every stream of one server connection (`RemoveStream`), whoever sent it.
  void remove_slot(std::uint32_t slot);

  // Empties one stream's packet queue; what it already decoded still plays.
  void drop_queued(Key key) noexcept;

  // A sender muted for this user (`SilenceStream`): the stream's queue and decoded audio go,
  // but for the next 10 ms of it, faded out so that it ends without a click; its next packet
  // starts afresh.
  void silence(Key key) noexcept;

  // Removes every stream (deafening).
  void clear() noexcept { streams_.clear(); }

  std::size_t stream_count() const noexcept { return streams_.size(); }
  bool has_stream(Key key) const noexcept { return streams_.contains(key); }
  // For tests and statistics: whether a stream is playing, and its playout cursor.
  const detail::ReceivedStream* stream(Key key) const noexcept;
  // How long the last full-quality concealment took, as the budget remembers it.
  std::chrono::nanoseconds concealment_cost() const noexcept { return concealment_cost_; }

 private:
  void fill(detail::ReceivedStream& stream) noexcept;
  // The stop step: ends playing and, for a stream that played, appends one faded-out tail.
  void stop(detail::ReceivedStream& stream) noexcept;
  // Forgets the packets, the playout position and the decoder's history: the next packet is a
  // new stream's first.
  static void restart(detail::ReceivedStream& stream) noexcept;
  // A concealment decode of `samples` per channel into the decode buffer, from the forward
  // error correction of `next` when given; the samples made, none on failure.
  std::optional<std::size_t> conceal(detail::ReceivedStream& stream, std::size_t samples,
                                     const detail::QueuedPacket* next) noexcept;
  void append(detail::ReceivedStream& stream, std::size_t frames) noexcept;
  // After a stream's fill: the drift drain's window (see kDrainWindowCalls).
  static void note_depth(detail::ReceivedStream& stream) noexcept;
  // Whether the decoded packet of `frames` frames is the one the drain leaves out.
  bool drained(detail::ReceivedStream& stream, std::size_t frames) const noexcept;

  MixerClock& clock_;
  std::vector<float> decode_buffer_;
  Instant deadline_;
  std::chrono::nanoseconds concealment_cost_{0};
  std::map<Key, detail::ReceivedStream> streams_;
};

}  // namespace marvek::media_worker::mixer
