/*
 * Checks the user-facing error texts, the relay address check and the slicing of downloaded data.
 * The text tests call plain functions and compare whole strings, so changing a wording means
 * changing it here too. The sink test sends real event frames through a memory file and decodes
 * them again, which needs the process-wide event output to be redirected and then put back.
 */
#include "transfer-worker/main/run.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/fd.hpp"
#include "ipc/base64.hpp"

namespace marvek::transfer_worker::main {
namespace {

using wormhole::WormholeError;
namespace transfer = ipc::transfer;

TEST(TransferWorkerTexts, WormholeLayer) {
  struct Case {
    WormholeError error;
    const char* offering;
    const char* receiving;
  };
  // Only the wrong code reads differently for the two sides. The server error stands for the kinds
  // without a text of their own, which pass on the error's message.
  const Case cases[] = {
      {WormholeError::rendezvous("refused"), "Cannot reach the magic-wormhole server.",
       "Cannot reach the magic-wormhole server."},
      {WormholeError::wrong_code(), "Someone tried a wrong code.", "The code is wrong."},
      {WormholeError::nameplate_unclaimed(), "This code has been used or has expired.",
       "This code has been used or has expired."},
      {WormholeError::server("bad"), "the rendezvous server refused: bad",
       "the rendezvous server refused: bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wormhole_error_text(c.error, true), c.offering);
    EXPECT_EQ(wormhole_error_text(c.error, false), c.receiving);
  }
}

TEST(TransferWorkerTexts, TransferLayer) {
  EXPECT_EQ(transfer_error_text(WormholeError::peer("transfer rejected")),
            "The other side stopped: transfer rejected");
  // At most 200 characters after the control characters (C0, DEL, C1) are dropped.
  EXPECT_EQ(transfer_error_text(WormholeError::peer(std::string(300, 'x'))),
            "The other side stopped: " + std::string(200, 'x'));
  // Each character here is a control character, the pair C2 85 being a single one (U+0085), so
  // only the prefix is left.
  EXPECT_EQ(transfer_error_text(WormholeError::peer("\x01\x1f\x7f\xc2\x85\n")),
            "The other side stopped: ");
  // The tab goes, while U+00A0 stays because it lies just past the dropped range. The limit counts
  // characters, not bytes: a, b, U+00A0 and U+00E9 make 4, which leaves room for 196 of the 300 z.
  EXPECT_EQ(
      transfer_error_text(WormholeError::peer("a\tb\xc2\xa0\xc3\xa9" + std::string(300, 'z'))),
      "The other side stopped: ab\xc2\xa0\xc3\xa9" + std::string(196, 'z'));
  EXPECT_EQ(transfer_error_text(WormholeError::transit()), "Could not connect to the other side.");
  EXPECT_EQ(transfer_error_text(WormholeError::wrong_code()), "The code is wrong.");
  EXPECT_EQ(transfer_error_text(WormholeError::io(
                IoError(IoErrorKind::Other, "more data than the offer announced"))),
            "more data than the offer announced");
}

TEST(TransferWorkerTexts, RelayHints) {
  EXPECT_TRUE(relay_hints("tcp:127.0.0.1:4001").has_value());
  EXPECT_TRUE(relay_hints("ws://relay.example:80/").has_value());
  // In order: no colon twice, an empty scheme, a scheme that starts with a digit, nothing after
  // the colon, a space after the colon, a space inside the scheme.
  for (const char* not_url : {"", "relay", ":4001", "1tcp:h:1", "tcp:", "tcp: h:1", "t p:h:1"}) {
    EXPECT_EQ(relay_hints(not_url).error(), "The transit relay address is invalid.") << not_url;
  }
  // These two have the shape of a URL, so they pass the first check and carry the parser's own
  // message instead.
  EXPECT_EQ(relay_hints("http://h:1/").error(),
            "unknown relay scheme \"http\" (known: tcp, ws, wss)");
  EXPECT_EQ(relay_hints("tcp:h").error(), "relay address without a port: tcp:h");
}

// A peer may send one transit record far above the flush threshold: its bytes leave as several
// Data events, each within the frame limit, that decode back to the record.
TEST(TransferWorkerSink, ALargeRecordLeavesInDataEventsWithinTheFrameLimit) {
  UniqueFd out(::memfd_create("events", MFD_CLOEXEC));
  ASSERT_TRUE(out);
  set_event_output(out.get());
  // 10 MiB is 10,485,760 bytes, exactly 40 times the flush threshold, so the first write leaves
  // nothing in the buffer.
  Bytes record(10u << 20);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 131);
  DataSink sink(record.size() + 5);
  ASSERT_TRUE(sink.write(record).has_value());
  const Bytes tail = {1, 2, 3, 4, 5};
  // Five bytes stay far below the threshold, so they are written only by `finish`.
  ASSERT_TRUE(sink.write(tail).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  set_event_output(STDOUT_FILENO);

  // The writes left the file position at the end; without the rewind the loop would read no
  // events.
  ASSERT_EQ(::lseek(out.get(), 0, SEEK_SET), 0);
  FdSource in(out.get());
  Bytes got;
  std::size_t events = 0;
  for (;;) {
    auto payload = ipc::framing::read_frame_or_end(in, transfer::kTransferFrameLimit);
    ASSERT_TRUE(payload.has_value()) << payload.error().debug();
    if (!*payload) break;
    auto frame = transfer::decode_event_frame(**payload);
    ASSERT_TRUE(frame.has_value());
    const auto* data = std::get_if<transfer::event::Data>(&frame->message);
    ASSERT_NE(data, nullptr);
    const auto bytes = ipc::base64::decode(data->base64);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_LE(bytes->size(), kFlushThreshold);
    got.insert(got.end(), bytes->begin(), bytes->end());
    ++events;
  }
  EXPECT_EQ(events, 41u);  // forty full slices, then the small write
  record.insert(record.end(), tail.begin(), tail.end());
  // Compared in the order received, so lost, added or altered bytes show up.
  EXPECT_TRUE(got == record);
}

}  // namespace
}  // namespace marvek::transfer_worker::main
