/*
 * Pins the wire format byte by byte, from varints through records to whole frames, and checks
 * which inputs are refused and with what error. Most checks run over tables of cases whose label
 * is printed on failure. The blocking reader is fed by a thread through a pipe, so that it meets
 * short reads and early ends. The memory checks count what is allocated between a start and a stop
 * call placed tightly around the decoding, and compare it with a bound derived from the allowance
 * one input may spend on lists and maps.
 */
#include "ipc/framing.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/fd.hpp"
#include "ipc/framing_test_support.hpp"
#include "ipc/media/codec_service.hpp"
#include "ipc/media/live.hpp"
#include "ipc/records/content.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/server/store_protocol.hpp"
#include "ipc/storage/history_protocol.hpp"

namespace marvek::ipc::framing {
namespace {

// Takes ints so that literals and shifted values need no casts at the call. Only the low 8 bits of
// each are kept.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

template <class T>
Result<T, CodecFailure> read_as(const Bytes& bytes) {
  return from_bytes<T>(bytes);
}

// A varint carries 7 bits a byte, lowest group first, with the top bit set while more follow. So
// 127 fits one byte, and 128 has seven zero bits and then a 1: 80 01. The values sit on both sides
// of the points where another byte is needed.
TEST(Varint, EncodesEveryWidthInShortestForm) {
  struct Case {
    std::uint64_t value;
    int bits;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, 16, B({0x00})},
      {127, 16, B({0x7F})},
      {128, 16, B({0x80, 0x01})},
      {16383, 16, B({0xFF, 0x7F})},
      {16384, 16, B({0x80, 0x80, 0x01})},
      {65535, 16, B({0xFF, 0xFF, 0x03})},
      {0xFFFF'FFFF, 32, B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {UINT64_MAX, 64, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : cases) {
    Result<Bytes, CodecFailure> got;
    // The width selects the integer type to encode, so exactly one of these three lines runs for a
    // case.
    if (c.bits == 16) got = to_bytes(static_cast<std::uint16_t>(c.value));
    if (c.bits == 32) got = to_bytes(static_cast<std::uint32_t>(c.value));
    if (c.bits == 64) got = to_bytes(static_cast<std::uint64_t>(c.value));
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.bytes) << c.value;
  }
}

// The last permitted byte may hold just the bits that remain of the width. For 16 bits, two bytes
// give 14 and the third may add 2, so 0x03 passes and 0x04 would be bit 16. For 32 bits the fifth
// byte stops at 0x0F, and for 64 bits the tenth stops at 0x01.
TEST(Varint, ReadsWithinTheWidthAndRefusesBeyondIt) {
  struct Case {
    int bits;
    Bytes bytes;
    std::optional<std::uint64_t> value;  // nullopt: refused
    // The two inputs that run out of bytes name UnexpectedEnd instead: a set continuation bit with
    // nothing behind it is a short input, not a malformed varint.
    CodecFailure failure = CodecFailure::BadVarint;
  };
  const Case cases[] = {
      {16, B({0x82, 0x00}), 2},  // longer than shortest is accepted
      {16, B({0xFF, 0xFF, 0x03}), 65535},
      {16, B({0x80, 0x80, 0x04}), std::nullopt},
      {16, B({0x80, 0x80, 0x83}), std::nullopt},  // continuation on the last permitted byte
      {16, B({0x80, 0x80, 0x80, 0x00}), std::nullopt},
      {32, B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 0xFFFF'FFFF},
      {32, B({0xFF, 0xFF, 0xFF, 0xFF, 0x10}), std::nullopt},
      {64, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), UINT64_MAX},
      {64, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), std::nullopt},
      {64, B({0x80}), std::nullopt, CodecFailure::UnexpectedEnd},
      {32, B({}), std::nullopt, CodecFailure::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    Result<std::uint64_t, CodecFailure> got;
    if (c.bits == 16)
      got = read_as<std::uint16_t>(c.bytes).map([](auto v) { return std::uint64_t{v}; });
    if (c.bits == 32)
      got = read_as<std::uint32_t>(c.bytes).map([](auto v) { return std::uint64_t{v}; });
    if (c.bits == 64) got = read_as<std::uint64_t>(c.bytes);
    if (c.value) {
      // gtest evaluates the streamed text only when the assertion fails, so error() is read here
      // only on a failure, and *got below only on a value.
      ASSERT_TRUE(got) << c.bits << ": " << debug_name(got.error());
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got) << c.bits << " read " << *got;
      EXPECT_EQ(got.error(), c.failure);
    }
  }
}

