/*
 * Feeds captured and hand-written HTTP/1.x responses to a ResponseReader and compares the single
 * reply that ends each one with the expected card or failure. Most tests go through feed, which
 * cuts a response into pieces and stops at the first answer other than Nothing, so the same bytes
 * can be tried under different chunk boundaries. The last test drives serve_preview instead, with
 * encoded request frames in one temporary file and the replies read back from another.
 */
#include "content-worker/preview/fetch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "base/fd.hpp"
#include "build_paths.hpp"

namespace marvek::content_worker::preview_fetch {
namespace {

using ipc::records::PreviewCharset;
using parser::PreviewCard;
namespace request = parser::request;
namespace reply = parser::reply;

// Opened in binary mode because the CRLF line ends and the raw body bytes are part of what is
// tested. A file that can't be opened is reported by name, and the test then goes on with an empty
// response.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(MARVEK_PREVIEW_TESTDATA) + "/" + name + ".http", std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream ss;
  ss << file.rdbuf();
  return ss.str();
}

// The byte count moves by whole pieces, so it can lie up to one piece minus a byte beyond the byte
// that decided the answer.
struct Fed {
  PreviewParserReply reply;
  std::size_t bytes = 0;  // fed before the answer came
};

// Streams a response in pieces of `piece` bytes, then the empty last chunk, until an answer.
Fed feed(PreviewFetchKind mode, std::string_view response, std::size_t piece) {
  ResponseReader reader(mode);
  std::size_t at = 0;
  while (at < response.size()) {
    // substr stops at the end of the response, so the final piece may be shorter; the position
    // therefore advances by the length of the part and not by piece.
    const std::string_view part = response.substr(at, piece);
    at += part.size();
    // Even the piece with the final bytes is marked as not last. A response whose end is the end
    // of the stream is thus settled only by the empty chunk sent after the loop.
    auto got = reader.take(request::Chunk{Bytes(part.begin(), part.end()), false});
    // Nothing means that the reader wants more input; any other reply is final, and the reader
    // isn't used again.
    if (!std::holds_alternative<reply::Nothing>(got)) return {std::move(got), at};
  }
  return {reader.take(request::Chunk{{}, true}), at};
}

// The body is taken as a string view, so a literal passed here ends at its first NUL byte.
PreviewCard card(std::uint16_t status, std::optional<std::string> type, PreviewCharset charset,
                 std::string_view body, std::optional<std::string> location = std::nullopt) {
  PreviewCard c;
  c.status = status;
  c.location = std::move(location);
  c.content_type = std::move(type);
  c.charset = charset;
  c.body = Bytes(body.begin(), body.end());
  return c;
}

// Both helpers return the whole reply variant, so an EXPECT_EQ against them checks which
// alternative came back as well as its contents.
PreviewParserReply failed(ParserFailedKind kind) { return reply::Failed{kind}; }
PreviewParserReply carded(PreviewCard c) { return reply::Card{std::move(c)}; }

TEST(PreviewFetch, CapturedResponsesInEveryChunking) {
  const std::string page = fixture("static-page");
  // The expected body is cut from the fixture itself: the four bytes skipped are the CRLF CRLF
  // that ends the head.
  const std::string page_body = page.substr(page.find("\r\n\r\n") + 4);
  const std::string five = fixture("five");
  const struct {
    std::string name;
    std::string response;
    PreviewFetchKind mode;
    PreviewParserReply expected;
  } cases[] = {
      {"five", five, PreviewFetchKind::HtmlPage,
       carded(card(200, {}, PreviewCharset::Absent, "hello"))},
      {"utf8", fixture("utf8"), PreviewFetchKind::HtmlPage,
       carded(card(200, "text/html", PreviewCharset::Utf8, "<p>x</p>"))},
      {"latin1", fixture("latin1"), PreviewFetchKind::HtmlPage,
       carded(card(200, "text/html", PreviewCharset::Other, "<p>x</p>"))},
      {"quoted", fixture("quoted"), PreviewFetchKind::HtmlPage,
       carded(card(200, "text/html", PreviewCharset::Utf8, "<p>x</p>"))},
      {"gzip", fixture("gzip"), PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Unsupported)},
      {"identity", fixture("identity"), PreviewFetchKind::HtmlPage,
       carded(card(200, {}, PreviewCharset::Absent, "ok"))},
      {"redirect", fixture("redirect"), PreviewFetchKind::HtmlPage,
       carded(card(302, {}, PreviewCharset::Absent, "", "https://example.org/next"))},
      {"redirect without location", fixture("redirect-bare"), PreviewFetchKind::HtmlPage,
       failed(ParserFailedKind::Malformed)},
      {"chunked with trailer", fixture("chunked"), PreviewFetchKind::HtmlPage,
       carded(card(200, "text/html", PreviewCharset::Absent,
                   "<title>Chunked</title><p>" + std::string(300, 'x') + "</p>"))},
      {"interim responses", fixture("interim"), PreviewFetchKind::ImageFile,
       carded(card(200, "image/png", PreviewCharset::Absent, "\x89PNG\r\n\x1a\n"))},
      {"five interim responses", fixture("many-interim"), PreviewFetchKind::HtmlPage,
       failed(ParserFailedKind::SizeLimit)},
      {"http.server file", page, PreviewFetchKind::HtmlPage,
       carded(card(200, "text/html", PreviewCharset::Absent, page_body))},
      {"truncated head", five.substr(0, 40), PreviewFetchKind::HtmlPage, failed(kTruncated)},
      {"truncated body", five.substr(0, five.size() - 1), PreviewFetchKind::HtmlPage,
       failed(kTruncated)},
      {"head over 32,768 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(33'000, 'a') + "\r\n\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::SizeLimit)},
      {"HTTP/2", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", PreviewFetchKind::HtmlPage,
       failed(ParserFailedKind::Unsupported)},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"length and chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"media type with two slashes",
       "HTTP/1.1 200 OK\r\nContent-Type: a/b/c\r\nContent-Length: 0\r\n\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"parameter without =",
       "HTTP/1.1 200 OK\r\nContent-Type: a/b; x\r\nContent-Length: 0\r\n\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"location with a tab", "HTTP/1.1 301 Moved\r\nLocation: a\tb\r\n\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::SizeLimit)},
      {"not HTTP", "<html>", PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       PreviewFetchKind::HtmlPage, failed(ParserFailedKind::Malformed)},
      {"body to the end of the stream", "HTTP/1.0 200 OK\r\n\r\nall of it",
       PreviewFetchKind::HtmlPage, carded(card(200, {}, PreviewCharset::Absent, "all of it"))},
  };
  for (const auto& c : cases) {
    // One-byte pieces split every token and line end, and 16,384 is the largest chunk allowed. The
    // 33,024-byte oversized head shows the difference: in the largest pieces, two chunks bring
    // exactly 32,768 bytes and the third takes it over the limit.
    for (const std::size_t piece : {1u, 7u, 4096u, 16'384u}) {
      EXPECT_EQ(feed(c.mode, c.response, piece).reply, c.expected)
          << c.name << " in pieces of " << piece;
    }
  }
}

