#include "panels/lists.hpp"

#include <gtest/gtest.h>

#include "selection/desktop_fixture.hpp"

namespace marvek::desktop::panels {
namespace {

namespace cmd = session::connection::command;
namespace proto = session::proto;

proto::BanEntry ban(std::uint8_t last, std::string reason) {
  proto::BanEntry b;
  b.address = Bytes(16, 0);
  b.address[10] = b.address[11] = 0xff;
  b.address[15] = last;
  b.mask = 128;
  b.reason = std::move(reason);
  return b;
}

proto::User registered(std::uint32_t id, std::string name) {
  proto::User u;
  u.user_id = id;
  u.name = std::move(name);
  u.last_channel = 3;
  return u;
}

class PanelLists : public testing::DesktopFixture {
 protected:
  state::ActionOrigin origin() {
    const auto& e = client().servers.at(0);
    return state::capture_origin(e);
  }
  const client::client::ServerEntry& entry() { return client().servers.at(0); }
  std::optional<std::size_t> unregister(RemoveRegisteredUser action) {
    std::optional<std::size_t> row;
    run([&](state::Desktop& d, auto& cx) { row = remove_registered_user(action, d, cx); });
    return row;
  }
  std::optional<std::size_t> remove(RemoveBan action) {
    std::optional<std::size_t> row;
    run([&](state::Desktop& d, auto& cx) { row = remove_ban(action, d, cx); });
    return row;
  }
};

TEST_F(PanelLists, ARegistrationListedTwiceGoesWithOneRemoval) {
  add(uid('1'));
  client().servers[0].registered_users =
      std::vector{registered(4, "ann"), registered(5, "bob"), registered(4, "ann (old)")};
  EXPECT_EQ(unregister({origin(), 4}), 0u);
  ASSERT_TRUE(taken_reach<cmd::UpdateRegisteredUsers>(1));
  const auto sent = taken<cmd::UpdateRegisteredUsers>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].second.edits,
      (std::vector<session::connection::RegisteredUserEdit>{{4, std::nullopt, std::nullopt}}));
  EXPECT_EQ(*entry().registered_users, std::vector{registered(5, "bob")});

  // A connection that is no longer the one the dialog was shown for: nothing at all.
  state::ActionOrigin stale = origin();
  ++stale.generation;
  EXPECT_FALSE(unregister({stale, 5}));
  EXPECT_EQ(entry().registered_users->size(), 1u);
}

TEST_F(PanelLists, BanRemovalsSendTheRemainingListOnlyForABanStillThere) {
  add(uid('1'));
  const proto::BanEntry a = ban(1, "spam"), b = ban(2, "abuse"), c = ban(3, "added elsewhere");

  // No list loaded yet: sending the rest would clear the server's whole list.
  EXPECT_EQ(remove({origin(), 0, a}), 0u);

  // Another admin's ban arrived with a refresh, so the dialog's index 0 now names it; the ban
  // shown there is found by its content and only it goes.
  client().servers[0].ban_list = std::vector{c, a, b};
  EXPECT_EQ(remove({origin(), 0, a}), 0u);
  EXPECT_EQ(*entry().ban_list, (std::vector{c, b}));

  // A ban that is no longer in the list sends nothing.
  EXPECT_EQ(remove({origin(), 1, a}), 0u);
  EXPECT_EQ(*entry().ban_list, (std::vector{c, b}));

  // The last one leaves an empty list, sent as such.
  client().servers[0].ban_list = std::vector{b};
  EXPECT_EQ(remove({origin(), 0, b}), 0u);
  EXPECT_TRUE(entry().ban_list->empty());

  ASSERT_TRUE(taken_reach<cmd::UpdateBanList>(2));
  const auto sent = taken<cmd::UpdateBanList>();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second.bans, (std::vector{c, b}));
  EXPECT_TRUE(sent[1].second.bans.empty());
}

TEST_F(PanelLists, ARemovalThatWouldSendMoreBansThanGoIsRefused) {
  add(uid('1'));
  // 10,000 left after the removal go whole; 10,001 would lose the last one on the server.
  for (const std::size_t left : {kMaxSentBans, kMaxSentBans + 1}) {
    SCOPED_TRACE(left);
    std::vector<proto::BanEntry> bans(left + 1, ban(9, "old"));
    bans[0] = ban(1, "spam");
    client().servers[0].ban_list = bans;
    EXPECT_EQ(remove({origin(), 0, bans[0]}), 0u);
    const bool sent = left == kMaxSentBans;
    EXPECT_EQ(entry().ban_list->size(), sent ? left : left + 1);
    EXPECT_EQ(entry().status == kBanListTooLong, !sent);
  }
  ASSERT_TRUE(taken_reach<cmd::UpdateBanList>(1));
  const auto sent = taken<cmd::UpdateBanList>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.bans.size(), kMaxSentBans);
}

TEST_F(PanelLists, ARefusedUpdateLeavesBothListsAsTheyWere) {
  // The model still shows the connection, but the runtime has none for it: the send is refused.
  auto& e = add(uid('2'), testing::Connection::Disconnected);
  e.connection = testing::Connection::Connected;
  e.generation = 9;
  e.own_session = 1;
  e.users[1] = testing::user(1, "me");
  e.ban_list = std::vector{ban(1, "spam")};
  e.registered_users = std::vector{registered(4, "ann")};
  const std::uint64_t revision = e.revision;

  // Sent inside the dialog's scope, which names a connection the runtime does not have.
  const std::string refused = "This action belongs to an older connection.";
  EXPECT_EQ(remove({origin(), 0, ban(1, "spam")}), 0u);
  EXPECT_EQ(entry().ban_list->size(), 1u);
  EXPECT_EQ(entry().status, refused);
  EXPECT_GT(entry().revision, revision);

  EXPECT_EQ(unregister({origin(), 4}), 0u);
  EXPECT_EQ(entry().registered_users->size(), 1u);
  EXPECT_EQ(entry().status, refused);
}

}  // namespace
}  // namespace marvek::desktop::panels
