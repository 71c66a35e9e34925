#include "transfer-worker/main/run.hpp"

#include <gtest/gtest.h>

namespace marvek::transfer_worker::main {
namespace {

using wormhole::WormholeError;

TEST(TransferWorkerTexts, WormholeLayer) {
  struct Case {
    WormholeError error;
    const char* offering;
    const char* receiving;
  };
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
  EXPECT_EQ(transfer_error_text(WormholeError::peer("\x01\x1f\x7f\xc2\x85\n")),
            "The other side stopped: ");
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
  for (const char* not_url : {"", "relay", ":4001", "1tcp:h:1", "tcp:", "tcp: h:1", "t p:h:1"}) {
    EXPECT_EQ(relay_hints(not_url).error(), "The transit relay address is invalid.") << not_url;
  }
  EXPECT_EQ(relay_hints("http://h:1/").error(),
            "unknown relay scheme \"http\" (known: tcp, ws, wss)");
  EXPECT_EQ(relay_hints("tcp:h").error(), "relay address without a port: tcp:h");
}

}  // namespace
}  // namespace marvek::transfer_worker::main
