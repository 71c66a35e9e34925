/*
 * Works in two halves that meet in a stream's packet queue: receive checks and inserts packets,
 * and mix draws audio out. For each stream, mix calls fill, which decodes or conceals into the
 * shared decode_buffer_ and appends to the output ring until 480 frames wait there; note_depth
 * then judges the backlog, and the ring is popped into the block. decode_buffer_ holds just the
 * latest decode, so fading, drained and append must come before the next one. The cursor is the
 * frame number due next, in 10 ms units. The concealment deadline is set once per mix, so streams
 * visited earlier use up time that later ones would have had.
 */
#include "media-worker/mixer/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.hpp"
#include "media-worker/codec/opus.hpp"

namespace marvek::media_worker::mixer {

namespace {

class SteadyClock final : public MixerClock {
 public:
  Instant now() noexcept override { return clock::steady_now(); }
};

// The complexity a decoder has outside conceal, which may lower it to 0 for a single decode and
// then puts this value back.
constexpr int kNormalComplexity = 5;
// Frame numbers from here up are refused, which keeps sums such as cursor plus spacing far from
// wrapping in 64 bits.
constexpr std::uint64_t kLargestFrame = std::uint64_t{1} << 63;

// libopus 1.3.1's decoder answers this request "request not implemented", so the cheaper
// concealment is the same decode there; newer decoders honour it.
void set_complexity(::OpusDecoder* decoder, int complexity) noexcept {
  (void)opus_decoder_ctl(decoder, OPUS_SET_COMPLEXITY(complexity));
}

// Half a raised cosine over 480 frames, sampled at mid-frame, so gain(j) + gain(479 - j) is 1 and
// the curve has no step at either end. Past j = 479 it would fall again.
double fade_in_gain(std::size_t j) noexcept {
  return 0.5 - 0.5 * std::cos((static_cast<double>(j) + 0.5) * std::numbers::pi / 480.0);
}

// Stereo interleaved, `frames` frames: the first min(frames, 480) are faded.
void fade(std::span<float> samples, std::size_t frames, bool in) noexcept {
  // Frames after the first 480 keep their level. That suits a fade-in, but a fade-out must be
  // given at most 480 frames or the sound would jump back.
  const std::size_t covered = std::min<std::size_t>(frames, kBlockFrames);
  for (std::size_t j = 0; j < covered; ++j) {
    const double gain = in ? fade_in_gain(j) : 1.0 - fade_in_gain(j);
    samples[2 * j] = static_cast<float>(samples[2 * j] * gain);
    samples[2 * j + 1] = static_cast<float>(samples[2 * j + 1] * gain);
  }
}

// Milliseconds buffered from `start` to the end of the last queued packet.
double buffered_ms(const detail::ReceivedStream& stream) noexcept {
  // The queue must not be empty, so callers test that first. A hole between the cursor and the
  // lowest packet counts as buffered, since it will be concealed: cursor 100, packets 104 to 110
  // and spacing 2 give (112 - 100) * 10 = 120 ms.
  const std::uint64_t first = stream.queue.lowest().frame;
  const std::uint64_t start = stream.cursor ? std::min(first, *stream.cursor) : first;
  const double end =
      static_cast<double>(stream.queue.highest().frame) + static_cast<double>(stream.spacing);
  return std::max(0.0, end - static_cast<double>(start)) * 10.0;
}

double target_ms(const detail::ReceivedStream& stream) noexcept {
  // Jitter delay plus one packet plus one 10 ms block. With spacing 2, a delay of 15 ms gives 45
  // ms, while 5 ms gives 35 and is raised to 40.
  const double target = static_cast<double>(stream.jitter.target_delay_ms()) +
                        static_cast<double>(stream.spacing) * 10.0 + 10.0;
  return std::clamp(target, 40.0, 200.0);
}

}  // namespace

MixerClock& system_clock() noexcept {
  static SteadyClock clock;
  return clock;
}

std::optional<std::size_t> packet_samples(std::span<const std::uint8_t> packet) noexcept {
  if (packet.empty() || packet.size() > kMaxPacketBytes) return std::nullopt;
  const auto length = static_cast<opus_int32>(packet.size());
  unsigned char toc = 0;
  std::array<const unsigned char*, 48> frames{};
  std::array<opus_int16, 48> sizes{};
  // Only the sign of the result matters here: the parser walks the packet's whole framing, which
  // the two calls below do not. 48 entries suffice because an Opus packet holds at most 120 ms, in
  // frames of at least 2.5 ms.
  if (opus_packet_parse(packet.data(), length, &toc, frames.data(), sizes.data(), nullptr) <= 0) {
    return std::nullopt;
  }
  const int per_frame = opus_packet_get_samples_per_frame(packet.data(), codec::kSampleRate);
  const int count = opus_packet_get_nb_frames(packet.data(), length);
  if (per_frame <= 0 || count <= 0) return std::nullopt;
  return static_cast<std::size_t>(per_frame) * static_cast<std::size_t>(count);
}

namespace detail {

PacketQueue::PacketQueue()
    : storage_(std::make_unique<std::array<QueuedPacket, kMaxQueued>>()),
      packets_(storage_->data()) {
  for (std::size_t i = 0; i < kMaxQueued; ++i) free_[i] = static_cast<std::uint8_t>(i);
}

// Binary search for the first position whose frame is not below `frame`, or count_ when there is
// none. With 10, 12 and 16 queued, 12 gives 1, 13 gives 2 and 20 gives 3. It relies on order_
// being sorted.
std::size_t PacketQueue::lower_bound(std::uint64_t frame) const noexcept {
  std::size_t low = 0;
  std::size_t high = count_;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (packets_[order_[mid]].frame < frame) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool PacketQueue::contains(std::uint64_t frame) const noexcept { return find(frame) != nullptr; }

// The pointer leads into the queue's own storage, which a later insert may overwrite, so use it
// before the queue changes.
const QueuedPacket* PacketQueue::find(std::uint64_t frame) const noexcept {
  const std::size_t at = lower_bound(frame);
  if (at < count_ && packets_[order_[at]].frame == frame) return &packets_[order_[at]];
  return nullptr;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> PacketQueue::neighbours(
    std::uint64_t frame) const noexcept {
  std::size_t at = lower_bound(frame);
  std::optional<std::uint64_t> below;
  std::optional<std::uint64_t> above;
  if (at > 0) below = packets_[order_[at - 1]].frame;
  // An exact match is stepped over, so both results differ from `frame`: with 10, 12 and 16
  // queued, asking for 12 gives 10 and 16.
  if (at < count_ && packets_[order_[at]].frame == frame) ++at;
  if (at < count_) above = packets_[order_[at]].frame;
  return {below, above};
}

bool PacketQueue::any_terminator() const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    if (packets_[order_[i]].is_terminator) return true;
  }
  return false;
}

void PacketQueue::insert(std::uint64_t frame, std::span<const std::uint8_t> data, float volume,
                         bool terminator) noexcept {
  if (count_ == kMaxQueued) {
    // Queued and then the lowest dropped: a new lowest never stays.
    if (frame < lowest().frame) return;
    drop_lowest();
  }
  const std::uint8_t index = free_[kMaxQueued - 1 - count_];
  QueuedPacket& packet = packets_[index];
  packet.frame = frame;
  packet.volume = volume;
  packet.is_terminator = terminator;
  packet.size = static_cast<std::uint16_t>(data.size());
  // The length is not checked here; receive has already refused anything above kMaxPacketBytes
  // through packet_samples.
  std::copy(data.begin(), data.end(), packet.bytes.begin());
  const std::size_t at = lower_bound(frame);
  // The ranges overlap and move up by one, so they are copied from the end. remove_at moves them
  // down and copies forwards.
  std::copy_backward(order_.begin() + static_cast<std::ptrdiff_t>(at),
                     order_.begin() + static_cast<std::ptrdiff_t>(count_),
                     order_.begin() + static_cast<std::ptrdiff_t>(count_ + 1));
  order_[at] = index;
  ++count_;
}

void PacketQueue::remove_at(std::size_t position) noexcept {
  const std::uint8_t index = order_[position];
  std::copy(order_.begin() + static_cast<std::ptrdiff_t>(position + 1),
            order_.begin() + static_cast<std::ptrdiff_t>(count_),
            order_.begin() + static_cast<std::ptrdiff_t>(position));
  --count_;
  free_[kMaxQueued - 1 - count_] = index;
}

bool PacketQueue::take(std::uint64_t frame, QueuedPacket& out) noexcept {
  const std::size_t at = lower_bound(frame);
  if (at >= count_ || packets_[order_[at]].frame != frame) return false;
  const QueuedPacket& packet = packets_[order_[at]];
  // Copied field by field so that only `size` bytes move, not the full array; bytes of `out` past
  // its size keep old contents.
  out.frame = packet.frame;
  out.volume = packet.volume;
  out.is_terminator = packet.is_terminator;
  out.size = packet.size;
  std::copy_n(packet.bytes.begin(), packet.size, out.bytes.begin());
  remove_at(at);
  return true;
}

void PacketQueue::drop_lowest() noexcept {
  if (count_ > 0) remove_at(0);
}

void OutputRing::push(RingFrame frame) noexcept {
  const std::size_t capacity = frames_.size();
  // In a full ring this index equals head_, so the write replaces the oldest frame and head_ then
  // moves past it.
  frames_[(head_ + size_) % capacity] = frame;
  if (size_ == capacity) {
    head_ = (head_ + 1) % capacity;  // the oldest goes
  } else {
    ++size_;
  }
}

// The ring must not be empty; mix pops no more than size() frames.
RingFrame OutputRing::pop() noexcept {
  const RingFrame frame = frames_[head_];
  head_ = (head_ + 1) % frames_.size();
  --size_;
  return frame;
}

void OutputRing::fade_out(std::size_t frames) noexcept {
  size_ = std::min(size_, frames);
  for (std::size_t j = 0; j < size_; ++j) {
    // The curve spans what is left, so even 100 frames reach near silence by their end. An empty
    // ring never enters the loop, and so never divides by zero.
    const double gain = 0.5 + 0.5 * std::cos((static_cast<double>(j) + 0.5) * std::numbers::pi /
                                             static_cast<double>(size_));
    RingFrame& frame = frames_[(head_ + j) % frames_.size()];
    frame.left = static_cast<float>(frame.left * gain);
    frame.right = static_cast<float>(frame.right * gain);
  }
}

}  // namespace detail

Mixer::Mixer(MixerClock& clock)
    : clock_(clock), decode_buffer_(kDecodeBufferFloats, 0.0F), deadline_(clock.now()) {}

Result<void, std::string> Mixer::receive(const VoicePacket& packet, Instant now) {
  const auto samples = packet_samples(packet.opus_data);
  // std::clamp would pass a NaN volume through, and it would then spread into the mixed block.
  if (!samples || !std::isfinite(packet.volume_adjustment)) return {};
  // Frame numbers count 10 ms units, so a packet must last a whole number of them: 960 samples
  // pass, 120 or 240 do not.
  if (*samples == 0 || *samples % kBlockFrames != 0 || *samples > kMaxDecodeFrames) return {};

  const Key key{packet.sender_session, packet.slot};
  auto found = streams_.find(key);
  if (found == streams_.end()) {
    if (streams_.size() >= kMaxStreams) return {};
    // Keys sort by session and then slot, so these two bounds enclose all streams of the sender.
    const auto first = streams_.lower_bound(Key{packet.sender_session, 0});
    const auto last = streams_.upper_bound(Key{packet.sender_session, UINT32_MAX});
    if (static_cast<std::size_t>(std::distance(first, last)) >= kMaxStreamsPerSender) return {};
    int error = OPUS_OK;
    ::OpusDecoder* decoder = opus_decoder_create(codec::kSampleRate, 2, &error);
    if (decoder == nullptr || error != OPUS_OK) {
      if (decoder != nullptr) opus_decoder_destroy(decoder);
      return fail(codec::opus_error_text(error));
    }
    // Owned before the map insertion, so that the decoder is freed should the allocation throw.
    std::unique_ptr<::OpusDecoder, detail::DecoderFree> owned(decoder);
    opus_decoder_ctl(decoder, OPUS_SET_PHASE_INVERSION_DISABLED(1));
    set_complexity(decoder, kNormalComplexity);
    found = streams_.try_emplace(key).first;
    found->second.decoder = std::move(owned);
    found->second.last_arrival = now;
  }
  detail::ReceivedStream& stream = found->second;

  // Runs before the ended_at test because restart clears ended_at. With 500 as the last
  // terminator, frame 0 is refused after half a second but accepted after a pause of more than
  // one.
  if (now - stream.last_arrival > std::chrono::seconds(1) && !stream.playing) restart(stream);
  // A straggler of the run that the last played terminator closed. It is no arrival of the
  // stream, so that a sender who numbers afresh is heard again after the pause of a reset.
  if (stream.ended_at && packet.frame_number <= *stream.ended_at) return {};
  // Set ahead of the checks below, so late and duplicate packets still count as activity for
  // remove_idle.
  stream.last_arrival = now;
  if (!stream.first_arrival) stream.first_arrival = now;
  const auto since_first = now - *stream.first_arrival;

  const std::uint64_t frame = packet.frame_number;
  if (frame >= kLargestFrame) return {};
  // Frames below the cursor have had their turn: played, concealed or trimmed.
  if (stream.cursor && frame < *stream.cursor) return {};
  if (stream.queue.contains(frame)) return {};

  const auto [below, above] = stream.queue.neighbours(frame);
  std::optional<std::uint64_t> distance;
  if (below) distance = frame - *below;
  if (above && (!distance || *above - frame < *distance)) distance = *above - frame;
  // Here spacing can only shrink, because lost packets make distances larger, not smaller. With
  // spacing 6 and frame 100 queued, 102 sets it to 2. fill raises it again from the decoded
  // length.
  if (distance && *distance >= 1 && *distance <= 12 && *distance < stream.spacing) {
    stream.spacing = *distance;
  }

  const auto arrival = std::chrono::duration_cast<std::chrono::nanoseconds>(since_first);
  // A talk spurt's first packet: a sender counts only the frames it sent, so the silence before
  // it would read as a deviation of up to a second and hold the next spurts back.
  if (!stream.playing && stream.queue.empty()) {
    stream.jitter.restart_at(arrival, frame);
  } else {
    stream.jitter.update(arrival, frame);
  }
  // Must follow the jitter update, whose test for a first packet needs the queue without this one
  // in it.
  stream.queue.insert(frame, packet.opus_data, std::clamp(packet.volume_adjustment, 0.0F, 4.0F),
                      packet.is_terminator);
  return {};
}

void Mixer::append(detail::ReceivedStream& stream, std::size_t frames) noexcept {
  for (std::size_t i = 0; i < frames; ++i) {
    float left = decode_buffer_[2 * i];
    float right = decode_buffer_[2 * i + 1];
    // A non-finite sample would spoil the sum of all streams, so it becomes silence.
    if (!std::isfinite(left)) left = 0.0F;
    if (!std::isfinite(right)) right = 0.0F;
    // The volume travels with the frame, so a later packet's volume leaves audio already in the
    // ring as it was.
    stream.output_ring.push({left, right, stream.volume});
  }
}

std::optional<std::size_t> Mixer::conceal(detail::ReceivedStream& stream, std::size_t samples,
                                          const detail::QueuedPacket* next) noexcept {
  ::OpusDecoder* decoder = stream.decoder.get();
  // With `next`, the decoder rebuilds the audio just before that packet, so `samples` must be the
  // length of the gap. Without it, the decoder extrapolates from its own history.
  const auto decode = [&]() {
    return next != nullptr ? opus_decode_float(decoder, next->bytes.data(), next->size,
                                               decode_buffer_.data(), static_cast<int>(samples), 1)
                           : opus_decode_float(decoder, nullptr, 0, decode_buffer_.data(),
                                               static_cast<int>(samples), 0);
  };
  int made = 0;
  const Instant start = clock_.now();
  // Full complexity is used only if the last measured cost still fits before the deadline: with 1
  // ms remembered and 0.5 ms left, the cheap path is taken.
  if (stream.fec_capable && start + concealment_cost_ <= deadline_) {
    made = decode();
    concealment_cost_ = clock_.now() - start;
  } else {
    // The remembered cost decays, 1 ms to 0.75 and then 0.56, so one slow measurement cannot rule
    // out full complexity for good.
    if (stream.fec_capable) concealment_cost_ = concealment_cost_ * 3 / 4;
    set_complexity(decoder, 0);
    made = decode();
    set_complexity(decoder, kNormalComplexity);
  }
  if (made <= 0) return std::nullopt;
  return static_cast<std::size_t>(made);
}

// Leaves output_ring alone, so audio already decoded still plays; silence depends on that for its
// fade.
void Mixer::restart(detail::ReceivedStream& stream) noexcept {
  stream.queue.clear();
  stream.jitter = audio_jitter::JitterEstimator{};
  stream.playing = false;
  stream.cursor.reset();
  stream.taken.reset();
  stream.spacing = 2;
  stream.misses = 0;
  stream.first_arrival.reset();
  opus_decoder_ctl(stream.decoder.get(), OPUS_RESET_STATE);
  stream.fec_capable = false;
  stream.faded_out = false;
  stream.ended_at.reset();
  stream.window_calls = 0;
  stream.drain_due = 0;
  stream.drain_waited = 0;
}

void Mixer::stop(detail::ReceivedStream& stream) noexcept {
  const bool was_playing = stream.playing;
  stream.playing = false;
  stream.cursor.reset();
  stream.taken.reset();
  // A stream already faded to silence gets no second tail. The flag also makes fill fade in the
  // next audio it appends.
  if (!was_playing || stream.faded_out) return;
  if (const auto made = conceal(stream, kBlockFrames, nullptr)) {
    fade(decode_buffer_, *made, false);
    append(stream, *made);
    stream.faded_out = true;
  }
}

// Runs until a block is ready or nothing can be produced. A 20 ms packet yields 960 frames, so one
// decode serves two mix calls.
void Mixer::fill(detail::ReceivedStream& stream) noexcept {
  while (stream.output_ring.size() < kBlockFrames) {
    stream.taken.reset();
    if (!stream.playing) {
      if (stream.queue.empty()) return;
      // A queued terminator starts playback at once: a short spurt may never reach the target
      // depth.
      if (!stream.queue.any_terminator() && buffered_ms(stream) < target_ms(stream)) return;
      stream.playing = true;
      stream.misses = 0;
      stream.cursor = stream.queue.lowest().frame;
    }
    // Trims undecoded packets when far too much is queued, leaving at least one. With a 40 ms
    // target and ten 20 ms packets in a row, 200 ms exceeds 160, so two go.
    while (stream.playing && stream.queue.size() >= 2 &&
           buffered_ms(stream) > target_ms(stream) + 120.0) {
      const std::uint64_t dropped = stream.queue.lowest().frame;
      stream.queue.drop_lowest();
      stream.cursor = dropped + stream.spacing;
    }
    if (!stream.cursor) {
      stop(stream);
      return;
    }
    const std::uint64_t at = *stream.cursor;
    detail::QueuedPacket& packet = stream.current;
    if (stream.queue.take(at, packet)) {
      stream.misses = 0;
      stream.cursor = at + stream.spacing;
      stream.taken = at;
      bool keep = true;
      if (packet.is_terminator) {
        stream.ended_at = at;
        stream.playing = false;
        stream.cursor.reset();
        // Cleared so that the spacing update below does not give an ended stream a cursor again.
        stream.taken.reset();
        // After a fade to silence, the terminator is decoded but not heard.
        keep = !stream.faded_out;
        stream.faded_out = false;
      }
      // Packets that will not be heard are decoded too, which keeps the decoder's history
      // continuous. A failed decode adds nothing, and the loop moves on to the advanced cursor.
      const int made =
          opus_decode_float(stream.decoder.get(), packet.bytes.data(), packet.size,
                            decode_buffer_.data(), static_cast<int>(kMaxDecodeFrames), 0);
      if (made > 0) {
        const auto frames = static_cast<std::size_t>(made);
        // The top bit of an Opus packet's first byte marks the CELT-only modes, which carry no
        // in-band error correction.
        stream.fec_capable = packet.size > 0 && (packet.bytes[0] & 0x80U) == 0;
        const std::uint64_t k = frames / kBlockFrames;
        if (k >= 1 && k <= 12) {
          // The decoded length is the better measure of spacing: 1,920 frames give k = 4, and the
          // cursor moves to four past the packet taken.
          stream.spacing = k;
          if (stream.taken) stream.cursor = *stream.taken + k;
        }
        stream.volume = packet.volume;
        // drained changes the drain counters, so it is asked last and only about packets that
        // would otherwise be heard.
        if (keep && !packet.is_terminator && drained(stream, frames)) keep = false;
        if (keep) {
          if (stream.faded_out) fade(decode_buffer_, frames, true);
          stream.faded_out = false;
          append(stream, frames);
        }
      }
      if (packet.is_terminator) {
        opus_decoder_ctl(stream.decoder.get(), OPUS_RESET_STATE);
        stream.fec_capable = false;
      }
      continue;
    }
    ++stream.misses;
    // With nothing queued, two misses are concealed and the third stops the stream; with later
    // packets waiting, up to ten in a row are bridged.
    if (stream.misses > 10 || (stream.misses >= 3 && stream.queue.empty())) {
      stop(stream);
      return;
    }
    const auto next = stream.queue.neighbours(at).second;
    // The gap ends early at a nearer packet so that the cursor does not jump over it: at 102 with
    // spacing 2 and 103 queued, the gap is 1.
    const std::uint64_t gap = next ? std::min(*next - at, stream.spacing) : stream.spacing;
    stream.cursor = at + gap;
    const std::size_t samples =
        static_cast<std::size_t>(std::min<std::uint64_t>(gap * kBlockFrames, kMaxDecodeFrames));
    // Error correction applies only when the packet right after the gap is queued; otherwise find
    // gives null and the decoder extrapolates.
    const auto made = conceal(stream, samples, stream.queue.find(at + gap));
    if (!made) return;
    if (stream.faded_out) fade(decode_buffer_, *made, true);
    stream.faded_out = false;
    append(stream, *made);
  }
}

void Mixer::note_depth(detail::ReceivedStream& stream) noexcept {
  if (!stream.playing) {
    stream.window_calls = 0;
    stream.drain_due = 0;
    stream.drain_waited = 0;
    return;
  }
  const double queued = stream.queue.empty() ? 0.0 : buffered_ms(stream);
  // The first call of a window replaces the minimum left over from the one before.
  stream.window_least_ms =
      stream.window_calls == 0 ? queued : std::min(stream.window_least_ms, queued);
  if (++stream.window_calls < kDrainWindowCalls) return;
  const double surplus = stream.window_least_ms - target_ms(stream);
  if (surplus > 0.0 && stream.drain_due == 0) {
    // A packet numbered far ahead can make the surplus any size; no more packets than a queue
    // holds can stand in it.
    const double packets = std::min(surplus / (static_cast<double>(stream.spacing) * 10.0),
                                    static_cast<double>(kMaxQueued - 1));
    // A least depth of 95 ms against a target of 50 at spacing 2 gives 45 / 20 = 2.25, so 3
    // packets are due.
    stream.drain_due = 1 + static_cast<std::uint32_t>(packets);
  }
  stream.window_calls = 0;
}

bool Mixer::drained(detail::ReceivedStream& stream, std::size_t frames) const noexcept {
  if (stream.drain_due == 0) return false;
  double sum = 0.0;
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    const double x = decode_buffer_[i];
    if (std::isfinite(x)) sum += x * x;
  }
  // Compares energies, which needs no square root: 960 stereo frames count as quiet up to a sum of
  // about 0.0001 * 1,920 = 0.192.
  const bool quiet = sum <= static_cast<double>(kQuietRms) * static_cast<double>(kQuietRms) * 2.0 *
                                static_cast<double>(frames);
  // The counter rises for loud packets alone: 25 are kept and the 26th is left out.
  if (!quiet && ++stream.drain_waited <= kDrainPatience) return false;
  --stream.drain_due;
  stream.drain_waited = 0;
  // A fresh window, so that depths seen before this packet was left out do not call for another
  // drain.
  stream.window_calls = 0;
  return true;
}

