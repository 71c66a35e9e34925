/*
 * Checks the transfer protocol against hand-written bytes in both directions. Requests are
 * encoded, compared and decoded again; events are decoded first and then encoded back to the same
 * bytes. The expected length prefix is built here rather than taken from the framing code, so an
 * error there cannot hide itself.
 */
#include "ipc/transfer/transfer_protocol.hpp"

#include <gtest/gtest.h>

#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::transfer {
namespace {

using framing::testing::bytes_of;
using Kind = WorkerFrameError::Kind;

// The 4-byte big-endian length, then the payload.
Bytes with_prefix(const Bytes& payload) {
  const std::size_t n = payload.size();
  Bytes out;
  out.reserve(n + 4);
  // Highest byte first; the cast keeps the low eight bits of each shift. A size of 300 gives 0, 0,
  // 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  for (std::uint8_t b : payload) out.push_back(b);
  return out;
}

TEST(TransferProtocol, RequestsEncodeToTheirFixedBytes) {
  struct Case {
    const char* what;
    TransferRequest request;
    Bytes payload;
  };
  // After version 2 and id 1 comes the variant index, then the fields in declared order. Stop has
  // no fields, so its index ends the payload. The size 300 is AC 02: 44 in the low seven bits plus
  // 2 * 128.
  const Case cases[] = {
      {"offer", request::Offer{"a.txt", "r", "s", true},
       bytes_of({2, 1, 0x00, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74, 0x01, 0x72, 0x01, 0x73, 0x01})},
      {"stop", request::Stop{}, bytes_of({2, 1, 0x02})},
      {"receive, size over one varint byte", request::Receive{"7-x", 300, "", "y", false},
       bytes_of({2, 1, 0x01, 3, '7', '-', 'x', 0xAC, 0x02, 0, 1, 'y', 0})},
  };
  for (const Case& c : cases) {
    auto frame = encode_request_frame(c.request);
    ASSERT_TRUE(frame) << c.what << ": " << frame.error().debug();
    EXPECT_EQ(*frame, with_prefix(c.payload)) << c.what;
    auto back = decode_request_frame(ByteView(*frame).subspan(4));
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->request_id, kRequestId);
    EXPECT_EQ(back->message, c.request) << c.what;
  }
}

TEST(TransferProtocol, EventsDecodeToTheirVariants) {
  struct Case {
    const char* what;
    Bytes payload;
    TransferEvent expected;
  };
  // FF FF FF FF 0F is the largest u32, with the fifth byte supplying the top four bits. The two
  // failed cases keep "no transfer" (tag 0) apart from transfer 0 (tag 1, then 0), which mean
  // different things to the receiver.
  const Case cases[] = {
      {"code", bytes_of({2, 0, 0, 3, '7', '-', 'a'}), event::Code{"7-a"}},
      {"started", bytes_of({2, 0, 1, 2, 1, 'f', 0x80, 0x01}), event::Started{2, "f", 128}},
      {"progress", bytes_of({2, 0, 2, 1, 0, 9}), event::Progress{1, 0, 9}},
      {"data", bytes_of({2, 0, 3, 4, 'Y', 'W', 'I', '='}), event::Data{"YWI="}},
      {"finished", bytes_of({2, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
       event::Finished{0xFFFF'FFFFu}},
      {"failed, no transfer", bytes_of({2, 0, 5, 0, 1, 'e'}), event::Failed{std::nullopt, "e"}},
      {"failed, transfer 0", bytes_of({2, 0, 5, 1, 0, 0}), event::Failed{0, ""}},
      // The id is read and not checked.
      {"any request id", bytes_of({2, 9, 4, 3}), event::Finished{3}},
  };
  for (const Case& c : cases) {
    auto decoded = decode_event_frame(c.payload);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().debug();
    EXPECT_EQ(decoded->message, c.expected) << c.what;
    // The encoder always writes kEventId, so the case with id 9 could not reproduce its own bytes
    // and is only decoded.
    if (decoded->request_id == kEventId) {
      auto again = encode_event_frame(c.expected);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, with_prefix(c.payload)) << c.what;
    }
  }
}

TEST(TransferProtocol, MalformedEventsAreRefused) {
  struct Case {
    const char* what;
    Bytes payload;
    Kind kind;
  };
  // 80 80 80 80 10 is 16 * 2^28 = 2^32, one more than a u32 holds. Variant 6 is one past Failed,
  // and the string case announces five characters but carries one.
  const Case cases[] = {
      {"version 1", bytes_of({1, 0, 4, 1}), Kind::Version},
      {"version 3", bytes_of({3, 0, 4, 1}), Kind::Version},
      {"trailing byte", bytes_of({2, 0, 4, 1, 0}), Kind::TrailingBytes},
      {"unknown variant 6", bytes_of({2, 0, 6}), Kind::PayloadDecode},
      {"transfer over 32 bits", bytes_of({2, 0, 4, 0x80, 0x80, 0x80, 0x80, 0x10}),
       Kind::PayloadDecode},
      {"option tag 2", bytes_of({2, 0, 5, 2, 0, 0}), Kind::PayloadDecode},
      {"string past the end", bytes_of({2, 0, 0, 5, 'a'}), Kind::PayloadDecode},
      {"empty", bytes_of({}), Kind::PayloadDecode},
  };
  for (const Case& c : cases) {
    auto decoded = decode_event_frame(c.payload);
    ASSERT_FALSE(decoded) << c.what;
    // Only the kind is compared, so the cases do not tell one PayloadDecode cause from another.
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.what << ": " << decoded.error().debug();
  }
}

}  // namespace
}  // namespace marvek::ipc::transfer
