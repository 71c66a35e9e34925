/*
 * Drives text commands through RequestFixture and checks the frames written and the events told. A
 * test runs a command or enqueues a send, moves now_ by hand, pumps, and then reads frames() and
 * events(). Both hand over only what has gathered since the last call, so a bare call to either
 * one discards earlier output before the step under test. A TextMessage is followed by a barrier
 * Ping, and the own message appears only when a test echoes that Ping or lets its limit run out.
 * Later tests cover mute confirmation, the checks on rich parts, and refusals by the server.
 */
#include "session/connection/outgoing_text.hpp"

#include <gtest/gtest.h>

#include "session/connection/extension_messages.hpp"
#include "session/connection/request_test_support.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/proto/control.hpp"

namespace marvek::session::connection {
namespace {

using namespace std::chrono_literals;
using testing::decode_body;
using testing::RequestFixture;

// Mumble control message types, compared with the type of a written frame and used for the replies
// fed back in.
constexpr std::uint16_t kTextMessage = 11;
constexpr std::uint16_t kPing = 3;
constexpr std::uint16_t kPermissionDenied = 12;

// Encodes a PermissionDenied body for the lobby. Type and permission are both optional, so a test
// can leave either one off the wire, as a server may.
Bytes denial(std::optional<std::int32_t> type, std::optional<std::uint32_t> permission) {
  proto::PermissionDenied denied;
  denied.type = type;
  denied.permission = permission;
  denied.channel_id = RequestFixture::kLobby;
  return proto::wire::encode(denied);
}

// Collects the text of the chat messages in event order and skips other events. std::get throws on
// a body that is not plain, so such a message fails the test instead of being passed over.
std::vector<std::string> shown(const std::vector<SessionEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* chat = std::get_if<event::ChatMessage>(&e)) {
      out.push_back(std::get<event::PlainChatBody>(chat->body).text);
    }
  }
  return out;
}

class OutgoingText : public ::testing::Test, public RequestFixture {
 protected:
  command::SendTextMessage text_to_lobby(std::string text) {
    return {std::nullopt, std::move(text), ChannelTarget{kLobby}};
  }
  // Takes the frames through frames(), so the frames of other types are gone after the count. Call
  // it once for each step and read nothing else from that step afterwards.
  std::size_t count_frames(std::uint16_t type) {
    std::size_t n = 0;
    for (const auto& f : frames()) n += f.type == type ? 1 : 0;
    return n;
  }
  // The TextMessages written, without the barrier Pings behind them.
  std::vector<OutgoingFrame> text_frames() {
    // This empties the frame record as well, so the Pings dropped here can no longer be echoed.
    // Tests that need the barrier call frames() instead.
    auto all = frames();
    std::erase_if(all, [](const OutgoingFrame& f) { return f.type != kTextMessage; });
    return all;
  }
  // Runs the queue without a new command, for tests that only moved the clock or put a send into
  // the queue directly.
  void pump() {
    run_awaitable([this] { return pump_send_queue(state()); });
  }
  // Builds a preview that is valid at this moment: its scope names the lobby, and its limits are
  // copied from the current server config. A test that wants it refused changes the state after
  // this call.
  command::SendPreviewMessage preview_to_lobby(std::uint64_t id) {
    command::SendPreviewMessage p;
    p.scope = scope_of({}, {{kLobby, 205}});
    p.body = "<a href=\"https://example.org\">card</a>";
    p.limits = {state().server_config.message_length, state().server_config.image_message_length,
                true};
    p.local_id = id;
    p.target = ChannelTarget{kLobby};
    return p;
  }
};

