#include "client/chat/delivery.hpp"

#include <gtest/gtest.h>

#include "client/chat/sending.hpp"
#include "client/chat/test_fixture.hpp"
#include "client/client/update.hpp"
#include "client/names.hpp"

namespace marvek::client::chat {
namespace {

namespace ev = session::connection::event;
using client::ConnectionNotice;
using client::ConversationTarget;
using testing::id_of;
using testing::user;
using Notice = ConnectionNotice::Kind;

DeliveredMessage message(std::string author, std::string text, ConversationTarget target,
                         std::string key, bool own = false) {
  DeliveredMessage d;
  d.message.author = std::move(author);
  d.message.text = text;
  d.message.parts = {{timeline::ContentPart::Kind::Text, std::move(text), 0}};
  d.message.own = own;
  d.target = target;
  d.key = std::move(key);
  return d;
}

class ChatDelivery : public testing::ChatFixture {
 protected:
  std::optional<DeliveredRow> deliver(DeliveredMessage d) {
    return deliver_chat_message(c_, "srv", entry().generation, std::move(d));
  }
  DeliveredMessage in_channel(std::uint32_t id, std::string author, std::string text,
                              bool own = false) {
    return message(std::move(author), std::move(text), ConversationTarget::channel(id),
                   channel(id).key, own);
  }
};

TEST_F(ChatDelivery, UnknownUsersGetPrivateConversationsWithTheNextFreeNegativeId) {
  auto from = [](std::uint32_t session, std::string name) {
    auto d = message(name, "hello", ConversationTarget::user(session), "direct:" + name);
    d.sender = user(session, 0, name);
    return d;
  };
  ASSERT_TRUE(deliver(from(7, "ann")));
  ASSERT_TRUE(deliver(from(7, "ann")));
  ASSERT_TRUE(deliver(from(8, "bob")));
  const auto* ann = entry().find_conversation(-1);
  const auto* bob = entry().find_conversation(-2);
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(ann->rows.size(), 2u);
  EXPECT_EQ(ann->title, "@ ann");
  EXPECT_EQ(bob->rows.size(), 1u);
  EXPECT_EQ(entry().find_conversation(-3), nullptr);
  // A user's message deserves a notification and the personal sound wherever it lands.
  EXPECT_EQ(notices(Notice::DesktopNotification), 3u);
  EXPECT_TRUE(native::testing::eventually([&] { return cues().size() == 3; }));
  EXPECT_EQ(cues(), (std::vector<std::uint8_t>{11, 11, 11}));
}

// An own message to a user carries the own user as its sender; its conversation is still the
// recipient's, so that the next message goes to them and not to oneself.
TEST_F(ChatDelivery, AnOwnDirectMessageKeepsItsRecipientAsThePeer) {
  entry().users[1].hash = "me-hash";
  auto ann = user(7, 5, "ann");
  ann.hash = "ann-hash";
  entry().users[7] = ann;
  auto to_ann = [&](std::string text) {
    auto d = message("me", std::move(text), ConversationTarget::user(7), "direct:ann-hash", true);
    d.sender = entry().users[1];
    return d;
  };
  auto position = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < entry().conversations.size(); ++i) {
      if (entry().conversations[i].key == "direct:ann-hash") return i;
    }
    return std::nullopt;
  };
  // The first echo opens the recipient's conversation; the second finds it.
  ASSERT_TRUE(deliver(to_ann("first")));
  ASSERT_TRUE(deliver(to_ann("second")));
  const auto at = position();
  ASSERT_TRUE(at);
  const std::size_t conversations = entry().conversations.size();
  {
    const auto& conv = entry().conversations[*at];
    EXPECT_EQ(conv.title, "@ ann");
    EXPECT_EQ(conv.rows.size(), 2u);
    ASSERT_TRUE(conv.peer);
    EXPECT_EQ(conv.peer->session, 7u);
    EXPECT_EQ(conv.peer->hash, "ann-hash");
  }
  const auto chosen = message_target(entry(), *at);
  ASSERT_TRUE(std::holds_alternative<MessageTarget>(chosen));
  EXPECT_EQ(std::get<MessageTarget>(chosen).target, ConversationTarget::user(7));
  // Her answer lands beside them.
  auto reply = message("ann", "hi", ConversationTarget::user(7), "direct:ann-hash");
  reply.sender = ann;
  ASSERT_TRUE(deliver(std::move(reply)));
  EXPECT_EQ(entry().conversations.size(), conversations);
  EXPECT_EQ(entry().conversations[*at].rows.size(), 3u);

