// Decodes arbitrary bytes as a payload of each of the media worker's protocols (live commands
// and events, call audio, the codec service), checks that what decodes re-encodes stably, and
// that the call-audio acceptance rules and the live reader's limits hold on what decodes.
#include <cstdlib>

#include "ipc/framing.hpp"
#include "ipc/media/call_audio.hpp"
#include "ipc/media/codec_service.hpp"
#include "ipc/media/live.hpp"

namespace {

using namespace marvek::ipc;

template <class M>
void round_trip(marvek::ByteView payload) {
  auto decoded = framing::decode_frame<M>(payload);
  if (!decoded) return;
  auto frame = framing::encode_frame(decoded->request_id, decoded->message, payload.size() + 16);
  if (!frame || frame->size() - framing::kPrefixSize > payload.size()) std::abort();
  // Longer-than-shortest varints and repeated map keys decode, so compare after one more trip.
  auto again = framing::decode_frame<M>(marvek::ByteView(*frame).subspan(framing::kPrefixSize));
  if (!again) std::abort();
  auto frame2 = framing::encode_frame(again->request_id, again->message, payload.size() + 16);
  if (!frame2 || *frame2 != *frame) std::abort();

  if constexpr (std::is_same_v<M, media::MediaCommand>) {
    if (const auto* sound = std::get_if<media::command::PlaySound>(&decoded->message)) {
      if (sound->kind.value >= media::SoundKind::kCount) std::abort();
    }
  }
  if constexpr (std::is_same_v<M, media::CallAudioCommand>) {
    if (const auto* play = std::get_if<media::call_audio::Play>(&decoded->message)) {
      const bool ok = play->stream != 0 && !play->packet.empty() &&
                      play->packet.size() <= media::kMaxOpusPacket;
      if (media::accepted(decoded->message) != ok) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const marvek::ByteView payload(data, size);
  round_trip<media::MediaCommand>(payload);
  round_trip<media::MediaEvent>(payload);
  round_trip<media::CallAudioCommand>(payload);
  round_trip<media::CallAudioEvent>(payload);
  round_trip<media::CodecRequest>(payload);
  round_trip<media::CodecReply>(payload);
  return 0;
}
