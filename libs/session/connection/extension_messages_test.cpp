/*
 * Feeds encoded frames to handle_extension_message and checks both the events that come out and
 * the connection state left behind. The fixture's handle runs the coroutine to its end on a
 * private io_context, and drain then empties the event channel, so a check sees what was emitted
 * since the last drain. Tests fill the state by hand; within one test it carries over from frame
 * to frame, and several checks depend on that.
 */
#include "session/connection/extension_messages.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "session/connection/outgoing_text.hpp"
#include "session/proto/extension_decode.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;

// The bit that marks a request id as the connection's own: kOwn | 3 is an own id, plain 3 is
// somebody else's.
constexpr std::uint64_t kOwn = 0x8000000000000000ULL;

struct ExtensionHandler : ::testing::Test {
  // Declared first and so destroyed last, after the channel ends made on its executor.
  asio::io_context io;
  ConnectionState state;
  EventReceiver events;

  ExtensionHandler() {
    // Nothing reads while a handler runs, so the channel must have room for what a test emits
    // between two drains.
    auto [tx, rx] = make_channel<SessionEvent>(io.get_executor(), 4'096);
    state.events = std::move(tx);
    events = std::move(rx);
    state.capabilities = CapabilityList{"history/1", "subscribe/1"};
  }

  template <class M>
  Result<void, ConnectionError> handle(std::uint16_t type, const M& message) {
    ControlFrame frame{type, SharedBytes::copy_of(proto::wire::encode(message))};
    std::optional<Result<void, ConnectionError>> out;
    // The lambda holds locals by reference; that works because the coroutine has filled out by the
    // time io.run() returns.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { out = co_await handle_extension_message(state, frame); },
        asio::detached);
    // A run that has no work left stops the context, and without restart a second handle call
    // would return from run at once with out still empty.
    io.restart();
    io.run();
    return std::move(*out);
  }
  std::vector<SessionEvent> drain() {
    std::vector<SessionEvent> out;
    while (auto e = events.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  void own_user(std::uint32_t session, std::optional<std::uint32_t> registered) {
    state.own_session = session;
    UserRecord u;
    u.session = session;
    u.name = "me";
    u.registered_id = registered;
    state.users[session] = u;
  }
  static ConversationId id(std::uint8_t v) {
    ConversationId c;
    c.fill(v);
    return c;
  }
  static Bytes bytes(const ConversationId& c) { return Bytes(c.begin(), c.end()); }
  // Conversation 1, message 0xAA, channel 7; the tests look for these values in the events and in
  // the resend.
  QueuedChatSend queued(std::uint32_t attempt) {
    return QueuedChatSend{Bytes{'h', 'i'}, id(1), id(0xAA), ChannelTarget{7}, attempt};
  }
  static proto::Error error(std::uint64_t request, std::int32_t code, std::string detail = "d") {
    proto::Error e;
    e.request_id = request;
    e.code = code;
    e.detail = std::move(detail);
    return e;
  }
};

TEST_F(ExtensionHandler, ChatAckOfAnOwnSendAcknowledgesItAndOthersAreForwarded) {
  state.queued_sends[kOwn | 3] = queued(1);
  ASSERT_TRUE(handle(0x4E02, proto::ChatAck{kOwn | 3, bytes(id(1)), 41, 0}));
  ASSERT_TRUE(handle(0x4E02, proto::ChatAck{kOwn | 3, bytes(id(1)), 42, 0}));  // already gone
  // Without the own bit the ack goes out raw, so two events come from three frames.
  ASSERT_TRUE(handle(0x4E02, proto::ChatAck{3, bytes(id(1)), 43, 0}));
  const auto seen = drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<event::OwnRequestAcknowledged>(seen[0]),
            (event::OwnRequestAcknowledged{id(0xAA), 41}));
  EXPECT_EQ(std::get<proto::ChatAck>(std::get<event::ExtensionMessage>(seen[1]).message).seq, 43u);
  EXPECT_TRUE(state.queued_sends.empty());
}

TEST_F(ExtensionHandler, RetryableErrorsQueueTheSendAgainAtMostFiveTimes) {
  struct Case {
    std::int32_t code;
    std::uint32_t attempt;
    bool retried;
  };
  // Codes 5 and 7 are retried up to attempt 4. Attempt 5 is refused for the count alone, 6 and 0
  // for the code.
  const std::vector<Case> cases = {{5, 1, true},  {7, 2, true},  {5, 4, true}, {7, 5, false},
                                   {5, 5, false}, {6, 1, false}, {0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " attempt " << c.attempt);
    // The cases share one state, so leftovers of the last one would break the size checks.
    state.queued_sends.clear();
    state.send_queue.items.clear();
    state.queued_sends[kOwn | 9] = queued(c.attempt);
    const double level = state.send_rate.level;
    ASSERT_TRUE(handle(0x4E00, error(kOwn | 9, c.code, "slow\r\ndown")));
    const auto seen = drain();
    if (c.retried) {
      EXPECT_TRUE(seen.empty());
      ASSERT_EQ(state.queued_sends.count(kOwn | 9), 1u);
      // The error itself does not raise the attempt count.
      EXPECT_EQ(state.queued_sends[kOwn | 9].attempt, c.attempt);
      // In the queue itself, so that the loop's send-queue wakeup fires for it.
      ASSERT_EQ(state.send_queue.items.size(), 1u);
      const QueuedSend& resend = state.send_queue.items.front();
      ASSERT_TRUE(resend.conversation_send);
      EXPECT_TRUE(resend.conversation_send->resend);
      EXPECT_EQ(resend.conversation_send->payload, (Bytes{'h', 'i'}));
      EXPECT_EQ(resend.conversation_send->message, id(0xAA));
      EXPECT_EQ(resend.target, (MessageTarget{ChannelTarget{7}}));
      EXPECT_TRUE(resend.body.empty());
      EXPECT_TRUE(send_queue_wakeup(state));
      EXPECT_GT(state.send_rate.level, level);
    } else {
      EXPECT_TRUE(state.queued_sends.empty());
      EXPECT_TRUE(state.send_queue.items.empty());
      ASSERT_EQ(seen.size(), 1u);
      // CR and LF have each become a space by the time the text is emitted.
      EXPECT_EQ(std::get<event::ConversationNotice>(seen[0]),
                (event::ConversationNotice{"slow  down", id(0xAA)}));
    }
  }
  // Unknown own request: ignored; the desktop's: forwarded.
  ASSERT_TRUE(handle(0x4E00, error(kOwn | 77, 5)));
  ASSERT_TRUE(handle(0x4E00, error(77, 5)));
  const auto seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<proto::Error>(std::get<event::ExtensionMessage>(seen[0]).message).request_id,
            77u);
}

