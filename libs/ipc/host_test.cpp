/*
 * Checks the host's acceptance rules for preview and render traffic, its time budgets, and the
 * reading of one reply frame from a byte stream. Small builders make records that are valid by
 * default, and most table rows then bend one property, so a refusal points at one rule. The render
 * tests go from a single document, through the reply kind expected for an input, to pairing a
 * batch of results with its inputs. The read tests feed framed bytes through a source that returns
 * short reads and compare the decoded reply or the exact WorkerError.
 */
#include "ipc/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace marvek::ipc::host {
namespace {

using namespace records;
using framing::CodecFailure;
using framing::WorkerFrameError;

TEST(PlainLabel, Rules) {
  struct Case {
    std::string text;
    bool plain;
  };
  // The limit counts bytes and is itself allowed. Single ASCII spaces may part words but not stand
  // at either end; the other space characters, controls, separators and bidi controls listed here
  // are refused. The Arabic letter mark passes, and the space before it is not a trailing one
  // because the mark follows. The last row ends in 0xC3, which opens a two-byte UTF-8 sequence
  // that never finishes.
  const Case cases[] = {
      {"", true},
      {"two words", true},
      {"Café – déjà vu", true},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {" lead", false},
      {"trail ", false},
      {"two  spaces", false},
      {"tab\there", false},
      {"no\u00A0break", false},
      {"line\nfeed", false},
      {"del\x7F", false},
      {"c1\u0085", false},
      {"ogham\u1680space", false},
      {"thin\u2009space", false},
      {"ideographic\u3000space", false},
      {"separator\u2028", false},
      {"rtl\u202Eoverride", false},
      {"isolate\u2066", false},
      {"mark\u200F", false},
      {"mark\u200E", false},
      {"arabic letter mark \u061C", true},
      {"nonchar\uFFFF", false},
      {"bad\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_label(c.text, 512), c.plain) << c.text;
  EXPECT_TRUE(is_plain_label("abc", 3));
  EXPECT_FALSE(is_plain_label("abcd", 3));
}

Summary summary(std::string title, std::string description, std::optional<std::string> image,
                std::string alt = "") {
  return Summary{kPreviewFormat, std::move(title), std::move(description), std::move(image),
                 std::move(alt)};
}

TEST(PreviewChecks, Summary) {
  struct Case {
    const char* what;
    Summary summary;
    bool ok;
  };
  // A summary needs a title, a description or an image address, and image text counts only beside
  // an address. An absent address is fine, but a present one must not be empty. Addresses follow
  // looser rules than labels: a space passes, while a newline or a bidi override does not.
  const Case cases[] = {
      {"title only", summary("T", "", std::nullopt), true},
      {"description only", summary("", "D", std::nullopt), true},
      {"image address only", summary("", "", "https://i/x.png"), true},
      {"image with its text", summary("T", "", "https://i/x.png", "a cat"), true},
      {"image text without address", summary("T", "", std::nullopt, "a cat"), false},
      {"nothing at all", summary("", "", std::nullopt), false},
      {"title of 513 bytes", summary(std::string(513, 't'), "", std::nullopt), false},
      {"description of 2,048 bytes", summary("", std::string(2048, 'd'), std::nullopt), true},
      {"description of 2,049 bytes", summary("", std::string(2049, 'd'), std::nullopt), false},
      {"description with a tab", summary("", "a\tb", std::nullopt), false},
      {"empty address", summary("T", "", ""), false},
      {"address of 2,048 bytes", summary("", "", std::string(2048, 'a')), true},
      {"address of 2,049 bytes", summary("", "", std::string(2049, 'a')), false},
      {"address with a space", summary("", "", "https://i/a b"), true},
      {"address with a bidi override", summary("", "", "https://i/\u202E"), false},
      {"address with a newline", summary("", "", "https://i/\n"), false},
      {"title with an Arabic letter mark", summary("x\u061C", "", std::nullopt), true},
      {"address with an Arabic letter mark", summary("", "", "https://i/\u061C"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_preview_summary(c.summary), c.ok) << c.what;
}

// Builds a reply whose Base64 text matches width × height × 4 bytes, then lengthens or shortens
// that text by extra_chars without touching the dimensions. Adding 4 to a 640 x 360 image gives
// 1,228,804 characters, still whole Base64 groups but three decoded bytes too many.
preview_outcome::Pixels pixels(std::uint32_t width, std::uint32_t height, int extra_chars = 0) {
  // Widening before the multiplication keeps the product in std::size_t instead of 32 bits.
  const std::size_t bytes = std::size_t{width} * height * 4;
  std::string text = base64::encode(Bytes(bytes, 0x7F));
  if (extra_chars > 0) text.append(static_cast<std::size_t>(extra_chars), 'A');
  if (extra_chars < 0) text.resize(text.size() - static_cast<std::size_t>(-extra_chars));
  return preview_outcome::Pixels{kPreviewFormat, width, height, std::move(text)};
}

// The image is a run of one repeated byte, not a real JPEG, so the rows that accept it show that
// the check does not decode the picture.
preview_outcome::Thumbnail card(std::size_t image_bytes, std::uint32_t width = 320,
                                std::uint32_t height = 180, std::string alt = "a card") {
  return preview_outcome::Thumbnail{kPreviewFormat,
                                    PreviewImageFormat::Jpeg,
                                    base64::encode(Bytes(image_bytes, 0xD8)),
                                    width,
                                    height,
                                    std::move(alt)};
}

TEST(PreviewChecks, Reply) {
  struct Case {
    const char* what;
    PreviewReply reply;
    bool ok;
  };
  // Takes the reply by value and returns the changed copy, so it serves any reply type with a
  // format field.
  auto wrong_format = [](auto reply) {
    reply.format = 2;
    return reply;
  };
  // The eight exclamation marks have the right length for one pixel, 4 bytes in 8 characters, so
  // it is the alphabet that fails. Card images of 32,768 and 32,769 bytes both encode to 43,692
  // characters and differ in padding, so text length alone cannot tell them apart. "AB==" has
  // valid characters and length, but the four unused bits of B are 0001 instead of zero.
  const Case cases[] = {
      {"640 x 360 pixels", pixels(640, 360), true},
      {"641 x 1 pixels", pixels(641, 1), false},
      {"1 x 361 pixels", pixels(1, 361), false},
      {"0 x 1 pixels", pixels(0, 1), false},
      {"one character more", pixels(640, 360, 4), false},
      {"one character less", pixels(640, 360, -1), false},
      {"pixel text not Base64", preview_outcome::Pixels{kPreviewFormat, 1, 1, "!!!!!!!!"}, false},
      {"card image", card(1), true},
      {"card image of 32,768 bytes", card(32'768), true},
      {"card image of 32,769 bytes", card(32'769), false},
      {"empty card image", card(0), false},
      {"card image 641 wide", card(10, 641, 1), false},
      {"card image with a bad text", card(10, 1, 1, "a  b"), false},
      {"card image not Base64",
       preview_outcome::Thumbnail{kPreviewFormat, PreviewImageFormat::Png, "AB==", 1, 1, ""},
       false},
      {"summary", summary("T", "", std::nullopt), true},
      {"bad summary", summary("", "", std::nullopt), false},
      {"failed", preview_outcome::Failed{kPreviewFormat, PreviewFailureKind::OverLimit}, true},
      {"failed, format 2", wrong_format(preview_outcome::Failed{}), false},
      {"summary, format 2", wrong_format(summary("T", "", std::nullopt)), false},
      {"pixels, format 0",
       [] {
         // A valid single pixel, so the format number is the one thing left to refuse.
         auto p = pixels(1, 1);
         p.format = 0;
         return p;
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_preview_reply(c.reply), c.ok) << c.what;
  // 640 × 360 × 4 is 921,600 bytes, and each three bytes become four characters.
  EXPECT_EQ(pixels(640, 360).rgba.size(), 1'228'800u);
}

TEST(PreviewChecks, Request) {
  using namespace preview_job;
  // The image here is raw bytes, not Base64, so the size passed in is the size that is checked.
  auto decode = [](std::size_t bytes, std::uint32_t width, std::uint32_t height, std::string alt) {
    return DecodeThumbnail{kPreviewFormat, PreviewImageFormat::Png, {Bytes(bytes, 1)}, width,
                           height,         std::move(alt)};
  };
  struct Case {
    const char* what;
    PreviewRequest request;
    bool ok;
  };
  const Case cases[] = {
      {"page", ParsePage{kPreviewFormat, "PGh0bWw+", PreviewCharset::Utf8, false}, true},
      {"page of 13,981,016 characters",
       ParsePage{kPreviewFormat, std::string(13'981'016, 'A'), PreviewCharset::Absent, false},
       true},
      {"page of 13,981,017 characters",
       ParsePage{kPreviewFormat, std::string(13'981'017, 'A'), PreviewCharset::Absent, false},
       false},
      {"page, format 2", ParsePage{2, "", PreviewCharset::Utf8, false}, false},
      {"image of 2,796,204 characters",
       MakeThumbnail{kPreviewFormat, std::string(2'796'204, 'A'), std::string(512, 'a')}, true},
      {"image of 2,796,205 characters",
       MakeThumbnail{kPreviewFormat, std::string(2'796'205, 'A'), ""}, false},
      {"image text of 513 bytes", MakeThumbnail{kPreviewFormat, "", std::string(513, 'a')}, false},
      {"decode", decode(32'768, 640, 360, "a card"), true},
      {"decode, empty image", decode(0, 1, 1, ""), false},
      {"decode, image of 32,769 bytes", decode(32'769, 1, 1, ""), false},
      {"decode, 641 wide", decode(1, 641, 1, ""), false},
      {"decode, 361 high", decode(1, 1, 361, ""), false},
      {"decode, label with a leading space", decode(1, 1, 1, " card"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_preview_request(c.request), c.ok) << c.what;
}

// 512 text blocks and 513 breaks, alternating and starting with a break, the break counts
// summing to `lines`.
Document largest_document(std::uint64_t lines) {
  Document d;
  for (std::size_t i = 0; i < 513; ++i) {
    // Plain division with the remainder spread over the first breaks, so the shares add up to
    // exactly `lines`. For 262,144 the quotient is 511 and the remainder 1: the first break gets
    // 512 and the other 512 breaks get 511.
    const std::uint64_t share = lines / 513 + (i < lines % 513 ? 1 : 0);
    d.blocks.emplace_back(block::Break{static_cast<std::uint32_t>(share)});
    // Skipped after the last break, so the document ends with a break and no two breaks touch.
    if (i < 512) d.blocks.emplace_back(block::Text{"p", {}, role::Paragraph{}});
  }
  return d;
}

TEST(RenderChecks, DocumentBounds) {
  EXPECT_TRUE(check_document(Document{}));
  EXPECT_TRUE(check_document(largest_document(262'144)));
  EXPECT_FALSE(check_document(largest_document(262'145)));
  Document more = largest_document(262'144);
  // A 513th block that is not a break. It follows the final break, so the line sum and the
  // alternation stay as they were.
  more.blocks.emplace_back(block::Math{"x", "x"});
  EXPECT_FALSE(check_document(more));
  // The sum is just 2 lines, so the refusal comes from the two breaks standing side by side.
  Document adjacent{{block::Text{}, block::Break{1}, block::Break{1}}};
  EXPECT_FALSE(check_document(adjacent));
  // A sum past the largest u64 is not allowed to wrap round.
  Document huge;
  for (int i = 0; i < 513; ++i) {
    huge.blocks.emplace_back(block::Break{UINT32_MAX});
    huge.blocks.emplace_back(block::Text{});
  }
  EXPECT_FALSE(check_document(huge));
  Document too_many_breaks = largest_document(0);
  // This makes 514 breaks, and the new one directly follows another. The line sum stays 0 and
  // plays no part.
  too_many_breaks.blocks.emplace_back(block::Break{0});
  EXPECT_FALSE(check_document(too_many_breaks));
}

TEST(RenderChecks, ReplyKinds) {
  const Document doc{{block::Text{"a", {}, role::Paragraph{}}}};
  // A render reply must be a bare document and a markup reply a Converted one. The other kind, a
  // refusal by the worker or an oversized document turns into InvalidResponse, and the text of the
  // refusal is dropped.
  EXPECT_EQ(check_render_reply(ContentReply(doc)), doc);
  const auto invalid = WorkerError::invalid_response();
  EXPECT_EQ(check_render_reply(content_reply::Error{"no"}).error(), invalid);
  EXPECT_EQ(check_render_reply(content_reply::Converted{"a", doc}).error(), invalid);
  EXPECT_EQ(check_render_reply(largest_document(262'145)).error(), invalid);
  auto converted = check_markup_reply(content_reply::Converted{"**a**", doc});
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->markdown, "**a**");
  EXPECT_EQ(check_markup_reply(ContentReply(doc)).error(), invalid);
  EXPECT_EQ(check_markup_reply(content_reply::Converted{"a", largest_document(262'145)}).error(),
            invalid);
}

TEST(RenderChecks, CollectRendered) {
  const Document doc{{block::Text{"b", {}, role::Paragraph{}}}};
  std::vector<RequestResult> results;
  results.emplace_back(doc);                                     // markdown, fine
  results.emplace_back(content_reply::Converted{"**b**", doc});  // markup, fine
  results.emplace_back(fail(WorkerError::timeout()));            // failed
  results.emplace_back(content_reply::Converted{"**b**", doc});  // markdown, wrong kind
  results.emplace_back(doc);                                     // markup, wrong kind
  const RenderInput inputs[] = {
      {"*b*", false}, {"<b>b</b>", true}, {"c", false}, {"d", false}, {"<i>", true}, {"e", false},
  };
  // Results pair with inputs by position, and the output has one slot per input. A markdown input
  // keeps its own text, while a markup input takes the converter's markdown. The failed result,
  // the two of the wrong kind and the sixth input, which has no result, leave empty slots instead
  // of shifting later ones.
  const auto out = collect_rendered(std::move(results), inputs);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (Rendered{"*b*", doc}));
  EXPECT_EQ(out[1], (Rendered{"**b**", doc}));
  for (std::size_t i = 2; i < 6; ++i) EXPECT_FALSE(out[i]) << i;
}

TEST(Budgets, FitImageGetsFifteenSeconds) {
  // The requests are default-built, so these budgets follow from the request kind and not from its
  // content.
  EXPECT_EQ(budget_of(content_request::FitImage{}), std::chrono::seconds(15));
  EXPECT_EQ(budget_of(content_request::Markdown{}), std::chrono::seconds(5));
  EXPECT_EQ(budget_of(content_request::Preview{}), std::chrono::seconds(5));
}

// A byte source that hands out at most `chunk` bytes per read.
struct ChunkedSource {
  Bytes bytes;
  std::size_t chunk = 3;
  std::size_t at = 0;
  // Returns the smallest of the buffer size, `chunk` and what is left, so `at` never passes the
  // end. Once the bytes run out it returns 0, which stands for the end of the stream and not for
  // an error.
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min({buffer.size(), chunk, bytes.size() - at});
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (n != 0) std::memcpy(buffer.data(), bytes.data() + at, n);
    at += n;
    return n;
  }
};

// Puts a four-byte big-endian length before the payload; 300 bytes give 0, 0, 1, 44. The payload
// is not inspected, so malformed ones still get a correct length.
Bytes frame_of(const Bytes& payload) {
  Bytes out(4 + payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(payload.size() >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

TEST(ReadReply, FromAByteSource) {
  const ContentReply reply = content_reply::Error{"refused"};
  // With the default chunk of 3, even the four-byte length needs at least two reads, so the reader
  // has to join partial reads.
  ChunkedSource source{*framing::encode_frame(7, reply, limits::kBatchReply)};
  auto got = read_reply(source, limits::kBatchReply);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->request_id, 7u);
  EXPECT_EQ(got->message, reply);
}

TEST(ReadReply, Failures) {
  const Bytes ok_payload = {0x02, 0x01, 0x06, 0x00};  // id 1, an empty refusal
  auto padded = [](std::size_t size) {
    // An error reply whose text fills the payload to `size` bytes.
    const std::size_t text = size - 6;  // version, id, kind, three length bytes
    // The text length is a varint, low seven bits first, with the high bit set on all but the last
    // byte. 20,000 becomes 0xA0, 0x9C, 0x01. Exactly three bytes suit lengths from 16,384 to
    // 2,097,151, so `size` must stay in the matching range.
    Bytes p = {0x02,
               0x01,
               0x06,
               static_cast<std::uint8_t>(0x80 | (text & 0x7F)),
               static_cast<std::uint8_t>(0x80 | ((text >> 7) & 0x7F)),
               static_cast<std::uint8_t>(text >> 14)};
    p.resize(size, 'x');
    return p;
  };
  struct Case {
    const char* what;
    Bytes stream;
    std::optional<WorkerError> error;  // nothing: read
  };
  Bytes truncated = frame_of(ok_payload);
  // Dropped after framing, so the length still promises four bytes and three arrive.
  truncated.pop_back();
  // The two early ends differ in their text: "early eof" inside a payload, "unexpected end of
  // file" before a frame. A frame of length zero is neither; it is read whole and then fails to
  // decode.
  const Case cases[] = {
      {"payload of exactly the limit", frame_of(padded(limits::kPreviewReply)), std::nullopt},
      {"payload one over the limit", frame_of(padded(limits::kPreviewReply + 1)),
       WorkerError::frame(WorkerFrameError::too_large())},
      {"version 3", frame_of({0x03, 0x01, 0x06, 0x00}), WorkerError::invalid_response()},
      {"trailing byte", frame_of({0x02, 0x01, 0x06, 0x00, 0x00}),
       WorkerError::frame(WorkerFrameError::trailing_bytes())},
      {"reply kind 7", frame_of({0x02, 0x01, 0x07}),
       WorkerError::frame(WorkerFrameError::payload_decode(CodecFailure::Custom))},
      {"empty payload", frame_of({}),
       WorkerError::frame(WorkerFrameError::payload_decode(CodecFailure::UnexpectedEnd))},
      {"end inside the payload", truncated,
       WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"))},
      {"end before a frame",
       {},
       WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "unexpected end of file"))},
  };
  for (const auto& c : cases) {
    ChunkedSource source{c.stream, 4096};
    auto got = read_reply(source, limits::kPreviewReply);
    if (!c.error) {
      // The streamed error is evaluated only if the expectation fails, so a good result is never
      // asked for its error.
      EXPECT_TRUE(got) << c.what << ": " << got.error().debug();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what << ": " << got.error().debug();
    }
  }
}

}  // namespace
}  // namespace marvek::ipc::host
