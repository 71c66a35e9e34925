/*
 * Pins the history wire format from both sides: hand-written request bytes go through the decoder,
 * and replies go through the encoder and back. Small helpers build the payloads, which start at
 * the frame version because the decoder never sees the length prefix. Further tests cover
 * malformed input, memory use under a false list count, and the exact size at which a reply stops
 * fitting.
 */
#include "ipc/storage/history_protocol.hpp"

#include <gtest/gtest.h>

#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::storage {
namespace {

using framing::CodecFailure;
using framing::testing::bytes_of;
using Kind = WorkerFrameError::Kind;

// A request payload: version 2, request id 7, then the given bytes.
Bytes payload(std::initializer_list<int> body) {
  Bytes out = bytes_of({2, 7});
  for (int b : body) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// The encoded form of the message `m` in the test below. Each string is a length byte followed by
// its characters, and the final 1 is the bool. It is shared by the append case and by the
// store-server items, so a change to the record's fields has to be made here as well.
const Bytes kMessage = bytes_of({1, 's', 1, 'c', 1, 'a', 0, 1, 'b', 1, 1, 1, 1});

// Takes `a` by value and extends that copy, so kMessage stays unchanged and calls can be nested.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HistoryProtocol, RequestsDecodeToTheirVariants) {
  struct Case {
    const char* what;
    Bytes bytes;
    HistoryRequest expected;
  };
  const HistoryMessage m{"s", "c", "a", 0, "b", records::kMarkupBody, true};
  // The first byte after the id is the variant index, 0 to 9, with one case for each alternative,
  // so reordering HistoryRequest fails here. Signed fields are zigzag varints: 0x03 is -2, 0x0A is
  // 5 and 0x01 is -1. Unsigned ones are plain varints: FF FF 03 is 127 + 127 * 128 + 3 * 16384 =
  // 65535. An optional is a 0 byte when absent, or a 1 followed by its value.
  const Case cases[] = {
      {"append", concat(payload({0}), kMessage), request::Append{m}},
      {"recent, limit 65535", payload({1, 1, 's', 1, 'c', 0xFF, 0xFF, 0x03}),
       request::Recent{"s", "c", 65535}},
      {"page with anchor", payload({2, 0, 0, 1, 0x03, 100}), request::Page{"", "", -2, 100}},
      {"around", payload({3, 0, 0, 0x0A, 2}), request::Around{"", "", 5, 2}},
      {"after", payload({4, 0, 0, 0x01, 0}), request::After{"", "", -1, 0}},
      {"search", payload({5, 1, 1, 's', 0, 0, 0, 20}),
       request::Search{HistorySearch{{"s"}, std::nullopt, "", std::nullopt, 20}}},
      {"store server", concat(concat(payload({6, 1}), kMessage), bytes_of({0x04, 0, 1, 0x02})),
       request::StoreServer{{ServerHistoryMessage{m, 2, std::nullopt, 1}}}},
      {"assign seq", payload({7, 0x02, 0x04}), request::AssignSeq{1, 2}},
      {"edit", payload({8, 0, 0, 0x02, 1, 'x', 0x06}), request::Edit{"", "", 1, "x", 3}},
      {"delete (the last index)", payload({9, 0, 0, 0x02, 0x06}), request::Delete{"", "", 1, 3}},
  };
  for (const Case& c : cases) {
    auto decoded = decode_request_frame(c.bytes);
    // ASSERT leaves the test at once, which matters because the lines below read through
    // `decoded`.
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().debug();
    EXPECT_EQ(decoded->request_id, 7u) << c.what;
    EXPECT_EQ(decoded->message, c.expected) << c.what;
  }
}

TEST(HistoryProtocol, MalformedRequestsGiveTheirFrameErrors) {
  struct Case {
    const char* what;
    Bytes bytes;
    Kind kind;
    // Custom doubles as "no particular codec failure expected"; the loop then compares the kind
    // alone.
    CodecFailure failure = CodecFailure::Custom;
  };
  // Each payload breaks one rule. A third varint byte of 4 adds 4 * 16384 = 65536, which no longer
  // fits a u16. Index 10 is one past Delete, the last alternative. The trailing-byte case is a
  // complete AssignSeq with one extra 0 behind it.
  const Case cases[] = {
      {"empty payload", {}, Kind::PayloadDecode, CodecFailure::UnexpectedEnd},
      {"version 3", bytes_of({3, 7, 1, 0, 0, 0}), Kind::Version},
      {"u16 with a third byte of 4", payload({1, 0, 0, 0xFF, 0xFF, 0x04}), Kind::PayloadDecode,
       CodecFailure::BadVarint},
      {"option tag 2 in a page anchor", payload({2, 0, 0, 2, 0}), Kind::PayloadDecode,
       CodecFailure::BadOption},
      {"option tag 2 in a search channel", payload({5, 0, 2, 0, 0, 0}), Kind::PayloadDecode,
       CodecFailure::BadOption},
      {"option tag 2 in a search cursor", payload({5, 0, 0, 0, 2, 0}), Kind::PayloadDecode,
       CodecFailure::BadOption},
      {"option tag 2 in an edit time", concat(concat(payload({6, 1}), kMessage), bytes_of({0, 2})),
       Kind::PayloadDecode, CodecFailure::BadOption},
      {"variant index 10", payload({10}), Kind::PayloadDecode},
      {"one trailing byte", payload({7, 0x02, 0x04, 0}), Kind::TrailingBytes},
      {"invalid UTF-8", payload({1, 1, 0xFF, 0, 0}), Kind::PayloadDecode, CodecFailure::BadUtf8},
      {"cut inside a field", payload({8, 0, 0}), Kind::PayloadDecode, CodecFailure::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    auto decoded = decode_request_frame(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.what << ": " << decoded.error().debug();
    if (c.kind == Kind::PayloadDecode && c.failure != CodecFailure::Custom) {
      EXPECT_EQ(decoded.error().codec_failure(), c.failure) << c.what;
    }
    if (c.kind == Kind::Version) {
      EXPECT_EQ(decoded.error().version_read(), 3) << c.what;
    }
  }
}

TEST(HistoryProtocol, AForgedListCountReservesNothing) {
  // StoreServer announcing 1,000,000 items (varint C0 84 3D) but holding two.
  Bytes bytes = payload({6, 0xC0, 0x84, 0x3D});
  // Each item is the message, seq 1 (0x02) and two absent optionals, so the payload runs out where
  // the third item should begin.
  for (int i = 0; i < 2; ++i) bytes = concat(concat(bytes, kMessage), bytes_of({0x02, 0, 0}));
  // Counting covers the decode call alone: the input is built before it starts, and it stops
  // before the assertions can allocate.
  framing::testing::start_counting_allocations();
  auto decoded = decode_request_frame(bytes);
  const std::size_t counted_bytes = framing::testing::stop_counting_allocations();
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), Kind::PayloadDecode);
  EXPECT_EQ(decoded.error().codec_failure(), CodecFailure::UnexpectedEnd);
  // 64 KiB is less than a tenth of a byte per announced item, so reserving space from the count
  // would break this bound.
  EXPECT_LT(counted_bytes, std::size_t{64 * 1024});
}

TEST(HistoryProtocol, RepliesEchoTheIdAndRoundTrip) {
  const HistoryReply replies[] = {
      reply::Stored{5},
      reply::Messages{{HistoryMessage{"s", "c", "a", 1, "b", records::kMarkupBody, false}}},
      reply::Page{{StoredMessage{1, HistoryMessage{}, 3, std::nullopt, 4}}, 1, std::nullopt},
      reply::SearchPage{{}, SearchCursor{1, 2, 3}, true},
      reply::StoredIds{{1, 0, 2}},
      reply::Applied{true},
      reply::Failed{"history message exceeds the storage limits"},
  };
  // The two ids are the shortest and the longest case for a varint: 0 takes one byte, and 1 << 63
  // takes ten.
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
    for (const HistoryReply& r : replies) {
      auto frame = encode_reply_frame(id, r);
      ASSERT_TRUE(frame);
      // The encoder returns the prefix too, but the decoder expects the payload only.
      const ByteView body = ByteView(*frame).subspan(framing::kPrefixSize);
      auto back = decode_reply_frame(body);
      ASSERT_TRUE(back) << back.error().debug();
      EXPECT_EQ(back->request_id, id);
      EXPECT_EQ(back->message, r);
    }
  }
  // Golden: prefix, version, id 0, variant 6, the text.
  auto failed = encode_reply_frame(0, reply::Failed{"no"});
  ASSERT_TRUE(failed);
  // A round trip would still pass if encoder and decoder changed together; these fixed bytes would
  // not. The length 6 counts version, id, variant index, text length and the two characters, but
  // not the prefix itself.
  EXPECT_EQ(*failed, bytes_of({0, 0, 0, 6, 2, 0, 6, 2, 'n', 'o'}));
}

TEST(HistoryProtocol, AReplyPastTheFrameLimitIsTooLarge) {
  // The payload adds version, id, variant and the text's 4-byte length to the text.
  const std::size_t fits = kHistoryFrameLimit - 7;
  // The 7 is 1 + 1 + 1 + 4. The text length takes four varint bytes only from 2^21 up to 2^28 - 1,
  // so a frame limit outside that range needs another constant here. Id 1 keeps the id to one
  // byte.
  auto at_limit = encode_reply_frame(1, reply::Failed{std::string(fits, 'x')});
  ASSERT_TRUE(at_limit);
  // The limit applies to the payload, so the largest whole frame is longer than it by the prefix.
  EXPECT_EQ(at_limit->size(), kHistoryFrameLimit + framing::kPrefixSize);
  auto over = encode_reply_frame(1, reply::Failed{std::string(fits + 1, 'x')});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), Kind::TooLarge);
}

}  // namespace
}  // namespace marvek::ipc::storage
