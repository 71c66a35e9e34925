/*
 * Opens links against a model that starts with one saved, disconnected server. The tests check
 * which row a link selects or adds, what is written to that row, which notices are queued and
 * which connection starts follow. A temporary folder serves as the data folder, so the policy
 * tests can prepare, reread and spoil the policy file that the call uses.
 */
#include "client/invite/invite.hpp"

#include <gtest/gtest.h>

#include "client/actions/test_fixture.hpp"
#include "client/order/order.hpp"
#include "session/config/servers.hpp"
#include "session/policy/store.hpp"
#include "support/temp_dir.hpp"

namespace marvek::client::link {
namespace {

using client::testing::Connection;

const std::string kPin(64, 'a');

class InviteLinks : public client::testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    add("saved", Connection::Disconnected);  // 127.0.0.1:64738, user "tester", no pin
    order::normalize_saved_order(c_);
  }
  // The address is that of the saved server and there is no user name, so the link matches it
  // unchanged. The fingerprint is in capitals, which lets a test see that a kept pin is
  // lower-cased.
  static core::connect::ConnectTarget share_link() {
    core::connect::ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = 64738;
    t.channel_path = {"Lobby", "Games"};
    t.share_token = "tok";
    t.certificate_sha256 = std::string(64, 'B');
    return t;
  }
  auto open(const core::connect::ConnectTarget& t) {
    return open_invite_link(c_, t, false, folder_.path());
  }
  marvek::testing::TempDir folder_;
};

TEST_F(InviteLinks, AShareLinkConnectsTheSavedServerWithoutPinningIt) {
  auto row = open(share_link());
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, std::optional<std::size_t>{0});
  EXPECT_EQ(c_.servers.size(), 1u);
  EXPECT_EQ(at(0).pending_channel_path, (std::vector<std::string>{"Lobby", "Games"}));
  EXPECT_EQ(at(0).share_request, "tok");
  EXPECT_EQ(at(0).connection, Connection::Connecting);
  // Whoever wrote the link does not decide whom the client trusts for a saved server.
  EXPECT_FALSE(at(0).bookmark.certificate_sha256);
  // Nothing was added, so there is nothing to save.
  EXPECT_TRUE(c_.notices.empty());
}

TEST_F(InviteLinks, AnUnknownServerIsAddedOnlyWithAUserName) {
  auto t = share_link();
  t.host = "127.0.0.2";
  EXPECT_EQ(open(t), std::optional<std::optional<std::size_t>>{std::nullopt});
  EXPECT_EQ(c_.servers.size(), 1u);

  t.username = "guest";
  t.password = "pw";
  // Assigning the token replaces whatever the row had, so a link without one must be able to clear
  // it.
  t.share_token.reset();
  auto row = open(t);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, std::optional<std::size_t>{1});
  ASSERT_EQ(c_.servers.size(), 2u);
  EXPECT_EQ(c_.saved_order.back(), at(1).id);
  EXPECT_EQ(at(1).bookmark.username, "guest");
  EXPECT_EQ(at(1).bookmark.certificate_sha256, std::string(64, 'b'));  // the only source: kept
  EXPECT_EQ(c_.notices.back().kind, client::ConnectionNotice::Kind::SaveServersNow);
  // The start is awaited because it need not have happened when the call returns; it must carry
  // the new row's id and the link's password.
  ASSERT_TRUE(native::testing::eventually([&] { return starts().size() == 1; }));
  EXPECT_EQ(starts()[0], (std::pair<std::string, std::optional<std::string>>{at(1).id, "pw"}));

  // Another user name on the same address is another server; a bad fingerprint is not pinned.
  t.username = "other";
  t.certificate_sha256 = "zz";
  ASSERT_TRUE(open(t));
  ASSERT_EQ(c_.servers.size(), 3u);
  EXPECT_FALSE(at(2).bookmark.certificate_sha256);
  t.host = "Host.Example";  // letter case matters here, and a port of 0 is refused
  t.port = 0;
  // The bookmark cannot be built, and that error returns before anything is pushed.
  EXPECT_FALSE(open(t));
  EXPECT_EQ(c_.servers.size(), 3u);
}

TEST_F(InviteLinks, NoServerIsAddedPastTheSavedServerLimit) {
  // Managed servers have a limit of their own, as in the saved-server file.
  add("managed", Connection::Disconnected).bookmark.managed = true;
  // The loop stops at 100 rows, of which one is managed. That leaves 99 unmanaged ones, so one
  // more link still fits and brings the list to 101 rows.
  while (c_.servers.size() < session::config::kMaxSavedServers) {
    add("s" + std::to_string(c_.servers.size()), Connection::Disconnected);
  }
  auto t = share_link();
  t.host = "127.0.0.2";
  t.username = "guest";
  ASSERT_TRUE(open(t));  // the hundredth unmanaged one
  ASSERT_EQ(c_.servers.size(), session::config::kMaxSavedServers + 1);
  // Cleared so that the last check sees only what the refused link would queue.
  c_.notices.clear();

  // A new address, since one already saved would be found and connected without reaching the limit
  // check.
  t.host = "127.0.0.3";
  auto refused = open(t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "at most 100 servers may be saved");
  EXPECT_EQ(c_.servers.size(), session::config::kMaxSavedServers + 1);
  EXPECT_TRUE(c_.notices.empty());
}

TEST_F(InviteLinks, TheProtocolDemandKeepsRecordedCapabilities) {
  auto store = session::policy::load(folder_.path());
  ASSERT_TRUE(store);
  const std::vector<std::string> caps = {"history/1", "share/1"};
  ASSERT_TRUE(session::policy::record(*store, "127.0.0.1", 64738, false, caps));

  auto t = share_link();
  t.requires_policy = true;
  ASSERT_TRUE(open(t));
  // Read again from the folder, because the store loaded above does not show what the link wrote.
  auto reread = session::policy::load(folder_.path());
  ASSERT_TRUE(reread);
  const auto req = session::policy::lookup(*reread, "127.0.0.1", 64738);
  EXPECT_TRUE(req.marvek);
  EXPECT_EQ(req.capabilities, (std::set<std::string>{"history/1", "share/1"}));

  // A policy file that cannot be read stops the link before anything connects.
  std::filesystem::remove(folder_.path() / session::policy::kPolicyFile);
  std::filesystem::create_directory(folder_.path() / session::policy::kPolicyFile);
  // The first link left this row connecting; the second call should start from the same state as
  // the first.
  client::testing::ModelFixture::at(0).connection = Connection::Disconnected;
  auto failed = open(t);
  ASSERT_FALSE(failed);
  // Only the prefix is fixed here; the rest is the policy store's own message.
  EXPECT_TRUE(failed.error().starts_with("Could not save the invite's security policy: "));
}

}  // namespace
}  // namespace marvek::client::link
