/*
 * These tests send control messages through a ModelHarness and compare the events that come out.
 * The fixture builds a small channel tree with two users, and its tests cover where a chat is
 * addressed, the length limit, the end-to-end refusal and the welcome text. The permission
 * sentences need no tree and use a bare harness.
 */
#include <gtest/gtest.h>

#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"

namespace marvek::session::connection {
namespace {

using proto::ControlMessageType;
using testing::ModelHarness;

// The own user sits two levels deep, so that a tree message can name a channel above the own one
// (2) or one beside it (4).
struct ModelTexts : ::testing::Test {
  ModelHarness h;
  void SetUp() override {
    h.sync(1, "me");
    // 0 ← 2 ← 3 (own channel 3), and 4 beside them.
    for (auto [id, parent] : {std::pair{2u, 0u}, {3u, 2u}, {4u, 0u}}) {
      proto::ChannelState c;
      c.channel_id = id;
      c.parent = parent;
      h.ok(ControlMessageType::ChannelState, c);
    }
    proto::UserState me;
    me.session = 1;
    me.channel_id = 3;
    h.ok(ControlMessageType::UserState, me);
    proto::UserState bob;
    bob.session = 2;
    bob.name = "bob";
    h.ok(ControlMessageType::UserState, bob);
    // Takes out the events of the set-up, so that a test sees only its own.
    h.events();
  }
  // Sends one message and gives the targets of the chats it caused, one chat for each target.
  std::vector<event::ChatTarget> targets(const proto::TextMessage& m) {
    h.ok(ControlMessageType::TextMessage, m);
    std::vector<event::ChatTarget> out;
    for (auto& chat : h.events_of<event::ChatMessage>()) out.push_back(chat.target);
    return out;
  }
};

event::ChatTarget to_channel(std::uint32_t id) { return {event::ChatTargetKind::Channel, id, {}}; }

TEST_F(ModelTexts, Targets) {
  proto::TextMessage m;
  m.actor = 2;
  m.message = "hi";
  // Channel 99 does not exist and 4 is named twice; one chat each for 2 and 4 remains, in
  // ascending order.
  m.channel_id = {4, 99, 2, 4};
  EXPECT_EQ(targets(m), (std::vector{to_channel(2), to_channel(4)}));
  m.channel_id.clear();
  // The chat lands in the own channel 3, not in the named channel 2.
  m.tree_id = {2};  // parent of the own channel
  EXPECT_EQ(targets(m), (std::vector{to_channel(3)}));
  m.tree_id = {4};  // elsewhere: addressed to the user
  EXPECT_EQ(targets(m), (std::vector{event::ChatTarget{event::ChatTargetKind::User, 2, {}}}));
  // Without an actor, a channel or a tree the message counts as the server's own and has no
  // target.
  m.actor.reset();
  m.tree_id.clear();
  h.ok(ControlMessageType::TextMessage, m);
  auto chats = h.events_of<event::ChatMessage>();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].sender_name, "Server");
  EXPECT_FALSE(chats[0].sender);
  EXPECT_EQ(chats[0].target.kind, event::ChatTargetKind::None);
  EXPECT_EQ(chats[0].body, (event::ChatBody{event::PlainChatBody{"hi", true}}));
}

TEST_F(ModelTexts, TreeWalkStopsInALoop) {
  // 3 → 2 → 3: the walk visits both and stops without a target.
  proto::ChannelState loop;
  // Moves channel 2 under its own child.
  loop.channel_id = 2;
  loop.parent = 3;
  h.ok(ControlMessageType::ChannelState, loop);
  h.events();
  proto::TextMessage m;
  m.actor = 2;
  m.message = "x";
  // Channel 4 is not in the loop, so the walk has to end by itself before the message falls back
  // to its sender.
  m.tree_id = {4};
  EXPECT_EQ(targets(m), (std::vector{event::ChatTarget{event::ChatTargetKind::User, 2, {}}}));
}