// Zigzag maps n to 2n, or to -2n - 1 when n is negative, so that small values of either sign stay
// short. -64 becomes 127 and fits one byte, while 64 becomes 128 and needs two.
TEST(Compact, SignedIntegersUseZigzag) {
  EXPECT_EQ(*to_bytes(std::int32_t{0}), B({0x00}));
  EXPECT_EQ(*to_bytes(std::int32_t{-1}), B({0x01}));
  EXPECT_EQ(*to_bytes(std::int32_t{1}), B({0x02}));
  EXPECT_EQ(*to_bytes(std::int32_t{-64}), B({0x7F}));
  EXPECT_EQ(*to_bytes(std::int32_t{64}), B({0x80, 0x01}));
  // The most negative value maps to the largest unsigned one, 2^32 - 1, which takes the full five
  // bytes.
  EXPECT_EQ(*to_bytes(INT32_MIN), B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(*to_bytes(std::int16_t{INT16_MAX}), B({0xFE, 0xFF, 0x03}));
  // An 8-bit integer is one raw byte in two's complement. Zigzag would have given 0x01 here.
  EXPECT_EQ(*to_bytes(std::int8_t{-1}), B({0xFF}));
  // Both ends of the range are included because doubling them in signed arithmetic would overflow.
  for (std::int64_t v : {INT64_MIN, std::int64_t{-12345}, std::int64_t{0}, INT64_MAX}) {
    EXPECT_EQ(*read_as<std::int64_t>(*to_bytes(v)), v);
  }
}

TEST(Compact, FixedWidthValues) {
  // Floating-point values are their IEEE 754 bits with the lowest byte first: 1.0f is 0x3F800000.
  EXPECT_EQ(*to_bytes(1.0f), B({0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(*to_bytes(-2.0), B({0, 0, 0, 0, 0, 0, 0, 0xC0}));
  // A fixed array has no count in front, as its length is part of the type. A list of the same
  // three bytes would begin with 0x03.
  EXPECT_EQ(*to_bytes(std::array<std::uint8_t, 3>{1, 2, 3}), B({1, 2, 3}));
  EXPECT_EQ(*to_bytes(std::pair<bool, std::uint8_t>{true, 0xAB}), B({0x01, 0xAB}));
}

TEST(Compact, RefusalsCarryTheirTexts) {
  struct Case {
    const char* what;
    Result<void, CodecFailure> (*read)(const Bytes&);
    Bytes bytes;
    CodecFailure failure;
    std::string_view text;
  };
  // The argument's value is ignored; it serves only to carry the type T into the reader.
  auto as = [](auto tag) {
    using T = decltype(tag);
    // The unary plus turns the captureless lambda into a plain function pointer, so readers of
    // different types fit the one field of Case. The decoded value is dropped for the same reason.
    return +[](const Bytes& b) -> Result<void, CodecFailure> {
      auto r = from_bytes<T>(b);
      if (!r) return fail(r.error());
      return {};
    };
  };
  // In the text cases the first byte is the length in bytes. C3 opens a two-byte sequence but 28
  // is no continuation byte, and ED A0 80 would spell the surrogate U+D800, which UTF-8 forbids.
  // The variant has two alternatives, so index 2 is the first one out of range.
  const Case cases[] = {
      {"bool 2", as(bool{}), B({0x02}), CodecFailure::BadBool, "Found a bool that wasn't 0 or 1"},
      {"option tag 2", as(std::optional<std::uint8_t>{}), B({0x02, 0x00}), CodecFailure::BadOption,
       "Found an Option discriminant that wasn't 0 or 1"},
      {"bad utf-8", as(std::string{}), B({0x02, 0xC3, 0x28}), CodecFailure::BadUtf8,
       "Tried to parse invalid utf-8"},
      {"surrogate", as(std::string{}), B({0x03, 0xED, 0xA0, 0x80}), CodecFailure::BadUtf8,
       "Tried to parse invalid utf-8"},
      {"string past end", as(std::string{}), B({0x05, 'a', 'b'}), CodecFailure::UnexpectedEnd,
       "Hit the end of buffer, expected more data"},
      {"bytes past end", as(Bytes{}), B({0x03, 1}), CodecFailure::UnexpectedEnd,
       "Hit the end of buffer, expected more data"},
      {"variant index", as(std::variant<std::monostate, bool>{}), B({0x02}), CodecFailure::Custom,
       "Failed to decode the record"},
      {"empty", as(std::uint8_t{}), B({}), CodecFailure::UnexpectedEnd,
       "Hit the end of buffer, expected more data"},
  };
  for (const auto& c : cases) {
    auto got = c.read(c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.failure) << c.what;
    EXPECT_EQ(message(got.error()), c.text) << c.what;
  }
}

// The numeric values differ from the positions, Light being 7 at position 0 and Dark 3 at position
// 1, so the bytes show which of the two is encoded.
enum class Shade : std::uint8_t { Light = 7, Dark = 3 };
BOOST_DESCRIBE_ENUM(Shade, Light, Dark)

struct Point {
  std::uint32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// The order in this list is the order on the wire, so swapping the names would change the format.
// Point{300, 2} is AC 02 for x and 04 for y.
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))

struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
BOOST_DESCRIBE_STRUCT(Nothing, (), ())

struct Shape {
  std::string name;
  std::vector<Point> points;
  std::optional<Shade> shade;
  std::map<std::uint16_t, bool> marks;
  std::variant<Nothing, Point, std::string> extra;
  friend bool operator==(const Shape&, const Shape&) = default;
};
BOOST_DESCRIBE_STRUCT(Shape, (), (name, points, shade, marks, extra))

TEST(Compact, RecordsAndEnumerationsFollowDeclarationOrder) {
  // The name is one character but two UTF-8 bytes, and its length counts bytes. The marks are
  // given as 2 and then 1, yet std::map holds them sorted, so key 1 is written first.
  const Shape shape{"é", {{1, -1}, {300, 2}}, Shade::Dark, {{2, true}, {1, false}}, Point{5, 0}};
  const Bytes expected = B({0x02, 0xC3, 0xA9,                    // name
                            0x02, 0x01, 0x01, 0xAC, 0x02, 0x04,  // points
                            0x01, 0x01,                          // shade: position 1, not value 3
                            0x02, 0x01, 0x00, 0x02, 0x01,        // marks in key order
                            0x01, 0x05, 0x00});                  // extra: variant 1
  auto bytes = to_bytes(shape);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(encoded_size(shape), expected.size());
  EXPECT_EQ(*from_bytes<Shape>(expected), shape);

  // An enumerator index beyond the description is refused.
  EXPECT_EQ(from_bytes<Shade>(B({0x02})).error(), CodecFailure::Custom);
  EXPECT_EQ(from_bytes<Shade>(B({0x00})).value(), Shade::Light);
  // A unit variant is its index alone.
  EXPECT_EQ(*to_bytes(std::variant<Nothing, Point>{Nothing{}}), B({0x00}));
}

TEST(Compact, ForgedCountsNeverAllocate) {
  // A count of 2^62 elements with one byte behind it.
  const Bytes list = B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x01});
  // The expected error is UnexpectedEnd and not the Custom of a spent allowance, so the count must
  // be weighed against the remaining bytes first. Multiplying instead would mislead: 2^62 elements
  // of 8 bytes are 2^65, which wraps to 0 in 64 bits.
  EXPECT_EQ(from_bytes<std::vector<Point>>(list).error(), CodecFailure::UnexpectedEnd);
  EXPECT_EQ(from_bytes<Bytes>(list).error(), CodecFailure::UnexpectedEnd);
  EXPECT_EQ(from_bytes<std::string>(list).error(), CodecFailure::UnexpectedEnd);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // between the template arguments.
  EXPECT_EQ((from_bytes<std::map<std::uint8_t, std::uint8_t>>(list).error()),
            CodecFailure::UnexpectedEnd);
}

// Drops the decoded value so that decoders of different types share one function pointer type and
// can stand in one table.
template <class T>
Result<void, CodecFailure> decode_only(const Bytes& bytes) {
  auto got = from_bytes<T>(bytes);
  if (!got) return fail(got.error());
  return {};
}

// An absent optional text is one byte on the wire and 40 in memory. Every list and map of one
// input draws on one allowance, charged before anything is allocated for the list.
TEST(Compact, ListsAndMapsShareOneMemoryAllowancePerInput) {
  using Texts = std::vector<std::optional<std::string>>;
  using Marks = std::map<std::uint8_t, bool>;
  // The division rounds down, so this many elements stay within the allowance and one more goes
  // over it, whatever the remainder.
  constexpr std::size_t kTextsFit = kMaxDecodedListBytes / sizeof(std::optional<std::string>);
  constexpr std::size_t kMarksFit = kMaxDecodedListBytes / Codec<Marks>::kNodeSize;
  // A count, then `n` elements of `width` zero bytes each.
  const auto zeros = [](std::size_t n, std::size_t width) {
    // The zero bytes are valid elements: with width 1 each is an absent text, and with width 2
    // each pair is key 0 with the value false, so the map input repeats a single key.
    Bytes out = *to_bytes(std::uint64_t{n});
    out.resize(out.size() + n * width, 0x00);
    return out;
  };
  auto whole = from_bytes<Texts>(zeros(kTextsFit, 1));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), kTextsFit);

  // Either list is within the allowance, but two of them exceed it for odd and even counts alike:
  // if 10 or 11 texts fit, each list has 6 and together they have 12.
  Bytes halves = zeros(kTextsFit / 2 + 1, 1);
  // A separate copy is needed because a vector must not insert a range of its own elements into
  // itself.
  const Bytes half = halves;
  halves.insert(halves.end(), half.begin(), half.end());
  struct Case {
    const char* what;
    Result<void, CodecFailure> (*decode)(const Bytes&);
    Bytes bytes;
    // Zero means that the refusal must come before the first allocation. For the two lists, growth
    // by doubling can add up to nearly four times the first list's size, and that list is about
    // half the allowance, hence the factor of 2.
    std::size_t most_allocated;
  };
  const Case cases[] = {
      {"one element more than fits", &decode_only<Texts>, zeros(kTextsFit + 1, 1), 0},
      // The second list is refused once the first is decoded, its room grown by doubling.
      {"two lists that fit apart", &decode_only<std::pair<Texts, Texts>>, halves,
       2 * kMaxDecodedListBytes},
      // Entries are charged as tree nodes, a repeated key as much as a new one.
      {"a map of one key repeated", &decode_only<Marks>, zeros(kMarksFit + 1, 2), 0},
  };
  for (const Case& c : cases) {
    // The input was built earlier and the assertions come after the stop, so only the decoder's
    // own allocations are counted.
    testing::start_counting_allocations();
    auto got = c.decode(c.bytes);
    const std::size_t allocated = testing::stop_counting_allocations();
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), CodecFailure::Custom) << c.what;
    EXPECT_LE(allocated, c.most_allocated) << c.what;
  }
}

