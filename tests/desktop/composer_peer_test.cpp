// The composer against a real mumble-server: text typed into the Desktop's composer and sent
// with Enter reaches another client in the channel, through the real client runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "desktop/peer_fixture.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/proto/control.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop {
namespace {

using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;
namespace proto = session::proto;

constexpr std::string_view kSuperUserPassword = "composer-supw-1";

class ComposerPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    pump_limit_ = 30s;
    draw_while_pumping_ = true;
    ui::kit::init(h_.app());  // the text area's key bindings, as the program has them
    open_desktop_window();
  }
};

TEST_F(ComposerPeer, TextTypedAndSentWithEnterReachesTheChannel) {
  add_server_as_superuser();
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();

  std::string error;
  auto visitor = test::MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(visitor) << error;
  ASSERT_TRUE(visitor->login("visitor").has_value());
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(visitor->session()); }));

  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  ASSERT_TRUE(pump_until([&] { return window_->find("composer-target").has_value(); }));
  ASSERT_TRUE(window_->click("composer"));
  const std::string text = "hello from the composer";
  window_->type(text);
  window_->key_down("enter");
  constexpr std::uint16_t kTextMessage = proto::type_number(proto::ControlMessageType::TextMessage);
  bool received = false;
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (!received && std::chrono::steady_clock::now() < give_up) {
    h_.run_until_parked();
    window_->draw();
    auto frame = visitor->read(100ms);
    if (!frame || frame->type != kTextMessage) continue;
    const std::string body(frame->body.begin(), frame->body.end());
    received = body.find(text) != std::string::npos;
  }
  EXPECT_TRUE(received) << server_->log();
  // Handed over, the composer empties.
  EXPECT_TRUE(pump_until([&] { return desktop().composer.read(h_.app()).text().empty(); }));
}

}  // namespace
}  // namespace marvek::desktop
