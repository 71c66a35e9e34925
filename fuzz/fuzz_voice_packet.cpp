// Classifies arbitrary bytes as a plaintext voice packet and checks what comes out: audio has
// 1 to 1,024 bytes of data and a finite gain in 0..4, and what the client encodes from a
// classified frame or ping classifies back to the same values.
#include <cmath>
#include <cstdlib>

#include "session/udp/voice_packet.hpp"

using namespace marvek::session::udp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const VoicePacket packet = classify_voice_packet(marvek::ByteView(data, size));
  if (const auto* ping = std::get_if<Ping>(&packet)) {
    for (std::uint64_t version : {std::uint64_t{0}, kProtobufVoiceVersion})
      if (classify_voice_packet(encode_ping(version, ping->timestamp)) != VoicePacket(*ping))
        std::abort();
  }
  if (const auto* audio = std::get_if<Audio>(&packet)) {
    if (audio->opus_data.empty() || audio->opus_data.size() > kMaxAudioPacket) std::abort();
    if (!std::isfinite(audio->volume) || audio->volume < 0.0f || audio->volume > 4.0f) std::abort();
    const auto again =
        encode_audio(kProtobufVoiceVersion, 0,
                     OpusFrame{audio->opus_data, audio->frame_number, audio->is_terminator});
    if (again &&
        classify_voice_packet(*again) != VoicePacket(Audio{audio->opus_data, audio->frame_number, 0,
                                                           1.0f, audio->is_terminator}))
      std::abort();
  }
  return 0;
}
