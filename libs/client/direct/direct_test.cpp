/*
 * Tests run each action on a fixture model and read back its effects: conversation records, queued
 * notices, and requests that reach the session layer. Starting a direct conversation is followed
 * down its three paths: opened locally, found among the server's conversations, or asked for. The
 * other cases cover adopting a local conversation, resolving a waiting channel path and choosing
 * the user whose details are shown. Session 1 stands for the own user and session 2 for bob.
 */
#include "client/direct/direct.hpp"

#include <gtest/gtest.h>

#include "client/actions/server.hpp"
#include "client/actions/test_fixture.hpp"
#include "client/client.hpp"
#include "client/conversation/conversation.hpp"
#include "client/events/dispatch.hpp"

namespace marvek::client::client {
namespace {

using testing::cmd::ExtensionRequest;
using testing::cmd::JoinChannel;
using Kind = ConversationTarget::Kind;

// Fills each byte with b, so two ids are equal exactly when their b is.
ConversationId id_of(std::uint8_t b) {
  ConversationId id{};
  id.fill(b);
  return id;
}

class Direct : public testing::ModelFixture {
 protected:
  // A history server where bob (session 2) is registered as 7.
  ServerEntry& history_server(bool own_registered) {
    auto& e = add("a");
    e.history = true;
    e.capabilities = {"history/1"};
    // Bob always has an account here; this flag decides whether the own user has one too, which is
    // what a server conversation needs.
    if (own_registered) e.users[1].registered_id = 1;
    auto& bob = e.users[2] = testing::user(2, "bob");
    bob.registered_id = 7;
    bob.hash = "bobhash";
    return e;
  }
};

TEST_F(Direct, LocalConversationUnlessBothAreRegistered) {
  history_server(false);
  c_.nicknames["bobhash"] = "Bobby";
  // The own session and an absent one both yield no conversation at all.
  EXPECT_EQ(start_direct_conversation(c_, 0, 1), (std::pair{false, std::optional<std::int32_t>{}}));
  EXPECT_EQ(start_direct_conversation(c_, 0, 9), (std::pair{false, std::optional<std::int32_t>{}}));
  const auto [here, id] = start_direct_conversation(c_, 0, 2);
  EXPECT_TRUE(here);
  ASSERT_TRUE(id);
  const auto* conv = at(0).find_conversation(*id);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->target, ConversationTarget::user(2));
  // The title comes from the nickname stored under bob's certificate hash, not from the name he
  // sent.
  EXPECT_NE(conv->title.find("Bobby"), std::string::npos);
  EXPECT_TRUE(c_.pending_opens.empty());
}

TEST_F(Direct, ServerConversationsAreFoundOrAskedFor) {
  auto& e = history_server(true);
  // The trailing 7 is the peer's account, matching bob's registered id; the lookup goes by it.
  e.direct_conversations[id_of(3)] = DirectSummary{id_of(3), "bob", "", 0, 0, 7};
  EXPECT_EQ(find_server_direct_conversation(e, 7), id_of(3));
  // Account 0 stands for nobody and must not match.
  EXPECT_EQ(find_server_direct_conversation(e, 0), std::nullopt);
  // False because the conversation is shown through the queued notice, not opened by the call
  // itself.
  EXPECT_FALSE(start_direct_conversation(c_, 0, 2).first);
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::OpenConversation);
  EXPECT_EQ(at(0).find_conversation(c_.notices[0].conversation)->target.kind, Kind::Server);

  // Unknown to the server yet: a request, with at most 16 waiting.
  at(0).direct_conversations.clear();
  std::vector<std::uint64_t> waiting;
  // Fills the waiting list to its limit, so the next request has to push one out.
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(next_request_id());
    c_.pending_opens[waiting.back()] = {"a", 0, 2, false};
  }
  EXPECT_FALSE(start_direct_conversation(c_, 0, 2).first);
  ASSERT_TRUE(taken_reach<ExtensionRequest>(1));
  const auto requests = taken<ExtensionRequest>();
  const auto* open = std::get_if<session::proto::OpenDirect>(&requests[0].second.request);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->peer, 7u);
  // Sixteen waited and one was added: waiting[0], the oldest, is gone and the size is still 16.
  EXPECT_EQ(c_.pending_opens.size(), 16u);
  EXPECT_FALSE(c_.pending_opens.contains(waiting[0]));
  EXPECT_TRUE(c_.pending_opens.contains(waiting[1]));
  // The map is ordered by request id and ids grow, so the last element is the newest request.
  const auto& mine = c_.pending_opens.rbegin()->second;
  EXPECT_EQ(mine.session, 2u);
  EXPECT_TRUE(mine.open);
}

