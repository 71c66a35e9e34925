// The mailbox commands against Debian's real mailbox server on loopback: a receiver sends its
// claim right behind the nameplate list, so a code nobody holds must not leave the nameplate
// that claim made behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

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

// A mailbox that lists no nameplates: a code is known by the sender's key exchange message.
TEST(MailboxPeer, AServerThatListsNoNameplatesStillJoinsAHeldCode) {
  marvek::testing::TempDir dir;
  WormholePeers peers;
  ASSERT_TRUE(peers.start(dir.path(), false, true));
  wormhole::AppConfig config;
  config.rendezvous = peers.rendezvous();

  const auto unknown = wormhole::code::parse("77-unknown-words");
  ASSERT_TRUE(unknown.has_value());
  auto refused = wormhole::Wormhole::join(config, *unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), wormhole::WormholeError::Kind::NameplateUnclaimed);

  auto sender = wormhole::Wormhole::allocate(config, 2);
  ASSERT_TRUE(sender.has_value()) << sender.error().message();
  const wormhole::code::Code code = sender->code();
  std::optional<Result<void, wormhole::WormholeError>> sent;
  std::thread establishing([&] { sent = sender->establish(); });
  // The sender's key exchange message goes into the mailbox right after its thread starts; a
  // join before it is refused, and tried again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::optional<wormhole::Wormhole> receiver;
  for (int attempt = 0; attempt < 100 && !receiver; ++attempt) {
    auto joined = wormhole::Wormhole::join(config, code);
    if (joined) {
      receiver.emplace(std::move(*joined));
    } else {
      ASSERT_EQ(joined.error().kind(), wormhole::WormholeError::Kind::NameplateUnclaimed);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(receiver.has_value());
  const auto received = receiver->establish();
  establishing.join();
  EXPECT_TRUE(received.has_value()) << received.error().message();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->has_value()) << sent->error().message();
}

}  // namespace
}  // namespace marvek::session::workers
