// The composer's send against a real mumble-server with its own message limits: a message at the
// server's limit reaches a second client as typed, and one character more is refused before it
// is sent.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/chat/sending.hpp"
#include "compose/submit.hpp"
#include "desktop/peer_fixture.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::desktop {
namespace {

namespace proto = session::proto;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "compose-supw-1";
constexpr std::uint16_t kTextMessage = proto::type_number(proto::ControlMessageType::TextMessage);

class ComposePeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        start(kSuperUserPassword, "textmessagelength=100\nimagemessagelength=200\n"));
    pump_limit_ = 30s;
    draw_while_pumping_ = true;
    open_desktop_window();
  }
  void send(const std::string& text) {
    type(desktop().composer, text);
    run([&](auto& d, auto& cx) { state::submit_composer(d, window_->window(), cx); });
  }
};

TEST_F(ComposePeer, AMessageAtTheServersLimitArrivesAndOneCharacterMoreIsRefusedBeforeSending) {
  add_server_as_superuser();
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] {
    return connected() && entry().server_config && entry().server_config->message_length == 100;
  })) << server_->log();

  std::string error;
  auto reader = test::MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(reader) << error;
  ASSERT_TRUE(reader->login("reader").has_value());
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(reader->session()); }));
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });

  const std::string at_limit(100, 'x');
  send(at_limit);
  auto received = reader->read_until(kTextMessage, 10s);
  ASSERT_TRUE(received.has_value()) << server_->log();
  const auto message = proto::wire::decode<proto::TextMessage>(received->body);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->message, at_limit);
  EXPECT_TRUE(pump_until([&] { return !desktop().client.pending_send.has_value(); }));

  send(at_limit + "x");
  h_.run_until_parked();
  const std::string refusal = client::chat::MessageLengthError::text_limit(100).message();
  EXPECT_EQ(entry().status, refusal);
  // Nothing left: the server never saw the longer message, and the draft is kept.
  EXPECT_FALSE(reader->read_until(kTextMessage, 1500ms).has_value());
  EXPECT_EQ(desktop().composer.read(h_.app()).text(), at_limit + "x");
}

}  // namespace
}  // namespace marvek::desktop
