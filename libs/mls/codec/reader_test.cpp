/*
 * Pins the wire format of the reader and writer with literal bytes: widths of variable-length
 * integers, malformed vectors, presence bytes, big-endian integers, lists and trailing bytes.
 * Several tests compare whole CodecError values, so the field name and numbers must match as well
 * as the kind. Readers borrow their input, which is why the byte arrays are named variables that
 * live as long as the reader.
 */
#include "mls/codec/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mls/codec/writer.hpp"

namespace marvek::mls::codec {
namespace {

struct VarintCase {
  Bytes input;
  std::uint32_t value;
};

// The cases are the smallest and largest value of each width. Writing the value back must give the
// same bytes, so the writer's choice of width is held to the same boundaries: 63 stays in one byte
// and 64 moves to two.
TEST(MlsReader, VarintsAtEveryWidthBoundary) {
  const std::vector<VarintCase> cases = {
      {{0x00}, 0},
      {{0x3F}, 63},
      {{0x40, 0x40}, 64},
      {{0x7F, 0xFF}, 16383},
      {{0x80, 0x00, 0x40, 0x00}, 16384},
      {{0xBF, 0xFF, 0xFF, 0xFF}, kMaxVarint},
  };
  for (const auto& c : cases) {
    Reader reader(c.input);
    const auto value = reader.varint("length");
    ASSERT_TRUE(value) << value.error().debug();
    EXPECT_EQ(*value, c.value);
    EXPECT_TRUE(reader.empty());
    Writer writer;
    ASSERT_TRUE(writer.varint(c.value));
    EXPECT_EQ(writer.bytes(), c.input);
  }
}

struct RefusedCase {
  std::string name;
  Bytes input;
  CodecError error;
};

// Each malformed input against the error the vector reader must give.
TEST(MlsReader, MalformedVectorsAreRefused) {
  // Lengths are judged before content. In the second case 0x3FFF is 16383, one below the smallest
  // four-byte length, so the error is the non-minimal form although no content follows at all.
  const std::vector<RefusedCase> cases = {
      {"one-byte length written in two bytes",
       {0x40, 0x03, 1, 2, 3},
       CodecError::non_minimal_length("data")},
      {"two-byte length written in four bytes",
       {0x80, 0x00, 0x3F, 0xFF},
       CodecError::non_minimal_length("data")},
      {"zero written in four bytes",
       {0x80, 0x00, 0x00, 0x00},
       CodecError::non_minimal_length("data")},
      {"reserved prefix 11",
       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
       CodecError::invalid_length_prefix("data")},
      {"length longer than the bytes left",
       {0x05, 1, 2},
       CodecError::vector_too_long("data", 5, 2)},
      // A length near 2^30 against three bytes: refused on the length alone.
      {"huge length",
       {0xBF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
       CodecError::vector_too_long("data", kMaxVarint, 3)},
      {"length cut short", {0x40}, CodecError::truncated("data")},
      {"empty input", {}, CodecError::truncated("data")},
  };
  for (const auto& c : cases) {
    Reader reader(c.input);
    const auto bytes = reader.vector("data");
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name << ": " << bytes.error().debug();
  }
}

// One reader serves the three calls, so each takes the next byte. The tag 2 is kept in the error
// and shows up in its message.
TEST(MlsReader, OptionalTagMustBeZeroOrOne) {
  const Bytes input = {0x00, 0x01, 0x02};
  Reader reader(input);
  EXPECT_EQ(reader.optional("extension"), false);
  EXPECT_EQ(reader.optional("extension"), true);
  const auto refused = reader.optional("extension");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CodecError::invalid_optional("extension", 2));
  EXPECT_EQ(refused.error().message(), "the presence byte of `extension` is 2, not 0 or 1");
}

// The reads take 1 + 2 + 4 + 8 = 15 bytes, the whole input.
TEST(MlsReader, FixedIntegersAreBigEndianAndBounded) {
  const Bytes input = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  Reader reader(input);
  EXPECT_EQ(reader.u8("a"), 0x01);
  EXPECT_EQ(reader.u16("b"), 0x0203);
  EXPECT_EQ(reader.u32("c"), 0x04050607U);
  EXPECT_EQ(reader.u64("d"), 0x08090A0B0C0D0E0FULL);
  EXPECT_EQ(reader.u16("e").error(), CodecError::truncated("e"));
  // The refused u16 consumed nothing and the input was used up before it, so finish() still
  // succeeds.
  EXPECT_TRUE(reader.finish());
}

// The list holds two u16 elements, so its length byte is 4. The 0xAA after it belongs to the outer
// reader: the list must stop before it, and finish() must then count it as one trailing byte.
TEST(MlsReader, ListsReadEachElementAndRefuseLeftovers) {
  Writer writer;
  ASSERT_TRUE(writer.nested([](Writer& inner) -> Result<void, CodecError> {
    inner.u16(7);
    inner.u16(9);
    return {};
  }));
  writer.u8(0xAA);
  const Bytes encoded = std::move(writer).take();
  EXPECT_EQ(encoded, (Bytes{0x04, 0x00, 0x07, 0x00, 0x09, 0xAA}));

  const auto read_u16 = [](Reader& r) { return r.u16("value"); };
  Reader reader(encoded);
  const auto list = read_list(reader, "values", read_u16);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::uint16_t>{7, 9}));
  EXPECT_EQ(reader.finish().error(), CodecError::trailing_bytes(1));

  // An element cut by the end of its vector is truncated, not read past the vector.
  const Bytes cut = {0x03, 0x00, 0x07, 0x00, 0x09};
  Reader cut_reader(cut);
  // The vector covers 00 07 00: the first element is 7 and the second finds one byte. The 09 lies
  // outside the vector and must not complete it.
  EXPECT_EQ(read_list(cut_reader, "values", read_u16).error(), CodecError::truncated("value"));

  // An element that reads nothing cannot loop forever.
  const Bytes one = {0x01, 0x00};
  Reader stuck(one);
  const auto nothing = [](Reader&) -> Result<int, CodecError> { return 0; };
  EXPECT_EQ(read_list(stuck, "values", nothing).error(), CodecError::invalid_value("values"));
}

TEST(MlsWriter, RefusesLengthsBeyondThirtyBits) {
  Writer writer;
  EXPECT_EQ(writer.varint(kMaxVarint + 1ULL).error(), CodecError::value_too_large(1U << 30));
  // The limit is checked before any byte is written, so a refused length leaves the writer empty.
  EXPECT_TRUE(writer.bytes().empty());
  EXPECT_EQ(CodecError::value_too_large(1U << 30).message(),
            "the length 1073741824 is too large to encode");
}

// The vector takes the length byte and two bytes of content, which leaves the last 0x00 over.
// Cutting the view to its first 3 bytes removes it, and the same read is accepted.
TEST(MlsReader, ReadExactlyRefusesTrailingBytes) {
  const Bytes input = {0x02, 0xAB, 0xCD, 0x00};
  const auto read = [](Reader& r) { return r.vector("data"); };
  const auto refused = read_exactly(input, read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), "TrailingBytes(1)");
  const auto accepted = read_exactly(ByteView(input).first(3), read);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->size(), 2U);
}

}  // namespace
}  // namespace marvek::mls::codec
