/*
 * Pins the worker protocol down to its bytes and tests the limits from both sides. Requests are
 * encoded and compared with literal payloads; replies are encoded as the worker would, or written
 * by hand when they must be malformed, and then passed to decode_parser_reply. The last two tests
 * cover the byte budget of an attempt and the checks on a decoded card.
 */
#include "link-preview/parser/frames.hpp"

#include <gtest/gtest.h>

namespace marvek::link_preview::parser {
namespace {

using framing_error = ipc::framing::WorkerFrameError;

Bytes payload_of(const Bytes& frame) {
  EXPECT_GE(frame.size(), 4u);
  // The prefix is four bytes, highest first, and counts only what follows it: 0, 0, 1, 2 announces
  // 258 bytes. The high bytes are widened before the shift.
  const std::size_t n = std::size_t{frame[0]} << 24 | std::size_t{frame[1]} << 16 |
                        std::size_t{frame[2]} << 8 | frame[3];
  EXPECT_EQ(n, frame.size() - 4);
  return Bytes(frame.begin() + 4, frame.end());
}

// A reply frame as the worker writes it.
Bytes reply_payload(std::uint64_t id, const PreviewParserReply& reply) {
  // SIZE_MAX lifts the encoder's limit, so a refusal in a test comes from the decoding side.
  auto frame = ipc::framing::encode_frame(id, reply, SIZE_MAX);
  EXPECT_TRUE(frame);
  return payload_of(*frame);
}

TEST(ParserRequest, ConfigureAndChunks) {
  const auto configure = encode_parser_request(
      kConfigureId, request::Configure{kParserFormat, PreviewFetchKind::ImageFile});
  ASSERT_TRUE(configure);
  // Version 2, id 1, variant 0, format 1, kind 1.
  EXPECT_EQ(payload_of(*configure), (Bytes{2, 1, 0, 1, 1}));

  // A full chunk must still fit the request limit together with its version, id, variant, length
  // and flag.
  const auto full = encode_parser_request(8193, request::Chunk{Bytes(kChunkBytes, 0xAB), false});
  ASSERT_TRUE(full);
  EXPECT_LE(full->size() - 4, kRequestPayloadLimit);
  const auto decoded = ipc::framing::decode_frame<PreviewParserRequest>(payload_of(*full));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request_id, 8193u);
  EXPECT_EQ(std::get<request::Chunk>(decoded->message).data.size(), kChunkBytes);

  const auto last = encode_parser_request(2, request::Chunk{{}, true});
  // Version 2, id 2, variant 1, data length 0, last set.
  EXPECT_EQ(payload_of(*last), (Bytes{2, 2, 1, 0, 1}));

  // The data alone fills the whole limit, so the fields around it push the frame over.
  const auto over = encode_parser_request(2, request::Chunk{Bytes(kRequestPayloadLimit, 0), false});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "worker frame too large");
}

TEST(ParserReply, DecodesAndRefuses) {
  PreviewCard card;
  card.status = 301;
  card.location = "/next";
  card.content_type = "text/html";
  card.charset = ipc::records::PreviewCharset::Other;
  card.body = {1, 2, 3};
  const Bytes good = reply_payload(4, reply::Card{card});
  const auto got = decode_parser_reply(good, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<reply::Card>(*got).card, card);
  EXPECT_EQ(
      std::get<reply::Failed>(
          *decode_parser_reply(reply_payload(2, reply::Failed{ParserFailedKind::SizeLimit}), 2))
          .kind,
      ParserFailedKind::SizeLimit);

  // A well-formed reply to request 3 is still refused while request 4 is awaited.
  const auto wrong_id = decode_parser_reply(reply_payload(3, reply::Nothing{}), 4);
  ASSERT_FALSE(wrong_id);
  ASSERT_EQ(wrong_id.error().kind(), framing_error::Kind::Io);
  EXPECT_EQ(wrong_id.error().io_error().message(), "preview parser reply identity");

  // Bytes left over after a complete message are an error of their own, not ignored.
  Bytes trailing = reply_payload(4, reply::Nothing{});
  trailing.push_back(0);
  EXPECT_EQ(decode_parser_reply(trailing, 4).error().kind(), framing_error::Kind::TrailingBytes);
  EXPECT_EQ(decode_parser_reply(Bytes{1, 4, 0}, 4).error().kind(), framing_error::Kind::Version);

  // Each row starts with version 2 and id 4, so decoding gets as far as the broken field. In the
  // card rows, variant 1 and format 1 come next, then the status as 200, 1: seven bits per byte,
  // low group first, 72 + 1 * 128 = 200.
  const Bytes refused[] = {
      {2, 4, 3},                                  // variant index out of range
      {2, 4, 2, 4},                               // failed kind above 3
      {2, 4, 1, 1, 200, 1, 0, 0, 3, 0},           // charset code out of range
      {2, 4, 1, 1, 200, 1, 2, 0, 0, 0, 0},        // option tag 2
      {2, 4, 1, 1, 200, 1, 1, 1, 0xFF, 0, 0, 0},  // location not UTF-8
      {2, 4, 1, 1, 200, 1, 0, 0, 0, 5, 1},        // body ends early
  };
  for (const Bytes& b : refused) {
    const auto r = decode_parser_reply(b, 4);
    ASSERT_FALSE(r) << b.size();
    EXPECT_EQ(r.error().kind(), framing_error::Kind::PayloadDecode);
  }
  // Refused by size before any decoding, hence the limit message rather than a version error for
  // the zero bytes.
  const auto too_long = decode_parser_reply(Bytes(kReplyPayloadLimit + 1, 0), 4);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().io_error().message(), "preview parser reply frame limit");
}