// Decodes the value's bytes and compares what the decoder took from its allowance with what
// decoded_charge gives for the value.
template <class T>
void expect_charged_as_decoded(const char* what, const T& value) {
  const Bytes bytes = to_bytes(value).value();
  Decoder d(bytes);
  T decoded{};
  ASSERT_TRUE(decode(d, decoded)) << what;
  // Leftover bytes would mean that the decoder had not read the whole value, and its charge would
  // then prove nothing.
  ASSERT_TRUE(d.at_end()) << what;
  EXPECT_TRUE(decoded == value) << what;
  // Without this a value that holds no lists or maps would pass trivially, as 0 equals 0.
  EXPECT_GT(decoded_charge(value), 0u) << what;
  // A fresh decoder starts with the full allowance, so what is missing from it now is what this
  // value took.
  EXPECT_EQ(decoded_charge(value), kMaxDecodedListBytes - d.list_allowance()) << what;
}

// Writers that cut lists into frames count with decoded_charge: it must be what decoding takes,
// through every nesting of lists, maps, options, variants, tuples, arrays and records.
TEST(Compact, DecodedChargeIsWhatDecodingTakes) {
  using Shapes =
      std::tuple<std::map<std::string, std::vector<std::optional<std::string>>>,
                 std::pair<std::array<std::vector<std::uint32_t>, 2>,
                           std::variant<std::monostate, std::vector<std::map<std::uint8_t, bool>>>>,
                 Bytes, std::optional<std::vector<std::int64_t>>>;
  // Empty lists and absent options stand beside filled ones, and the lists sit inside a map, a
  // pair, an array, a variant and an option, so a level missed by either count shows up as a
  // difference.
  const Shapes shapes{
      {{"a", {std::nullopt, "x"}}, {"b", {}}, {"c", {"y", "z", std::nullopt}}},
      {{{{1, 2, 3}, {}}}, std::vector<std::map<std::uint8_t, bool>>{{{1, true}, {2, false}}, {}}},
      Bytes(100, 7),
      std::vector<std::int64_t>{-1, 1}};
  expect_charged_as_decoded("every shape of the codec", shapes);

  server::StateSnapshot snapshot;
  // Only some of the channels get entries; the others stay as default-built, so the sum covers
  // empty inner lists as well as filled ones.
  snapshot.channels.resize(3);
  snapshot.channels[0].acls.resize(2);
  snapshot.channels[0].acls[1].group_name = "admin";
  snapshot.channels[2].groups = {{"admin", true, false, {1, 2, 3}, {4}}, {"empty", {}, {}, {}, {}}};
  snapshot.links = {{1, 2}};
  snapshot.bans.resize(2);
  expect_charged_as_decoded("a server state",
                            server::ServerStoreReply(server::reply::StateSnapshot{snapshot}));

  // A document decodes its blocks with a codec of its own.
  records::block::Text text{
      "bold link",
      {{0, 4, {}, std::nullopt, std::nullopt}, {5, 9, {}, std::nullopt, std::nullopt}},
      records::role::Paragraph{}};
  // The spans 0 to 4 and 5 to 9 cover the words "bold" and "link", with the end not included.
  text.spans[0].style.bold = true;
  text.spans[1].link = "https://example.invalid/";
  const records::Document document{
      {text, records::block::Code{"c", {{"int", {1, 2, 3, 255}}, {" x;", {}}}},
       records::block::Break{2}}};
  expect_charged_as_decoded("a document", document);

  media::command::Configure configure;
  configure.settings.device_overrides.emplace("speakers", media::EchoMode::Auto);
  expect_charged_as_decoded("a media command", media::MediaCommand(configure));
}