  // An own message to a server conversation names no peer: the one it has stays.
  auto group = message("me", "to the group", ConversationTarget::server(id_of(4)), "", true);
  group.sender = entry().users[1];
  ASSERT_TRUE(deliver(std::move(group)));
  const auto adopted = std::ranges::find(entry().conversations, std::optional{id_of(4)},
                                         &client::ConversationRecord::server_conversation_id);
  ASSERT_NE(adopted, entry().conversations.end());
  EXPECT_FALSE(adopted->peer);
  EXPECT_EQ(adopted->title, "@ Direct message");
}

// A user without a certificate is known by name, session and account: the conversation keyed so
// stays theirs, to open and to write to, for as long as that user is there, and no longer.
TEST_F(ChatDelivery, APeerWithoutACertificateCanBeWrittenToAgain) {
  const auto ann = user(7, 5, "ann");
  entry().users[7] = ann;
  const std::string key = "direct:ann:7:0";
  auto from_ann = message("ann", "hi", ConversationTarget::user(7), key);
  from_ann.sender = ann;
  const auto got = deliver(std::move(from_ann));
  ASSERT_TRUE(got);
  const std::int32_t id = got->conversation;
  open(id);
  for (const char* text : {"first", "second"}) {
    SCOPED_TRACE(text);
    c_.pending_send.reset();
    ASSERT_EQ(send_to_open_conversation(c_, text).kind, SendOutcome::Kind::Sent);
    auto echo = message("me", text, ConversationTarget::user(7), key, true);
    echo.sender = entry().users[1];
    const auto row = deliver(std::move(echo));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->conversation, id);
  }
  // Opening her again finds it; so does her message after a rename.
  EXPECT_EQ(client::find_or_create_direct_conversation(entry(), ann, "ann"), id);
  entry().users[7].name = "anne";
  auto renamed = message("anne", "it is anne now", ConversationTarget::user(7), "direct:anne:7:0");
  renamed.sender = entry().users[7];
  const auto after_rename = deliver(std::move(renamed));
  ASSERT_TRUE(after_rename);
  EXPECT_EQ(after_rename->conversation, id);
  EXPECT_EQ(client::find_or_create_direct_conversation(entry(), entry().users[7], "anne"), id);
  EXPECT_EQ(entry().find_conversation(id)->rows.size(), 4u);
  // Someone else in her session is not her.
  c_.pending_send.reset();
  auto other = user(7, 5, "bob");
  other.stamp = 900;
  entry().users[7] = other;
  EXPECT_EQ(send_to_open_conversation(c_, "third").text, kRecipientGone);
  EXPECT_NE(client::find_or_create_direct_conversation(entry(), other, "bob"), id);
  // Back under her name and session after a reconnect, she is found where her history is filed,
  // and can be written to again.
  auto back = user(7, 5, "anne");
  back.stamp = 901;
  entry().users[7] = back;
  EXPECT_EQ(send_to_open_conversation(c_, "fourth").kind, SendOutcome::Kind::Sent);
  EXPECT_EQ(entry().find_conversation(id)->peer, back);
  EXPECT_EQ(client::find_or_create_direct_conversation(entry(), back, "anne"), id);
}

