#pragma once

// The codec service: Opus encoding and decoding on request, one encoder and one decoder for the
// life of the process, every reply carrying its request's id.

#include "base/result.hpp"
#include "ipc/media/codec_service.hpp"
#include "media-worker/codec/opus.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::codec {

inline constexpr std::string_view kBadPcm = "expected 20 ms of finite mono PCM in [-1, 1]";
inline constexpr std::string_view kBadPacketLength = "invalid Opus packet length";
inline constexpr std::string_view kNonFiniteAudio = "non-finite decoded audio";

// The service's codec state; consecutive requests of one kind form one continuous stream.
class CodecService {
 public:
  static Result<CodecService, std::string> create();
  ipc::media::CodecReply serve(const ipc::media::CodecRequest& request);

 private:
  CodecService(OpusEncoder encoder, OpusDecoder decoder)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)) {}
  ipc::media::CodecReply encode(const std::vector<float>& pcm);
  ipc::media::CodecReply decode(const Bytes& packet);

  OpusEncoder encoder_;
  OpusDecoder decoder_;
};

// Serves request frames from `in_fd` until its end (success) or the first frame error.
Result<void, MediaWorkerError> run_codec_service(int in_fd, int out_fd);

}  // namespace marvek::media_worker::codec