// The byte FF occurs nowhere in UTF-8. The writer applies the same rule as the reader, so bad text
// fails at the sender and not at the other end.
TEST(Compact, EncodingRefusesTextThatIsNotUtf8) {
  EXPECT_EQ(to_bytes(std::string("\xFF")).error(), CodecFailure::BadUtf8);
}

TEST(FrameBuffer, RefusesWritesPastItsLimitAndStaysUnchanged) {
  FrameBuffer buffer(4);
  const Bytes three = B({1, 2, 3});
  ASSERT_TRUE(buffer.write_all(three));
  // 3 + 3 bytes would pass the limit of 4. The write is refused as a whole, so the size stays 3
  // and the one free byte can still be used.
  auto refused = buffer.write_all(three);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(refused.error().message(), "worker frame too large");
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_TRUE(buffer.write_all({}));
  EXPECT_TRUE(buffer.write_all(B({4})));
  // The buffer is now full, and a write of nothing still succeeds because it needs no room.
  EXPECT_TRUE(buffer.write_all({}));
  EXPECT_EQ(Bytes(buffer.payload().begin(), buffer.payload().end()), B({1, 2, 3, 4}));
}

TEST(Frame, EncodesPrefixVersionIdAndMessage) {
  auto frame = encode_frame(UINT64_MAX, Point{1, -1}, 64);
  ASSERT_TRUE(frame);
  // The prefix is big-endian and does not count itself: 0D is 13, made of 1 version byte, 10 for
  // the largest possible id and 2 for the point. The shifted sign of y = -1 gives its byte 01.
  EXPECT_EQ(*frame, B({0x00, 0x00, 0x00, 0x0D, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0x01, 0x01, 0x01}));
  // decode_frame expects the payload alone, as read_frame returns it, so the prefix is cut off
  // first.
  auto decoded = decode_frame<Point>(ByteView(*frame).subspan(kPrefixSize));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request_id, UINT64_MAX);
  EXPECT_EQ(decoded->message, (Point{1, -1}));
}