// On one connection, a peer without a certificate who left is not whoever takes their name and
// session next: the conversation stays theirs and refuses to write to the newcomer. After the
// own reconnect (a new authority for everyone) the user under that name and session is the peer
// back, as in the test above.
TEST_F(ChatDelivery, APeerWithoutACertificateWhoLeftIsNotTheNextHolderOfTheirNameAndSession) {
  const auto apply = [&](client::ServerEventKind kind, session::connection::SessionEvent event) {
    client::dispatch_event(c_, 0, {kind, std::move(event), 0});
  };
  using K = client::ServerEventKind;
  const auto ann = user(7, 5, "ann");
  apply(K::UserState, ev::UserUpdated{ann});
  auto from_ann = message("ann", "hi", ConversationTarget::user(7), "direct:ann:7:0");
  from_ann.sender = ann;
  const auto got = deliver(std::move(from_ann));
  ASSERT_TRUE(got);
  const std::int32_t id = got->conversation;
  open(id);
  ASSERT_EQ(send_to_open_conversation(c_, "first").kind, SendOutcome::Kind::Sent);
  c_.pending_send.reset();

  apply(K::UserRemoved, ev::UserRemoved{7});
  auto newcomer = user(7, 5, "ann");
  newcomer.stamp = 900;
  apply(K::UserState, ev::UserUpdated{newcomer});
  EXPECT_EQ(entry().find_conversation(id)->peer, ann);
  EXPECT_EQ(send_to_open_conversation(c_, "second").text, kRecipientGone);
  EXPECT_EQ(entry().find_conversation(id)->peer, ann);
  // Opening the newcomer gives a conversation of their own.
  EXPECT_NE(client::find_or_create_direct_conversation(entry(), newcomer, "ann"), id);
  EXPECT_EQ(entry().find_conversation(id)->peer, ann);

  // The own connection is lost and made again; she is back under her name and session.
  client::apply_message_update(c_, client::ClientUpdate{client::update::ConnectionLost{
                                       "srv", "gone", entry().generation, 1, 1}});
  apply(K::ServerKeyId, ev::Connected{""});
  apply(K::UserState, ev::UserUpdated{user(1, 5, "me")});
  auto back = user(7, 5, "ann");
  back.stamp = 901;
  apply(K::UserState, ev::UserUpdated{back});
  apply(K::Synchronised, ev::ServerSynced{1, 72'000});
  EXPECT_EQ(entry().find_conversation(id)->peer, back);
  EXPECT_EQ(send_to_open_conversation(c_, "third").kind, SendOutcome::Kind::Sent);
}

// The recipient may leave between a send and its echo: the echo still lands in the conversation
// it was written in, not in a new one.
TEST_F(ChatDelivery, AnOwnDirectEchoLandsWhereItWasSentAfterItsRecipientLeft) {
  struct Case {
    const char* name;
    std::uint32_t session;
    std::optional<std::string> hash;
    std::string echo_key;
  };
  const std::vector<Case> cases = {
      {"without a certificate", 7, std::nullopt, "direct:ann:7:0"},
      {"with a certificate", 8, "bob-hash", "direct:bob-hash"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    c_.pending_send.reset();
    auto peer = user(item.session, 5, "ann");
    peer.hash = item.hash;
    entry().users[item.session] = peer;
    const auto id = client::find_or_create_direct_conversation(entry(), peer, peer.name);
    open(id);
    ASSERT_EQ(send_to_open_conversation(c_, "hi").kind, SendOutcome::Kind::Sent);
    entry().users.erase(item.session);
    const std::size_t conversations = entry().conversations.size();
    auto echo = message("me", "hi", ConversationTarget::user(item.session), item.echo_key, true);
    echo.sender = entry().users[1];
    const auto row = deliver(std::move(echo));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->conversation, id);
    EXPECT_EQ(entry().conversations.size(), conversations);
    const auto* conv = entry().find_conversation(id);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->rows.size(), 1u);
    ASSERT_TRUE(conv->peer);
    EXPECT_EQ(conv->peer->session, item.session);
  }
}

// An override in the sender's name stops at the name's end: " in " and the channel keep their
// order in the notification's title.
TEST_F(ChatDelivery, ANotificationTitleSetsTheSendersNameApart) {
  entry().users[3] = user(3, 5, "\u202Eeve");
  c_.window_active = false;
  ASSERT_TRUE(deliver(in_channel(5, "\u202Eeve", "hello")));
  ASSERT_EQ(notices(Notice::DesktopNotification), 1u);
  EXPECT_EQ(c_.notices.back().title, "\u2068\u202Eeve\u202C\u2069 in ch5");
}

TEST_F(ChatDelivery, ChannelMessagesCountUnreadNotifyInactiveWindowsAndPlayTheirSound) {
  entry().users[2] = user(2, 5, "ann");
  open(channel(5).id);
  c_.window_active = false;
  ASSERT_TRUE(deliver(in_channel(5, "ann", "hello there")));
  EXPECT_EQ(channel(5).unread, 1u);
  EXPECT_FALSE(channel(5).has_unread);
  ASSERT_EQ(notices(Notice::DesktopNotification), 1u);
  const auto& n = c_.notices.back();
  EXPECT_EQ(n.title, "ann in ch5");
  EXPECT_EQ(n.text, "hello there");
  EXPECT_EQ(n.items, std::vector<std::string>{"srv:" + std::to_string(channel(5).id)});

  // A mention in the open channel: the personal sound, no notification.
  c_.window_active = true;
  c_.notices.clear();
  ASSERT_TRUE(deliver(in_channel(5, "ann", "ping ME!")));
  EXPECT_EQ(notices(Notice::DesktopNotification), 0u);
  // An own echo: no count, no notification, no sound; the open view scrolls to it.
  ASSERT_TRUE(deliver(in_channel(6, "me", "mine", true)));
  EXPECT_EQ(channel(6).unread, 0u);
  ASSERT_TRUE(deliver(in_channel(5, "me", "mine too", true)));
  EXPECT_EQ(notices(Notice::DesktopNotification), 0u);
  EXPECT_EQ(notices(Notice::ScrollToLatest), 1u);
  // A channel that is not the own one is quiet but counted.
  ASSERT_TRUE(deliver(in_channel(6, "ann", "elsewhere")));
  EXPECT_EQ(channel(6).unread, 1u);
  EXPECT_EQ(notices(Notice::DesktopNotification), 0u);
  ASSERT_TRUE(native::testing::eventually([&] { return cues().size() == 3; }));
  EXPECT_EQ(cues(), (std::vector<std::uint8_t>{10, 11, 10}));
}

// A message of only a picture: as an image part, or as the picture of a plain server's markup
// (its plain text holds at most white space).
TEST_F(ChatDelivery, AMessageOfOnlyAPictureIsToldAsSentAnImage) {
  entry().users[2] = user(2, 5, "ann");
  c_.window_active = false;
  DeliveredMessage part = in_channel(5, "ann", " ");
  part.message.parts.push_back({timeline::ContentPart::Kind::Image, "", 3});
  DeliveredMessage markup = in_channel(5, "ann", "\n ");
  ipc::records::Document picture;
  picture.blocks.emplace_back(ipc::records::block::Image{1, 1, "AAAAAA==", std::nullopt});
  markup.message.document = std::make_shared<const ipc::records::Document>(std::move(picture));
  DeliveredMessage words = in_channel(5, "ann", "look");
  words.message.document = markup.message.document;
  for (auto [d, body] : {std::pair{part, "Sent an image"}, std::pair{markup, "Sent an image"},
                         std::pair{words, "look"}}) {
    c_.notices.clear();
    ASSERT_TRUE(deliver(d));
    ASSERT_EQ(notices(Notice::DesktopNotification), 1u);
    EXPECT_EQ(c_.notices.back().text, body);
  }
}

TEST_F(ChatDelivery, MessagesForStaleConnectionsOrUnknownChannelsAreDropped) {
  EXPECT_FALSE(
      deliver_chat_message(c_, "srv", entry().generation + 1, in_channel(5, "ann", "late")));
  EXPECT_FALSE(deliver(message("ann", "x", ConversationTarget::channel(77), "nowhere")));
  EXPECT_TRUE(channel(5).rows.empty());
}

// The older pages go on before the first row kept: numbered by the server's sequence, or on a
// plain server by the local history alone.
TEST_F(ChatDelivery, AFullConversationLosesItsOldestRow) {
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered ? "server sequence" : "local history only");
    const std::uint32_t id = numbered ? 6 : 5;
    for (int i = 0; i < 1'001; ++i) {
      auto d = in_channel(id, "ann", "m" + std::to_string(i));
      if (numbered) d.message.seq = i + 1;
      d.message.message_id = i + 1;
      d.message.timestamp = i;
      ASSERT_TRUE(deliver(std::move(d)));
    }
    ASSERT_EQ(channel(id).rows.size(), 1'000u);
    EXPECT_EQ(channel(id).rows.front().message_id, 2);
    EXPECT_EQ(channel(id).before_seq, 2);
    EXPECT_FALSE(channel(id).history_start_reached);
  }
}

