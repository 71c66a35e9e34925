#include "session/udp/voice_packet.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <string_view>

namespace marvek::session::udp {
namespace {

// "20 81 2c" → bytes.
Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string float_hex(float f) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF,
                (bits >> 16) & 0xFF, bits >> 24);
  return buf;
}

Audio audio(std::string_view data, std::uint64_t frame, std::uint32_t session, float volume,
            bool terminator) {
  return Audio{hex(data), frame, session, volume, terminator};
}

constexpr Invalid kMalformed{InvalidKind::Malformed};
constexpr Invalid kUnsupported{InvalidKind::UnsupportedCodec};

struct ClassifyCase {
  const char* what;
  std::string packet;
  VoicePacket expected;
};

TEST(VoicePacket, Classify) {
  const std::string pb_audio = "00 08 03 18 09 20 2a 2a 02 de ad";
  const ClassifyCase cases[] = {
      {"empty", "", kMalformed},
      // Legacy pings.
      {"legacy ping", "20 81 2c", Ping{300}},
      {"legacy ping, bytes after the varint", "20 05 ff ff", Ping{5}},
      {"legacy ping, 64-bit", "20 f4 00 00 00 01 00 00 00 00", Ping{0x100000000}},
      {"legacy ping without a varint", "20", kMalformed},
      {"legacy ping, refused first byte", "20 f8 00", kMalformed},
      {"legacy ping, refused first byte f1", "20 f1 00 00 00 00", kMalformed},
      {"legacy ping, cut varint", "20 f0 00 00 01", kMalformed},
      // Protobuf pings.
      {"protobuf ping, empty", "01", Ping{0}},
      {"protobuf ping", "01 08 ac 02", Ping{300}},
      {"protobuf ping, every field", "01 08 ac 02 10 01 18 05 20 03 28 04 30 02", Ping{300}},
      {"protobuf ping, last timestamp wins", "01 08 01 08 02", Ping{2}},
      {"protobuf ping, unknown field skipped", "01 3a 01 ff 08 07", Ping{7}},
      {"protobuf ping, unknown group skipped", "01 3b 08 01 3c 08 05", Ping{5}},
      {"protobuf ping, group closed by another number", "01 3b 08 01 44 08 05", kMalformed},
      {"protobuf ping, end group outside a group", "01 0c", kMalformed},
      {"protobuf ping, timestamp as fixed32", "01 0d 00 00 00 00", kMalformed},
      {"protobuf ping, bool as bytes", "01 12 00", kMalformed},
      {"protobuf ping, field 0", "01 00", kMalformed},
      {"protobuf ping, wire type 7", "01 0f", kMalformed},
      {"protobuf ping, eleven-byte varint", "01 08 ff ff ff ff ff ff ff ff ff ff 01", kMalformed},
      {"protobuf ping, tenth varint byte above 1", "01 08 ff ff ff ff ff ff ff ff ff 02",
       kMalformed},
      {"protobuf ping, cut unknown bytes", "01 3a 05 00", kMalformed},
      // Legacy Opus audio: type, session, frame number, header (length | 0x2000 end), data.
      {"legacy opus", "80 05 07 03 aa bb cc", audio("aabbcc", 7, 5, 1.0f, false)},
      {"legacy opus, target bits ignored, terminator", "9f 05 07 a0 01 aa",
       audio("aa", 7, 5, 1.0f, true)},
      {"legacy opus, positional data", "80 05 07 01 aa" + std::string(24, '0'),
       audio("aa", 7, 5, 1.0f, false)},
      {"legacy opus, 11 bytes after the data", "80 05 07 01 aa" + std::string(22, '0'), kMalformed},
      {"legacy opus, empty data", "80 05 07 00", kMalformed},
      {"legacy opus, data past the end", "80 05 07 03 aa bb", kMalformed},
      {"legacy opus, header above 0x3fff", "80 05 07 c0 40 00 aa", kMalformed},
      {"legacy opus, session above 32 bits", "80 f4 00 00 00 01 00 00 00 00 07 01 aa", kMalformed},
      {"legacy opus, cut", "80 05", kMalformed},
      {"legacy codec 0x40", "40 05 07 01 aa", kUnsupported},
      {"legacy codec 0x02", "02", kUnsupported},
      {"legacy codec 0xa0", "a0 00", kUnsupported},
      {"2,000 bytes of 0x40", "40" + std::string(3998, '0'), kMalformed},
      {"1,025 bytes of 0x00", "00" + std::string(2048, '0'), kMalformed},
      {"1,025 bytes of 0x80", "80 05 07 01 aa" + std::string(2040, '0'), kMalformed},
      // Protobuf audio.
      {"protobuf audio", pb_audio, audio("dead", 42, 9, 1.0f, false)},
      {"protobuf audio, context, terminator", "00 10 02 2a 01 aa 80 01 01",
       audio("aa", 0, 0, 1.0f, true)},
      {"protobuf audio, volume 6 capped", pb_audio + "3d" + float_hex(6.0f),
       audio("dead", 42, 9, 4.0f, false)},
      {"protobuf audio, volume 0.5", pb_audio + "3d" + float_hex(0.5f),
       audio("dead", 42, 9, 0.5f, false)},
      {"protobuf audio, volume 0 is none", pb_audio + "3d" + float_hex(0.0f),
       audio("dead", 42, 9, 1.0f, false)},
      {"protobuf audio, negative volume", pb_audio + "3d" + float_hex(-0.5f), kMalformed},
      {"protobuf audio, volume NaN", pb_audio + "3d" + float_hex(NAN), kMalformed},
      {"protobuf audio, volume infinite", pb_audio + "3d" + float_hex(INFINITY), kMalformed},
      {"protobuf audio, packed position", pb_audio + "32 0c" + std::string(24, '1'),
       audio("dead", 42, 9, 1.0f, false)},
      {"protobuf audio, unpacked position", pb_audio + "35 00000000 35 00000000 35 00000000",
       audio("dead", 42, 9, 1.0f, false)},
      {"protobuf audio, two positions", pb_audio + "32 08" + std::string(16, '1'), kMalformed},
      {"protobuf audio, ragged packed run", pb_audio + "32 05" + std::string(10, '1'), kMalformed},
      {"protobuf audio, last opus data wins", "00 2a 01 aa 2a 02 bb cc",
       audio("bbcc", 0, 0, 1.0f, false)},
      {"protobuf audio, empty opus data", "00 2a 00", kMalformed},
      {"protobuf audio, no opus data", "00 08 01", kMalformed},
      {"protobuf audio, opus data past the end", "00 2a 03 aa", kMalformed},
      {"protobuf audio, terminator as fixed32", "00 2a 01 aa 85 01 01 00 00 00", kMalformed},
      {"protobuf audio, unknown field skipped", "00 2a 01 aa 48 05 51 0102030405060708",
       audio("aa", 0, 0, 1.0f, false)},
      {"protobuf audio, sender session as bytes", "00 1a 00 2a 01 aa", kMalformed},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(classify_voice_packet(hex(c.packet)), c.expected) << c.what;
  }
}