// A page longer than its budget is cut and still yields a card, while an image that declares too
// much is refused, since the two modes treat the same response differently.
TEST(PreviewFetch, BodyBudgets) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 11534336\r\n\r\n";
  const std::string response = head + std::string(11 * 1024 * 1024, 'b');
  // Only large pieces are used, because reaching 10 MiB in pieces of 1 or 7 bytes would take far
  // more chunks than kChunkCountLimit, which is 8192.
  for (const std::size_t piece : {4096u, 16'384u}) {
    const Fed page = feed(PreviewFetchKind::HtmlPage, response, piece);
    const auto* got = std::get_if<reply::Card>(&page.reply);
    ASSERT_TRUE(got) << piece;
    // The body must end exactly at 10 MiB although the chunk overshoots. With the 45-byte head,
    // 2,560 pieces of 4096 bytes carry 10,485,715 body bytes; piece 2,561 supplies the missing 45
    // and 4,051 more that must not appear in the card.
    EXPECT_EQ(got->card.body.size(), 10'485'760u);
    // Answered to the chunk in which the body reached the budget.
    EXPECT_LT(page.bytes, head.size() + 10'485'760u + piece);
    // The 45-byte head fits in the first piece at both sizes, so one piece is enough for the
    // refusal.
    const Fed image = feed(PreviewFetchKind::ImageFile, response, piece);
    EXPECT_EQ(image.reply, failed(ParserFailedKind::SizeLimit));
    EXPECT_LE(image.bytes, piece);  // refused on the declared length alone
  }
}

