// The content role end to end over pipes: request frames in, reply frames out, and where the
// loop stops with a frame error instead of answering.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/fd.hpp"
#include "content-worker/main/handlers.hpp"
#include "content-worker/main/run.hpp"
#include "ipc/base64.hpp"

namespace marvek::content_worker::main {
namespace {

namespace records = ipc::records;
namespace request = records::content_request;
namespace reply = records::content_reply;
using ipc::WorkerFrameError;
using records::ContentReply;
using records::ContentRequest;
using records::PreviewFailureKind;

// What one run of the loop leaves behind: its result and the raw reply frames written before it
// returned.
struct Served {
  Result<void, RunError> result;
  Bytes out;
};

// Feeds `input` to serve_content on a pipe and collects everything it writes.
Served serve(const Bytes& input) {
  Pipe in = make_pipe().value();
  Pipe out = make_pipe().value();
  // Input and output each need a thread of their own. A pipe holds a limited number of bytes, so
  // writing all the input first, or reading the replies only afterwards, could block for ever once
  // a pipe is full.
  std::thread writer([&] {
    (void)write_all(in.write.get(), input);
    // Closing the write end is how the loop learns that the input is over; without it
    // serve_content would wait for another frame.
    in.write.reset();
  });
  Bytes collected;
  std::thread reader([&] {
    std::uint8_t buffer[65536];
    for (;;) {
      auto n = read_some(out.read.get(), buffer);
      if (!n || *n == 0) break;
      collected.insert(collected.end(), buffer, buffer + *n);
    }
  });
  auto result = serve_content(in.read.get(), out.write.get());
  // Both closes must come before the joins. After a fault the loop leaves input unread, and a
  // writer blocked on a full pipe stays blocked while the read end is open. The reader stops once
  // the write end of the reply pipe is closed.
  in.read.reset();
  out.write.reset();
  writer.join();
  reader.join();
  return {std::move(result), std::move(collected)};
}

// SIZE_MAX as the limit puts no bound on the payload here, and value() relies on the encoding to
// succeed.
Bytes frame_of(std::uint64_t id, const ContentRequest& r) {
  return ipc::framing::encode_frame(id, r, SIZE_MAX).value();
}
// Frames a payload by hand, so that a test can send bytes that encode_frame would not produce. The
// prefix is the payload's length in four bytes, highest first: 19 bytes give 0, 0, 0, 19.
Bytes raw_frame(const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 24),
               static_cast<std::uint8_t>(payload.size() >> 16),
               static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The replies in `out`, with their ids.
std::vector<std::pair<std::uint64_t, ContentReply>> replies(const Bytes& out) {
  std::vector<std::pair<std::uint64_t, ContentReply>> got;
  std::size_t at = 0;
  // Going on takes a whole four-byte prefix. A shorter tail ends the loop and then fails the
  // comparison of `at` with the size below.
  while (at + 4 <= out.size()) {
    const std::size_t n = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                          std::size_t{out[at + 2]} << 8 | out[at + 3];
    auto frame = ipc::framing::decode_frame<ContentReply>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame);
    if (!frame) break;
    got.emplace_back(frame->request_id, std::move(frame->message));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size());
  return got;
}

ContentReply error(const char* text) { return reply::Error{text}; }
// The expected format is 1 even for jobs sent with format 0 or 2, since a failure carries the
// worker's own number.
ContentReply preview_failed(PreviewFailureKind kind) {
  return reply::Preview{records::preview_outcome::Failed{1, kind}};
}

// Id 7 comes twice, which shows that ids are echoed and need not be unique. The last request fails
// in its handler, yet that is an ordinary reply and the loop's result stays a success.
TEST(ContentRole, AnswersEveryRequestInOrderWithItsOwnId) {
  Bytes input = frame_of(7, request::Markdown{"*a*"});
  const Bytes again = frame_of(7, request::Markup{"<b>x</b>"});
  input.insert(input.end(), again.begin(), again.end());
  const Bytes third = frame_of(300, request::Picture{"!!!!"});
  input.insert(input.end(), third.begin(), third.end());

  const Served s = serve(input);
  ASSERT_TRUE(s.result) << s.result.error().debug();
  const auto got = replies(s.out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 7u);
  records::SpanStyle italic;
  italic.italic = true;
  const records::Document emphasis{{records::block::Text{
      "a", {records::Span{0, 1, italic, {}, {}}}, records::role::Paragraph{}}}};
  EXPECT_EQ(got[0].second, ContentReply(emphasis));
  EXPECT_EQ(got[1].first, 7u);
  records::SpanStyle bold;
  bold.bold = true;
  const records::Document strong{
      {records::block::Text{"x", {records::Span{0, 1, bold, {}, {}}}, records::role::Paragraph{}}}};
  // The bytes EF BF BC are U+FFFC, which takes the place of the angle brackets: "<b>x</b>" becomes
  // mark, b, mark, x, mark, /b, mark.
  EXPECT_EQ(got[1].second, ContentReply(reply::Converted{"\xef\xbf\xbc"
                                                         "b\xef\xbf\xbcx\xef\xbf\xbc/b\xef\xbf\xbc",
                                                         strong}));
  EXPECT_EQ(got[2].first, 300u);
  EXPECT_EQ(got[2].second, error("invalid base64"));
  // The exact bytes of the first reply: length, version 2, id 7, reply 0, one Text block "a"
  // with one span 0..1 that is only italic, no colour, link or math, and the paragraph role.
  const Bytes first(s.out.begin(), s.out.begin() + 4 + 19);
  // Fixed bytes catch a change of layout made to encoder and decoder together, which decoding the
  // replies could not show.
  EXPECT_EQ(first, (Bytes{0, 0, 0, 19, 2, 7, 0, 1, 0, 1, 'a', 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ContentRole, EndsCleanlyOnlyBetweenFrames) {
  // No bytes at all is a clean end: success with nothing written.
  const Served empty = serve({});
  EXPECT_TRUE(empty.result);
  EXPECT_TRUE(empty.out.empty());

  const Bytes whole = frame_of(1, request::Markdown{"hi"});
  // Without its last byte the frame's prefix promises one byte more than arrives, so the input
  // ends inside a frame and the result is an Io error.
  const Served cut = serve(Bytes(whole.begin(), whole.end() - 1));
  ASSERT_FALSE(cut.result);
  EXPECT_EQ(cut.result.error().frame_error().kind(), WorkerFrameError::Kind::Io);
  EXPECT_TRUE(cut.out.empty());
}

TEST(ContentRole, FrameFaultsEndTheLoopUnanswered) {
  using Kind = WorkerFrameError::Kind;
  // 43,696 is the limit of 43,692 plus one group of four, so the text is still well-formed Base64
  // and only its length is at fault.
  std::string long_card(43'696, 'A');
  // A payload is the version, the id, the request index and the request's fields. In {2, 1, 4, 0,
  // 1, 0, 1, 2} that is version 2, id 1, request 4 (a preview), job 0 (a page), format 1, an empty
  // body, charset 1 and a flag of 2, which is no bool. In the long id, nine bytes carry seven bits
  // each, 63 in all, so the tenth has room for a single bit and the value 2 overflows 64 bits.
  const struct {
    const char* what;
    Bytes payload;
    Kind kind;
  } cases[] = {
      {"empty payload", {}, Kind::PayloadDecode},
      {"version 3", {3, 1, 0, 0}, Kind::Version},
      {"request index 9", {2, 1, 9, 0}, Kind::PayloadDecode},
      {"bytes after the request", {2, 1, 0, 0, 0}, Kind::TrailingBytes},
      {"bad bool", {2, 1, 4, 0, 1, 0, 1, 2}, Kind::PayloadDecode},
      {"charset 3", {2, 1, 4, 0, 1, 0, 3, 0}, Kind::PayloadDecode},
      {"invalid UTF-8", {2, 1, 0, 1, 0xFF}, Kind::PayloadDecode},
      {"u64 id with tenth byte 2",
       {2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0, 0},
       Kind::PayloadDecode},
  };
  for (const auto& c : cases) {
    // A good request first: it is answered before the fault ends the loop.
    Bytes input = frame_of(1, request::Markdown{""});
    const Bytes bad = raw_frame(c.payload);
    input.insert(input.end(), bad.begin(), bad.end());
    // This request is well formed, so its missing reply shows that the loop stops at the fault and
    // does not skip to the next frame.
    const Bytes after = frame_of(2, request::Markdown{""});
    input.insert(input.end(), after.begin(), after.end());
    const Served s = serve(input);
    ASSERT_FALSE(s.result) << c.what;
    EXPECT_EQ(s.result.error().frame_error().kind(), c.kind) << c.what;
    EXPECT_EQ(replies(s.out).size(), 1u) << c.what;
  }

  // A card image text of more than 43,692 characters makes the whole message undecodable.
  Bytes payload = {2, 1, 4, 2, 1, 0};
  Bytes length = ipc::framing::to_bytes(std::uint64_t{long_card.size()}).value();
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), long_card.begin(), long_card.end());
  // Width 1, height 1 and an empty alt complete the job, leaving the long text as its one fault.
  const Bytes tail = {1, 1, 0};
  payload.insert(payload.end(), tail.begin(), tail.end());
  const Served s = serve(raw_frame(payload));
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().frame_error().kind(), Kind::PayloadDecode);
  EXPECT_TRUE(s.out.empty());
}

TEST(ContentRole, RequestChecksComeBeforeAnyDecoding) {
  // One character over the text limit and not Base64 either, so the error that comes back tells
  // which check ran first.
  const std::string not_base64(11'184'813, '!');
  // Several rows break two rules at once to pin down which one wins: format 2 with a 600-byte alt
  // gives Format, and a set flag with a bad body gives Unsupported. The 8,388,609 zero bytes
  // encode to exactly 11,184,812 characters, so that row passes the text limit and fails on the
  // decoded size. "AB==" has the right length and padding, but its B sets a bit that the padding
  // discards, and it is refused too.
  const struct {
    const char* what;
    ContentRequest request;
    ContentReply reply;
  } cases[] = {
      {"thumbnail width 0", request::Thumbnail{"!!!!", 0, 10},
       error("thumbnail dimensions exceed their budget")},
      {"thumbnail width 401", request::Thumbnail{not_base64, 401, 10},
       error("thumbnail dimensions exceed their budget")},
      {"thumbnail height 401", request::Thumbnail{"", 1, 401},
       error("thumbnail dimensions exceed their budget")},
      {"thumbnail text too long", request::Thumbnail{not_base64, 400, 400},
       error("thumbnail input exceeds its budget")},
      {"thumbnail text not Base64", request::Thumbnail{"!!!!", 400, 400}, error("invalid base64")},
      {"thumbnail decoded too long",
       request::Thumbnail{ipc::base64::encode(Bytes(8'388'609, 0)), 1, 1},
       error("thumbnail input exceeds its budget")},
      {"picture not Base64", request::Picture{"!!!!"}, error("invalid base64")},
      {"icon not Base64", request::Icon{"AB=="}, error("invalid base64")},
      {"fit image not Base64", request::FitImage{"A", 10, records::FitSize::Small},
       error("invalid base64")},
      {"strip not Base64", request::StripMetadata{"===="}, error("invalid base64")},
      {"markdown too long", request::Markdown{std::string(262'145, 'a')},
       error("message exceeds the 262144-byte content processing limit")},
      {"markup too long", request::Markup{std::string(262'145, 'a')},
       error("message exceeds the 262144-byte content processing limit")},
      {"preview format 2",
       request::Preview{records::preview_job::MakeThumbnail{2, "!!!!", std::string(600, 'a')}},
       preview_failed(PreviewFailureKind::Format)},
      {"preview format 0 of a page",
       request::Preview{
           records::preview_job::ParsePage{0, "", records::PreviewCharset::Utf8, true}},
       preview_failed(PreviewFailureKind::Format)},
      {"page with the flag set",
       request::Preview{
           records::preview_job::ParsePage{1, "!!!!", records::PreviewCharset::Utf8, true}},
       preview_failed(PreviewFailureKind::Unsupported)},
      {"page not Base64",
       request::Preview{
           records::preview_job::ParsePage{1, "!!!!", records::PreviewCharset::Utf8, false}},
       preview_failed(PreviewFailureKind::Invalid)},
      {"page with a title and an image",
       request::Preview{records::preview_job::ParsePage{
           1,
           ipc::base64::encode(as_bytes(
               std::string_view("<title>T</title><meta property=og:image content=/a.png><meta "
                                "property=og:image:alt content=A>"))),
           records::PreviewCharset::Absent, false}},
       ContentReply(reply::Preview{records::preview_outcome::Page{1, "T", "", "/a.png", "A"}})},
      {"page with nothing to show",
       request::Preview{
           records::preview_job::ParsePage{1, "", records::PreviewCharset::Utf8, false}},
       preview_failed(PreviewFailureKind::Malformed)},
      {"card image alt too long",
       request::Preview{records::preview_job::MakeThumbnail{1, "!!!!", std::string(513, 'a')}},
       preview_failed(PreviewFailureKind::Unsupported)},
      {"card image not Base64",
       request::Preview{records::preview_job::MakeThumbnail{1, "!!!!", ""}},
       preview_failed(PreviewFailureKind::Invalid)},
      {"card decode width 641",
       request::Preview{records::preview_job::DecodeThumbnail{
           1, records::PreviewImageFormat::Png, {{1}}, 641, 1, ""}},
       preview_failed(PreviewFailureKind::Unsupported)},
      {"card decode empty image",
       request::Preview{records::preview_job::DecodeThumbnail{
           1, records::PreviewImageFormat::Png, {}, 1, 1, ""}},
       preview_failed(PreviewFailureKind::Unsupported)},
      {"card decode alt with two spaces",
       request::Preview{records::preview_job::DecodeThumbnail{
           1, records::PreviewImageFormat::Png, {{1}}, 1, 1, "a  b"}},
       preview_failed(PreviewFailureKind::Unsupported)},
  };
  // The rows call answer() directly, without pipes, and share one cell as the requests of a real
  // run do.
  content::markdown::HighlightCell cell;
  for (const auto& c : cases) EXPECT_EQ(answer(cell, c.request), c.reply) << c.what;
}

TEST(ContentRole, RoleComesFromTheArgumentsAlone) {
  // An array cannot be empty, so a span of length 0 over this one stands for no arguments.
  const char* none[] = {"anything"};
  EXPECT_EQ(choose_role(std::span<const char* const>(none, 0)).value(), Role::Content);
  const char* fetch[] = {"--preview-fetch"};
  EXPECT_EQ(choose_role(fetch).value(), Role::PreviewParser);
  // The known option followed by anything else is refused, not read as the option with extras
  // ignored.
  const char* two[] = {"--preview-fetch", "x"};
  EXPECT_EQ(choose_role(two).error().message(), "invalid worker role");
  const char* other[] = {"--content"};
  EXPECT_EQ(choose_role(other).error().message(), "invalid worker role");
}

}  // namespace
}  // namespace marvek::content_worker::main
