/*
 * Drives outgoing and received calls against the recording runtime. Outgoing tests change users or
 * the connection in the model, run the call functions and compare the plugin data the server task
 * took. Received tests feed cards straight into apply_call_card and examine the entry's open cards
 * and its ring of ended calls. Waiting matters only for outgoing cards, since changes to the model
 * take effect at once.
 */
#include "client/call/outgoing.hpp"

#include <gtest/gtest.h>

#include "client/actions/test_fixture.hpp"
#include "client/chat/delivery.hpp"

namespace marvek::client::call {
namespace {

using client::ConversationTarget;
using client::testing::cmd::SendPluginData;
using core::message_text::CallCard;
namespace ev = session::connection::event;

constexpr std::string_view kLink = "https://call.example/call#v=1&k=one";

// In server row 0 the own user (session 1) and user 2 share channel 4, while user 3 is in channel
// 5. Their stamps are 101, 102 and 103, which the expected receivers repeat.
class Calls : public client::testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    auto& e = add("a");
    e.users[1].channel = 4;
    e.users[2] = client::testing::user(2, "two", 4);
    e.users[3] = client::testing::user(3, "three", 5);
  }
  // Returns everything taken so far, which may be more than n. If fewer arrive, the wait reports
  // the failure and the padding keeps the tests' indexing within bounds.
  std::vector<SendPluginData> sent(std::size_t n) {
    EXPECT_TRUE(taken_reach<SendPluginData>(n));
    std::vector<SendPluginData> out;
    for (auto& [id, c] : taken<SendPluginData>()) out.push_back(c);
    out.resize(std::max(out.size(), n));
    return out;
  }
  static CallCard card(const SendPluginData& d) {
    EXPECT_EQ(d.data_id, "marvek/call");
    // A payload that does not decode becomes a default card, so the comparison fails instead of
    // the access.
    return core::message_text::decode_call_card(d.data).value_or(CallCard{});
  }
  ev::PluginData card_from(std::uint32_t sender, CallCard c) {
    ev::PluginData d;
    d.data_id = "marvek/call";
    d.payload = *core::message_text::encode_call_card(c);
    d.sender = sender;
    // Uses the sender's current stamp, so the card passes the authority check; the sender must
    // already be among the users.
    d.sender_stamp = at(0).users.at(sender).stamp;
    return d;
  }
};

TEST_F(Calls, StartIsRefusedWhereNoCallCanBe) {
  struct Case {
    ConversationTarget target;
    std::string error;
  };
  // Channel 5 is not the own channel, user 1 is oneself, a server is no place for a call and user
  // 9 does not exist.
  const std::vector<Case> cases = {
      {ConversationTarget::channel(5), "Calls start in your channel or a direct conversation."},
      {ConversationTarget::user(1), "Calls start in your channel or a direct conversation."},
      {ConversationTarget::server({}), "Calls start in your channel or a direct conversation."},
      {ConversationTarget::user(9), "They are offline."},
  };
  for (const auto& k : cases) {
    auto r = start_call(c_, 0, k.target, std::string(kLink));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
  }
  // Set after the loop, because start_call checks for encryption before it looks at the target and
  // would give this error for every case.
  at(0).capabilities = {"e2ee/1"};
  EXPECT_EQ(start_call(c_, 0, ConversationTarget::channel(4), std::string(kLink)).error(),
            "Calls need a connected server without end-to-end encryption.");
  EXPECT_FALSE(c_.outgoing_call);
}

TEST_F(Calls, ASecondCallEndsTheFirst) {
  ASSERT_TRUE(start_call(c_, 0, ConversationTarget::channel(4), std::string(kLink)));
  auto first = sent(1);
  EXPECT_EQ(card(first[0]), (CallCard{CallCard::Kind::ChannelCall, std::string(kLink)}));
  EXPECT_EQ(first[0].receivers, (std::vector<Receiver>{{2, 102}}));

  ASSERT_TRUE(
      start_call(c_, 0, ConversationTarget::user(3), "https://call.example/call#v=1&k=two"));
  // Three commands in a fixed order: the first call's card, its end card to the same receiver,
  // then the new card to user 3.
  auto all = sent(3);
  EXPECT_EQ(card(all[1]).kind, CallCard::Kind::Ended);
  EXPECT_EQ(all[1].receivers, (std::vector<Receiver>{{2, 102}}));
  EXPECT_EQ(card(all[2]).kind, CallCard::Kind::DirectCall);
  EXPECT_EQ(all[2].receivers, (std::vector<Receiver>{{3, 103}}));
  ASSERT_EQ(at(0).ended_calls.size(), 1u);
  EXPECT_EQ(at(0).ended_calls[0], (EndedCall{EndedCall::Origin::Own, 0, std::string(kLink),
                                             ConversationTarget::channel(4), std::nullopt}));
}