// The Content-Type field alone decides the media type and the charset class.
TEST(PreviewFetch, ContentTypeRules) {
  // The values sit on both sides of each rule: eight parameters pass and a ninth is refused, and a
  // 65-character charset is merely Other while an empty quoted one is Malformed. Names match
  // without regard to case, and spaces around the equals sign and inside the quotes are dropped,
  // so the quoted " UTF-8 " still counts as Utf8.
  const struct {
    std::string value;
    std::optional<std::pair<std::string, PreviewCharset>> expected;  // none: Malformed
  } cases[] = {
      {"Text/HTML", {{"text/html", PreviewCharset::Absent}}},
      {" text/html ;charset = \" UTF-8 \"", {{"text/html", PreviewCharset::Utf8}}},
      {"text/html; a=1; CHARSET=x-unicode20utf8", {{"text/html", PreviewCharset::Utf8}}},
      {"text/html; charset=" + std::string(65, 'u'), {{"text/html", PreviewCharset::Other}}},
      {"text/html; charset=utf-16", {{"text/html", PreviewCharset::Other}}},
      {"image/svg+xml; a=1; a=2; a=3; a=4; a=5; a=6; a=7; a=8",
       {{"image/svg+xml", PreviewCharset::Absent}}},
      {"text/html; a=1; a=2; a=3; a=4; a=5; a=6; a=7; a=8; a=9", std::nullopt},
      {"text/html; charset=utf-8; charset=utf-8", std::nullopt},
      {"text/html; charset=\"\"", std::nullopt},
      {"text/html; charset=a\\b", std::nullopt},
      {"text/html;", std::nullopt},
      {"text", std::nullopt},
      {"text/ht ml", std::nullopt},
  };
  for (const auto& c : cases) {
    // A declared length of zero completes the response with its head, so the outcome depends on
    // the Content-Type value alone.
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: " + c.value + "\r\nContent-Length: 0\r\n\r\n";
    const auto got = feed(PreviewFetchKind::HtmlPage, response, response.size()).reply;
    if (!c.expected) {
      EXPECT_EQ(got, failed(ParserFailedKind::Malformed)) << c.value;
      continue;
    }
    const auto* card = std::get_if<reply::Card>(&got);
    // This has to be an ASSERT, since the lines below read through the pointer.
    ASSERT_NE(card, nullptr) << c.value;
    EXPECT_EQ(card->card.content_type, c.expected->first) << c.value;
    EXPECT_EQ(card->card.charset, c.expected->second) << c.value;
  }
}

TEST(PreviewFetch, BytesAfterTheBodyInItsChunkAreMalformed) {
  // The response goes in as one piece so that the extra x shares a chunk with the end of the body,
  // which is the case under test.
  const std::string five = fixture("five") + "x";
  EXPECT_EQ(feed(PreviewFetchKind::HtmlPage, five, five.size()).reply,
            failed(ParserFailedKind::Malformed));
}