TEST(Frame, PayloadOfExactlyTheLimitIsEncodedAndOneMoreIsTooLarge) {
  // version (1) + id (1) + length (1) + 5 bytes = 8.
  const Bytes body(5, 0xAA);
  auto exact = encode_frame(1, body, 8);
  ASSERT_TRUE(exact);
  // The limit applies to the payload, so a full one of 8 bytes makes a frame of 12.
  EXPECT_EQ(exact->size(), 12u);
  auto over = encode_frame(1, Bytes(6, 0xAA), 8);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), WorkerFrameError::Kind::TooLarge);
  EXPECT_EQ(over.error().message(), "worker frame exceeds its size limit");
  // Bad text is an encoding failure other than a full buffer.
  auto bad = encode_frame(1, std::string("\xC0"), 8);
  // This payload would take 4 of the 8 bytes, so a lack of room cannot be the cause of the
  // failure.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().debug(), "PayloadDecode(BadUtf8)");
}

TEST(Frame, DecodeRefusals) {
  struct Case {
    const char* what;
    Bytes payload;
    std::string message;
    std::string debug;
  };
  // The version is judged before anything behind it: after 03 the id is cut short, yet the error
  // names the version. It is read as a 16-bit varint, which is why 80 80 04 is refused as a varint
  // and not reported as version 65536. In the trailing case 01 and 02 complete the point and 00 is
  // left over.
  const Case cases[] = {
      {"empty payload", B({}), "Hit the end of buffer, expected more data",
       "PayloadDecode(UnexpectedEnd)"},
      {"version 3", B({0x03, 0xFF, 0xFF}), "unsupported worker frame version 3", "Version(3)"},
      {"version 0", B({0x00}), "unsupported worker frame version 0", "Version(0)"},
      {"overlong version", B({0x80, 0x80, 0x04}), "Found a varint that didn't terminate",
       "PayloadDecode(BadVarint)"},
      {"trailing byte", B({0x02, 0x01, 0x01, 0x02, 0x00}), "trailing bytes in a worker frame",
       "TrailingBytes"},
      {"truncated message", B({0x02, 0x01, 0x01}), "Hit the end of buffer, expected more data",
       "PayloadDecode(UnexpectedEnd)"},
      {"id tenth byte 0x02",
       B({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00}),
       "Found a varint that didn't terminate", "PayloadDecode(BadVarint)"},
  };
  for (const auto& c : cases) {
    auto got = decode_frame<Point>(c.payload);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
    EXPECT_EQ(got.error().debug(), c.debug) << c.what;
  }
  // 0x82 0x00 is version 2 in a longer form.
  auto long_version = decode_frame<Point>(B({0x82, 0x00, 0x07, 0x01, 0x02}));
  ASSERT_TRUE(long_version);
  EXPECT_EQ(long_version->request_id, 7u);
  EXPECT_EQ(long_version->message, (Point{1, 1}));
}

