// The mailbox commands against Debian's real mailbox server on loopback: a receiver sends its
// claim right behind the nameplate list, so a code nobody holds must not leave the nameplate
// that claim made behind.

#include <gtest/gtest.h>

#include <algorithm>

#include "mailbox_watch.hpp"
#include "support/temp_dir.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

TEST(MailboxPeer, AnUnknownCodeIsRefusedAndLeavesNoNameplate) {
  marvek::testing::TempDir dir;
  WormholePeers peers;
  ASSERT_TRUE(peers.start(dir.path(), false));
  wormhole::AppConfig config;
  config.rendezvous = peers.rendezvous();

  auto held = wormhole::Wormhole::allocate(config, 2);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  const std::string kept = held->code().nameplate;

  const auto code = wormhole::code::parse("77-unknown-words");
  ASSERT_TRUE(code.has_value());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto w = wormhole::Wormhole::join(config, *code);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), wormhole::WormholeError::Kind::NameplateUnclaimed);
  }
  const auto ids = listed_nameplates(peers.rendezvous());
  ASSERT_TRUE(ids.has_value()) << "no nameplate list";
  EXPECT_EQ(std::count(ids->begin(), ids->end(), "77"), 0);
  EXPECT_EQ(std::count(ids->begin(), ids->end(), kept), 1);  // the allocated code is claimed
}

}  // namespace
}  // namespace marvek::session::workers
