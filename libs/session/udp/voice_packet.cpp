#include "session/udp/voice_packet.hpp"

#include <cmath>

#include "session/proto/wire.hpp"

namespace marvek::session::udp {

namespace {

constexpr std::uint8_t kProtobufAudio = 0x00;
constexpr std::uint8_t kProtobufPing = 0x01;
constexpr std::uint8_t kLegacyPing = 0x20;
constexpr std::uint8_t kLegacyOpus = 0x80;
constexpr std::uint32_t kMaxTarget = 31;
constexpr std::uint64_t kOpusTerminatorBit = 0x2000;
constexpr std::uint64_t kOpusLengthMask = 0x1FFF;
constexpr std::uint64_t kOpusHeaderMax = 0x3FFF;
constexpr std::size_t kPositionalBytes = 12;
constexpr float kMaxVolume = 4.0f;
// Nesting budget for skipping unknown fields (groups), as for control messages.
constexpr int kSkipBudget = proto::wire::kRecursionBudget;

// Reads the legacy variable-length integers; fails on a refused first byte or a cut value.
class LegacyReader {
 public:
  explicit LegacyReader(ByteView data) : data_(data) {}

  bool varint(std::uint64_t& value) {
    if (pos_ >= data_.size()) return false;
    const std::uint8_t first = data_[pos_];
    std::size_t more = 0;
    std::uint64_t v = 0;
    if (first < 0x80) {
      v = first;
    } else if (first < 0xC0) {
      v = first & 0x3F, more = 1;
    } else if (first < 0xE0) {
      v = first & 0x1F, more = 2;
    } else if (first < 0xF0) {
      v = first & 0x0F, more = 3;
    } else if (first == 0xF0) {
      more = 4;
    } else if (first == 0xF4) {
      more = 8;
    } else {
      return false;
    }
    if (data_.size() - pos_ - 1 < more) return false;
    for (std::size_t i = 1; i <= more; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += 1 + more;
    value = v;
    return true;
  }

  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  ByteView take(std::size_t n) {
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

using proto::WireType;
using proto::wire::Reader;

// The voice messages read through the shared protobuf wire reader; any failure makes the packet
// Malformed, so only success counts.
bool read_varint_field(Reader& reader, WireType wire, std::uint64_t& value) {
  return wire == WireType::Varint && reader.read_varint(value);
}

bool read_bytes_field(Reader& reader, WireType wire, ByteView& out) {
  std::size_t n = 0;
  if (wire != WireType::LengthDelimited || !reader.read_length(n)) return false;
  out = ByteView(reader.take(n), n);
  return true;
}

bool read_float_field(Reader& reader, WireType wire, float& value) {
  return wire == WireType::ThirtyTwoBit && reader.read_fixed(&value, 4);
}

std::optional<std::uint64_t> decode_protobuf_ping(ByteView body) {
  Reader reader(body);
  std::uint64_t timestamp = 0;
  while (reader.remaining() != 0) {
    std::uint32_t field = 0;
    WireType wire = WireType::Varint;
    if (!reader.read_key(field, wire)) return std::nullopt;
    if (field >= 1 && field <= 6) {
      std::uint64_t value = 0;
      if (!read_varint_field(reader, wire, value)) return std::nullopt;
      if (field == 1) timestamp = value;
    } else if (!proto::wire::skip_field(reader, field, wire, kSkipBudget)) {
      return std::nullopt;
    }
  }
  return timestamp;
}

VoicePacket decode_protobuf_audio(ByteView body) {
  constexpr Invalid kMalformed{InvalidKind::Malformed};
  Reader reader(body);
  std::optional<ByteView> opus;
  std::uint64_t frame_number = 0;
  std::uint32_t sender_session = 0;
  std::size_t positional = 0;
  float volume = 0.0f;
  bool terminator = false;
  while (reader.remaining() != 0) {
    std::uint32_t field = 0;
    WireType wire = WireType::Varint;
    if (!reader.read_key(field, wire)) return kMalformed;
    std::uint64_t value = 0;
    float ignored = 0.0f;
    ByteView span;
    switch (field) {
      case 1:  // target
      case 2:  // context
        if (!read_varint_field(reader, wire, value)) return kMalformed;
        break;
      case 3:
        if (!read_varint_field(reader, wire, value)) return kMalformed;
        sender_session = static_cast<std::uint32_t>(value);
        break;
      case 4:
        if (!read_varint_field(reader, wire, frame_number)) return kMalformed;
        break;
      case 5:
        if (!read_bytes_field(reader, wire, span)) return kMalformed;
        opus = span;
        break;
      case 6:  // positional_data, one float or a packed run of them
        if (wire == WireType::ThirtyTwoBit) {
          if (!read_float_field(reader, wire, ignored)) return kMalformed;
          ++positional;
        } else {
          if (!read_bytes_field(reader, wire, span) || span.size() % 4 != 0) return kMalformed;
          positional += span.size() / 4;
        }
        break;
      case 7:
        if (!read_float_field(reader, wire, volume)) return kMalformed;
        break;
      case 16:
        if (!read_varint_field(reader, wire, value)) return kMalformed;
        terminator = value != 0;
        break;
      default:
        if (!proto::wire::skip_field(reader, field, wire, kSkipBudget)) return kMalformed;
    }
  }
  if (!opus || opus->empty() || (positional != 0 && positional != 3)) return kMalformed;
  if (volume == 0.0f) volume = 1.0f;
  if (!std::isfinite(volume) || volume < 0.0f) return kMalformed;
  Audio audio;
  audio.opus_data.assign(opus->begin(), opus->end());
  audio.frame_number = frame_number;
  audio.sender_session = sender_session;
  audio.volume = std::min(volume, kMaxVolume);
  audio.is_terminator = terminator;
  return audio;
}

VoicePacket decode_legacy_opus(ByteView body) {
  constexpr Invalid kMalformed{InvalidKind::Malformed};
  LegacyReader reader(body);
  std::uint64_t session = 0;
  std::uint64_t frame_number = 0;
  std::uint64_t header = 0;
  if (!reader.varint(session) || session > 0xFFFFFFFFu) return kMalformed;
  if (!reader.varint(frame_number)) return kMalformed;
  if (!reader.varint(header) || header > kOpusHeaderMax) return kMalformed;
  const std::size_t length = static_cast<std::size_t>(header & kOpusLengthMask);
  if (length == 0 || length > reader.remaining()) return kMalformed;
  const ByteView data = reader.take(length);
  // Positional data (three floats) may follow; it is not kept.
  if (reader.remaining() != 0 && reader.remaining() != kPositionalBytes) return kMalformed;
  Audio audio;
  audio.opus_data.assign(data.begin(), data.end());
  audio.frame_number = frame_number;
  audio.sender_session = static_cast<std::uint32_t>(session);
  audio.is_terminator = (header & kOpusTerminatorBit) != 0;
  return audio;
}

VoicePacket parse_audio(ByteView packet) {
  if (packet.empty() || packet.size() > kMaxAudioPacket) return Invalid{InvalidKind::Malformed};
  const std::uint8_t type = packet[0];
  if (type == kProtobufAudio) return decode_protobuf_audio(packet.subspan(1));
  if ((type & 0xE0) == kLegacyOpus) return decode_legacy_opus(packet.subspan(1));
  return Invalid{InvalidKind::UnsupportedCodec};
}

void put_proto_varint(std::uint64_t value, Bytes& out) {
  std::uint8_t buffer[10];
  out.insert(out.end(), buffer, proto::wire::write_varint(buffer, value));
}

bool protobuf_form(std::uint64_t server_version) { return server_version >= kProtobufVoiceVersion; }

}  // namespace

VoicePacket classify_voice_packet(ByteView packet) {
  if (packet.empty() || (packet[0] != kProtobufPing && packet[0] != kLegacyPing))
    return parse_audio(packet);
  if (packet[0] == kProtobufPing) {
    const auto timestamp = decode_protobuf_ping(packet.subspan(1));
    if (!timestamp) return Invalid{InvalidKind::Malformed};
    return Ping{*timestamp};
  }
  LegacyReader reader(packet.subspan(1));
  std::uint64_t timestamp = 0;
  if (!reader.varint(timestamp)) return Invalid{InvalidKind::Malformed};
  return Ping{timestamp};
}

Bytes encode_ping(std::uint64_t server_version, std::uint64_t timestamp) {
  Bytes out;
  out.reserve(11);
  if (protobuf_form(server_version)) {
    out.push_back(kProtobufPing);
    if (timestamp != 0) {
      out.push_back(0x08);
      put_proto_varint(timestamp, out);
    }
  } else {
    out.push_back(kLegacyPing);
    put_mumble_varint(timestamp, out);
  }
  return out;
}

std::optional<Bytes> encode_audio(std::uint64_t server_version, std::uint32_t target,
                                  const OpusFrame& frame) {
  if (target > kMaxTarget || frame.data.empty() || frame.data.size() > kMaxOpusFrame)
    return std::nullopt;
  Bytes out;
  // The largest header of either form is 24 bytes.
  out.reserve(frame.data.size() + 24);
  if (protobuf_form(server_version)) {
    out.push_back(kProtobufAudio);
    out.push_back(0x08);
    put_proto_varint(target, out);
    if (frame.frame_number != 0) {
      out.push_back(0x20);
      put_proto_varint(frame.frame_number, out);
    }
    out.push_back(0x2A);
    put_proto_varint(frame.data.size(), out);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    if (frame.terminator) out.insert(out.end(), {0x80, 0x01, 0x01});
  } else {
    out.push_back(static_cast<std::uint8_t>(kLegacyOpus | target));
    put_mumble_varint(frame.frame_number, out);
    put_mumble_varint(frame.data.size() + (frame.terminator ? kOpusTerminatorBit : 0), out);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
  }
  if (out.size() > kMaxAudioPacket) return std::nullopt;
  return out;
}

void put_mumble_varint(std::uint64_t value, Bytes& output) {
  auto put_be = [&](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) output.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  if (value < 0x80) {
    output.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0x3FFF) {
    output.push_back(static_cast<std::uint8_t>(0x80 | (value >> 8)));
    put_be(value, 1);
  } else if (value <= 0x1FFFFF) {
    output.push_back(static_cast<std::uint8_t>(0xC0 | (value >> 16)));
    put_be(value, 2);
  } else if (value <= 0xFFFFFFF) {
    output.push_back(static_cast<std::uint8_t>(0xE0 | (value >> 24)));
    put_be(value, 3);
  } else if (value <= 0xFFFFFFFF) {
    output.push_back(0xF0);
    put_be(value, 4);
  } else {
    output.push_back(0xF4);
    put_be(value, 8);
  }
}

std::optional<std::uint32_t> legacy_codec_sender(ByteView packet) {
  if (packet.empty()) return std::nullopt;
  const std::uint8_t header = packet[0];
  if ((header & 0x80) != 0 || ((header >> 5) & 0x7) == 1) return std::nullopt;
  LegacyReader reader(packet.subspan(1));
  std::uint64_t session = 0;
  if (!reader.varint(session) || session > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(session);
}

}  // namespace marvek::session::udp
