/*
 * Seals records into byte streams and feeds them back through the splitter and opener, checking
 * that whole records return in order and that misplaced, altered, wrongly keyed or badly sized
 * ones are refused.
 */
#include "wormhole/transit/records.hpp"

#include <gtest/gtest.h>

namespace marvek::wormhole::transit {
namespace {

SecretBytes key(std::uint8_t fill) {
  SecretBytes k(32);
  for (auto& b : k.mutable_view()) b = fill;
  return k;
}

TEST(TransitRecords, RoundTripInPiecesAndInOrder) {
  RecordSealer sealer(key(7));
  Bytes stream;
  sealer.seal(as_bytes("one"), stream);
  // An empty plaintext still makes a record: its prefix says 40, the smallest length the splitter
  // accepts.
  sealer.seal({}, stream);
  sealer.seal(as_bytes("three"), stream);
  RecordSplitter splitter;
  RecordOpener opener(key(7));
  std::vector<std::string> got;
  // One byte at a time: the splitter must never give a partial record.
  for (std::uint8_t b : stream) {
    splitter.push(ByteView(&b, 1));
    for (;;) {
      auto body = splitter.next();
      ASSERT_TRUE(body.has_value());
      if (!*body) break;
      const auto plain = opener.open(**body);
      ASSERT_TRUE(plain.has_value());
      got.emplace_back(plain->begin(), plain->end());
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "three"}));
}

TEST(TransitRecords, ReorderedForgedOrOversizedRecordsAreRefused) {
  RecordSealer sealer(key(7));
  Bytes first, second;
  sealer.seal(as_bytes("a"), first);
  sealer.seal(as_bytes("b"), second);
  RecordOpener opener(key(7));
  EXPECT_FALSE(opener.open(ByteView(second).subspan(4)).has_value());  // record 1 before 0
  Bytes forged = first;
  forged.back() ^= 1;
  EXPECT_FALSE(opener.open(ByteView(forged).subspan(4)).has_value());
  RecordOpener other_key(key(8));
  EXPECT_FALSE(other_key.open(ByteView(first).subspan(4)).has_value());
  // The two refusals above did not use up a number: this opener still expects record 0.
  EXPECT_TRUE(opener.open(ByteView(first).subspan(4)).has_value());

  // Each length is one past a limit: 0x01000029 is kMaxRecord + 1, and 0x27 is 39, under the
  // 40-byte overhead. No body follows, so the prefix alone must be refused.
  for (const Bytes& prefix : {Bytes{0x01, 0x00, 0x00, 0x29}, Bytes{0x00, 0x00, 0x00, 0x27}}) {
    RecordSplitter splitter;
    splitter.push(prefix);
    EXPECT_FALSE(splitter.next().has_value());
  }
}

}  // namespace
}  // namespace marvek::wormhole::transit