// Format 1 is neither rich (2) nor one of the formats 3 and 4 that are only forwarded, and kind
// stays at its default, so this yields a shown message when the conversation resolves.
proto::ChatEvent chat(Bytes conversation, std::optional<proto::Author> author,
                      std::int32_t format = 1) {
  proto::ChatEvent e;
  e.conversation = std::move(conversation);
  e.message = proto::Message{};
  e.message->content = "hello";
  e.message->format = format;
  e.message->author = std::move(author);
  e.message->sent_ms = 1234;
  return e;
}

TEST_F(ExtensionHandler, ChatEventOnABoundChannel) {
  own_user(1, 10);
  UserRecord other;
  other.session = 2;
  other.name = "bob";
  other.registered_id = 20;
  state.users[2] = other;
  state.channel_conversations[7] = id(5);
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(5)), proto::Author{{}, 20, "Bob"}, 2)));
  const auto seen = drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(
      std::holds_alternative<proto::ChatEvent>(std::get<event::ExtensionMessage>(seen[0]).message));
  const auto& shown = std::get<event::ChatMessage>(seen[1]);
  // The name comes from the message's author, "Bob", and not from the user table, which has "bob".
  EXPECT_EQ(shown.sender_name, "Bob");
  EXPECT_EQ(shown.target, (event::ChatTarget{event::ChatTargetKind::Channel, 7, {}}));
  ASSERT_TRUE(shown.sender);
  EXPECT_EQ(shown.sender->session, 2u);
  EXPECT_TRUE(shown.rich);
  EXPECT_FALSE(shown.from_me);
  EXPECT_EQ(shown.time_ms, 1234);
  EXPECT_EQ(shown.conversation, bytes(id(5)));
  EXPECT_TRUE(state.outgoing.empty());
}

