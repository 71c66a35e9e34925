#pragma once

// Owned libopus encoders and decoders at 48 kHz mono. Errors are libopus's own texts.

#include <opus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace marvek::media_worker::codec {

inline constexpr std::int32_t kSampleRate = 48'000;

struct EncoderSettings {
  std::int32_t bitrate = 128'000;
  std::optional<std::int32_t> packet_loss_percent;  // none: the codec's default
  bool inband_fec = false;
};

// The live session's encoder: 128 kbit/s, 5 % expected loss, in-band forward error correction.
inline constexpr EncoderSettings kVoiceEncoder{128'000, 5, true};
// The codec service's encoder: 128 kbit/s, everything else at the codec's defaults.
inline constexpr EncoderSettings kServiceEncoder{128'000, std::nullopt, false};

std::string opus_error_text(int code);

class OpusEncoder {
 public:
  // Application "audio" (2049), one channel.
  static Result<OpusEncoder, std::string> create(const EncoderSettings& settings);
  // Encodes one frame into `out`; the packet's length.
  Result<std::size_t, std::string> encode(std::span<const float> pcm, std::span<std::uint8_t> out);
  // The live session's settings changes; a refused value keeps the previous one.
  void set_bitrate(std::int32_t bitrate) noexcept;
  void set_packet_loss(std::int32_t percent) noexcept;
  // Forgets the previous frames, as at the start of a run.
  void reset() noexcept;

 private:
  struct Free {
    void operator()(::OpusEncoder* e) const { opus_encoder_destroy(e); }
  };
  explicit OpusEncoder(::OpusEncoder* e) : encoder_(e) {}
  std::unique_ptr<::OpusEncoder, Free> encoder_;
};

class OpusDecoder {
 public:
  static Result<OpusDecoder, std::string> create();
  // Decodes one packet (without forward error correction) into `out`; the samples written.
  Result<std::size_t, std::string> decode(ByteView packet, std::span<float> out);

 private:
  struct Free {
    void operator()(::OpusDecoder* d) const { opus_decoder_destroy(d); }
  };
  explicit OpusDecoder(::OpusDecoder* d) : decoder_(d) {}
  std::unique_ptr<::OpusDecoder, Free> decoder_;
};

}  // namespace marvek::media_worker::codec
