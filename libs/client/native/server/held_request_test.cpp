/*
 * Plays the driver's part against a HeldRequest: commands, ready events and conversation statuses
 * go in, and the tests check what may be sent and whether a request is still held. Each test
 * starts from a fresh object whose session is not ready. Requests and statuses for the same
 * conversation are matched by building their keys from the same first byte.
 */
#include "client/native/server/held_request.hpp"

#include <gtest/gtest.h>

namespace marvek::client::native {
namespace {

namespace cmd = session::connection::command;
namespace e2ee = session::connection::event::e2ee;
using session::connection::SessionCommand;

session::identity::Key16 conversation(std::uint8_t first) {
  session::identity::Key16 k{};
  k[0] = first;
  return k;
}

// The payload tells two requests for the same conversation apart.
SessionCommand conversation_request(std::uint8_t first, std::uint8_t payload = 0) {
  session::identity::EndToEndRequest request;
  request.kind = kConversationRequestKind;
  request.conversation = conversation(first);
  request.payload = {payload};
  return cmd::EndToEndRequest{request};
}

SessionCommand channel_request(std::uint32_t channel) {
  session::identity::EndToEndRequest request;
  request.kind = kChannelRequestKind;
  request.account = channel;
  return cmd::EndToEndRequest{request};
}

// Looks through a scope, so that bare and scoped commands are read the same way.
const session::identity::EndToEndRequest& request_of(const SessionCommand& command) {
  return std::get<cmd::EndToEndRequest>(command.effective().value).request;
}

e2ee::ConversationStatus status(std::uint8_t first, std::uint32_t flags) {
  e2ee::ConversationStatus s;
  s.conversation = conversation(first);
  s.state.flags = flags;
  return s;
}

TEST(HeldRequest, WaitsForTheReadyEventAndIsSentOnce) {
  HeldRequest held;
  EXPECT_FALSE(held.on_command(conversation_request(1, 1)));
  EXPECT_FALSE(held.on_command(conversation_request(1, 2))) << "a second one replaces the first";
  ASSERT_TRUE(held.on_ready());
  EXPECT_EQ(request_of(held.command()).payload, Bytes{2});
  EXPECT_FALSE(held.on_ready()) << "a second ready event sends nothing";
  EXPECT_TRUE(held.holds()) << "kept until confirmed";
}

TEST(HeldRequest, OneSentWhileReadyIsNotSentAgain) {
  HeldRequest held;
  // Nothing is held yet, so this returns false, but it still marks the session ready for the
  // command that follows.
  EXPECT_FALSE(held.on_ready());
  EXPECT_TRUE(held.on_command(conversation_request(1)));
  EXPECT_FALSE(held.on_ready());
}

TEST(HeldRequest, OtherCommandsPassAndOtherKindsAreNotHeld) {
  HeldRequest held;
  EXPECT_TRUE(held.on_command(cmd::JoinChannel{4}));
  session::identity::EndToEndRequest other;
  // Kind 2 is neither the channel kind 0 nor the conversation kind 4, so it passes although the
  // session is not ready.
  other.kind = 2;
  EXPECT_TRUE(held.on_command(cmd::EndToEndRequest{other}));
  EXPECT_FALSE(held.holds());
}

TEST(HeldRequest, KeepsTheScopeItCameIn) {
  HeldRequest held;
  session::connection::ScopeSnapshot scope;
  scope.own_session = 9;
  EXPECT_FALSE(held.on_command(session::connection::scoped(scope, channel_request(3))));
  ASSERT_TRUE(held.on_ready());
  const SessionCommand sent = held.command();
  ASSERT_TRUE(std::holds_alternative<cmd::Scoped>(sent.value));
  EXPECT_EQ(std::get<cmd::Scoped>(sent.value).snapshot, scope);
  EXPECT_EQ(request_of(sent).account, 3U);
}

TEST(HeldRequest, AConfirmedStatusDropsTheRequestItNames) {
  HeldRequest held;
  (void)held.on_command(conversation_request(1));
  held.on_status(status(1, 0b01), std::nullopt);
  EXPECT_TRUE(held.holds()) << "one flag is not a confirmation";
  held.on_status(status(2, kConfirmedFlags), std::nullopt);
  EXPECT_TRUE(held.holds()) << "another conversation";
  held.on_status(status(1, kConfirmedFlags), std::nullopt);
  EXPECT_FALSE(held.holds());
  // The confirmed request is gone, so nothing is released. The call also makes the session ready:
  // the channel request below counts as sent at once, and a confirmation must drop it all the
  // same.
  EXPECT_FALSE(held.on_ready());

  (void)held.on_command(channel_request(7));
  // A channel request is matched by the channel passed beside the status: 8 leaves the request for
  // 7 held, whatever conversation the status names.
  held.on_status(status(5, kConfirmedFlags), 8);
  EXPECT_TRUE(held.holds());
  held.on_status(status(5, kConfirmedFlags), 7);
  EXPECT_FALSE(held.holds());
}

}  // namespace
}  // namespace marvek::client::native
