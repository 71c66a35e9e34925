#pragma once

// The plaintext voice packets inside the UDP crypt and inside UDPTunnel messages. Servers
// before 1.5.0 speak the legacy form (a type byte and Mumble variable-length integers), later
// ones a type byte and a Protocol Buffers message. Both are always accepted; the sender picks
// the form from the server's version.

#include <cstdint>
#include <optional>
#include <variant>

#include "base/bytes.hpp"

namespace marvek::session::udp {

// The largest audio packet, type byte included, that is read or written.
inline constexpr std::size_t kMaxAudioPacket = 1024;
// The largest Opus frame the encoder takes.
inline constexpr std::size_t kMaxOpusFrame = 1024;
// The first server version (version_v2 form: major << 48 | minor << 32 | patch << 16) that
// speaks the protobuf forms; 0 (unknown) and everything below get the legacy forms.
inline constexpr std::uint64_t kProtobufVoiceVersion = 0x0001'0005'0000'0000;

struct Ping {
  std::uint64_t timestamp = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Audio {
  Bytes opus_data;  // never empty
  std::uint64_t frame_number = 0;
  std::uint32_t sender_session = 0;
  float volume = 1.0f;  // the server's gain, 0 to 4
  bool is_terminator = false;
  friend bool operator==(const Audio&, const Audio&) = default;
};

enum class InvalidKind : std::uint8_t { Malformed, UnsupportedCodec };

struct Invalid {
  InvalidKind kind = InvalidKind::Malformed;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

using VoicePacket = std::variant<Ping, Audio, Invalid>;

// One outgoing Opus frame.
struct OpusFrame {
  ByteView data;
  std::uint64_t frame_number = 0;
  bool terminator = false;
};

// Reads one decrypted datagram or UDPTunnel body. Every defect becomes Invalid.
VoicePacket classify_voice_packet(ByteView packet);

// The sender of a legacy-codec (CELT or Speex) packet: the Mumble varint after the header byte;
// nothing for another packet.
std::optional<std::uint32_t> legacy_codec_sender(ByteView packet);

Bytes encode_ping(std::uint64_t server_version, std::uint64_t timestamp);

// Nothing when the target is 32 or more, the Opus data is empty or longer than 1,024 bytes, or
// the packet would be longer than 1,024 bytes; the caller then drops the frame.
std::optional<Bytes> encode_audio(std::uint64_t server_version, std::uint32_t target,
                                  const OpusFrame& frame);

// Appends the shortest legacy variable-length form of `value`.
void put_mumble_varint(std::uint64_t value, Bytes& output);

}  // namespace marvek::session::udp
