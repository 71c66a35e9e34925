#pragma once

// The media worker's codec service: 20 ms of mono 48 kHz PCM to one Opus packet and Opus
// packets back to PCM, one request at a time, each reply carrying its request's id.

#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::media {

inline constexpr std::size_t kCodecServiceLimit = framing::limits::kMediaLive;
inline constexpr std::size_t kCodecFrameSamples = 960;  // 20 ms at 48 kHz
inline constexpr std::size_t kCodecMaxPacket = 7'662;   // also the encoder's output room
inline constexpr std::size_t kCodecMaxDecoded = 5'760;  // 120 ms at 48 kHz

namespace codec_request {
struct Decode {
  Bytes packet;
  friend bool operator==(const Decode&, const Decode&) = default;
};
BOOST_DESCRIBE_STRUCT(Decode, (), (packet))
struct Encode {
  std::vector<float> pcm;
  friend bool operator==(const Encode&, const Encode&) = default;
};
BOOST_DESCRIBE_STRUCT(Encode, (), (pcm))
}  // namespace codec_request

using CodecRequest = std::variant<codec_request::Decode, codec_request::Encode>;

namespace codec_reply {
struct Decoded {
  std::vector<float> pcm;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};
BOOST_DESCRIBE_STRUCT(Decoded, (), (pcm))
struct Encoded {
  Bytes packet;
  friend bool operator==(const Encoded&, const Encoded&) = default;
};
BOOST_DESCRIBE_STRUCT(Encoded, (), (packet))
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (message))
}  // namespace codec_reply

using CodecReply = std::variant<codec_reply::Decoded, codec_reply::Encoded, codec_reply::Failed>;

}  // namespace marvek::ipc::media