TEST_F(OutgoingText, FourLeaveAtOnceAndTheRestAsTheBucketDrains) {
  // All five run at the same now_, so the bucket drains nothing between them: four are admitted
  // and the fifth stays queued.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(text_to_lobby("hello " + std::to_string(i))));
  auto sent = text_frames();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(decode_body<proto::TextMessage>(sent[0]).message, "hello 0");
  EXPECT_EQ(decode_body<proto::TextMessage>(sent[0]).channel_id,
            std::vector<std::uint32_t>{kLobby});
  EXPECT_EQ(state().send_queue.items.size(), 1u);
  auto events = this->events();
  ASSERT_FALSE(events.empty());
  // The pair reads as sent and total. Each of the first four emptied the queue and reset the
  // counters, so the fifth is told as 0 of 1, not 4 of 5.
  EXPECT_EQ(std::get<event::SendQueueWaiting>(events.back()), (event::SendQueueWaiting{0, 1}))
      << "the counters start again whenever the queue empties";
  const auto wake = send_queue_wakeup(state());
  ASSERT_TRUE(wake);
  // Checks the wakeup from both sides: 2 ms early the pump writes nothing, and exactly at the
  // wakeup it writes the waiting text. A loop sleeping until this time therefore does not wake in
  // vain.
  now_ = *wake - 2ms;
  pump();
  EXPECT_TRUE(frames().empty());
  now_ = *wake;
  pump();
  sent = text_frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(decode_body<proto::TextMessage>(sent[0]).message, "hello 4");
  events = this->events();
  // The last event still reports 1 of 1, and only after it do the counters go back to zero.
  EXPECT_EQ(std::get<event::SendQueueWaiting>(events.back()), (event::SendQueueWaiting{1, 1}))
      << "the mark clears with the counters it held";
  EXPECT_EQ(state().send_queue.sent, 0u);
}

TEST_F(OutgoingText, ALinkPreviewMessageExpiresAfterThirtySeconds) {
  // Fill the bucket so the preview waits.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(text_to_lobby("x")));
  frames();
  events();
  // Preview 42 waits because the bucket is full. Preview 43 is then refused at once, not queued
  // behind it.
  ASSERT_TRUE(run(preview_to_lobby(42)));
  EXPECT_TRUE(frames().empty());
  ASSERT_TRUE(run(preview_to_lobby(43)));
  EXPECT_EQ(events().back(), SessionEvent(event::ActionFinished{std::string(kPreviewUnsent), 43}))
      << "one preview at a time";
  // Exactly the lifetime already counts as expired. The bucket has long drained by then, so it is
  // the deadline that keeps the preview from being written.
  now_ += 30s;
  pump();
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(events().front(), SessionEvent(event::ActionFinished{std::string(kPreviewUnsent), 42}));
  EXPECT_TRUE(state().send_queue.items.empty());
}

TEST_F(OutgoingText, APreviewLeavesOnlyWhileItsDestinationHolds) {
  ASSERT_TRUE(run(preview_to_lobby(7)));
  auto sent = frames();
  // The two frames are the preview's TextMessage and the barrier Ping behind it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, kTextMessage);
  // Acknowledged, and shown as the own message with its card once the server has read it.
  echo_pings(sent);
  auto sent_events = events();
  ASSERT_EQ(sent_events.size(), 2u);
  EXPECT_EQ(sent_events[0], SessionEvent(event::ActionFinished{std::nullopt, 7}));
  const auto* own = std::get_if<event::ChatMessage>(&sent_events[1]);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->from_me);
  EXPECT_TRUE(own->rich);
  EXPECT_EQ(own->target.kind, event::ChatTargetKind::Channel);
  EXPECT_EQ(std::get<event::PlainChatBody>(own->body).text,
            "<a href=\"https://example.org\">card</a>");
  // Permissions changed while it waited in the queue.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(text_to_lobby("x")));
  // Preview 7 used one of the four admissions, so the fourth text already has to wait, and preview
  // 8 waits with it.
  ASSERT_TRUE(run(preview_to_lobby(8)));
  events();
  // Replaces the lobby permissions the preview was queued under. The ten seconds that follow make
  // room in the bucket, so preview 8 is turned away by the check before writing and not by pacing.
  state().permissions[kLobby] = 0x4;
  now_ += 10s;
  pump();
  for (const auto& f : text_frames())
    EXPECT_NE(decode_body<proto::TextMessage>(f).message.find("x"), std::string::npos);
  EXPECT_EQ(events().front(), SessionEvent(event::ActionFinished{std::string(kPreviewUnsent), 8}));
}

