/*
 * Encodes stereo samples from a ring into Opus packets until a shared flag is cleared. run_encoder
 * polls for a whole block, bounds its samples, settles its position, encodes it and offers the
 * packet to the event queue; time and sleep come from the clock it is given. If the encoder can't
 * be set up or a block fails to encode, end_share puts the reason and the share's generation into
 * the inbox and run_encoder returns.
 */
#include "media-worker/call_audio/encoder.hpp"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/clock.hpp"
#include "media-worker/codec/opus.hpp"

namespace marvek::media_worker::call_audio {

namespace {

using std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kGap = std::chrono::milliseconds(100);

class SystemEncoderClock final : public EncoderClock {
 public:
  steady_clock::time_point now() override { return clock::steady_now(); }
  void sleep(std::chrono::nanoseconds duration) override {
    timespec left{static_cast<time_t>(duration.count() / 1'000'000'000),
                  static_cast<long>(duration.count() % 1'000'000'000)};
    // clock_nanosleep returns the error itself rather than setting errno, and writes the unslept
    // time back into `left`, so each retry sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }
};

struct FreeEncoder {
  void operator()(::OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
using Encoder = std::unique_ptr<::OpusEncoder, FreeEncoder>;

// 48 kHz stereo general audio at 128 kbit/s, constrained VBR; the rest at the codec's defaults.
Result<Encoder, std::string> make_encoder() {
  int error = OPUS_OK;
  Encoder encoder(opus_encoder_create(48'000, 2, OPUS_APPLICATION_AUDIO, &error));
  if (error != OPUS_OK || !encoder) return fail(codec::opus_error_text(error));
  // All four settings are applied before the loop looks at the results; the first failure in this
  // order is the one reported.
  for (const int result : {opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(128'000)),
                           opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(1)),
                           opus_encoder_ctl(encoder.get(), OPUS_SET_VBR_CONSTRAINT(1)),
                           opus_encoder_ctl(encoder.get(), OPUS_SET_LSB_DEPTH(24))}) {
    if (result != OPUS_OK) return fail(codec::opus_error_text(result));
  }
  return encoder;
}

// The stop check reads the flag that also ends run_encoder's loop, so a full inbox can't hold the
// thread once the flag is cleared.
void end_share(EncoderInputs& inputs, std::string reason) {
  send_capture_ended(inputs.inbox, inbox::CaptureEnded{std::move(reason), inputs.generation},
                     [&inputs] { return !inputs.running->load(std::memory_order_acquire); });
}

}  // namespace

EncoderClock& system_encoder_clock() {
  static SystemEncoderClock clock;
  return clock;
}

void run_encoder(EncoderInputs inputs, EncoderClock& clock) {
  auto encoder = make_encoder();
  if (!encoder) {
    end_share(inputs, std::move(encoder).error());
    return;
  }
  const auto start = clock.now();
  auto previous = start;
  std::uint64_t timestamp = 0;
  std::array<float, kShareBlockSamples> block{};
  std::array<unsigned char, kSharePacketBytes> packet{};

  while (inputs.running->load(std::memory_order_acquire)) {
    // Waiting for a full block means the codec gets exactly 960 frames. The flag is read again
    // after each sleep, so a stop is noticed within about one poll.
    if (inputs.samples.available() < kShareBlockSamples) {
      clock.sleep(kPoll);
      continue;
    }
    inputs.samples.pop_into(block);
    // std::clamp would let NaN through, because its comparisons with NaN are false; hence the
    // separate finite test.
    for (float& sample : block)
      sample = std::isfinite(sample) ? std::clamp(sample, -1.0F, 1.0F) : 0.0F;

    // After a gap in the capture the position catches up with the time since the start, in
    // whole frames, and never goes back.
    const auto now = clock.now();
    if (now - previous > kGap) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
      // Division drops the part frame: 1,050 ms is 1,050,000 / 20,000 = 52 frames, position
      // 49,920. The maximum matters when the blocks encoded so far have already taken the position
      // past that.
      timestamp = std::max(timestamp, static_cast<std::uint64_t>(elapsed / 20'000) * kShareFrame);
    }
    previous = now;

    const auto length =
        opus_encode_float(encoder->get(), block.data(), static_cast<int>(kShareFrame),
                          packet.data(), static_cast<opus_int32>(packet.size()));
    if (length < 0) {
      end_share(inputs, codec::opus_error_text(length));
      return;
    }
    if (length > 0) {
      ipc::media::call_audio::Packet event{timestamp,
                                           Bytes(packet.begin(), packet.begin() + length)};
      // Never waits: a full or closed queue drops the packet, the position moves on.
      (void)inputs.events.try_send(std::move(event));
    }
    timestamp += kShareFrame;
  }
}

}  // namespace marvek::media_worker::call_audio
