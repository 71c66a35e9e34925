/*
 * Puts libopus's C calls behind owning objects, turning its negative return codes into error texts
 * and its counts into std::size_t. Creation makes the native state and, for the encoder, applies
 * the settings before the object is handed out. Consecutive encode or decode calls then share that
 * state, so each result depends on the frames before it.
 */
#include "media-worker/codec/opus.hpp"

#include <climits>

namespace marvek::media_worker::codec {

std::string opus_error_text(int code) { return opus_strerror(code); }

Result<OpusEncoder, std::string> OpusEncoder::create(const EncoderSettings& settings) {
  int error = OPUS_OK;
  ::OpusEncoder* raw = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_AUDIO, &error);
  if (raw == nullptr || error != OPUS_OK) return fail(opus_error_text(error));
  // Takes ownership before any setting is applied, so the error return below still destroys the
  // native encoder.
  OpusEncoder encoder(raw);
  int status = opus_encoder_ctl(raw, OPUS_SET_BITRATE(settings.bitrate));
  // Settings stop at the first refusal, which keeps its status for the error text.
  if (status == OPUS_OK && settings.packet_loss_percent) {
    status = opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(*settings.packet_loss_percent));
  }
  if (status == OPUS_OK && settings.inband_fec) {
    status = opus_encoder_ctl(raw, OPUS_SET_INBAND_FEC(1));
  }
  if (status != OPUS_OK) return fail(opus_error_text(status));
  return encoder;
}

Result<std::size_t, std::string> OpusEncoder::encode(std::span<const float> pcm,
                                                     std::span<std::uint8_t> out) {
  // Both sizes are narrowed to 32-bit types in the call, so a larger one is refused here before it
  // could change value.
  if (pcm.size() > INT_MAX || out.size() > INT32_MAX) return fail(opus_error_text(OPUS_BAD_ARG));
  // libopus counts the frame in samples per channel, which equals the span's length only because
  // the encoder is mono: 20 ms is 960.
  const opus_int32 n = opus_encode_float(encoder_.get(), pcm.data(), static_cast<int>(pcm.size()),
                                         out.data(), static_cast<opus_int32>(out.size()));
  if (n < 0) return fail(opus_error_text(n));
  return static_cast<std::size_t>(n);
}

void OpusEncoder::set_bitrate(std::int32_t bitrate) noexcept {
  (void)opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bitrate));
}

void OpusEncoder::set_packet_loss(std::int32_t percent) noexcept {
  (void)opus_encoder_ctl(encoder_.get(), OPUS_SET_PACKET_LOSS_PERC(percent));
}

void OpusEncoder::reset() noexcept { (void)opus_encoder_ctl(encoder_.get(), OPUS_RESET_STATE); }

Result<OpusDecoder, std::string> OpusDecoder::create() {
  int error = OPUS_OK;
  ::OpusDecoder* raw = opus_decoder_create(kSampleRate, 1, &error);
  if (raw == nullptr || error != OPUS_OK) return fail(opus_error_text(error));
  return OpusDecoder(raw);
}

Result<std::size_t, std::string> OpusDecoder::decode(ByteView packet, std::span<float> out) {
  if (packet.size() > INT32_MAX || out.size() > INT_MAX) return fail(opus_error_text(OPUS_BAD_ARG));
  const int n =
      opus_decode_float(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                        out.data(), static_cast<int>(out.size()), 0);
  // A non-negative n is the number of samples decoded, often less than the room in `out`: 960 for
  // a 20 ms packet.
  if (n < 0) return fail(opus_error_text(n));
  return static_cast<std::size_t>(n);
}

}  // namespace marvek::media_worker::codec