// A pipe fed by a writer thread in small fragments.
class PipeFeed {
 public:
  PipeFeed(Bytes bytes, std::size_t fragment) {
    auto pipe = make_pipe();
    EXPECT_TRUE(pipe);
    read_ = std::move(pipe->read);
    // The thread owns the write end, which closes when the thread is done. That close is what lets
    // the reader see the end of the stream.
    writer_ = std::thread([fd = std::move(pipe->write), bytes = std::move(bytes), fragment] {
      for (std::size_t at = 0; at < bytes.size(); at += fragment) {
        // The last piece may be shorter: 7 bytes in pieces of 2 go out as 2, 2, 2 and 1.
        const std::size_t n = std::min(fragment, bytes.size() - at);
        (void)write_all(fd.get(), ByteView(bytes).subspan(at, n));
      }
    });
  }
  // A std::thread must be joined before it is destroyed. Bytes that the test left unread must fit
  // the pipe's buffer, or the writer would block here.
  ~PipeFeed() { join(); }
  void join() {
    if (writer_.joinable()) writer_.join();
  }
  // The descriptor stays owned by this object, so the feed has to outlive whatever reads from it.
  int fd() const { return read_.get(); }

 private:
  UniqueFd read_;
  std::thread writer_;
};

// n need not match the payload's size, which is how truncated and oversized frames are made. A
// length of 300 becomes 00 00 01 2C.
Bytes with_prefix(std::uint32_t n, Bytes payload) {
  Bytes out = B({int(n >> 24), int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(ReadFrame, ReadsFramesUpToTheLimitFromFragments) {
  const std::size_t limit = 1000;
  Bytes stream = with_prefix(1000, Bytes(1000, 0x5A));
  const Bytes empty = with_prefix(0, {});
  stream.insert(stream.end(), empty.begin(), empty.end());
  // Pieces of 3 bytes are shorter than the prefix, so even the 4-byte length can arrive in two
  // parts and the reader has to keep going after a short read.
  PipeFeed feed(stream, 3);
  auto first = read_frame(feed.fd(), limit);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(*first, Bytes(1000, 0x5A));
  auto second = read_frame(feed.fd(), limit);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  // The stream then ends cleanly between frames.
  auto end = read_frame(feed.fd(), limit);
  ASSERT_FALSE(end);
  // read_frame has no way to say "no more frames", so an end between frames is an Io error too;
  // read_frame_or_end tells the two apart.
  EXPECT_EQ(end.error().kind(), WorkerFrameError::Kind::Io);
  EXPECT_EQ(end.error().io_error().kind(), IoErrorKind::UnexpectedEnd);
  EXPECT_EQ(end.error().message(), "unexpected end of file");
}

TEST(ReadFrame, OverTheLimitConsumesOnlyThePrefix) {
  Bytes stream = with_prefix(1001, B({0x11, 0x22}));
  PipeFeed feed(stream, 1);
  auto got = read_frame(feed.fd(), 1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), WorkerFrameError::Kind::TooLarge);
  // The two bytes are written one at a time, and read_some may return with the first alone. Once
  // the writer has finished, both are in the pipe.
  feed.join();
  std::uint8_t next[2] = {};
  auto n = read_some(feed.fd(), next);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 2u);
  EXPECT_EQ(next[0], 0x11);
}

TEST(ReadFrame, EndsInsideThePrefixOrThePayload) {
  {
    PipeFeed feed(B({0x00, 0x00}), 1);
    auto got = read_frame(feed.fd(), 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "unexpected end of file");
  }
  {
    // Here the prefix is complete and 3 of the 10 promised bytes follow. The error kind is the
    // same as for a cut prefix, and just the text tells them apart.
    PipeFeed feed(with_prefix(10, B({1, 2, 3})), 2);
    auto got = read_frame(feed.fd(), 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().io_error().kind(), IoErrorKind::UnexpectedEnd);
    EXPECT_EQ(got.error().message(), "early eof");
    EXPECT_EQ(got.error().debug(), "Io(IoError(UnexpectedEnd, \"early eof\"))");
  }
}

TEST(ReadFrame, ForgedLengthNeverAllocatesPastTheLimit) {
  // 4 GiB announced on a 16 KiB channel: refused before any allocation.
  PipeFeed feed(B({0xFF, 0xFF, 0xFF, 0xFF}), 4);
  auto got = read_frame(feed.fd(), limits::kPreviewFetchRequest);
  ASSERT_FALSE(got);
  // Nothing follows the prefix in this pipe, so an attempt to read the payload would have ended in
  // an Io error instead.
  EXPECT_EQ(got.error().kind(), WorkerFrameError::Kind::TooLarge);
}

TEST(ReadFrame, EncodedFrameOfExactlyTheLimitIsAcceptedByTheReader) {
  const std::size_t limit = 300;
  // The body has 296 bytes, and 296 needs a two-byte varint, so 1 + 1 + 2 + 296 comes to exactly
  // 300.
  const Bytes body(limit - 4, 0x01);  // version, id, 2-byte length, body
  auto frame = encode_frame(9, body, limit);
  ASSERT_TRUE(frame);
  PipeFeed feed(*frame, 64);
  auto payload = read_frame(feed.fd(), limit);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), limit);
  auto decoded = decode_frame<Bytes>(*payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request_id, 9u);
  EXPECT_EQ(decoded->message, body);
}