TEST_F(ExtensionHandler, ChatEventOnAnEndToEndServerIsRefused) {
  state.capabilities->push_back("e2ee/1");
  state.channel_conversations[7] = id(5);
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(5)), std::nullopt)));
  const auto seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(seen[0]).text,
            "Unencrypted chat on an end-to-end server was refused.");
}

TEST_F(ExtensionHandler, UnknownDirectConversationsAskForTheList) {
  // Own user not registered: every event asks again, nothing is recorded.
  own_user(1, std::nullopt);
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(9)), std::nullopt)));
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(9)), std::nullopt)));
  ASSERT_EQ(state.outgoing.size(), 2u);
  EXPECT_EQ(state.outgoing[0].type, 0x4E10);
  EXPECT_EQ(state.outgoing[0].body,
            (Bytes{0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
  EXPECT_EQ(state.request_counter, 2u);
  auto seen = drain();
  // Two messages with two events each, the raw one and the shown one.
  ASSERT_EQ(seen.size(), 4u);
  const auto& shown = std::get<event::ChatMessage>(seen[1]);
  EXPECT_EQ(shown.sender_name, "Deleted user");
  EXPECT_EQ(shown.target, (event::ChatTarget{event::ChatTargetKind::Direct, 0, id(9)}));
  EXPECT_TRUE(state.direct_conversations.empty());

  // Registered under different ids: the first event records the conversation.
  state.outgoing.clear();
  own_user(1, 10);
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(8)), proto::Author{Bytes(16, 3), 20, "Bob"})));
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(8)), proto::Author{Bytes(16, 3), 20, "Bob"})));
  // The first message stores a record and asks for the list; the second finds the record and asks
  // nothing.
  EXPECT_EQ(state.outgoing.size(), 1u);
  ASSERT_EQ(state.direct_conversations.count(id(8)), 1u);
  EXPECT_EQ(state.direct_conversations[id(8)].user_id, 20u);
  EXPECT_EQ(state.direct_conversations[id(8)].name, "Bob");

  // A message of my own in a direct conversation names its peer as the sender.
  UserRecord bob;
  bob.session = 5;
  bob.registered_id = 20;
  state.users[5] = bob;
  drain();
  // Author 10 is the own user, so sender is looked up through the record: user_id 20 leads to the
  // user in session 5.
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(8)), proto::Author{{}, 10, "me"})));
  seen = drain();
  const auto& mine = std::get<event::ChatMessage>(seen[1]);
  EXPECT_TRUE(mine.from_me);
  ASSERT_TRUE(mine.sender);
  EXPECT_EQ(mine.sender->session, 5u);
  // A record that names no account yet is nobody's, not the SuperUser's (account 0).
  state.direct_conversations[id(6)];
  UserRecord superuser;
  superuser.session = 6;
  superuser.registered_id = 0;
  state.users[6] = superuser;
  ASSERT_TRUE(handle(0x4E03, chat(bytes(id(6)), proto::Author{{}, 10, "me"})));
  seen = drain();
  EXPECT_TRUE(std::get<event::ChatMessage>(seen.at(1)).from_me);
  EXPECT_FALSE(std::get<event::ChatMessage>(seen.at(1)).sender);

  // Not 16 bytes and not bound: forwarded only. Edits and end-to-end formats: forwarded only.
  ASSERT_TRUE(handle(0x4E03, chat({}, std::nullopt)));
  auto edit = chat(bytes(id(8)), std::nullopt);
  edit.message->kind = 1;
  ASSERT_TRUE(handle(0x4E03, edit));
  // One raw event for each of the two frames.
  EXPECT_EQ(drain().size(), 2u);
}

