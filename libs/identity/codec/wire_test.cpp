/*
 * The wire helpers run here on short hand-written byte strings, mostly to pin down which error
 * wins when input is wrong in more than one way and how far the cursor moves. Writers are checked
 * against literal hex rather than by reading their output back, so a byte-order mistake shared by
 * both sides would still show.
 */
#include "identity/codec/wire.hpp"

#include <gtest/gtest.h>

namespace marvek::identity::codec {
namespace {

TEST(IdentityWire, HeaderRules) {
  struct Case {
    Bytes input;
    IdentityError error;
  };
  // The single 07 is both too short and of the wrong kind, and the kind wins. The single 02 has
  // the right kind, so the absent version byte makes it truncated.
  const std::vector<Case> cases = {
      {{}, IdentityError::truncated()},
      {{0x07}, IdentityError::wrong_kind(7)},
      {{0x07, 0x01}, IdentityError::wrong_kind(7)},
      {{0x02}, IdentityError::truncated()},
      {{0x02, 0x02}, IdentityError::unsupported_version(2)},
      {{0x02, 0x00}, IdentityError::unsupported_version(0)},
  };
  for (const auto& c : cases) {
    Cursor cursor(c.input);
    const auto r = read_header(cursor, RecordKind::DeviceCertificate);
    // Must stop the test on success, since the next line reads an error that would not be there.
    ASSERT_FALSE(r.has_value()) << to_hex(c.input);
    EXPECT_EQ(r.error(), c.error) << to_hex(c.input);
  }
  const Bytes ok = {0x02, 0x01};
  Cursor cursor(ok);
  EXPECT_TRUE(read_header(cursor, RecordKind::DeviceCertificate).has_value());
  // Shows that the header reader took exactly two bytes.
  EXPECT_TRUE(cursor.finish().has_value());
}

TEST(IdentityWire, IntegersAreBigEndianAndTruncationStops) {
  // Ten bytes: the reads of 2, 3 and 4 leave one, too few for the u64.
  const Bytes input = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  Cursor cursor(input);
  EXPECT_EQ(cursor.u16().value(), 0x0102u);
  EXPECT_EQ(cursor.u24().value(), 0x030405u);
  EXPECT_EQ(cursor.u32().value(), 0x06070809u);
  EXPECT_EQ(cursor.u64().error(), IdentityError::truncated());
  EXPECT_EQ(cursor.remaining(), 1u);  // a failed take consumes nothing
  EXPECT_EQ(cursor.finish().error(), IdentityError::trailing_bytes());

  Bytes out;
  put_u16(out, 0x0102);
  put_u24(out, 0x030405);
  put_u32(out, 0x06070809);
  put_u64(out, 0x0A0B0C0D0E0F1011ull);
  // The four values together count from 01 to 11 in hex, 17 bytes, so a swapped or dropped byte
  // breaks the run.
  EXPECT_EQ(to_hex(out), "0102030405060708090a0b0c0d0e0f1011");
}

TEST(IdentityWire, TagsCompareBothBytes) {
  const Bytes swapped = {0x01, 0xFE};
  Cursor c1(swapped);
  const auto r = read_tag(c1, kCompositeTag);
  EXPECT_EQ(r.error(), IdentityError::unsupported_algorithm(0x01FE));
  EXPECT_EQ(r.error().message(), "unsupported algorithm 0x01fe");
  // The first byte matches the tag, yet half a tag is truncated, not unsupported.
  const Bytes short_tag = {0xFE};
  Cursor c2(short_tag);
  EXPECT_EQ(read_tag(c2, kCompositeTag).error(), IdentityError::truncated());
  const Bytes good = {0x08, 0x07};
  Cursor c3(good);
  EXPECT_TRUE(read_tag(c3, kEd25519Tag).has_value());
}

TEST(IdentityWire, U24FieldBounds) {
  struct Case {
    Bytes input;
    bool ok;
    IdentityError error;
  };
  // The stated length and the number of bytes present are set apart, so a field can promise more
  // than it holds.
  const auto field = [](std::uint32_t length, std::size_t present) {
    Bytes out;
    put_u24(out, length);
    out.resize(out.size() + present, 0xAA);
    return out;
  };
  // With bounds 16 and 32, lengths 15 and 33 fall just outside and fail although all their bytes
  // are there. The accepted row's error is a filler that is not compared.
  const std::vector<Case> cases = {
      {field(15, 15), false, IdentityError::malformed("length out of range")},
      {field(16, 16), true, IdentityError::truncated()},
      {field(16, 15), false, IdentityError::truncated()},
      {field(33, 33), false, IdentityError::malformed("length out of range")},
      {{0x00, 0x00}, false, IdentityError::truncated()},
  };
  for (const auto& c : cases) {
    Cursor cursor(c.input);
    const auto r = read_u24_bytes(cursor, 16, 32);
    EXPECT_EQ(r.has_value(), c.ok) << to_hex(c.input);
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), c.error) << to_hex(c.input);
    }
    if (r) {
      // The one accepted row carries 16 bytes; the three prefix bytes are not part of the result.
      EXPECT_EQ(r->size(), 16u);
    }
  }
}

TEST(IdentityWire, KeystoreHelpers) {
  Bytes out;
  put_u16_bytes(out, Bytes{1, 2, 3});
  std::array<std::uint8_t, 32> a{}, b{}, c{};
  // Different fill values make a swapped order visible at offsets 5, 37 and 69.
  a.fill(0x11);
  b.fill(0x22);
  c.fill(0x33);
  put_key_triple(out, a, b, c);
  EXPECT_EQ(out.size(), 2u + 3 + 96);
  EXPECT_EQ(to_hex(ByteView(out).first(5)), "0003010203");
  EXPECT_EQ(out[5], 0x11);
  EXPECT_EQ(out[5 + 32], 0x22);
  EXPECT_EQ(out[5 + 64], 0x33);

  Bytes numbered = {0, 0, 1, 2};
  numbered.resize(4 + 32, 0x44);
  Cursor cursor(numbered);
  const auto key = read_u32_and_key(cursor);
  ASSERT_TRUE(key.has_value());
  // 00 00 01 02 is 1 * 256 + 2.
  EXPECT_EQ(key->number, 258u);
  EXPECT_EQ(key->key.view()[31], 0x44);
  // One byte short of 4 + 32: the number is read, then the key finds only 31 bytes.
  Cursor short_cursor(ByteView(numbered).first(35));
  EXPECT_EQ(read_u32_and_key(short_cursor).error(), IdentityError::truncated());
}

TEST(IdentityWire, HexIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_EQ(to_hex(Bytes{0x00, 0x0F, 0xA5, 0xFF}), "000fa5ff");
}

}  // namespace
}  // namespace marvek::identity::codec