TEST(ReadFrame, OrEndTellsACleanEndFromACutFrame) {
  Bytes stream = with_prefix(2, B({7, 8}));
  stream.push_back(0x00);  // a second frame cut after one prefix byte
  PipeFeed feed(stream, 1);
  FdSource source(feed.fd());
  auto first = read_frame_or_end(source, 100);
  // There are two layers to unwrap: the outer one says whether reading failed, the inner one
  // whether there was a frame.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, B({7, 8}));
  auto cut = read_frame_or_end(source, 100);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "unexpected end of file");

  PipeFeed empty(Bytes{}, 1);
  FdSource none(empty.fd());
  auto end = read_frame_or_end(none, 100);
  ASSERT_TRUE(end);
  // An end before the first prefix byte is a success without a frame, whereas one byte of a prefix
  // already makes it an error, as above.
  EXPECT_FALSE(*end);

  PipeFeed large(with_prefix(101, {}), 4);
  FdSource over(large.fd());
  auto refused = read_frame_or_end(over, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WorkerFrameError::too_large());
}

// Encodes the message into one frame of its channel, then decodes the frame while counting what
// the decoding allocates.
template <class M>
std::pair<Result<DecodedFrame<M>, WorkerFrameError>, std::size_t> decode_counted(
    const M& message, std::size_t limit) {
  // The message has to fit its channel's limit, so that a later refusal is due to what decoding
  // would take and not to the frame's size.
  auto frame = encode_frame(1, message, limit);
  if (!frame) {
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one. This records the failure and lets the caller go on with the error.
    ADD_FAILURE() << frame.error().debug();
    return {fail(frame.error()), 0};
  }
  // Counting begins once the frame exists and stops before the result is moved into the pair.
  testing::start_counting_allocations();
  auto decoded = decode_frame<M>(ByteView(*frame).subspan(kPrefixSize));
  const std::size_t allocated = testing::stop_counting_allocations();
  return {std::move(decoded), allocated};
}

template <class M>
void expect_refused(const char* what, const M& message, std::size_t limit,
                    std::size_t most_allocated) {
  auto [decoded, allocated] = decode_counted(message, limit);
  ASSERT_FALSE(decoded) << what;
  // Custom is the error of a spent allowance. Any other error would mean that the message was
  // turned down for a different reason.
  EXPECT_EQ(decoded.error(), WorkerFrameError::payload_decode(CodecFailure::Custom)) << what;
  EXPECT_LE(allocated, most_allocated) << what;
}