// Unknown groups nest up to 100 levels when skipped, the innermost one empty.
TEST(VoicePacket, GroupNestingLimit) {
  auto nested = [](int levels, bool field_inside) {
    Bytes body{0x01};
    for (int i = 0; i < levels; ++i) body.push_back(0x3b);  // field 7, start group
    if (field_inside) body.insert(body.end(), {0x48, 0x00});
    for (int i = 0; i < levels; ++i) body.push_back(0x3c);  // field 7, end group
    body.insert(body.end(), {0x08, 0x09});
    return classify_voice_packet(body);
  };
  EXPECT_EQ(nested(100, false), VoicePacket(Ping{9}));
  EXPECT_EQ(nested(99, true), VoicePacket(Ping{9}));
  EXPECT_EQ(nested(101, false), VoicePacket(kMalformed));
  EXPECT_EQ(nested(100, true), VoicePacket(kMalformed));
}

TEST(VoicePacket, MumbleVarintWriter) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00"},
      {0x7F, "7f"},
      {0x80, "80 80"},
      {0x3FFF, "bf ff"},
      {0x4000, "c0 40 00"},
      {0x1FFFFF, "df ff ff"},
      {0x200000, "e0 20 00 00"},
      {0xFFFFFFF, "ef ff ff ff"},
      {0x10000000, "f0 10 00 00 00"},
      {0xFFFFFFFF, "f0 ff ff ff ff"},
      {0x100000000, "f4 00 00 00 01 00 00 00 00"},
      {~std::uint64_t{0}, "f4 ff ff ff ff ff ff ff ff"},
  };
  for (const auto& [value, bytes] : cases) {
    Bytes out{0x20};
    put_mumble_varint(value, out);
    EXPECT_EQ(out, hex(std::string("20") + bytes)) << value;
    // The reader takes back what the writer wrote.
    EXPECT_EQ(classify_voice_packet(out), VoicePacket(Ping{value})) << value;
  }
}