TEST_F(Direct, AdoptingTurnsAKeyOnlyConversationIntoTheServers) {
  auto& e = add("a");
  // Bound to bob's session and carrying only the key of id 5; no server conversation id is set
  // yet.
  e.conversations.push_back(
      conversation::new_direct("bob", ConversationTarget::user(2), conversation_key(id_of(5)), -1));
  e.conversations.push_back(conversation::new_direct("x", ConversationTarget::user(3), "k", -2));
  e.server_conversations[id_of(5)] = ConversationInfo{"Bob", std::nullopt, 0, false};
  // The match is made through the key, and the record keeps its local id -1, so whatever refers to
  // that id stays valid.
  EXPECT_EQ(adopt_server_direct_conversation(e, id_of(5), "bob", std::nullopt), -1);
  // One record from the fixture plus the two pushed above: adopting added none.
  ASSERT_EQ(e.conversations.size(), 3u);
  EXPECT_EQ(e.conversations[1].target, ConversationTarget::server(id_of(5)));
  EXPECT_EQ(e.conversations[1].info->title, "Bob");
  // A new one takes the next free negative id.
  EXPECT_EQ(adopt_server_direct_conversation(e, id_of(6), "carol", testing::user(4, "carol")), -3);
  EXPECT_EQ(e.conversations.back().server_conversation_id, id_of(6));
}

TEST_F(Direct, PendingChannelPath) {
  auto& e = add("a");
  e.conversations.push_back(conversation::new_channel(1, 0, "Lobby", 0));
  // Three channels share the name Games; just channel 4 has Lobby (1) as its parent, so a match by
  // name alone would join the wrong one.
  e.conversations.push_back(conversation::new_channel(2, 0, "Games", 0));
  e.conversations.push_back(conversation::new_channel(3, 9, "Games", 0));
  e.conversations.push_back(conversation::new_channel(4, 1, "Games", 0));
  e.pending_channel_path = {"Lobby", "Games"};
  join_pending_channel_path(c_, 0);
  ASSERT_TRUE(taken_reach<JoinChannel>(1));
  EXPECT_EQ(taken<JoinChannel>()[0].second.channel, 4u);
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].conversation, 4);
  EXPECT_TRUE(at(0).pending_channel_path.empty());

  at(0).pending_channel_path = {"Lobby", "Nope"};
  join_pending_channel_path(c_, 0);
  EXPECT_EQ(at(0).status, "Channel /Lobby/Nope was not found.");
  EXPECT_TRUE(at(0).pending_channel_path.empty());
  // The failed path queued nothing; the one notice is from the join before.
  EXPECT_EQ(c_.notices.size(), 1u);
}

TEST_F(Direct, UserDetailsTargetTakesOnlyAValidHash) {
  auto& e = add("a");
  auto& bob = e.users[2] = testing::user(2, "bob");
  // Valid means exactly 40 hexadecimal digits: the second hash has a g in last place, the third is
  // one character too long.
  for (const auto& [hash, kept] :
       {std::pair{std::string(40, 'a'), true}, std::pair{std::string(39, 'a') + "g", false},
        std::pair{std::string(41, 'a'), false}}) {
    // Cleared so that each hash is judged without the target left by the previous round.
    c_.user_details_target.reset();
    bob.comment_hash = hash;
    open_user_details(c_, 0, 2, std::nullopt);
    ASSERT_TRUE(c_.user_details_target);
    EXPECT_EQ(c_.user_details_target->comment_hash.has_value(), kept);
    EXPECT_EQ(c_.user_details_target->authority, bob.stamp);
    // A known hash with no comment is asked for, once.
    EXPECT_EQ(c_.user_details_target->requested, kept);
  }
  // Session 9 is not present, so the earlier target stays.
  open_user_details(c_, 0, 9, std::nullopt);
  EXPECT_EQ(c_.user_details_target->session, 2u);
}

}  // namespace
}  // namespace marvek::client::client