TEST_F(ModelTexts, LengthLimitAndEndToEndRefusal) {
  proto::TextMessage m;
  m.actor = 2;
  // Exactly the limit is still shown; the one byte added below turns the chat into a notice, while
  // the frame itself is still handled without an error.
  m.message = std::string(kMaxBlobTextBytes, 'a');
  EXPECT_EQ(targets(m).size(), 1u);
  m.message.push_back('a');
  h.ok(ControlMessageType::TextMessage, m);
  auto refused = h.events();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(refused[0]).text, kTextTooLong);
  h.state.capabilities = CapabilityList{"e2ee/1"};
  // These bytes are no valid message. That the frame still succeeds shows that the refusal comes
  // before decoding.
  const Bytes broken{0xFF, 0xFF};
  auto result = h.frame(11, broken);
  ASSERT_TRUE(result && *result);
  auto e2ee = h.events();
  ASSERT_EQ(e2ee.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(e2ee[0]).text,
            "Unencrypted chat on an end-to-end server was refused.");
}

TEST_F(ModelTexts, WelcomeTextOncePerChange) {
  proto::ServerConfig config;
  config.welcome_text = "Welcome";
  h.ok(ControlMessageType::ServerConfig, config);
  // The repeated text is equal to the stored one and gives no second event.
  h.ok(ControlMessageType::ServerConfig, config);
  auto events = h.events();
  ASSERT_EQ(events.size(), 1u);  // no config field, so no ServerConfigChanged
  EXPECT_EQ(std::get<event::WelcomeText>(events[0]).text, "Welcome");
  // Never synced, so the same config must not produce a welcome event.
  ModelHarness unsynced;
  unsynced.ok(ControlMessageType::ServerConfig, config);
  EXPECT_TRUE(unsynced.events().empty());
}

// Each case feeds one denial through the handler and compares the sentence shown. No own message
// is held here, so even the too-long type, which first looks for one to take back, ends in the
// event.
TEST(ModelPermissionDenied, Sentences) {
  struct Case {
    proto::PermissionDenied denied;
    std::string text;
  };
  auto of = [](std::optional<std::int32_t> type, std::optional<std::uint32_t> permission,
               std::optional<std::string> name = std::nullopt,
               std::optional<std::string> reason = std::nullopt) {
    proto::PermissionDenied d;
    d.type = type;
    d.permission = permission;
    d.name = std::move(name);
    d.reason = std::move(reason);
    return d;
  };
  // A permission value of several bits, such as 0x6, has no single name and gives the general
  // wording. A reason from the server replaces the sentence even when it is empty, and a long one
  // is cut to kMaxReasonBytes.
  const std::vector<Case> cases = {
      {of(2, {}), "Only the SuperUser may do that."},
      {of(3, {}), "That channel name is not allowed."},
      {of(4, {}), "That message is too long for this server."},
      {of(6, {}), "Temporary channels cannot have children or be edited that way."},
      {of(7, {}), "You need a certificate to do that."},
      {of(8, {}, "bad"), "The name \"bad\" is not allowed."},
      {of(9, {}), "That channel is full."},
      {of(10, {}), "Channels cannot be nested that deeply."},
      {of(11, {}), "This server has reached its channel limit."},
      {of(12, {}), "The listener limit was reached."},
      {of(13, {}), "The listener limit was reached."},
      {of(1, 0x20), "Permission denied: Move"},
      {of({}, 0x6), "Permission denied: that action"},
      {of({}, {}), "Permission denied: that action"},
      {of(1, 0x4, {}, ""), ""},
      {of(1, 0x4, {}, std::string(2'000, 'r')), std::string(kMaxReasonBytes, 'r')},
  };
  ModelHarness h;
  for (const Case& c : cases) {
    h.ok(ControlMessageType::PermissionDenied, c.denied);
    auto denied = h.events_of<event::PermissionDenied>();
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].text, c.text);
  }
}

}  // namespace
}  // namespace marvek::session::connection
