/*
 * Pins the byte form of the document, request and reply records, so a reordered field or variant
 * alternative shows up as a changed byte. Values are checked by expect_golden against bytes
 * spelled out with the wire helper, while expect_failure feeds broken bytes to from_bytes and
 * checks which codec error comes back. Two longer tests probe limits: floods of tiny elements must
 * be refused at little memory cost while the largest accepted replies survive a round trip, and
 * Base64 text must be canonical and bounded.
 */
#include "ipc/records/content.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::records {
namespace {

using framing::CodecFailure;
using framing::from_bytes;
using framing::to_bytes;
using framing::testing::expect_golden;

// Builds expected bytes from byte values and texts, e.g. wire(0x01, "a").
struct Wire {
  Bytes bytes;
  // Takes an int so that plain literals can be listed. The cast keeps the low eight bits, so a
  // number above 255 must be spelled as its varint bytes, as 300 is with 0xAC, 0x02.
  Wire& operator<<(int byte) {
    bytes.push_back(static_cast<std::uint8_t>(byte));
    return *this;
  }
  // Appends the characters alone, so an expected string needs its length written before it, as in
  // 2, "Hi".
  Wire& operator<<(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Wire& operator<<(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};
template <class... Parts>
Bytes wire(const Parts&... parts) {
  Wire w;
  (w << ... << parts);
  return w.bytes;
}

// Ten bytes on the wire: 3, 7, five style flags, then three zero tags for the absent colour, link
// and last field.
const Span kPlainSpan{3, 7, SpanStyle{}, std::nullopt, std::nullopt};

TEST(ContentRecords, DocumentGoldenBytes) {
  expect_golden(ContentReply(Document{}), wire(0x00, 0x00), "empty document as reply 0");
  expect_golden(kPlainSpan, wire(0x03, 0x07, 0, 0, 0, 0, 0, 0, 0, 0), "plain span");
  // 300 is 2 * 128 + 44, so its varint is 44 with the top bit set (0xAC), then 2. The colour
  // follows its option tag as three raw bytes with no count, which is why 255 takes one byte here.
  expect_golden(
      Span{0, 300, SpanStyle{true, false, true, false, true, {{{255, 0, 16}}}}, "https://a", "x^2"},
      wire(0x00, 0xAC, 0x02, 1, 0, 1, 0, 1, 0x01, 255, 0, 16, 0x01, 9, "https://a", 0x01, 3, "x^2"),
      "styled span");
  // As a varint 200 would take two bytes, 0xC8 0x01; the single 0xC8 shows that the depth is not
  // one.
  expect_golden(Block(block::Text{"Hi", {}, role::Heading{200}}),
                wire(0x00, 2, "Hi", 0x00, 0x01, 0xC8), "heading of depth 200 is a raw byte");
  expect_golden(Block(block::Text{"a", {kPlainSpan}, role::Item{1, "-"}}),
                wire(0x00, 1, "a", 0x01, 0x03, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x01, "-"),
                "item with a span");
  expect_golden(Block(block::Text{"", {}, role::Rule{}}), wire(0x00, 0, 0x00, 0x04), "rule");
  expect_golden(Block(block::Code{"c", {CodeRun{"int", {1, 2, 3, 255}, true, false}}}),
                wire(0x01, 0x01, 1, "c", 0x01, 3, "int", 1, 2, 3, 255, 1, 0), "code");
  expect_golden(Block(block::Code{std::nullopt, {}}), wire(0x01, 0x00, 0x00), "bare code");
  expect_golden(Block(block::Image{1, 1, "AAAAAA==", "cat.png"}),
                wire(0x02, 1, 1, 8, "AAAAAA==", 0x01, 7, "cat.png"), "image");
  expect_golden(Block(block::Math{"$x$", "x"}), wire(0x03, 3, "$x$", 1, "x"), "math");
  expect_golden(Block(block::Break{300}), wire(0x04, 0xAC, 0x02), "break of 300");
  // Blocks follow the count back to back. Each starts with its own index, 4 for the break and 0
  // for the text, and has no length, so a reader must decode one block to find the next.
  expect_golden(Document{{block::Break{1}, block::Text{"p", {}, role::Paragraph{}}}},
                wire(0x02, 0x04, 0x01, 0x00, 1, "p", 0x00, 0x00), "document");
}

TEST(ContentRecords, RequestGoldenBytes) {
  using namespace content_request;
  expect_golden(ContentRequest(Markdown{"*a*"}), wire(0, 3, "*a*"), "markdown");
  expect_golden(ContentRequest(Markup{"<b>"}), wire(1, 3, "<b>"), "markup");
  expect_golden(ContentRequest(Picture{"AA=="}), wire(2, 4, "AA=="), "picture");
  expect_golden(ContentRequest(Thumbnail{"AA==", 400, 2}), wire(3, 4, "AA==", 0x90, 0x03, 2),
                "thumbnail");
  expect_golden(ContentRequest(Icon{"AA=="}), wire(5, 4, "AA=="), "icon");
  expect_golden(ContentRequest(DataUrl{"data:,"}), wire(6, 6, "data:,"), "data url");
  expect_golden(ContentRequest(FitImage{"AA==", 262'144, FitSize::Large}),
                wire(7, 4, "AA==", 0x80, 0x80, 0x10, 2), "fit image");
  expect_golden(ContentRequest(StripMetadata{"AA=="}), wire(8, 4, "AA=="), "strip metadata");

  expect_golden(
      ContentRequest(Preview{preview_job::ParsePage{1, "PGh0bWw+", PreviewCharset::Other, false}}),
      wire(4, 0, 1, 8, "PGh0bWw+", 2, 0), "parse page");
  expect_golden(ContentRequest(Preview{preview_job::MakeThumbnail{1, "AA==", "alt"}}),
                wire(4, 1, 1, 4, "AA==", 3, "alt"), "make thumbnail");
  // The raw image bytes become Base64 text on the wire: three bytes make four characters, four
  // bytes make eight ending in "==".
  expect_golden(ContentRequest(Preview{preview_job::DecodeThumbnail{
                    1, PreviewImageFormat::Jpeg, {{0x00, 0x10, 0x83}}, 640, 360, "a b"}}),
                wire(4, 2, 1, 1, 4, "ABCD", 0x80, 0x05, 0xE8, 0x02, 3, "a b"),
                "decode thumbnail, three bytes");
  // Encoded without its enclosing request, so the bytes start at the record's first field, with no
  // 4 and 2 in front. The length 8 counts Base64 characters, not the four image bytes.
  expect_golden(preview_job::DecodeThumbnail{1, PreviewImageFormat::Png, {{1, 2, 3, 4}}, 1, 1, ""},
                wire(1, 0, 8, "AQIDBA==", 1, 1, 0), "decode thumbnail, four bytes");
}

TEST(ContentRecords, ReplyGoldenBytes) {
  using namespace content_reply;
  expect_golden(ContentReply(Converted{"**a**", Document{}}), wire(1, 5, "**a**", 0), "converted");
  expect_golden(ContentReply(Fitted{"m", block::Break{2}}), wire(2, 1, "m", 4, 2), "fitted");
  expect_golden(ContentReply(Stripped{"AA=="}), wire(3, 4, "AA=="), "stripped");
  expect_golden(ContentReply(Thumbnail{3, 4, "AA=="}), wire(5, 3, 4, 4, "AA=="), "thumbnail");
  expect_golden(ContentReply(Error{"no"}), wire(6, 2, "no"), "error");

  expect_golden(ContentReply(Preview{preview_outcome::Page{1, "T", "D", "https://i", "alt"}}),
                wire(4, 0, 1, 1, "T", 1, "D", 1, 9, "https://i", 3, "alt"), "page");
  // The three closing zeros differ in meaning: the length of an empty string, the option tag of
  // the absent field, and the length of an empty last text.
  expect_golden(ContentReply(Preview{preview_outcome::Page{1, "T", "", std::nullopt, ""}}),
                wire(4, 0, 1, 1, "T", 0, 0, 0), "page without image");
  expect_golden(ContentReply(Preview{
                    preview_outcome::Thumbnail{1, PreviewImageFormat::Jpeg, "AA==", 640, 1, "x"}}),
                wire(4, 1, 1, 1, 4, "AA==", 0x80, 0x05, 1, 1, "x"), "card image");
  expect_golden(ContentReply(Preview{preview_outcome::Pixels{1, 1, 1, "AAAAAA=="}}),
                wire(4, 2, 1, 1, 1, 8, "AAAAAA=="), "pixels");
  expect_golden(ContentReply(Preview{preview_outcome::Failed{1, PreviewFailureKind::Format}}),
                wire(4, 3, 1, 5), "failed");
}

// Returns void because ASSERT_FALSE returns from the function it stands in. That keeps got.error()
// from being read when decoding succeeded, and still lets the caller go on to its next case.
template <class T>
void expect_failure(const Bytes& bytes, CodecFailure failure, const char* what) {
  auto got = from_bytes<T>(bytes);
  ASSERT_FALSE(got) << what;
  EXPECT_EQ(got.error(), failure) << what << ": " << framing::debug_name(got.error());
}

TEST(ContentRecords, DecodingFailures) {
  // Seven bytes, two numbers and five flags, precede the colour tag, so the position of the odd
  // byte picks the field under test.
  expect_failure<Span>(wire(0, 0, 2, 0, 0, 0, 0, 0, 0, 0), CodecFailure::BadBool, "bold byte 2");
  expect_failure<Span>(wire(0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0), CodecFailure::BadOption,
                       "colour tag 2");
  expect_failure<Span>(wire(0, 0, 0, 0, 0, 0, 0, 1, 9, 9), CodecFailure::UnexpectedEnd,
                       "colour cut short");
  expect_failure<Span>(wire(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xFF, 0), CodecFailure::BadUtf8,
                       "link not UTF-8");
  expect_failure<Block>(wire(0x05), CodecFailure::Custom, "block index 5");
  expect_failure<Block>(wire(0x00, 0, 0, 0x05), CodecFailure::Custom, "role index 5");
  // The fifth byte adds 0x10 << 28, which is 2^32 and does not fit in 32 bits, so the varint
  // itself is refused before it can be judged as an index.
  expect_failure<Block>(wire(0x80, 0x80, 0x80, 0x80, 0x10), CodecFailure::BadVarint,
                        "overlong block index");
  expect_failure<ContentReply>(wire(0x07, 0), CodecFailure::Custom, "reply index 7");
  expect_failure<ContentReply>(wire(0x00, 0x05, 0x04, 0x01), CodecFailure::UnexpectedEnd,
                               "count past the end");
  expect_failure<ContentRequest>(wire(0x09, 0), CodecFailure::Custom, "request index 9");
  expect_failure<PreviewOutcome>(wire(0x03, 0x01, 0x06), CodecFailure::Custom, "failure kind 6");
}

// A varint count followed by `n` copies of one element's bytes.
Bytes repeated(std::size_t n, const Bytes& element) {
  Bytes out = *to_bytes(std::uint64_t{n});
  out.reserve(out.size() + n * element.size());
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

// A reply frame's payload: version 2, request id 1, then the reply.
Bytes reply_payload(const Bytes& reply) { return wire(0x02, 0x01, reply); }

// Elements of a few bytes on the wire that take far more memory once decoded: a worker must
// not be able to make the desktop spend on them much more than a reply frame may hold, and
// every reply that the desktop's document checks accept must still decode.
TEST(ContentRecords, TinyElementsAreRefusedBeforeTheyTakeMemory) {
  // The sizes matter for the cases below: a break takes two bytes, an empty text four, a span ten
  // and a run seven. So 524,288 breaks and 262,144 empty texts both fill 1,048,576 bytes.
  const Bytes kBreak = wire(0x04, 0x01);
  const Bytes kEmptyText = wire(0x00, 0, 0, 0x00);  // no text, no spans, a paragraph
  const Bytes kEmptySpan = wire(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const Bytes kEmptyRun = wire(0, 0, 0, 0, 0, 0, 0);
  const auto text_with_spans = [&](std::size_t n) {
    return wire(0x00, 0, repeated(n, kEmptySpan), 0x00);
  };
  const auto document_of = [](std::size_t n, const Bytes& block) {
    return wire(0x00, repeated(n, block));
  };
  // 513 pairs of break and text give 1,026 blocks, one text more than the accepted 1,025. The
  // count is written separately because the two kinds alternate, while repeated copies a single
  // element.
  Bytes past_bounds = *to_bytes(std::uint64_t{1'026});
  for (int i = 0; i < 513; ++i) past_bounds = wire(past_bounds, kBreak, kEmptyText);
  // Splits 120,000 spans over two blocks, to be refused even if one such text alone would pass.
  Bytes two_texts = *to_bytes(std::uint64_t{2});
  for (int i = 0; i < 2; ++i) two_texts = wire(two_texts, text_with_spans(60'000));

  struct Case {
    const char* what;
    Bytes payload;
  };
  const Case cases[] = {
      {"one block more than 512 texts and 513 breaks", reply_payload(wire(0x00, past_bounds))},
      {"a megabyte of breaks", reply_payload(document_of(524'288, kBreak))},
      {"a megabyte of empty texts", reply_payload(document_of(262'144, kEmptyText))},
      {"converted markup of many breaks", reply_payload(wire(0x01, 0, repeated(524'288, kBreak)))},
      {"a text of 200,000 spans", reply_payload(document_of(1, text_with_spans(200'000)))},
      {"two texts of 60,000 spans each", reply_payload(wire(0x00, two_texts))},
      {"a code block of 450,000 runs",
       reply_payload(document_of(1, wire(0x01, 0x00, repeated(450'000, kEmptyRun))))},
      {"a fitted preview of 200,000 spans",
       reply_payload(wire(0x02, 1, "m", text_with_spans(200'000)))},
  };
  for (const Case& c : cases) {
    // Counting covers the decode alone: the payloads are ready before it starts, and it stops
    // before the assertions, which may allocate themselves.
    framing::testing::start_counting_allocations();
    auto decoded = framing::decode_frame<ContentReply>(c.payload);
    const std::size_t counted_bytes = framing::testing::stop_counting_allocations();
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().kind(), framing::WorkerFrameError::Kind::PayloadDecode) << c.what;
    EXPECT_EQ(decoded.error().codec_failure(), CodecFailure::Custom) << c.what;
    EXPECT_LT(counted_bytes, 2 * framing::limits::kContentBatchReply) << c.what;
  }

  // The largest document the desktop accepts, and the most runs that highlighting a whole
  // message of code can give (one per byte).
  Document largest;
  for (int i = 0; i < 513; ++i) {
    largest.blocks.emplace_back(block::Break{511});
    if (i < 512) largest.blocks.emplace_back(block::Text{"p", {kPlainSpan}, role::Paragraph{}});
  }
  // Each run takes eight bytes (length, x, four colour bytes, two flags), so this reply is a
  // little over 2 MiB and must still fit the frame limit.
  Document code{{block::Code{"c", std::vector<CodeRun>(262'144, CodeRun{"x", {}, false, false})}}};
  const ContentReply fits[] = {largest, content_reply::Converted{"m", largest}, code};
  for (const ContentReply& reply : fits) {
    auto frame = framing::encode_frame(1, reply, framing::limits::kContentBatchReply);
    ASSERT_TRUE(frame);
    auto decoded =
        framing::decode_frame<ContentReply>(ByteView(*frame).subspan(framing::kPrefixSize));
    ASSERT_TRUE(decoded) << decoded.error().debug();
    EXPECT_EQ(decoded->message, reply);
  }
}

TEST(ContentRecords, CardImageTextIsBoundedAndCanonical) {
  using Image = Base64Bytes<kMaxCardImage>;
  const auto decode = [](const std::string& text) {
    Bytes bytes = *to_bytes(std::uint64_t{text.size()});
    bytes.insert(bytes.end(), text.begin(), text.end());
    return from_bytes<Image>(bytes);
  };
  // 32,768 bytes are 43,692 characters of text; one more byte is refused, and so is longer text
  // before it is decoded.
  const std::string largest = base64::encode(Bytes(kMaxCardImage, 0x5A));
  ASSERT_EQ(largest.size(), 43'692u);
  ASSERT_TRUE(decode(largest));
  EXPECT_EQ(decode(largest)->bytes.size(), kMaxCardImage);
  // 32,768 is 10,922 * 3 + 2, so the last group of four characters has room for one more byte:
  // 32,769 bytes also give 43,692 characters. Text length cannot tell the two apart, so this case
  // depends on a check of the decoded size.
  EXPECT_EQ(decode(base64::encode(Bytes(kMaxCardImage + 1, 0x5A))).error(), CodecFailure::Custom);
  EXPECT_EQ(decode(largest + "AAAA").error(), CodecFailure::Custom);
  // In turn: nonzero leftover bits, a single character before padding, a length not divisible by
  // four, padding before a character, characters outside the alphabet, and text after padding.
  for (const char* bad : {"AB==", "A===", "AAA", "AA=A", "!!!!", "AA==AAAA"}) {
    EXPECT_EQ(decode(bad).error(), CodecFailure::Custom) << bad;
  }
  EXPECT_EQ(decode("")->bytes.size(), 0u);
}

TEST(ContentRecords, PlainTextFallbackIsOneParagraph) {
  // The asterisks stay in the text and no spans are made, since nothing is parsed as markup.
  const Document expected{{block::Text{"a *b*", {}, role::Paragraph{}}}};
  EXPECT_EQ(plain_text_document("a *b*"), expected);
}

}  // namespace
}  // namespace marvek::ipc::records