TEST_F(OutgoingText, RecipientsAreCheckedWhenTheMessageLeaves) {
  // Only the first field differs from the send below: with 555 the same user counts as gone, with
  // 102 the message goes out.
  ASSERT_TRUE(run(command::SendTextMessage{555, "hi", UserTarget{kOther}}));
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(events(), std::vector<SessionEvent>{event::Notice{
                          "This recipient is no longer available. Your message was not sent."}});
  ASSERT_TRUE(run(command::SendTextMessage{102, "hi", UserTarget{kOther}}));
  auto sent = frames();
  ASSERT_EQ(sent.size(), 2u);
  // Without the echo the message would stay held, and the chat event read below would not exist
  // yet.
  echo_pings(sent);
  const auto message = decode_body<proto::TextMessage>(sent[0]);
  EXPECT_EQ(message.session, std::vector<std::uint32_t>{kOther});
  EXPECT_EQ(message.actor, kOwn);
  const auto chat = std::get<event::ChatMessage>(events().at(0));
  EXPECT_EQ(chat.sender_name, "me");
  EXPECT_TRUE(chat.from_me);
  // A direct conversation without history reaches only an online peer.
  const ConversationId direct{9};
  // Nobody online is registered as account 77 yet, so the first direct send is refused. Once
  // kOther carries that account id, the same command reaches its session.
  state().direct_conversations[direct].user_id = 77;
  ASSERT_TRUE(run(command::SendTextMessage{std::nullopt, "hi", DirectTarget{direct}}));
  EXPECT_TRUE(frames().empty());
  state().users[kOther].registered_id = 77;
  ASSERT_TRUE(run(command::SendTextMessage{std::nullopt, "hi", DirectTarget{direct}}));
  EXPECT_EQ(decode_body<proto::TextMessage>(frames().at(0)).session,
            std::vector<std::uint32_t>{kOther});
  events();
  // A record that names no account yet (made for a carried send) reaches nobody, not the
  // SuperUser, whose account is 0.
  const ConversationId unnamed{10};
  // The subscript creates the record with its defaults and no account is filled in. Setting the
  // registered id to 0 next would make kOther match if a missing account were read as 0.
  state().direct_conversations[unnamed];
  state().users[kOther].registered_id = 0;
  ASSERT_TRUE(run(command::SendTextMessage{std::nullopt, "hi", DirectTarget{unnamed}}));
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(events(), std::vector<SessionEvent>{
                          event::Notice{"Images and messages over 64 KiB reach someone in a direct "
                                        "conversation only while they are online."}});
}