TEST_F(ChatDelivery, AnEarlyDeliveryResultSettlesTheRow) {
  session::connection::MessageId request{};
  request.fill(3);
  entry().delivery_results[request] = {true, 42};
  auto d = in_channel(5, "me", "sent", true);
  d.message.pending_request = request;
  ASSERT_TRUE(deliver(std::move(d)));
  const auto& row = channel(5).rows.back();
  EXPECT_FALSE(row.pending_request);
  EXPECT_EQ(row.message_id, 42);
  EXPECT_EQ(row.delivery, timeline::Delivery::Sent);
  EXPECT_TRUE(entry().delivery_results.empty());
}

TEST_F(ChatDelivery, AChangeWaitsAMinuteForItsMessage) {
  auto& conv = channel(5);
  conv.server_conversation_id = id_of(4);
  const MessageChange edit{id_of(4), 9, timeline::RowEdit{"edited", {}, 5, nullptr}};
  for (const std::uint64_t wait : {60'000u, 60'001u}) {
    SCOPED_TRACE(wait);
    channel(5).rows.clear();
    c_.notices.clear();
    c_.now_ms = 1'000;
    apply_message_change(c_, "srv", edit);
    ASSERT_EQ(entry().pending_changes.size(), 1u);
    auto d = in_channel(5, "ann", "original");
    d.message.message_id = 9;
    d.message.seq = 9;
    ASSERT_TRUE(deliver(std::move(d)));
    c_.now_ms = 1'000 + wait;
    retry_pending_changes(c_);
    EXPECT_TRUE(entry().pending_changes.empty());
    const bool applied = wait <= kPendingChangeMs;
    EXPECT_EQ(channel(5).rows.back().text, applied ? "edited" : "original");
    EXPECT_EQ(notices(Notice::MessageChangeApplied), applied ? 1u : 0u);
  }
}

