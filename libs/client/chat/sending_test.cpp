/*
 * Sends messages on a client model over a real runtime and checks three places: the returned
 * outcome, the model's own state, and the commands the server task recorded. Outcome and state are
 * ready when the call returns, but the command reaches the recorder asynchronously, so a test
 * waits with commands_reach before it reads texts or previews. A successful send leaves
 * c_.pending_send set, and the next send answers NotSent until an echo, an acknowledgement, a
 * timeout, the end of the connection or a plain reset clears it.
 */
#include "client/chat/sending.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "client/actions/connect.hpp"
#include "client/chat/delivery.hpp"
#include "client/chat/test_fixture.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/conversation/conversation.hpp"
#include "session/connection/request_test_support.hpp"
#include "session/proto/messages.hpp"

namespace marvek::client::chat {
namespace {

using client::ConversationTarget;
using client::PendingSend;
using testing::id_of;
using testing::user;
using Outcome = SendOutcome::Kind;

class ChatSending : public testing::ChatFixture {
 protected:
  // The target is a position in the conversation list, not a channel id, so it is looked up afresh
  // for each send.
  SendOutcome send_to_channel(std::string text) {
    return send_message(c_, 0, SendTarget::conversation(channel_position(5)), std::move(text));
  }
  // Throws if message i has not been recorded yet, so wait with commands_reach(i + 1) first.
  std::string sent_text(std::size_t i) { return texts().at(i); }
};

TEST_F(ChatSending, LengthRules) {
  // A limit of 0 switches that server limit off; the client's own bound of 262,144 bytes still
  // holds.
  session::connection::ServerConfigRecord no_text_limit;
  no_text_limit.message_length = 0;
  no_text_limit.image_message_length = 0;
  struct Case {
    const char* name;
    std::string text;
    // Without a config the defaults apply, 5000 for the text and 131072 for the total, as the
    // expected reasons show.
    std::optional<session::connection::ServerConfigRecord> config;
    Outcome outcome;
    std::string reason;
  };
  const std::string emoji = "\U0001F600";
  std::string emojis;
  // The emoji lies outside the basic plane and takes two UTF-16 units, so 2,501 of them make 5,002
  // units and break the limit of 5000, though 2,501 code points would fit.
  for (int i = 0; i < 2'501; ++i) emojis += emoji;
  // At 131,073 units both limits are broken, and the total HTML limit is the one reported.
  const std::vector<Case> cases = {
      {"white space only", " \t\n \u3000", std::nullopt, Outcome::NotSent, ""},
      {"262,144 bytes pass the client check", std::string(262'144, 'a'), no_text_limit,
       Outcome::Sent, ""},
      {"one byte more", std::string(262'145, 'a'), no_text_limit, Outcome::TooLong, ""},
      {"5,000 units", std::string(5'000, 'a'), std::nullopt, Outcome::Sent, ""},
      {"5,001 units", std::string(5'001, 'a'), std::nullopt, Outcome::Failed,
       "Message exceeds this server's 5000-character text limit."},
      {"131,073 units", std::string(131'073, 'a'), std::nullopt, Outcome::Failed,
       "Message exceeds this server's 131072-character total HTML limit."},
      {"no text limit", std::string(200'000, 'a'), no_text_limit, Outcome::Sent, ""},
      {"astral emoji count two", emojis, std::nullopt, Outcome::Failed,
       "Message exceeds this server's 5000-character text limit."},
      {"the converted text counts", std::string(4'990, 'a') + " https://a.example/", std::nullopt,
       Outcome::Failed, "Message exceeds this server's 5000-character text limit."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The pending send of an earlier Sent case would turn this one into NotSent, and an old status
    // would fail the check that no status is set.
    c_.pending_send.reset();
    entry().status.reset();
    entry().server_config = item.config;
    const auto outcome = send_to_channel(item.text);
    EXPECT_EQ(outcome.kind, item.outcome);
    EXPECT_EQ(outcome.text, item.reason);
    // Failed is the outcome that also writes the status line; TooLong and NotSent leave it to the
    // caller to react to the outcome.
    if (item.outcome == Outcome::Failed) {
      EXPECT_EQ(entry().timed_status, item.reason);
    } else {
      EXPECT_FALSE(entry().status);
    }
    EXPECT_EQ(c_.pending_send.has_value(), item.outcome == Outcome::Sent);
  }
  // One unit each for the first three characters and two for the emoji: 1 + 1 + 1 + 2 = 5, where
  // UTF-8 would need 10 bytes.
  EXPECT_EQ(utf16_units("a\u00e9\u20ac\U0001F600"), 5u);
}

TEST_F(ChatSending, OnePendingSendAtATimeUntilItsEchoAnswersIt) {
  ASSERT_EQ(send_to_channel("see https://example.org/x").kind, Outcome::Sent);
  EXPECT_EQ(send_to_channel("another").kind, Outcome::NotSent);
  ASSERT_TRUE(commands_reach(1));
  // The command carries the text as written; the connection converts it.
  EXPECT_EQ(sent_text(0), "see https://example.org/x");
  // This refers into c_.pending_send, so it must not be used once the update below has cleared
  // that.
  const auto& echo = std::get<PendingSend::AwaitingEcho>(c_.pending_send->awaiting);
  ASSERT_TRUE(echo.converted);
  EXPECT_NE(*echo.converted, echo.text);
  // The connection's echo of a link carries the HTML form.
  client::apply_message_update(
      c_, {client::update::PendingSendEchoed{"srv", *echo.converted, entry().generation,
                                             ConversationTarget::channel(5)}});
  EXPECT_FALSE(c_.pending_send);
  EXPECT_EQ(send_to_channel("another").kind, Outcome::Sent);
}

// A text that its connection never sent is kept for the composer; one that has timed out may
// have gone and is not.
TEST_F(ChatSending, APendingSendEndsWithItsConnectionOrAfterThirtySeconds) {
  // The thirty seconds count from this clock value: a send at 1,000 expires at 31,000.
  c_.now_ms = 1'000;
  ASSERT_EQ(send_to_channel("one").kind, Outcome::Sent);
  // Unsent texts are filed under the conversation's id, not its position in the list.
  const std::int32_t conversation = entry().conversations[channel_position(5)].id;
  client::apply_message_update(
      c_, {client::update::ConnectionLost{"srv", "gone", entry().generation, 1, 1}});
  EXPECT_FALSE(c_.pending_send);
  EXPECT_EQ(c_.unsent_texts,
            (std::vector<client::Client::UnsentText>{{"srv", conversation, "one"}}));
  // Emptied so that the check after the timeout can't be met or broken by the text "one".
  c_.unsent_texts.clear();

  // Sending needs a Connected entry, which the lost connection above no longer is.
  entry().connection = ServerEntry::Connection::Connected;
  ASSERT_EQ(send_to_channel("two").kind, Outcome::Sent);
  // One millisecond short of the limit nothing changes and the call returns false; at exactly
  // 31,000 the send ends.
  EXPECT_FALSE(client::expire_timed_state(c_, 30'999));
  EXPECT_TRUE(c_.pending_send);
  EXPECT_TRUE(client::expire_timed_state(c_, 31'000));
  EXPECT_FALSE(c_.pending_send);
  EXPECT_TRUE(c_.unsent_texts.empty());

  // Disconnecting by hand ends the send as well.
  ASSERT_EQ(send_to_channel("three").kind, Outcome::Sent);
  client::disconnect_server(c_, 0);
  EXPECT_FALSE(c_.pending_send);
  EXPECT_EQ(c_.unsent_texts,
            (std::vector<client::Client::UnsentText>{{"srv", conversation, "three"}}));
}

TEST_F(ChatSending, RefusalsBecomeTheTimedStatus) {
  entry().connection = ServerEntry::Connection::Connecting;
  EXPECT_EQ(send_to_channel("hi"), (SendOutcome{Outcome::Failed, std::string(kConnectFirst)}));
  entry().connection = ServerEntry::Connection::Connected;
  // Position 99 lies past the end of the list and is answered with a refusal instead of being used
  // as an index.
  EXPECT_EQ(send_message(c_, 0, SendTarget::conversation(99), "hi").text, kConversationGone);
  EXPECT_EQ(entry().timed_status, std::string(kConversationGone));
  // Nothing open: nothing sent.
  EXPECT_EQ(send_to_open_conversation(c_, "hi").kind, Outcome::NotSent);
  // Opening goes by conversation id, unlike SendTarget::conversation, which takes a position.
  open(channel(6).id);
  EXPECT_EQ(send_to_open_conversation(c_, "hi").kind, Outcome::Sent);
}

// A direct conversation targets a session number, which changes when the peer reconnects; the hash
// is what ties the new session to the old peer.
TEST_F(ChatSending, ADirectPeerBackWithANewSessionIsRebound) {
  auto peer = user(7, 5, "ann");
  peer.hash = "ABCDEF";
  entry().conversations.push_back(
      conversation::new_direct("ann", ConversationTarget::user(7), "direct:abcdef", -1));
  entry().conversations.back().peer = peer;
  // Kept as an index because the send rewrites the record's target and peer, which are read again
  // by position below.
  const std::size_t at = entry().conversations.size() - 1;
  EXPECT_EQ(send_message(c_, 0, SendTarget::conversation(at), "hi").text, kRecipientGone);
  EXPECT_EQ(entry().status, std::string(kRecipientGone));
  // Back as session 9, with the hash in another case.
  auto back = user(9, 5, "ann");
  back.hash = "abcdef";
  entry().users[9] = back;
  EXPECT_EQ(send_message(c_, 0, SendTarget::conversation(at), "hi").kind, Outcome::Sent);
  EXPECT_EQ(entry().conversations[at].target, ConversationTarget::user(9));
  EXPECT_EQ(entry().conversations[at].peer, back);
  EXPECT_FALSE(entry().status);
}

TEST_F(ChatSending, EndToEndConversationsNeedTheirIdAndNoBlocker) {
  // The three sends meet the checks in turn: first the missing server id, then the info's text as
  // the refusal, then success.
  entry().e2ee = true;
  EXPECT_EQ(send_to_channel("hi").text, kEncryptionSetUp);
  channel(5).server_conversation_id = id_of(2);
  channel(5).info = client::ConversationInfo{"t", "Waiting for keys.", 0, false};
  EXPECT_EQ(send_to_channel("hi").text, "Waiting for keys.");
  channel(5).info.reset();
  // This length would break both default server limits in a plain conversation, so those limits
  // don't apply to an encrypted one.
  EXPECT_EQ(send_to_channel(std::string(200'000, 'a')).kind, Outcome::Sent);
}

TEST_F(ChatSending, ASentMessageWithdrawsTheComposersPreview) {
  c_.preview_request = 42;
  ASSERT_EQ(send_to_channel("see https://example.org/x").kind, Outcome::Sent);
  EXPECT_FALSE(c_.preview_request);
  EXPECT_EQ(c_.preview_draft.withdrawn, (std::vector<std::uint64_t>{42}));
}

constexpr const char* kLink = "https://news.example.net/a";

// The card's URL stays kLink even when another link is passed, so a caller can make the two
// disagree.
ComposedPreview composed(std::int32_t conversation, std::string text, std::string link = kLink) {
  ::marvek::link_preview::card::LinkPreviewCard card{kLink, "news.example.net", "Headline",
                                                     "What happened", std::nullopt};
  return ComposedPreview{"srv", conversation, std::move(text), std::move(link), std::move(card)};
}

// A card composed for exactly this text in the open conversation goes with the message, through
// the handle's preview send; its acknowledgement clears the pending send.
TEST_F(ChatSending, SendingKeepsTheComposedCard) {
  const std::string text = std::string("see ") + kLink + " ";
  channel(5).description_version = 205;  // the channel's authority
  open(channel(5).id);
  c_.preview_request = 42;
  ASSERT_EQ(send_to_open_conversation(c_, text, composed(channel(5).id, text)).kind, Outcome::Sent);
  ASSERT_TRUE(commands_reach(1));
  const auto previews = this->previews();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_TRUE(texts().empty()) << "no second, plain copy";
  EXPECT_NE(previews[0].first.find("Headline"), std::string::npos) << previews[0].first;
  EXPECT_NE(previews[0].first.find(kLink), std::string::npos) << previews[0].first;
  ASSERT_TRUE(c_.pending_send);
  // A send with a card waits for an acknowledgement by request id, where a plain text waits for
  // its echo.
  const auto* ack = std::get_if<PendingSend::AwaitingAck>(&c_.pending_send->awaiting);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->request_id, previews[0].second);
  EXPECT_EQ(c_.pending_send->conversation, channel(5).id);
  // A connection where the own user 1 has stamp 101 and channel 5 stamp 205, as the model saw
  // them, admits the message as it came and sends the card to the channel.
  session::connection::testing::RequestFixture connection;
  const auto command = preview_commands().at(0);
  EXPECT_EQ(command.scope.own_session, 1U);
  // The fixture's user() gives stamp 100 + session, so session 1 has 101.
  EXPECT_EQ(command.scope.own_stamp, 101U);
  ASSERT_TRUE(connection.run(command));
  const auto frames = connection.frames();
  ASSERT_EQ(frames.size(), 2U) << "admitted, with the Ping behind it";
  const auto wire =
      session::connection::testing::decode_body<session::proto::TextMessage>(frames[0]);
  EXPECT_EQ(wire.channel_id, std::vector<std::uint32_t>{5});
  EXPECT_EQ(wire.message, previews[0].first);
  // Acknowledged, then, once the server has read it, the own copy that the timeline shows.
  connection.echo_pings(frames);
  const auto events = connection.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0], session::connection::SessionEvent(session::connection::event::ActionFinished{
                           std::nullopt, ack->request_id}));
  const auto* own = std::get_if<session::connection::event::ChatMessage>(&events[1]);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->from_me);
  EXPECT_FALSE(c_.preview_request) << "the composer's preview is withdrawn";
  // The connection above is separate from the model, so its acknowledgement has not reached c_ and
  // the send is still pending until the update below.
  EXPECT_EQ(send_to_open_conversation(c_, "next").kind, Outcome::NotSent);
  client::apply_message_update(c_, {client::update::PendingSendResult{
                                       "srv", std::nullopt, entry().generation, ack->request_id}});
  EXPECT_FALSE(c_.pending_send);
}

// A card that no longer agrees with the message or the conversation is left behind: the message
// goes as plain text, never refused.
TEST_F(ChatSending, ACardThatNoLongerAgreesIsLeftBehind) {
  const std::string text = std::string("see ") + kLink + " ";
  channel(5).description_version = 205;
  session::connection::ServerConfigRecord no_html;
  no_html.allow_html = false;
  struct Case {
    const char* name;
    // A function, so that the preview is built after the case's arrange step has run.
    std::function<std::optional<ComposedPreview>()> preview;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"another text", [&] { return composed(channel(5).id, text + "more"); }, [] {}},
      {"another conversation", [&] { return composed(channel(6).id, text); }, [] {}},
      {"the open conversation is another", [&] { return composed(channel(5).id, text); },
       [&] { open(channel(6).id); }},
      {"the link is not in the text",
       [&] { return composed(channel(5).id, text, "https://news.example.net/b"); }, [] {}},
      {"the card is for another link",
       [&] {
         auto p = composed(channel(5).id, text);
         p.card.url = "https://news.example.net/b";
         return p;
       },
       [] {}},
      {"no HTML on this server", [&] { return composed(channel(5).id, text); },
       [&] { entry().server_config = no_html; }},
      {"no channel authority", [&] { return composed(channel(5).id, text); },
       [&] { channel(5).description_version = 0; }},
      {"the own user is not known yet", [&] { return composed(channel(5).id, text); },
       [&] { entry().users.erase(1); }},
  };
  std::size_t sent = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // Undoes what the previous case arranged, such as the erased own user; arrange must therefore
    // come after these lines.
    c_.pending_send.reset();
    entry().server_config.reset();
    channel(5).description_version = 205;
    entry().users[1] = user(1, 5, "me");
    open(channel(5).id);
    item.arrange();
    const auto position = channel_position(5);
    // Sends by position instead of to the open conversation, so that one case can target channel 5
    // while channel 6 is open.
    EXPECT_EQ(send_message(c_, 0, SendTarget::conversation(position), text, item.preview()).kind,
              Outcome::Sent);
    // The records pile up over the cases: after case n there must be n commands and n texts, so
    // none went out as a card.
    ASSERT_TRUE(commands_reach(++sent));
    EXPECT_EQ(texts().size(), sent);
  }
  EXPECT_TRUE(previews().empty());
}

}  // namespace
}  // namespace marvek::client::chat