TEST(VoicePacket, EncodePing) {
  constexpr std::uint64_t v140 = 0x0001'0004'0000'0000;
  constexpr std::uint64_t v150 = 0x0001'0005'0000'0000;
  EXPECT_EQ(encode_ping(v140, 300), hex("20 81 2c"));
  EXPECT_EQ(encode_ping(v150, 300), hex("01 08 ac 02"));
  EXPECT_EQ(encode_ping(v150, 0), hex("01"));
  EXPECT_EQ(encode_ping(0, 0), hex("20 00"));
  EXPECT_EQ(encode_ping(0x0001'0004'00ff'0000, 1), hex("20 01"));  // the patch does not count
}

struct AudioCase {
  std::uint64_t version;
  std::uint32_t target;
  Bytes data;
  std::uint64_t frame;
  bool terminator;
  std::optional<Bytes> expected;
};

TEST(VoicePacket, EncodeAudio) {
  constexpr std::uint64_t v140 = 0x0001'0004'0000'0000;
  constexpr std::uint64_t v150 = 0x0001'0005'0000'0000;
  const Bytes aa = hex("aa");
  auto legacy_of = [](std::size_t n) {
    Bytes b = hex("80 00");
    put_mumble_varint(n, b);
    b.insert(b.end(), n, 0x11);
    return b;
  };
  const AudioCase cases[] = {
      {v140, 5, hex("aabb"), 7, false, hex("85 07 02 aa bb")},
      {v140, 31, aa, 0x4000, true, hex("9f c0 40 00 a0 01 aa")},
      {0, 0, aa, 0, false, hex("80 00 01 aa")},
      {v150, 3, hex("aabb"), 0, false, hex("00 08 03 2a 02 aa bb")},
      {v150, 0, aa, 300, true, hex("00 08 00 20 ac 02 2a 01 aa 80 01 01")},
      {v140, 32, aa, 0, false, std::nullopt},
      {v150, 32, aa, 0, false, std::nullopt},
      {v150, 0, {}, 0, false, std::nullopt},
      {v140, 0, Bytes(1025, 0x11), 0, false, std::nullopt},
      {v140, 0, Bytes(1020, 0x11), 0, false, legacy_of(1020)},  // exactly 1,024 bytes
      {v140, 0, Bytes(1021, 0x11), 0, false, std::nullopt},     // 1,025 bytes
      {v150, 0, Bytes(1024, 0x11), 0, false, std::nullopt},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << ", " << c.data.size() << " bytes");
    EXPECT_EQ(encode_audio(c.version, c.target, OpusFrame{c.data, c.frame, c.terminator}),
              c.expected);
  }
}

// What the client sends in the protobuf form reads back as the same frame.
TEST(VoicePacket, ProtobufAudioRoundTrip) {
  const Bytes data(1000, 0x5c);
  const auto packet = encode_audio(kProtobufVoiceVersion, 17, OpusFrame{data, 1u << 20, true});
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(classify_voice_packet(*packet), VoicePacket(Audio{data, 1u << 20, 0, 1.0f, true}));
}

}  // namespace
}  // namespace marvek::session::udp
