/*
 * Checks both outcomes of each check except the server name, for which only the missing case is
 * tested, and compares the complete error texts.
 */
#include "session/connection/required_values.hpp"

#include <gtest/gtest.h>

namespace marvek::session::connection {
namespace {

TEST(RequiredValues, MissingValuesEndTheConnection) {
  EXPECT_EQ(require_peer_certificate(std::optional<int>()).error().message(),
            "TLS: server did not present a certificate");
  EXPECT_EQ(require_peer_certificate(std::optional<int>(3)), 3);
  EXPECT_EQ(require_server_name(std::optional<std::string>()).error().message(),
            "TLS: invalid TLS server name");
  proto::ServerSync sync;
  EXPECT_EQ(require_sync_session(sync).error().message(),
            "Mumble protocol: ServerSync omitted session");
  sync.session = 4;
  EXPECT_EQ(require_sync_session(sync), 4u);
  // The key and both nonces need 16 bytes; a 15-byte last argument is enough to fail, and
  // repeating the good nonce succeeds.
  const Bytes key(16, 1), nonce(16, 2);
  EXPECT_EQ(require_crypt_state(udp::new_crypt_state(key, nonce, Bytes(15, 3))).error().message(),
            "Mumble protocol: invalid UDP key");
  EXPECT_TRUE(require_crypt_state(udp::new_crypt_state(key, nonce, nonce)));
}

}  // namespace
}  // namespace marvek::session::connection