TEST(ParserReply, LengthAndAttemptBudget) {
  std::uint64_t used = 0;
  EXPECT_FALSE(take_reply_length(0, used));
  EXPECT_FALSE(take_reply_length(kReplyPayloadLimit + 1, used));
  // A refused length must leave the budget untouched.
  EXPECT_EQ(used, 0u);
  EXPECT_TRUE(take_reply_length(kReplyPayloadLimit, used));
  EXPECT_EQ(used, kReplyPayloadLimit + 4);
  const std::uint64_t left = kAttemptReplyBytes - used;  // 65,532 bytes, prefix included
  // left - 3 is 65,529, which with its 4-byte prefix makes 65,533, one more than remains. left - 4
  // fits exactly and uses up the budget.
  EXPECT_FALSE(take_reply_length(static_cast<std::uint32_t>(left - 3), used));
  EXPECT_TRUE(take_reply_length(static_cast<std::uint32_t>(left - 4), used));
  EXPECT_EQ(used, kAttemptReplyBytes);
}

TEST(CheckParserResponse, Table) {
  // Starts from status 200 because the default of 0 would be refused, so each failing row fails
  // for its own change alone.
  const auto with = [](auto change) {
    PreviewCard c;
    c.status = 200;
    change(c);
    return c;
  };
  struct Case {
    PreviewCard card;
    PreviewFetchKind kind;
    bool ok;
  };
  const auto html = PreviewFetchKind::HtmlPage;
  const auto image = PreviewFetchKind::ImageFile;
  // Limits appear in pairs, the last accepted value and the first refused one. In the location
  // rows, c2 85 is the control character U+0085, while c3 a4 is an ordinary letter; that same
  // letter is refused in a content type.
  const Case cases[] = {
      {with([](PreviewCard&) {}), html, true},
      {with([](PreviewCard& c) { c.format = 2; }), html, false},
      {with([](PreviewCard& c) { c.status = 199; }), html, false},
      {with([](PreviewCard& c) { c.status = 599; }), html, true},
      {with([](PreviewCard& c) { c.status = 600; }), html, false},
      {with([](PreviewCard& c) { c.location = std::string(2048, 'a'); }), html, true},
      {with([](PreviewCard& c) { c.location = std::string(2049, 'a'); }), html, false},
      {with([](PreviewCard& c) { c.location = "/a\x7f"; }), html, false},
      {with([](PreviewCard& c) { c.location = "/a\xc2\x85"; }), html, false},
      {with([](PreviewCard& c) { c.location = "/\xc3\xa4"; }), html, true},
      {with([](PreviewCard& c) { c.content_type = "text/html"; }), html, true},
      {with([](PreviewCard& c) { c.content_type = "text/h\xc3\xa4"; }), html, false},
      {with([](PreviewCard& c) { c.content_type = std::string(129, 'a'); }), html, false},
      {with([](PreviewCard& c) { c.body.resize(kImageBodyBytes); }), image, true},
      {with([](PreviewCard& c) { c.body.resize(kImageBodyBytes + 1); }), image, false},
      {with([](PreviewCard& c) { c.body.resize(kPageBodyBytes); }), html, true},
      {with([](PreviewCard& c) { c.body.resize(kPageBodyBytes + 1); }), html, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(check_parser_response(cases[i].card, cases[i].kind), cases[i].ok) << "case " << i;
  }
}

}  // namespace
}  // namespace marvek::link_preview::parser