TEST_F(Calls, AChannelIsAnnouncedInBatchesAndLeaversAreForgotten) {
  // Sessions 10 to 309 are 300 receivers once user 2 is gone, which makes batches of 128, 128 and
  // 44.
  for (std::uint32_t s = 10; s < 310; ++s) at(0).users[s] = client::testing::user(s, "u", 4);
  at(0).users.erase(2);
  at(0).users[400] = client::testing::user(400, "none", 4);
  at(0).users[400].stamp = 0;  // no authority: never a receiver
  ASSERT_TRUE(start_call(c_, 0, ConversationTarget::channel(4), std::string(kLink)));
  auto batches = sent(3);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].receivers.size(), 128u);
  EXPECT_EQ(batches[1].receivers.size(), 128u);
  EXPECT_EQ(batches[2].receivers.size(), 44u);
  EXPECT_EQ(batches[0].receivers.front(), (Receiver{10, 110}));

  // One leaves and returns: the card goes again, to that user alone.
  at(0).users[10].channel = 5;
  // This pass sends nothing but drops user 10 from notified; without it the next pass would see no
  // one new.
  sync_outgoing_call(c_);
  at(0).users[10].channel = 4;
  sync_outgoing_call(c_);
  auto again = sent(4);
  EXPECT_EQ(again[3].receivers, (std::vector<Receiver>{{10, 110}}));

  // A failed batch is sent again at the next synchronisation.
  const auto request = c_.outgoing_call->batches.rbegin()->first;
  ev::PluginDataResult failed{ev::PluginDataFailure{}, request};
  // The latest request was the one to user 10 alone, so its failure makes only that user fresh
  // again.
  EXPECT_TRUE(finish_call_batch(c_, 0, failed));
  sync_outgoing_call(c_);
  EXPECT_EQ(sent(5)[4].receivers, (std::vector<Receiver>{{10, 110}}));
  // A request id that no batch carries belongs to someone else's plugin data.
  EXPECT_FALSE(finish_call_batch(c_, 0, ev::PluginDataResult{std::nullopt, 999'999'999}));
}

TEST_F(Calls, AReconnectDiscardsTheCallSilently) {
  ASSERT_TRUE(start_call(c_, 0, ConversationTarget::channel(4), std::string(kLink)));
  sent(1);
  // Another generation stands for a new connection to the same server, so the stored call no
  // longer finds its entry.
  at(0).generation += 1;
  sync_outgoing_call(c_);
  EXPECT_FALSE(c_.outgoing_call);
  EXPECT_TRUE(at(0).ended_calls.empty());
  // The slot is already empty, so no end card follows and the count stays at one.
  end_outgoing_call(c_);
  EXPECT_EQ(taken<SendPluginData>().size(), 1u);
}