template <class M>
void expect_decoded(const char* what, const M& message, std::size_t limit) {
  auto [decoded, allocated] = decode_counted(message, limit);
  ASSERT_TRUE(decoded) << what << ": " << decoded.error().debug();
  EXPECT_TRUE(decoded->message == message) << what;
}

// Each frame is a megabyte or two of elements of a few bytes; decoded, its lists would take 16 to
// 29 MB. A peer must not make the other end spend that on one frame.
TEST(Frame, TinyElementsOnEveryChannelAreRefusedBeforeTheyTakeMemory) {
  // The bound of 0 holds because the count alone shows that the list is too large, before room for
  // one row is taken.
  expect_refused("a history page of 100,000 empty rows",
                 storage::HistoryReply(
                     storage::reply::Page{std::vector<records::StoredMessage>(100'000), {}, {}}),
                 limits::kHistory, 0);

  records::crypto::ConversationView view;
  view.members.resize(200'000);
  expect_refused("a conversation of 200,000 empty members",
                 records::crypto::CryptoReply(records::crypto::reply::Conversation{view}),
                 limits::kCryptoReply, 0);

  expect_refused("400,000 absent key-transparency values",
                 server::ServerStoreReply(
                     server::reply::KtValues{std::vector<std::optional<std::string>>(400'000)}),
                 server::kStoreFrameLimit, 0);

  media::command::Configure configure;
  for (int i = 0; i < 400'000; ++i) {
    // The numbers serve as distinct keys, so the map really holds 400,000 entries; emplace would
    // ignore a repeated one.
    configure.settings.device_overrides.emplace(std::to_string(i), media::EchoMode::Auto);
  }
  expect_refused("400,000 echo overrides", media::MediaCommand(configure), limits::kMediaLive, 0);

  // The channels fit alone; their entries' lists are refused once the channels' room runs out.
  server::StateSnapshot snapshot;
  snapshot.channels.resize(60'000);
  for (auto& channel : snapshot.channels) channel.acls.resize(1);
  // The outer list is accepted and allocated, so the bound cannot be 0 as in the cases before.
  // Twice the allowance leaves room for it and for the inner lists decoded until the refusal.
  expect_refused("60,000 channels of one entry each",
                 server::ServerStoreReply(server::reply::StateSnapshot{snapshot}),
                 server::kStoreFrameLimit, 2 * kMaxDecodedListBytes);
}

TEST(Frame, TheLongestHonestListsDecode) {
  // The store's batch limit of key-transparency records, 6.4 MB decoded: of all the lists that
  // honest peers send, the closest to the allowance.
  const std::vector<server::KtEntry> entries(
      100'000, server::KtEntry{std::string(44, 'k'), std::string(44, 'v')});
  expect_decoded("100,000 key-transparency records",
                 server::ServerStoreReply(server::reply::KtEntries{entries}),
                 server::kStoreFrameLimit);
  expect_decoded("a write of 100,000 key-transparency records",
                 server::ServerStoreRequest(server::request::KtWrite{entries}),
                 server::kStoreFrameLimit);
  // The large number makes the markers long on the wire: 2^40 takes six varint bytes, where a
  // small one would take a single byte.
  const std::vector<server::ConversationSeq> markers(
      100'000, server::ConversationSeq{std::string(64, 'c'), std::uint64_t{1} << 40});
  expect_decoded("100,000 read markers",
                 server::ServerStoreReply(server::reply::ReadMarkers{markers}),
                 server::kStoreFrameLimit);

  // The long body puts most of the frame into text and little into list elements, the opposite of
  // the empty rows that are refused above.
  records::StoredMessage row{
      7, {"server", "channel", "author", 1, std::string(900, 'b'), 0, true}, 3, 4, std::nullopt};
  expect_decoded("a history page of 100 rows",
                 storage::HistoryReply(
                     storage::reply::Page{std::vector<records::StoredMessage>(100, row), 6, 8}),
                 limits::kHistory);

  // A list no larger in memory than on the wire fits whatever its length.
  expect_decoded("a frame full of samples",
                 media::CodecReply(media::codec_reply::Decoded{
                     std::vector<float>((media::kCodecServiceLimit - 8) / 4, 0.25f)}),
                 media::kCodecServiceLimit);
}

}  // namespace
}  // namespace marvek::ipc::framing
