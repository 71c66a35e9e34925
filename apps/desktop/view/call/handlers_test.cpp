#include "view/call/handlers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "calls/call_state.hpp"
#include "calls/fake_controller.hpp"
#include "client/call/outgoing.hpp"
#include "selection/desktop_fixture.hpp"
#include "session/connection/commands.hpp"

namespace marvek::desktop::view {
namespace {

namespace model = client::client;
namespace cmd = session::connection::command;
using model::ConversationTarget;

// The header's call start over a real client runtime whose server task records what it sends:
// the own call with "bob" (session 2) on a connected server, joined through the fake controller.
class CallStart : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    add(uid('1')).users[2] = testing::user(2, "bob");
    run([this](state::Desktop& d, auto&) { calls::call_desk(d).controller = fake_.controller; });
  }
  void start() {
    run([](state::Desktop& d, auto& cx) {
      open_call_link(d, 0, ConversationTarget::user(2), calls::kMeetingMode, cx);
    });
  }
  void end() {
    run([](state::Desktop& d, auto& cx) {
      const calls::CallDesk& desk = calls::call_desk(d);
      ASSERT_TRUE(desk.current);
      end_card_call(d, *desk.current, cx);
    });
  }
  std::string awaited_text() {
    const auto& pending = client().pending_send;
    if (!pending) return {};
    const auto* echo = std::get_if<model::PendingSend::AwaitingEcho>(&pending->awaiting);
    return echo ? echo->text : std::string();
  }

  calls::testing::FakeController fake_;
};

TEST_F(CallStart, TheCallsMessageGoesOutOnceNoOtherMessageIsInFlight) {
  start();
  ASSERT_TRUE(client().outgoing_call);
  const std::string first = client().outgoing_call->link;
  EXPECT_EQ(client().outgoing_call->announce, 2);
  EXPECT_EQ(awaited_text(), "Call: " + first);
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  EXPECT_EQ(taken<cmd::SendTextMessage>().front().second.target,
            session::connection::MessageTarget(session::connection::UserTarget{2}));

  // Another message still awaits its echo: the next call's message waits for the next sync.
  end();
  start();
  ASSERT_TRUE(client().outgoing_call);
  const std::string second = client().outgoing_call->link;
  EXPECT_NE(second, first);
  EXPECT_EQ(client().outgoing_call->announce, 1);
  EXPECT_EQ(awaited_text(), "Call: " + first);

  run([](state::Desktop& d, auto&) {
    d.client.pending_send.reset();  // the first message's echo came
    client::call::sync_outgoing_call(d.client);
  });
  ASSERT_TRUE(client().outgoing_call);
  EXPECT_EQ(client().outgoing_call->announce, 2);
  EXPECT_EQ(awaited_text(), "Call: " + second);
  EXPECT_TRUE(taken_reach<cmd::SendTextMessage>(2));
  // Posted once: a later sync sends nothing more.
  run([](state::Desktop& d, auto&) {
    d.client.pending_send.reset();
    client::call::sync_outgoing_call(d.client);
  });
  EXPECT_FALSE(client().pending_send);
}

}  // namespace
}  // namespace marvek::desktop::view
