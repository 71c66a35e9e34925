/*
 * Tests frame reading and encoding, the sorting of types and the wording of errors, all in memory.
 * append_frame writes raw frames into a MemorySource, read_control_frame takes them out again, and
 * the source's offset shows how far the reader got. Size limits are tried on both sides of their
 * edge.
 */
#include "session/proto/control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace marvek::session::proto {
namespace {

// A byte source over memory that hands out at most `chunk` bytes per read.
struct MemorySource {
  Bytes data;
  // The default of 1,048,576 bytes makes the largest body arrive in eight reads.
  std::size_t chunk = 1 << 20;
  std::size_t offset = 0;

  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> out) {
    // The offset grows by no more than what is left, so the subtraction cannot wrap. Once all is
    // read n is 0, which read_exact reports as an early end.
    const std::size_t n = std::min({out.size(), chunk, data.size() - offset});
    std::memcpy(out.data(), data.data() + offset, n);
    offset += n;
    return n;
  }
};

void append_frame(Bytes& out, std::uint16_t type, std::size_t length, std::uint8_t fill = 0x5A) {
  // No limit is checked here, unlike in encode_control_frame, so a test can build a frame that is
  // too large.
  const auto header = control_header(type, static_cast<std::uint32_t>(length));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), length, fill);
}

TEST(ControlFrames, LargestBodyPassesAndOneMoreIsRefusedBeforeItsBody) {
  MemorySource ok;
  append_frame(ok.data, 11, kMaxControlBody);
  auto frame = read_control_frame(ok);
  ASSERT_TRUE(frame) << frame.error().debug();
  EXPECT_EQ(frame->type, 11);
  EXPECT_EQ(frame->body.size(), 8'388'607u);

  MemorySource over;
  // Type 26 shows that the length limit comes before draining: an oversized plug-in frame is
  // refused, not skipped.
  append_frame(over.data, 26, kMaxControlBody + 1);
  auto refused = read_control_frame(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Mumble protocol: oversized control frame");
  EXPECT_EQ(over.offset, kControlHeaderSize);  // no body byte read

  EXPECT_TRUE(encode_control_frame(11, Bytes(kMaxControlBody)));
  auto too_large = encode_control_frame(11, Bytes(kMaxControlBody + 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), ConnectionError::protocol("outgoing control frame too large"));
}

TEST(ControlFrames, LargePluginDataIsDrainedAndTheNextFrameRead) {
  MemorySource source;
  // Forces short reads: a body of 4,951 bytes needs five of them, which read_exact has to join.
  source.chunk = 1000;
  append_frame(source.data, 26, 4'951);
  // The first length that is drained, here in pieces of 4,096 and 856 bytes; the frame of 20,000
  // takes five pieces, the last of 3,616.
  append_frame(source.data, 26, 4'952);
  append_frame(source.data, 26, 20'000);
  append_frame(source.data, 7, 0);
  std::uint64_t skipped = 0;
  auto first = read_control_frame(source, &skipped);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, 26);
  EXPECT_EQ(first->body.size(), 4'951u);
  auto next = read_control_frame(source, &skipped);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->type, 7);
  EXPECT_TRUE(next->body.empty());
  EXPECT_EQ(skipped, 2u);

  // Both remaining frames were consumed above, so the header read meets the end of the data at
  // once.
  auto end = read_control_frame(source);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), ConnectionError::Kind::Io);
  EXPECT_EQ(end.error().message(), "early eof");
}

TEST(ControlFrames, EachTypeIsHandledAsTheCatalogueSays) {
  for (std::uint16_t type : {0, 3, 5, 7, 9, 13, 15, 21, 22, 24, 25}) {
    EXPECT_EQ(receipt_of(type, false), Receipt::Decoded) << type;
  }
  // The Hello counts as seen here, so 0x4DFF and 0x4F00 are ignored for lying just outside the
  // extension range and not for want of a Hello.
  for (std::uint16_t type : {2, 17, 19, 23, 27, 0x4DFF, 0x4F00}) {
    EXPECT_EQ(receipt_of(type, true), Receipt::Ignored) << type;
  }
  EXPECT_EQ(receipt_of(1, false), Receipt::VoicePacket);
  EXPECT_EQ(receipt_of(26, false), Receipt::PluginData);
  EXPECT_EQ(receipt_of(0x4E03, false), Receipt::Ignored);
  EXPECT_EQ(receipt_of(0x4E03, true), Receipt::Extension);
  EXPECT_EQ(receipt_of(0x4EFF, true), Receipt::Extension);

  // Types the catalogue does not decode give no record and no error.
  for (std::uint16_t type : {1, 2, 17, 26, 27, 0x4E03}) {
    // A lone 0xFF is an unfinished varint that a decoder would reject, so success shows that the
    // body was left undecoded.
    auto decoded = decode_server_message(type, Bytes{0xFF});
    ASSERT_TRUE(decoded) << type;
    // The Result holds a value, but the optional inside it is empty.
    EXPECT_FALSE(*decoded) << type;
  }
}

TEST(ConnectionErrorText, NewVariantsCarryTheirWording) {
  EXPECT_EQ(ConnectionError::timeout("reading control frame").message(),
            "timed out while reading control frame");
  EXPECT_EQ(ConnectionError::tls("handshake failed").message(), "TLS: handshake failed");
  EXPECT_EQ(ConnectionError::protocol("x").debug(), "Protocol(\"x\")");
}

}  // namespace
}  // namespace marvek::session::proto