void Mixer::mix(std::span<playback::StereoFrame, kBlockFrames> block) noexcept {
  deadline_ = clock_.now() + kConcealmentBudget;
  for (auto& [key, stream] : streams_) {
    fill(stream);
    note_depth(stream);
    // A stream that comes up short adds what it has and leaves the rest of the block untouched.
    // The sum is not limited here.
    const std::size_t frames = std::min(kBlockFrames, stream.output_ring.size());
    for (std::size_t i = 0; i < frames; ++i) {
      const detail::RingFrame frame = stream.output_ring.pop();
      block[i].left += static_cast<double>(frame.left * frame.volume);
      block[i].right += static_cast<double>(frame.right * frame.volume);
    }
  }
}

void Mixer::remove_idle(Instant now) {
  // Packets still waiting for the target depth do not keep a stream alive; only playing or a
  // recent arrival does.
  std::erase_if(streams_, [now](const auto& entry) {
    const auto& stream = entry.second;
    return !stream.playing && stream.last_arrival <= now &&
           now - stream.last_arrival >= std::chrono::seconds(5);
  });
}

void Mixer::remove_slot(std::uint32_t slot) {
  // The slot is the second half of the key, so the map's order is no help and all entries are
  // visited.
  std::erase_if(streams_, [slot](const auto& entry) { return entry.first.second == slot; });
}

void Mixer::drop_queued(Key key) noexcept {
  const auto found = streams_.find(key);
  // Playing state and cursor stay, so a playing stream conceals or stops at the next fill that
  // needs audio.
  if (found != streams_.end()) found->second.queue.clear();
}

void Mixer::silence(Key key) noexcept {
  const auto found = streams_.find(key);
  if (found == streams_.end()) return;
  detail::ReceivedStream& stream = found->second;
  // The fade starts where the last mix left off: the decoded frames not yet mixed, and when they
  // are less than a block, the decoder's concealment that continues them.
  if (stream.playing && stream.output_ring.size() < kBlockFrames) {
    // Must come before restart, which wipes the decoder history this continues.
    if (const auto made = conceal(stream, kBlockFrames, nullptr)) append(stream, *made);
  }
  stream.output_ring.fade_out(kBlockFrames);
  restart(stream);
}

// The pointer holds until the stream is removed; adding other streams does not move map entries.
const detail::ReceivedStream* Mixer::stream(Key key) const noexcept {
  const auto found = streams_.find(key);
  return found == streams_.end() ? nullptr : &found->second;
}

}  // namespace marvek::media_worker::mixer