TEST_F(Calls, ReceivedCardsAreBoundedAndOnePerSender) {
  auto& e = at(0);
  // Sessions 10 to 74 are 65 possible senders, one more than the list holds.
  for (std::uint32_t s = 10; s < 75; ++s) e.users[s] = client::testing::user(s, "u", 4);
  apply_call_card(c_, 0,
                  card_from(10, {CallCard::Kind::ChannelCall, "https://x.example/call#k=a"}));
  // The second card differs in kind and link, yet it replaces the first because it has the same
  // sender.
  apply_call_card(c_, 0, card_from(10, {CallCard::Kind::DirectCall, "https://x.example/call#k=b"}));
  ASSERT_EQ(e.received_calls.size(), 1u);
  EXPECT_EQ(e.received_calls[0].target, ConversationTarget::user(10));
  // User 10 already holds one place, so 11 to 73 fill the remaining 63 and user 74 finds the list
  // full.
  for (std::uint32_t s = 11; s < 75; ++s) {
    apply_call_card(c_, 0,
                    card_from(s, {CallCard::Kind::ChannelCall, "https://x.example/call#k=c"}));
  }
  ASSERT_EQ(e.received_calls.size(), 64u);
  EXPECT_EQ(e.received_calls.back().sender, 73u);  // the 65th sender's card was dropped
  // User 10's direct card is among the 64 but belongs to another conversation.
  EXPECT_EQ(call_state_for(c_, 0, ConversationTarget::channel(4)).size(), 63u);

  // An end card moves the sender's call to the ring, labelled for the message that announced it.
  timeline::MessageRecord announcement;
  announcement.parts = {{timeline::ContentPart::Kind::Text, "Call: https://x.example/call#k=c", 0}};
  announcement.message_id = 900;
  note_call_announcement(e, ConversationTarget::channel(4), e.users.at(11), announcement);
  apply_call_card(c_, 0, card_from(11, {CallCard::Kind::Ended, {}}));
  EXPECT_EQ(e.received_calls.size(), 63u);
  client::MessageRow row;
  row.message_id = 900;
  EXPECT_TRUE(
      call_has_ended(c_, 0, ConversationTarget::channel(4), "https://x.example/call#k=c", row));
  row.message_id = 901;  // another post of the link
  EXPECT_FALSE(
      call_has_ended(c_, 0, ConversationTarget::channel(4), "https://x.example/call#k=c", row));
  row.message_id.reset();
  // An own message does not match a received call, even with the same link and conversation.
  row.own = true;
  EXPECT_FALSE(
      call_has_ended(c_, 0, ConversationTarget::channel(4), "https://x.example/call#k=c", row));

  // Ends the direct call locally, without a card from its sender; it joins user 11's call in the
  // ring.
  end_received_call(c_, 0, ConversationTarget::user(10), "https://x.example/call#k=b", 10,
                    e.users.at(10).stamp);
  EXPECT_EQ(e.received_calls.size(), 62u);
  EXPECT_EQ(e.ended_calls.size(), 2u);
}

TEST_F(Calls, AReceivedCallIsKnownByTheMessageItsSenderAnnouncedItWith) {
  const std::string link = "https://x.example/call#k=d";
  apply_call_card(c_, 0, card_from(3, {CallCard::Kind::DirectCall, link}));
  // Posts go through chat delivery instead of calling note_call_announcement, so the test also
  // covers the path from a delivered message to the card.
  const auto post = [&](std::uint32_t sender, std::string text, std::int64_t id) {
    chat::DeliveredMessage d;
    d.message.author = at(0).users.at(sender).name;
    d.message.text = text;
    d.message.parts = {{timeline::ContentPart::Kind::Text, std::move(text), 0}};
    d.message.message_id = id;
    d.sender = at(0).users.at(sender);
    d.target = ConversationTarget::user(sender);
    d.key = "direct:" + d.message.author;
    ASSERT_TRUE(chat::deliver_chat_message(c_, "a", at(0).generation, std::move(d)));
  };
  post(2, "Call: " + link, 899);  // another user's post of the link
  post(3, "hello", 900);
  post(3, "Call: " + link, 901);
  post(3, "Call: " + link, 902);  // a repost is not the announcement
  ASSERT_EQ(at(0).received_calls.size(), 1u);
  // 899 has the wrong sender and 900 the wrong text; 901 is the first to match, and 902 comes too
  // late to replace it.
  EXPECT_EQ(at(0).received_calls[0].message_id, 901u);

  // The same card again (the sender forgot us while we were away) is still that call.
  apply_call_card(c_, 0, card_from(3, {CallCard::Kind::DirectCall, link}));
  ASSERT_EQ(at(0).received_calls.size(), 1u);
  // The card was replaced, but its sender, stamp, target and link were equal, so the id carried
  // over.
  EXPECT_EQ(at(0).received_calls[0].message_id, 901u);

  apply_call_card(c_, 0, card_from(3, {CallCard::Kind::Ended, {}}));
  client::MessageRow row;
  row.message_id = 901;
  EXPECT_TRUE(call_has_ended(c_, 0, ConversationTarget::user(3), link, row));
  // The repost has the same link and conversation, so only the message id tells it apart.
  row.message_id = 902;
  EXPECT_FALSE(call_has_ended(c_, 0, ConversationTarget::user(3), link, row));
}

TEST(CallCardData, ACardReceiversWouldRefuseIsNeverBuilt) {
  // Shows that a well-formed card is accepted, so the refusals below come from their links.
  EXPECT_TRUE(call_card_plugin_data({CallCard::Kind::ChannelCall, "https://x.example/call#k=a"}));
  const auto too_long = "https://x.example/call#" + std::string(600, 'a');
  EXPECT_FALSE(call_card_plugin_data({CallCard::Kind::ChannelCall, too_long}));
  EXPECT_FALSE(call_card_plugin_data({CallCard::Kind::DirectCall, "https://x.example/room"}));
}

}  // namespace
}  // namespace marvek::client::call