TEST_F(OutgoingText, HistoryServersTakeSmallTextsIntoTheConversation) {
  state().capabilities = CapabilityList{"history/1"};
  // A zero message length does not refuse anything here: the 70,000 byte text below still leaves.
  state().server_config.message_length = 0;
  state().server_config.allow_html = false;
  const ConversationId conversation{1, 2, 3};
  state().channel_conversations[kLobby] = conversation;
  // 70,000 bytes is above 64 KiB (65,536), so the text goes as a plain TextMessage with its
  // barrier although the lobby has a conversation. The 60,000 byte text below fits and goes into
  // the conversation.
  ASSERT_TRUE(run(text_to_lobby(std::string(70'000, 'a'))));
  auto sent = frames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, kTextMessage);
  echo_pings(sent);
  events();
  ASSERT_TRUE(run(text_to_lobby(std::string(60'000, 'a'))));
  sent = frames();
  // A conversation send has no barrier Ping behind it, so it is a single frame.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kExtensionChatSend);
  ASSERT_EQ(state().queued_sends.size(), 1u);
  const auto first = *state().queued_sends.begin();
  // The first request id is 1 with the top bit set.
  EXPECT_EQ(first.first, 1ULL | (1ULL << 63));
  EXPECT_EQ(first.second.attempt, 1u);
  auto events = this->events();
  ASSERT_GE(events.size(), 2u);
  // The unacknowledged send is announced before the chat message, and both come at once, without
  // waiting for an echo.
  EXPECT_TRUE(std::holds_alternative<event::UnacknowledgedSend>(events[0]));
  EXPECT_TRUE(std::holds_alternative<event::ChatMessage>(events[1]));
  // The same message sent again (a retry) counts its attempt and is not announced again.
  QueuedSend again;
  again.body = "a";
  again.target = ChannelTarget{kLobby};
  // Reusing the message id of the first send is what makes this a retry of it, not a new message.
  again.conversation_send =
      ConversationSend{Bytes{'a'}, conversation, first.second.message, ChannelTarget{kLobby}, true};
  enqueue_send(state(), std::move(again));
  now_ += 10s;
  pump();
  EXPECT_EQ(count_frames(kExtensionChatSend), 1u);
  // The retry leaves one record for the message, now at attempt 2, instead of adding a second one.
  ASSERT_EQ(state().queued_sends.size(), 1u);
  EXPECT_EQ(state().queued_sends.begin()->second.attempt, 2u);
  for (const auto& e : this->events()) {
    EXPECT_FALSE(std::holds_alternative<event::UnacknowledgedSend>(e));
  }
}

TEST_F(OutgoingText, RetriedConversationSendsGoOutAgainThroughTheQueue) {
  const ConversationId conversation{4};
  const MessageId message{8};
  // Puts a send at attempt 1 straight into the table, as if it had been written earlier and not
  // acknowledged. The resend goes through the queue and raises the attempt to 2.
  state().queued_sends[1ULL << 63 | 3] = {Bytes{'h', 'i'}, conversation, message,
                                          ChannelTarget{kLobby}, 1};
  queue_conversation_resend(state(), state().queued_sends.begin()->second);
  pump();
  EXPECT_EQ(count_frames(kExtensionChatSend), 1u);
  EXPECT_TRUE(state().send_queue.items.empty());
  ASSERT_EQ(state().queued_sends.size(), 1u);
  EXPECT_EQ(state().queued_sends.begin()->second.attempt, 2u);
  for (const auto& e : events()) EXPECT_FALSE(std::holds_alternative<event::UnacknowledgedSend>(e));
}

TEST_F(OutgoingText, ConversationSendsOnAnEncryptedServerAreRefused) {
  state().capabilities = CapabilityList{"e2ee/1"};
  QueuedSend send;
  send.target = ChannelTarget{kLobby};
  send.conversation_send = ConversationSend{Bytes{'a'}, {}, {5}, ChannelTarget{kLobby}, true};
  // Enqueued directly, past the command handling, so the refusal has to come from the pump's own
  // check. The notice carries message id 5, which tells which message was refused.
  enqueue_send(state(), std::move(send));
  pump();
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(events().at(0),
            SessionEvent(event::ConversationNotice{
                "A queued plaintext message was refused on an encrypted server.", MessageId{5}}));
}

TEST_F(OutgoingText, MuteIsResentFiveTimesThenTheUserIsTold) {
  ASSERT_TRUE(run(command::SetSelfMuteDeaf{true, false}));
  EXPECT_EQ(frames().size(), 1u);
  // Resends fall 1.5, 3, 4.5, 6 and 7.5 seconds after the command, and the user is told at 9
  // seconds. The 1499 ms probe passes a later time without moving now_, so it shows the deadline
  // has not come a moment early.
  for (int resend = 0; resend < 5; ++resend) {
    EXPECT_FALSE(check_mute_confirmation(state(), now_ + 1499ms));
    EXPECT_TRUE(frames().empty());
    now_ += 1500ms;
    EXPECT_FALSE(check_mute_confirmation(state(), now_));
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 1u) << "resend " << resend;
    const auto message = decode_body<proto::UserState>(sent[0]);
    EXPECT_EQ(message.self_mute, true);
    EXPECT_EQ(message.self_deaf, false);
    // With no session in it, a UserState applies to the sender itself.
    EXPECT_FALSE(message.session);
  }
  now_ += 1500ms;
  EXPECT_EQ(check_mute_confirmation(state(), now_), std::string(kMuteUnconfirmed));
  EXPECT_TRUE(frames().empty());
  // The warning is given once: the exhausted check leaves nothing due, even ten seconds later.
  EXPECT_FALSE(check_mute_confirmation(state(), now_ + 10s));
  // Confirmed at once: the first due check only clears the deadline.
  ASSERT_TRUE(run(command::SetSelfMuteDeaf{true, false}));
  frames();
  // Stands in for the server's confirmation: the check compares the wanted state with the own
  // user's entry.
  state().users[kOwn].self_muted = true;
  now_ += 1500ms;
  EXPECT_FALSE(check_mute_confirmation(state(), now_));
  EXPECT_TRUE(frames().empty());
  EXPECT_FALSE(state().voice.mute_confirm_deadline);
}

TEST(RichParts, FirstFailingPartIsReported) {
  // The second and third part both fail. The message for the empty one shows that the parts are
  // checked in order and the first failure wins.
  const std::vector<std::string> parts{"ok", "", std::string(300'000, 'x')};
  EXPECT_EQ(check_rich_parts(parts, 0, true), "Message is empty.");
  // 262,145 is 256 * 1024 + 1, one byte over the client limit. The server limit of 0 does not
  // apply.
  const std::vector<std::string> big{std::string(262'145, 'x')};
  EXPECT_EQ(check_rich_parts(big, 0, true), "Message exceeds the 256 KiB client limit.");
  // A four-byte character counts two code units.
  const std::vector<std::string> wide{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80"};
  EXPECT_EQ(check_rich_parts(wide, 3, true),
            "Message exceeds this server's 3-character total HTML limit.");
  // The two characters make four code units, over the limit of 3, but without HTML this limit is
  // not applied.
  EXPECT_EQ(check_rich_parts(wide, 3, false), std::nullopt);
}

}  // namespace
}  // namespace marvek::session::connection

namespace marvek::session::connection {
namespace {

// The server reads in order and answers a text it refuses before the Ping written after it: an
// own message is shown only once that Ping comes back.
TEST_F(OutgoingText, AnOwnMessageIsShownOnceTheServerHasReadItWithoutRefusingIt) {
  ASSERT_TRUE(run(text_to_lobby("first")));
  ASSERT_TRUE(run(text_to_lobby("second")));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].type, kTextMessage);
  EXPECT_EQ(sent[1].type, kPing);
  EXPECT_EQ(sent[2].type, kTextMessage);
  EXPECT_EQ(sent[3].type, kPing);
  EXPECT_TRUE(shown(events()).empty());
  // The echo returns the Ping body unchanged, so its timestamp matches the first barrier and
  // releases only the message before it.
  reply(kPing, sent[1].body);
  EXPECT_EQ(shown(events()), std::vector<std::string>{"first"});
  // The second is refused: its reason and its body go back with it, and nothing is shown.
  reply(kPermissionDenied, denial(1, permission::kTextMessage));
  const event::Notice refused{"Your message was not sent: Permission denied: Text message",
                              event::RefusedMessage{"second", false}};
  EXPECT_EQ(events(), std::vector<SessionEvent>{refused});
  // The refused message's own barrier still comes back, and finds nothing left to show.
  reply(kPing, sent[3].body);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state().tcp_ping.count, 0u) << "a barrier's echo is no round-trip sample";
}

// Each part of a rich message is held on its own; a refused one comes back as written.
TEST_F(OutgoingText, ARefusedPartOfARichMessageComesBackAsWritten) {
  state().server_config.allow_html = true;
  ASSERT_TRUE(run(command::SendRichMessage{std::nullopt,
                                           {"words", "<img src=\"data:image/png;base64,AAAA\"/>"},
                                           ChannelTarget{kLobby}}));
  const auto sent = frames();
  // Two parts make two TextMessages, each with its own Ping, so the first can be shown while the
  // second is refused.
  ASSERT_EQ(sent.size(), 4u);
  events();
  reply(kPing, sent[1].body);
  EXPECT_EQ(shown(events()), std::vector<std::string>{"words"});
  reply(kPermissionDenied, denial(4, std::nullopt));
  const auto told = events();
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<event::Notice>(told[0]));
  // The flag is true for a rich body and false for the plain text in the test above.
  EXPECT_EQ(std::get<event::Notice>(told[0]).refused,
            (event::RefusedMessage{"<img src=\"data:image/png;base64,AAAA\"/>", true}));

  // A link-preview message is named by its local id, which its sender keeps the text under.
  advance(10s);
  ASSERT_TRUE(run(preview_to_lobby(9)));
  frames();
  events();
  reply(kPermissionDenied, denial(1, permission::kTextMessage));
  const auto preview = events();
  ASSERT_EQ(preview.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<event::Notice>(preview[0]));
  EXPECT_EQ(std::get<event::Notice>(preview[0]).refused,
            (event::RefusedMessage{"<a href=\"https://example.org\">card</a>", true, 9}));
}

TEST_F(OutgoingText, OnlyADenialOfTextTakesAHeldMessageBack) {
  // The denial to send, and whether it should take back the held message.
  struct Case {
    std::optional<std::int32_t> type;
    std::optional<std::uint32_t> permission;
    bool refuses;
  };
  const Case cases[] = {
      {4, std::nullopt, true},                         // too long for the server
      {1, permission::kTextMessage, true},             // may not write there
      {std::nullopt, permission::kTextMessage, true},  // a denial without its type
      {1, permission::kEnter, false},
      {9, std::nullopt, false},  // the channel is full
  };
  for (const auto& c : cases) {
    // A missing type is printed as -1 when a case fails.
    SCOPED_TRACE(c.type.value_or(-1));
    advance(10s);  // past the send bucket's burst
    ASSERT_TRUE(run(text_to_lobby("hi")));
    const auto sent = frames();
    events();
    reply(kPermissionDenied, denial(c.type, c.permission));
    const auto told = events();
    ASSERT_EQ(told.size(), 1u);
    if (c.refuses) {
      ASSERT_TRUE(std::holds_alternative<event::Notice>(told[0]));
      EXPECT_TRUE(is_unsent_text_notice(std::get<event::Notice>(told[0]).text));
    } else {
      // A denial of something else is told as itself and leaves the held message alone, so the
      // echo below still shows it.
      EXPECT_TRUE(std::holds_alternative<event::PermissionDenied>(told[0]));
    }
    echo_pings(sent);
    EXPECT_EQ(shown(events()).size(), c.refuses ? 0u : 1u);
    // Holds on both paths: the refusal or the echo has removed the message, so the next case
    // starts with nothing held.
    EXPECT_TRUE(state().held_own_messages.empty());
  }
  // With nothing held a denial is told as it came.
  reply(kPermissionDenied, denial(4, std::nullopt));
  EXPECT_EQ(events(), std::vector<SessionEvent>{
                          event::PermissionDenied{"That message is too long for this server."}});
}

TEST_F(OutgoingText, AServerThatNeverEchoesTheBarrierStillShowsTheMessage) {
  ASSERT_TRUE(run(text_to_lobby("hi")));
  frames();
  // After nine seconds the message is still held, and at ten it is shown, with no Ping echoed in
  // between.
  advance(9s);
  run_awaitable([this] { return release_stale_held_messages(state()); });
  EXPECT_TRUE(shown(events()).empty());
  advance(1s);
  run_awaitable([this] { return release_stale_held_messages(state()); });
  EXPECT_EQ(shown(events()), std::vector<std::string>{"hi"});
}

}  // namespace
}  // namespace marvek::session::connection