TEST_F(ExtensionHandler, DirectListsAndOpenedDirectsAreKept) {
  // Fills the table to its limit. The index is spread over two bytes to keep the keys distinct,
  // 258 giving 1 and 2, and the fixed last byte keeps them apart from id(0xEE).
  for (std::uint32_t i = 0; i < kMaxDirectConversations; ++i) {
    ConversationId c{};
    c[0] = static_cast<std::uint8_t>(i >> 8);
    c[1] = static_cast<std::uint8_t>(i);
    c[15] = 1;
    state.direct_conversations[c] = proto::Direct{};
  }
  proto::DirectOpened opened;
  opened.direct = proto::Direct{bytes(id(0xEE)), 4, "new", {}, 1, 1};
  // At the limit a newly opened conversation is not stored, though it is still forwarded.
  ASSERT_TRUE(handle(0x4E0F, opened));
  EXPECT_FALSE(state.direct_conversations.contains(id(0xEE)));
  proto::DirectList list;
  list.directs.push_back(proto::Direct{bytes(id(0xEE)), 4, "listed", {}, 2, 2});
  // Three bytes are no conversation id, so this entry is skipped without spoiling the rest of the
  // list.
  list.directs.push_back(proto::Direct{Bytes(3, 1), 4, "short id", {}, 0, 0});
  ASSERT_TRUE(handle(0x4E11, list));
  ASSERT_TRUE(state.direct_conversations.contains(id(0xEE)));
  EXPECT_EQ(state.direct_conversations.size(), kMaxDirectConversations + 1);
  // An entry that is already known is replaced even above the limit.
  opened.direct->name = "replaced";
  ASSERT_TRUE(handle(0x4E0F, opened));
  EXPECT_EQ(state.direct_conversations[id(0xEE)].name, "replaced");
  EXPECT_EQ(drain().size(), 3u);  // all forwarded
}

TEST_F(ExtensionHandler, SubscribedGivesTheReadStateOfBoundChannelsOnly) {
  state.channel_conversations[3] = id(3);
  proto::Subscribed subscribed;
  subscribed.conversations = {{bytes(id(3)), 10, 8}, {bytes(id(4)), 1, 1}, {{}, 0, 0}};
  ASSERT_TRUE(handle(0x4E07, subscribed));
  const auto seen = drain();
  // The unbound and the empty conversation give nothing, and Subscribed itself is not forwarded.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<event::ChannelReadState>(seen[0]), (event::ChannelReadState{10, 8, 3}));
}

TEST_F(ExtensionHandler, DecoderErrorsEndTheConnectionAndUnknownTypesAreIgnored) {
  proto::ChatEvent bad;
  // An empty id gets through the decoder, as the direct conversation test shows, but 15 bytes do
  // not.
  bad.conversation = Bytes(15, 1);
  bad.message = proto::Message{};
  const auto r = handle(0x4E03, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Mumble protocol: invalid Marvek message");
  // A type the decoder does not know succeeds and emits nothing.
  EXPECT_TRUE(handle(0x4E40, proto::RetentionSet{1}));
  proto::RetentionSet done{5};
  ASSERT_TRUE(handle(0x4E13, done));
  // Only the 0x4E13 frame left an event; the failed and the unknown one left none.
  EXPECT_EQ(drain().size(), 1u);
}

}  // namespace
}  // namespace marvek::session::connection
