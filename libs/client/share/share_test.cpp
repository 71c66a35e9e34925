/*
 * Exercises channel paths, link building, token redemption and the limits on pending requests and
 * stored tokens, on one fixture server that qualifies for tokens. Commands sent through the handle
 * arrive in a list guarded by a mutex, so tests wait for an expected count before reading them.
 * Replies are made by hand and applied directly, with the request id taken from the pending map.
 */
#include "client/share/share.hpp"

#include <gtest/gtest.h>

#include "client/actions/test_fixture.hpp"
#include "client/order/order.hpp"
#include "session/config/servers.hpp"
#include "session/profile/layout.hpp"
#include "support/temp_dir.hpp"

namespace marvek::client::share {
namespace {

using client::testing::cmd::ExtensionRequest;
using client::testing::cmd::SetAccessTokens;
namespace proto = session::proto;

// Channels 1..n, each the child of the one before; channel 1 is a child of the root.
void nest(client::ServerEntry& e, std::uint32_t n) {
  // Channel 1 gets parent 0, which is where channel_path stops, so channel n has a path of n
  // names.
  for (std::uint32_t id = 1; id <= n; ++id) {
    client::ConversationRecord conv;
    conv.id = static_cast<std::int32_t>(id);
    conv.target = client::ConversationTarget::channel(id);
    conv.title = "c" + std::to_string(id);
    conv.parent = id - 1;
    e.conversations.push_back(std::move(conv));
  }
}

// A server that meets the conditions of channel_link for asking a token: it offers sharing and its
// user 1 is registered. Its 65 nested channels are one level more than a path may have.
class Shares : public client::testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    auto& e = add("a");
    e.capabilities = {"share/1"};
    e.users[1].registered_id = 5;
    nest(e, 65);
  }
  std::size_t commands() {
    std::lock_guard lock(taken_->mutex);
    return taken_->commands.size();
  }
  void wait_for(std::size_t n) {
    ASSERT_TRUE(native::testing::eventually([&] { return commands() >= n; }));
  }
  // Request ids are the map's keys in ascending order, so the last is the newest; the map must not
  // be empty.
  std::uint64_t last_pending() const { return c_.pending_shares.rbegin()->first; }
  static std::string token_text(std::uint8_t seed) { return base64url(Bytes(16, seed)); }
};

TEST(ShareTokens, Base64urlIsUnpaddedAndStrict) {
  const Bytes bytes{0xfb, 0xff, 0x00, 0x10};
  EXPECT_EQ(base64url(bytes), "-_8AEA");
  EXPECT_EQ(from_base64url("-_8AEA"), bytes);
  EXPECT_EQ(base64url(Bytes(16, 0)).size(), 22u);
  // Six characters carry 36 bits for 4 bytes, and B sets the lowest of the 4 left over.
  EXPECT_FALSE(from_base64url("-_8AEB"));  // stray low bits
  EXPECT_FALSE(from_base64url("ab+c"));
}

TEST_F(Shares, PathsStopAtSixtyFourLevels) {
  ASSERT_EQ(channel_path(at(0), 64)->size(), 64u);
  EXPECT_EQ(channel_path(at(0), 64)->front(), "c1");
  EXPECT_EQ(channel_path(at(0), 0), std::vector<std::string>{});
  // Channel 65 exists, so the depth bound is what refuses it.
  EXPECT_FALSE(channel_path(at(0), 65));
  EXPECT_EQ(channel_link(c_, 0, 65).error(), "the channel is not known");
  EXPECT_EQ(channel_link(c_, 3, 1).error(), "no such server");
  at(0).conversations[2].parent.reset();  // channel 2 loses its parent
  EXPECT_FALSE(channel_path(at(0), 3));
}

