#include "session/udp/voice_packet.hpp"

#include <bit>
#include <cmath>
#include <cstring>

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
constexpr int kSkipBudget = 100;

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

enum WireType : std::uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// The protobuf wire rules the two voice messages need. Any failure makes the packet Malformed,
// so the reader only says whether it succeeded.
class ProtoReader {
 public:
  explicit ProtoReader(ByteView data) : data_(data) {}

  bool at_end() const noexcept { return pos_ == data_.size(); }

  bool varint(std::uint64_t& value) {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) return false;
      const std::uint8_t byte = data_[pos_++];
      if (i == 9 && byte > 1) return false;
      v |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) {
        value = v;
        return true;
      }
    }
    return false;
  }

  bool key(std::uint32_t& field, std::uint8_t& wire) {
    std::uint64_t k = 0;
    if (!varint(k) || k > 0xFFFFFFFFu) return false;
    wire = static_cast<std::uint8_t>(k & 7);
    field = static_cast<std::uint32_t>(k >> 3);
    return wire != 6 && wire != 7 && field != 0;
  }

  bool bytes(ByteView& out) {
    std::uint64_t n = 0;
    if (!varint(n) || n > data_.size() - pos_) return false;
    out = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  bool fixed32(std::uint32_t& value) {
    if (data_.size() - pos_ < 4) return false;
    value = load_le32(data_.data() + pos_);
    pos_ += 4;
    return true;
  }

  // Skips one field whose key has been read. A group is skipped up to the end-group key of the
  // same number, its inner fields with one less of the budget.
  bool skip(std::uint32_t field, std::uint8_t wire, int budget) {
    if (budget <= 0) return false;
    std::uint64_t ignored = 0;
    ByteView span;
    switch (wire) {
      case kVarint:
        return varint(ignored);
      case kFixed64:
        return advance(8);
      case kFixed32:
        return advance(4);
      case kLengthDelimited:
        return bytes(span);
      case kStartGroup:
        for (;;) {
          std::uint32_t inner = 0;
          std::uint8_t inner_wire = 0;
          if (!key(inner, inner_wire)) return false;
          if (inner_wire == kEndGroup) return inner == field;
          if (!skip(inner, inner_wire, budget - 1)) return false;
        }
      default:
        return false;  // an end-group key outside its group
    }
  }

  static std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }

 private:
  bool advance(std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }

  ByteView data_;
  std::size_t pos_ = 0;
};

std::optional<std::uint64_t> decode_protobuf_ping(ByteView body) {
  ProtoReader reader(body);
  std::uint64_t timestamp = 0;
  while (!reader.at_end()) {
    std::uint32_t field = 0;
    std::uint8_t wire = 0;
    if (!reader.key(field, wire)) return std::nullopt;
    if (field >= 1 && field <= 6) {
      std::uint64_t value = 0;
      if (wire != kVarint || !reader.varint(value)) return std::nullopt;
      if (field == 1) timestamp = value;
    } else if (!reader.skip(field, wire, kSkipBudget)) {
      return std::nullopt;
    }
  }
  return timestamp;
}

VoicePacket decode_protobuf_audio(ByteView body) {
  constexpr Invalid kMalformed{InvalidKind::Malformed};
  ProtoReader reader(body);
  std::optional<ByteView> opus;
  std::uint64_t frame_number = 0;
  std::uint32_t sender_session = 0;
  std::size_t positional = 0;
  float volume = 0.0f;
  bool terminator = false;
  while (!reader.at_end()) {
    std::uint32_t field = 0;
    std::uint8_t wire = 0;
    if (!reader.key(field, wire)) return kMalformed;
    std::uint64_t value = 0;
    std::uint32_t bits = 0;
    ByteView span;
    switch (field) {
      case 1:  // target
      case 2:  // context
        if (wire != kVarint || !reader.varint(value)) return kMalformed;
        break;
      case 3:
        if (wire != kVarint || !reader.varint(value)) return kMalformed;
        sender_session = static_cast<std::uint32_t>(value);
        break;
      case 4:
        if (wire != kVarint || !reader.varint(frame_number)) return kMalformed;
        break;
      case 5:
        if (wire != kLengthDelimited || !reader.bytes(span)) return kMalformed;
        opus = span;
        break;
      case 6:  // positional_data, one float or a packed run of them
        if (wire == kFixed32) {
          if (!reader.fixed32(bits)) return kMalformed;
          ++positional;
        } else if (wire == kLengthDelimited) {
          if (!reader.bytes(span) || span.size() % 4 != 0) return kMalformed;
          positional += span.size() / 4;
        } else {
          return kMalformed;
        }
        break;
      case 7:
        if (wire != kFixed32 || !reader.fixed32(bits)) return kMalformed;
        volume = std::bit_cast<float>(bits);
        break;
      case 16:
        if (wire != kVarint || !reader.varint(value)) return kMalformed;
        terminator = value != 0;
        break;
      default:
        if (!reader.skip(field, wire, kSkipBudget)) return kMalformed;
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
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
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

}  // namespace marvek::session::udp
