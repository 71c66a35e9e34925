/*
 * Answers codec requests strictly one at a time: read a frame, decode it, serve it, write the
 * reply, then read the next. Unusable audio, a bad packet or a codec error becomes a Failed reply
 * and the loop goes on, while a frame that cannot be read, decoded, encoded or written ends the
 * loop with an error. Both codecs outlive the single request, so the order of requests shapes the
 * results.
 */
#include "media-worker/codec/service.hpp"

#include <algorithm>
#include <cmath>

#include "base/fd.hpp"
#include "media-worker/io/write_frame.hpp"

namespace marvek::media_worker::codec {

namespace media = ipc::media;

namespace {
media::CodecReply failed(std::string_view text) {
  return media::codec_reply::Failed{std::string(text)};
}
}  // namespace

Result<CodecService, std::string> CodecService::create() {
  auto encoder = MARVEK_TRY(OpusEncoder::create(kServiceEncoder));
  auto decoder = MARVEK_TRY(OpusDecoder::create());
  return CodecService(std::move(encoder), std::move(decoder));
}

media::CodecReply CodecService::serve(const media::CodecRequest& request) {
  // Whatever is not Encode is taken as Decode; std::get throws if the variant holds anything else.
  if (const auto* e = std::get_if<media::codec_request::Encode>(&request)) return encode(e->pcm);
  return decode(std::get<media::codec_request::Decode>(request).packet);
}

media::CodecReply CodecService::encode(const std::vector<float>& pcm) {
  // Checked before the encoder is touched, so a refused block leaves its history as it was.
  // Exactly 1.0 and -1.0 pass; NaN and infinities do not.
  const bool usable = pcm.size() == media::kCodecFrameSamples &&
                      std::all_of(pcm.begin(), pcm.end(),
                                  [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.0f; });
  if (!usable) return failed(kBadPcm);
  // Allocated at the largest packet size because the encoder writes into existing bytes, then cut
  // to the length it reports.
  Bytes packet(media::kCodecMaxPacket);
  auto n = encoder_.encode(pcm, packet);
  if (!n) return failed(n.error());
  packet.resize(*n);
  return media::codec_reply::Encoded{std::move(packet)};
}

media::CodecReply CodecService::decode(const Bytes& packet) {
  // libopus takes an empty packet for a lost one and would make up audio in its place, so it must
  // not get that far.
  if (packet.empty() || packet.size() > media::kCodecMaxPacket) return failed(kBadPacketLength);
  std::vector<float> pcm(media::kCodecMaxDecoded);
  auto n = decoder_.decode(packet, pcm);
  if (!n) return failed(n.error());
  pcm.resize(*n);
  if (!std::all_of(pcm.begin(), pcm.end(), [](float v) { return std::isfinite(v); })) {
    return failed(kNonFiniteAudio);
  }
  return media::codec_reply::Decoded{std::move(pcm)};
}

Result<void, MediaWorkerError> run_codec_service(int in_fd, int out_fd) {
  auto service = CodecService::create();
  if (!service) return fail(MediaWorkerError::text(std::move(service).error()));
  FdSource input(in_fd);
  for (;;) {
    auto frame = ipc::framing::read_frame_or_end(input, media::kCodecServiceLimit);
    if (!frame) return fail(MediaWorkerError::frame(std::move(frame).error()));
    // A successful read without a frame is the end of the input, the loop's only exit without an
    // error.
    if (!*frame) return {};
    auto request = ipc::framing::decode_frame<media::CodecRequest>(**frame);
    if (!request) return fail(MediaWorkerError::frame(std::move(request).error()));
    const media::CodecReply reply = service->serve(request->message);
    auto encoded =
        ipc::framing::encode_frame(request->request_id, reply, media::kCodecServiceLimit);
    if (!encoded) return fail(MediaWorkerError::frame(std::move(encoded).error()));
    if (auto written = io::write_frame(out_fd, *encoded); !written) {
      return fail(MediaWorkerError::frame(std::move(written).error()));
    }
  }
}

}  // namespace marvek::media_worker::codec
