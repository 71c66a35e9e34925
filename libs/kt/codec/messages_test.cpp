/*
 * Checks the message codecs against recorded vectors and hand-built bytes. A table of three
 * decoders, reduced to one signature that yields just the error, drives the checks they share:
 * length limit, version, type and trailing bytes. Further tests cut a valid message at each offset
 * and expect the error to name the field that was cut. The rest cover round trips, field limits,
 * descriptor refusals and the layout of the evidence. Many tests patch bytes at fixed offsets, so
 * a layout change has to be followed through those numbers.
 */
#include "kt/codec/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt/testing/vectors.hpp"

namespace marvek::kt::codec {
namespace {

using testing::vectors;

// Returns a copy, so a test may alter the bytes without touching the shared vectors.
Bytes head_bytes(const std::string& name) { return vectors().get("head", name); }
Bytes descriptor_bytes() { return vectors().get("descriptor", "main"); }

// Puts the envelope header 01 06 in front by hand, so the decoder's checks do not depend on
// encode_head_envelope.
Bytes envelope_bytes() {
  Bytes out{1, 6};
  const Bytes head = head_bytes("e5");
  out.insert(out.end(), head.begin(), head.end());
  return out;
}

// Decodes with one of the message decoders and gives the codec error, if any.
using Decoder = std::optional<KtCodecError> (*)(ByteView);
// Drops the decoded value. The decoders return different record types, and only with that removed
// do they fit one function pointer type.
std::optional<KtCodecError> head_error(ByteView b) {
  auto r = decode_signed_head(b);
  return r ? std::nullopt : std::optional(r.error());
}
std::optional<KtCodecError> envelope_error(ByteView b) {
  auto r = decode_head_envelope(b);
  return r ? std::nullopt : std::optional(r.error());
}
std::optional<KtCodecError> descriptor_error(ByteView b) {
  auto r = decode_log_descriptor(b);
  return r ? std::nullopt : std::optional(r.error());
}

// One row of the shared checks. The maximum and the type are written as plain numbers in the
// table, not taken from the codec's constants, so changing a constant makes these tests fail.
struct Message {
  const char* name;
  Decoder decode;
  Bytes valid;
  std::size_t maximum;
  std::uint8_t type;
};

std::vector<Message> messages() {
  return {
      {"descriptor", descriptor_error, descriptor_bytes(), 512, 1},
      {"head", head_error, head_bytes("e5"), 148, 2},
      {"envelope", envelope_error, envelope_bytes(), 150, 6},
  };
}

TEST(KtCodec, LengthIsCheckedBeforeAnythingElse) {
  for (const Message& m : messages()) {
    SCOPED_TRACE(m.name);
    // Bytes that fail every other check: a bad version byte.
    const Bytes at_limit(m.maximum, 0xFF);
    // One byte more turns the version error into a length error, which shows that the length is
    // judged before the first byte is read.
    const Bytes over(m.maximum + 1, 0xFF);
    EXPECT_EQ(m.decode(at_limit), KtCodecError::unsupported_version(0xFF));
    EXPECT_EQ(m.decode(over), KtCodecError::too_long(m.maximum));
    EXPECT_EQ(m.decode(over)->message(),
              "the input is longer than " + std::to_string(m.maximum) + " bytes");
  }
}

TEST(KtCodec, FramingVersionTypeAndTrailingBytes) {
  for (const Message& m : messages()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.decode(m.valid), std::nullopt);
    Bytes v2 = m.valid;
    v2[0] = 2;
    EXPECT_EQ(m.decode(v2), KtCodecError::unsupported_version(2));
    Bytes wrong = m.valid;
    // Picks a type that exists but belongs to another message: the descriptor gets 2, the head and
    // the envelope get 1.
    wrong[1] = m.type == 1 ? 2 : 1;
    EXPECT_EQ(m.decode(wrong), KtCodecError::wrong_type(m.type, wrong[1]));
    Bytes trailing = m.valid;
    trailing.push_back(0);
    // Only the descriptor, 71 bytes of at most 512, gets in here. The recorded head and its
    // envelope already fill their maximum, so an extra byte makes them too long;
    // HeadFieldsAndLimits covers their trailing bytes with an empty signature.
    if (trailing.size() <= m.maximum) {
      EXPECT_EQ(m.decode(trailing), KtCodecError::trailing_bytes(1));
      EXPECT_EQ(m.decode(trailing)->message(), "1 bytes follow the end of the message");
    }
    EXPECT_EQ(m.decode({}), KtCodecError::truncated("version"));
    EXPECT_EQ(m.decode(ByteView(m.valid).first(1)), KtCodecError::truncated("type"));
  }
}

// The field every cut of a complete head ends inside, by the cut's offset from the head's start.
std::string_view head_field_at(std::size_t offset) {
  // The bounds are running sums of the field sizes: 2 header bytes, then 32, 8, 32 and 8 up to
  // offset 82. The two length bytes of the signature are read under the signature's own name, so
  // cuts at 82 and 83 report it as well.
  if (offset < 1) return "version";
  if (offset < 2) return "type";
  if (offset < 34) return "head.log_id";
  if (offset < 42) return "head.epoch";
  if (offset < 74) return "head.root";
  if (offset < 82) return "head.issued_at_ms";
  return "head.signature";
}

TEST(KtCodec, EveryCutOfAHeadNamesItsField) {
  const Bytes head = head_bytes("e5");
  // At 148 bytes the signature has its full 64, so the loop also cuts inside the longest one
  // allowed.
  ASSERT_EQ(head.size(), 148u);
  const Bytes envelope = envelope_bytes();
  for (std::size_t cut = 0; cut < head.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(head_error(ByteView(head).first(cut)), KtCodecError::truncated(head_field_at(cut)));
    // The envelope's own header shifts the inner head by two. A cut at 36 is offset 34 of the head
    // and names head.epoch; a cut at 2 leaves nothing of the head and names its version.
    if (cut >= 2) {
      EXPECT_EQ(envelope_error(ByteView(envelope).first(cut)),
                KtCodecError::truncated(head_field_at(cut - 2)));
    }
  }
  // Offset 50 lies between 42 and 74, inside the root.
  const auto cut = decode_signed_head(ByteView(head).first(50));
  ASSERT_FALSE(cut);
  EXPECT_EQ(display_error(KtError::malformed(cut.error())),
            "malformed key-transparency message: the input ends inside `head.root`");
}

TEST(KtCodec, EveryCutOfADescriptorNamesItsField) {
  const Bytes descriptor = descriptor_bytes();
  ASSERT_EQ(descriptor.size(), 71u);
  for (std::size_t cut = 0; cut < descriptor.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The key's length byte is at offset 4 and its 32 bytes end at 37, where the two length bytes
    // of the parameters begin. Both lengths are reported under the name of the field they precede.
    std::string_view field = cut < 1    ? "version"
                             : cut < 2  ? "type"
                             : cut < 3  ? "suite"
                             : cut < 4  ? "signature_scheme"
                             : cut < 37 ? "signing_key"
                                        : "suite_params";
    EXPECT_EQ(descriptor_error(ByteView(descriptor).first(cut)), KtCodecError::truncated(field));
  }
}

// Gives each field its own pattern, so exchanged fields would not compare equal. The signature is
// filler, which is enough because decoding does not verify it.
SignedHead sample_head() {
  SignedHead head;
  for (std::size_t i = 0; i < 32; ++i) {
    head.log_id.bytes[i] = static_cast<std::uint8_t>(i);
    head.root[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  head.epoch = 7;
  head.issued_at_ms = 1234;
  head.signature.assign(64, 0x5A);
  return head;
}

TEST(KtCodec, HeadFieldsAndLimits) {
  SignedHead head = sample_head();
  const Bytes encoded = encode_signed_head(head);
  ASSERT_EQ(encoded.size(), 148u);
  EXPECT_EQ(decode_signed_head(encoded), head);

  head.epoch = kMaxEpoch;
  EXPECT_EQ(decode_signed_head(encode_signed_head(head)), head);
  // The encoder does not check the epoch, so it can produce the out-of-range head that the decoder
  // has to refuse.
  head.epoch = kMaxEpoch + 1;
  EXPECT_EQ(decode_signed_head(encode_signed_head(head)).error(),
            KtCodecError::invalid_value("head.epoch"));

  head = sample_head();
  // Without a signature the head takes 84 bytes, leaving room below the maximum for the extra byte
  // added next.
  head.signature.clear();
  EXPECT_EQ(decode_signed_head(encode_signed_head(head)), head);
  // A full-size head with one byte more is too long; a shorter one has a trailing byte.
  Bytes trailing = encode_signed_head(head);
  trailing.push_back(0);
  EXPECT_EQ(decode_signed_head(trailing).error(), KtCodecError::trailing_bytes(1));
  trailing = encode_head_envelope(head);
  trailing.push_back(0);
  EXPECT_EQ(decode_head_envelope(trailing).error(), KtCodecError::trailing_bytes(1));

  Bytes long_signature = encoded;
  // Offset 83 is the low byte of the signature length, changed from 64 to 65. Only 64 bytes
  // follow, yet the limit is reported and not a truncation, because the limit is checked first.
  long_signature[83] = 65;
  EXPECT_EQ(decode_signed_head(long_signature).error(),
            KtCodecError::field_too_long("head.signature", 65, 64));

  const Bytes envelope = encode_head_envelope(sample_head());
  ASSERT_EQ(envelope.size(), 150u);
  EXPECT_EQ(decode_head_envelope(envelope), sample_head());
  Bytes inner_type = envelope;
  // Offset 3 is the inner head's type byte, after the envelope's two bytes and the inner version.
  inner_type[3] = 6;
  EXPECT_EQ(decode_head_envelope(inner_type).error(), KtCodecError::wrong_type(2, 6));
}

TEST(KtCodec, DescriptorRoundTripAndLogId) {
  const Bytes bytes = descriptor_bytes();
  const auto descriptor = decode_log_descriptor(bytes);
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  // Encoding the decoded record must give back the identical bytes, since the log id is a hash of
  // them.
  EXPECT_EQ(encode_log_descriptor(*descriptor), bytes);
  const Bytes& expected = vectors().log_ids.at("main");
  const LogId id = log_id(*descriptor);
  EXPECT_EQ(Bytes(id.bytes.begin(), id.bytes.end()), expected);
  for (const char* head : {"e0", "e10", "fork-e3"}) {
    const Bytes encoded = head_bytes(head);
    const auto decoded = decode_signed_head(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(encode_signed_head(*decoded), encoded);
    // Ties the recorded heads to the descriptor: each carries the id computed from it, the forked
    // head included.
    EXPECT_EQ(decoded->log_id, log_id(*descriptor));
  }
}

// Accepts keys and parameters of any length the prefixes can express, which the fixed-size key of
// LogDescriptor would not allow. The signature scheme is fixed at 1, so the scheme case patches
// offset 3 of a valid descriptor instead.
Bytes descriptor_with(std::uint8_t suite, ByteView key, ByteView params) {
  Bytes out{1, 1, suite, 1, static_cast<std::uint8_t>(key.size())};
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(static_cast<std::uint8_t>(params.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(params.size()));
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

TEST(KtCodec, DescriptorRefusals) {
  const Bytes good = descriptor_bytes();
  // The key occupies offsets 5 to 36 and the VRF key 39 to 70, with the parameter length between
  // them. Both are views into good, which has to stay alive and unchanged.
  const ByteView key = ByteView(good).subspan(5, 32);
  const ByteView vrf = ByteView(good).subspan(39, 32);
  // Has the right length, so it gets past the size check and is refused by the key check itself.
  Bytes small_order(32, 0);
  small_order[0] = 1;  // the identity
  Bytes vrf33(vrf.begin(), vrf.end());
  vrf33.push_back(0);
  Bytes scheme2 = good;
  scheme2[3] = 2;
  Bytes key65 = descriptor_with(1, Bytes(65, 7), vrf);

  // Each row breaks one property of a valid descriptor. Lengths off by one within the limit, such
  // as a 31-byte key, are read in full and refused as invalid values; lengths above the limit fail
  // as field_too_long.
  struct Case {
    const char* name;
    Bytes input;
    KtCodecError error;
  } cases[] = {
      {"suite 2", descriptor_with(2, key, vrf), KtCodecError::invalid_value("suite")},
      {"scheme 2", scheme2, KtCodecError::invalid_value("signature_scheme")},
      {"31-byte key", descriptor_with(1, key.first(31), vrf),
       KtCodecError::invalid_value("signing_key")},
      {"65-byte key", key65, KtCodecError::field_too_long("signing_key", 65, 64)},
      {"small-order key", descriptor_with(1, small_order, vrf),
       KtCodecError::invalid_value("signing_key")},
      {"33-byte VRF key", descriptor_with(1, key, vrf33),
       KtCodecError::invalid_value("suite_params")},
      {"31-byte VRF key", descriptor_with(1, key, vrf.first(31)),
       KtCodecError::invalid_value("suite_params")},
      {"VRF key off the curve", descriptor_with(1, key, Bytes(32, 0xFF)),
       KtCodecError::invalid_value("suite_params")},
      {"257 parameter bytes", descriptor_with(1, key, Bytes(257, 0)),
       KtCodecError::field_too_long("suite_params", 257, 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(descriptor_error(c.input), c.error);
  }
  // Leftover bytes are reported before the parameters are looked at.
  Bytes short_then_extra = descriptor_with(1, key, vrf.first(31));
  short_then_extra.push_back(0);
  EXPECT_EQ(descriptor_error(short_then_extra), KtCodecError::trailing_bytes(1));
}

TEST(KtCodec, HeadEvidenceEncoding) {
  HeadEvidence evidence{EvidenceKind::TimeOrder, sample_head(), sample_head()};
  // Makes the two heads differ, so writing them in the wrong order would be noticed.
  evidence.second.epoch = 9;
  const Bytes encoded = encode_head_evidence(evidence);
  ASSERT_EQ(encoded.size(), kMaxHeadEvidence);
  EXPECT_EQ(encoded[0], 1);
  EXPECT_EQ(encoded[1], 7);
  EXPECT_EQ(encoded[2], 2);
  EXPECT_EQ(decode_signed_head(ByteView(encoded).subspan(3, 148)), evidence.first);
  // The second head starts at 3 + 148 = 151. The view runs to the end of the message, so a
  // successful decode also shows that nothing follows it.
  EXPECT_EQ(decode_signed_head(ByteView(encoded).subspan(151)), evidence.second);
}

}  // namespace
}  // namespace marvek::kt::codec