// Each rule gets a fresh reader, because a failure is a final answer.
TEST(PreviewFetch, ChunkRules) {
  ResponseReader empty(PreviewFetchKind::HtmlPage);
  // An empty chunk is accepted only as the last one, which is how feed ends a stream.
  EXPECT_EQ(empty.take(request::Chunk{{}, false}), failed(ParserFailedKind::Malformed));
  ResponseReader big(PreviewFetchKind::HtmlPage);
  // One byte over kChunkLimit. The bytes aren't HTTP either, so SizeLimit rather than Malformed
  // shows that the size is checked before any parsing.
  EXPECT_EQ(big.take(request::Chunk{Bytes(16'385, 'a'), false}),
            failed(ParserFailedKind::SizeLimit));
  ResponseReader pending(PreviewFetchKind::HtmlPage);
  const std::string start = "HTTP/1.1 200 OK\r\nX: ";
  EXPECT_EQ(pending.take(request::Chunk{Bytes(start.begin(), start.end()), false}),
            PreviewParserReply(reply::Nothing{}));
}

// The role over a pipe: the frames a fetch sends, and the replies it reads.
struct Exchange {
  // The replies are collected even when the role itself ends with an error, so a test can look at
  // both.
  Result<void, main::RunError> result;
  std::vector<std::pair<std::uint64_t, PreviewParserReply>> replies;
};

Exchange exchange(const std::vector<std::pair<std::uint64_t, PreviewParserRequest>>& requests) {
  Bytes input;
  for (const auto& [id, r] : requests) {
    // The encoder gets no practical size limit, so any limit that applies is the one serve_preview
    // sets when it reads.
    const Bytes f = ipc::framing::encode_frame(id, r, SIZE_MAX).value();
    input.insert(input.end(), f.begin(), f.end());
  }
  // Regular files let one thread write all the input, run the role and then read the replies,
  // where a full pipe would block. The end of the file serves as the end of the input.
  char in_name[] = "/tmp/preview-in-XXXXXX";
  char out_name[] = "/tmp/preview-out-XXXXXX";
  const int in = mkstemp(in_name);
  const int out = mkstemp(out_name);
  unlink(in_name);
  unlink(out_name);
  (void)write_all(in, input);
  // Writing and reading share one file offset, so each file is rewound before it is read.
  lseek(in, 0, SEEK_SET);
  Exchange e{serve_preview(in, out), {}};
  lseek(out, 0, SEEK_SET);
  FdSource source(out);
  // Reading stops at the end of the file and also at a frame that can't be read or decoded. Such a
  // frame shows up only as a shorter list of replies.
  while (auto frame = ipc::framing::read_frame_or_end(source, parser::kReplyPayloadLimit)) {
    if (!*frame) break;
    auto decoded = ipc::framing::decode_frame<PreviewParserReply>(**frame);
    if (!decoded) break;
    e.replies.emplace_back(decoded->request_id, std::move(decoded->message));
  }
  close(in);
  close(out);
  return e;
}

// Request IDs start at 1 and rise by one. A wrong ID ends the role with an error, while a wrong
// request under a right ID is answered with Malformed and the role ends normally.
TEST(PreviewFetch, IdRules) {
  const PreviewParserRequest configure = request::Configure{1, PreviewFetchKind::HtmlPage};
  const std::string five = fixture("five");
  const PreviewParserRequest chunk = request::Chunk{Bytes(five.begin(), five.end()), true};

  const Exchange ok = exchange({{1, configure}, {2, chunk}});
  ASSERT_TRUE(ok.result) << ok.result.error().debug();
  ASSERT_EQ(ok.replies.size(), 2u);
  EXPECT_EQ(ok.replies[0], std::make_pair(std::uint64_t{1}, PreviewParserReply(reply::Nothing{})));
  EXPECT_EQ(ok.replies[1].first, 2u);
  EXPECT_TRUE(std::holds_alternative<reply::Card>(ok.replies[1].second));

  const Exchange chunk_first = exchange({{1, chunk}});
  ASSERT_TRUE(chunk_first.result);
  EXPECT_EQ(chunk_first.replies,
            (decltype(chunk_first.replies){{1, failed(ParserFailedKind::Malformed)}}));

  // Format 1 is accepted in the other cases, so only the 2 can cause this refusal.
  const Exchange format = exchange({{1, request::Configure{2, PreviewFetchKind::HtmlPage}}});
  ASSERT_TRUE(format.result);
  EXPECT_EQ(format.replies, (decltype(format.replies){{1, failed(ParserFailedKind::Malformed)}}));

  const Exchange skipped = exchange({{1, configure}, {3, chunk}});
  ASSERT_FALSE(skipped.result);
  EXPECT_NE(skipped.result.error().debug().find("preview parser request ID"), std::string::npos);

  const Exchange initial = exchange({{2, configure}});
  ASSERT_FALSE(initial.result);
  EXPECT_NE(initial.result.error().debug().find("preview parser initial ID"), std::string::npos);

  // The input may end after a final reply, as in the cases above, but here the reader is
  // configured and still waiting for its response, so the end is an error.
  const Exchange ended = exchange({{1, configure}});
  ASSERT_FALSE(ended.result);
  EXPECT_NE(ended.result.error().debug().find("unexpected end of input"), std::string::npos);

  const Exchange again = exchange({{1, configure}, {2, configure}});
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.replies.back(),
            std::make_pair(std::uint64_t{2}, failed(ParserFailedKind::Malformed)));
}

}  // namespace
}  // namespace marvek::content_worker::preview_fetch