TEST_F(ChatDelivery, TheChangeBufferKeepsTheNewest256) {
  for (std::int64_t i = 0; i < 300; ++i) {
    apply_message_change(c_, "srv", {id_of(1), i, timeline::RowDeletion{}});
  }
  ASSERT_EQ(entry().pending_changes.size(), client::kMaxPendingChanges);
  EXPECT_EQ(entry().pending_changes.front().message_id, 44);
}

TEST(NotificationPreview, OneLineOfAtMost160Characters) {
  const std::string long_text(200, 'a');
  EXPECT_EQ(notification_preview(long_text), std::string(160, 'a') + "\u2026");
  EXPECT_EQ(notification_preview(std::string(160, 'b')), std::string(160, 'b'));
  EXPECT_EQ(notification_preview("  one\n\ttwo   three \u001e"), "one two three");
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 161; ++i) accents += "\u00e9";
  EXPECT_EQ(notification_preview(accents), accents.substr(0, 320) + "\u2026");
  EXPECT_EQ(notification_preview(" \n "), "");
}

TEST(MentionsName, WholeWordsIgnoringCase) {
  struct Case {
    const char* text;
    const char* name;
    bool mentioned;
  };
  for (const auto& [text, name, mentioned] : std::initializer_list<Case>{
           {"Hi ANN!", "  ann ", true},
           {"annex", "ann", false},
           {"joann ann", "ann", true},
           {"hi ann", "   ", false},
           {"\u00e9ann", "ann", false},
           {"ann2", "ann", false},
       }) {
    EXPECT_EQ(names::mentions_name(text, name), mentioned) << text << " / " << name;
  }
}

}  // namespace
}  // namespace marvek::client::chat