TEST_F(Shares, ALinkIsBuiltHereOrAskedOfTheServer) {
  auto asked = channel_link(c_, 0, 2);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(std::holds_alternative<TokenRequested>(*asked));
  wait_for(1);
  const auto request = last_pending();

  proto::ShareLink reply{request, Bytes(16, 7), 2, 0, "", "web.example"};
  EXPECT_TRUE(apply_share_reply(c_, 0, reply));
  ASSERT_EQ(c_.notices.back().kind, client::ConnectionNotice::Kind::ShareLinkReady);
  const auto& invite = *c_.notices.back().invite;
  EXPECT_EQ(invite.token, token_text(7));
  EXPECT_EQ(invite.channel_path, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_TRUE(invite.requires_policy);
  EXPECT_FALSE(apply_share_reply(c_, 0, reply));  // answered already

  // Without a registered own user the same call builds the invite here and asks for no token.
  at(0).users[1].registered_id.reset();
  auto built = channel_link(c_, 0, 1);
  ASSERT_TRUE(built);
  EXPECT_EQ(std::get<core::share::ShareInvite>(*built).channel_path,
            std::vector<std::string>{"c1"});
}

TEST_F(Shares, OnlyWellFormedTokensAreSent) {
  // 21 and 23 characters: both miss the length of 22, so nothing is sent, and with no path to join
  // the status appears.
  for (const auto& token : {token_text(1).substr(0, 21), token_text(1) + "A"}) {
    at(0).status.reset();
    set_share_request(c_, 0, token);
    EXPECT_EQ(at(0).status, "This server cannot open share links.");
    EXPECT_FALSE(at(0).share_request);
  }
  EXPECT_TRUE(c_.pending_shares.empty());
  set_share_request(c_, 0, token_text(1));
  wait_for(1);
  ASSERT_EQ(taken<ExtensionRequest>().size(), 1u);
  const auto* open =
      std::get_if<proto::OpenShareLink>(&taken<ExtensionRequest>()[0].second.request);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(c_.pending_shares.size(), 1u);

  // A refused redeem with a channel path pending joins the path without a status.
  at(0).status.reset();
  at(0).pending_channel_path = {"c1"};
  EXPECT_TRUE(apply_share_error(c_, 0, proto::Error{last_pending(), 3, "gone"}));
  EXPECT_FALSE(at(0).status);
}

TEST_F(Shares, PendingRequestsAreBounded) {
  // 17 requests against a bound of 16: the last insertion drops id 1.
  for (std::uint64_t id = 1; id <= 17; ++id) {
    add_pending_share(c_, id, {client::PendingShare::Kind::Redeem, "a", 1, 0});
  }
  EXPECT_EQ(c_.pending_shares.size(), 16u);
  EXPECT_EQ(c_.pending_shares.begin()->first, 2u);
}

TEST_F(Shares, GrantedTokensStayWithinWhatTheSavedFileReads) {
  // Running total of commands since the start of the test; each redeem adds one before the reply
  // is applied.
  std::size_t expected = 0;
  const auto redeem = [&](const std::string& access) {
    set_share_request(c_, 0, token_text(3));
    wait_for(++expected);
    // Worked out before the reply is applied, because applying it stores the token and would make
    // it look old.
    const bool fresh =
        std::ranges::find(at(0).bookmark.tokens, access) == at(0).bookmark.tokens.end() &&
        !access.empty() && access.size() <= 256;
    EXPECT_TRUE(apply_share_reply(c_, 0, {last_pending(), Bytes(16, 3), 4, 0, access, ""}));
    expected += fresh ? 2 : 1;  // the token list when it changed, the channel always
    wait_for(expected);
  };
  redeem("t0");
  redeem("t0");  // already stored: no token command
  EXPECT_EQ(taken<SetAccessTokens>().size(), 1u);
  EXPECT_EQ(c_.notices.back().kind, client::ConnectionNotice::Kind::OpenConversation);
  EXPECT_EQ(c_.notices.back().conversation, 4);
  // t0 to t69 are 70 distinct tokens; with 64 kept, the first six go and t6 leads. The 300 byte
  // token after them is over 256 and changes nothing.
  for (int i = 1; i < 70; ++i) redeem("t" + std::to_string(i));
  redeem(std::string(300, 'x'));
  ASSERT_EQ(at(0).bookmark.tokens.size(), 64u);
  EXPECT_EQ(at(0).bookmark.tokens.front(), "t6");
  EXPECT_EQ(at(0).bookmark.tokens.back(), "t69");

  marvek::testing::TempDir root;
  auto profile = session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  std::filesystem::create_directories(profile.dirs.config);
  at(0).bookmark.id = core::servers::random_uuid_v4();  // the file takes only real ids
  order::normalize_saved_order(c_);
  // Writing and reading back shows that the kept list is within what the saved-server file
  // accepts.
  ASSERT_TRUE(session::config::write_servers(profile, client::saved_servers_snapshot(c_)));
  auto read = session::config::read_servers(profile);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].tokens, at(0).bookmark.tokens);
}

}  // namespace
}  // namespace marvek::client::share
