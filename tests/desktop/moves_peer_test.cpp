// The server dialog, the pin of a presented certificate and a user move against a real
// mumble-server: the saved server is added and connected through the dialog (as SuperUser, with
// a session password), and a second plain client is moved into another channel, as the server's
// UserState confirms.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "client/chat/checks.hpp"
#include "client/native/delivery.hpp"
#include "desktop/peer_fixture.hpp"
#include "moves/user_move.hpp"
#include "servers/server_dialog.hpp"
#include "session/config/servers.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "ui/headless.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop {
namespace {

namespace proto = session::proto;
namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "peer-supw-1";

class MovesPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    open_desktop_window();
  }
};

TEST_F(MovesPeer, AServerAddedInTheDialogConnectsAndASecondClientIsMoved) {
  add_server_as_superuser();
  ASSERT_FALSE(desktop().server_dialog);
  ASSERT_EQ(desktop().client.servers.size(), 1u);
  EXPECT_EQ(entry().name, "127.0.0.1");

  // First contact: the certificate is unknown; accepting it pins it and connects again.
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();
  const std::string id = entry().id;
  {
    auto saved = session::config::read_servers(profile_);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_TRUE(saved->front().certificate_sha256);
    std::ifstream in(profile_.config / session::config::kServersFile);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(kSuperUserPassword), std::string::npos);
  }

  // A second channel, and the own permissions in both.
  run([&](auto& d, auto&) {
    auto sent = client::native::send_server_command(*d.client_handle->runtime(), id,
                                                    cmd::CreateChannel{"Moved here", {}, 0, false});
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message());
  });
  std::uint32_t moved_to = 0;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : entry().conversations) {
      if (c.title == "Moved here") moved_to = c.target.id;
    }
    return moved_to != 0;
  })) << server_->log();
  // The server answers SuperUser's permission queries with nothing (it holds every permission);
  // the root's mask came with the synchronisation and stands for the new channel too.
  ASSERT_TRUE(pump_until([&] { return entry().channel_permissions.contains(0); }));
  run([&](auto& d, auto&) {
    auto& masks = d.client.servers[0].channel_permissions;
    masks[moved_to] = masks.at(0);
  });
  ASSERT_NE(entry().channel_permissions.at(0) & client::chat::kMovePermission, 0u);

  std::string error;
  auto visitor = test::MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(visitor) << error;
  ASSERT_TRUE(visitor->login("visitor").has_value());
  const std::uint32_t session = visitor->session();
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(session); }));

  bool began = false;
  run([&](auto& d, auto& cx) {
    began = moves::begin_user_drag(d, 0, session, false);
    moves::hover_channel(d, +1);
    ASSERT_TRUE(d.user_drag);
    EXPECT_EQ(d.user_drag->target_channel, moved_to);
    moves::drop_user(d, cx.now(), cx);
  });
  ASSERT_TRUE(began);
  ASSERT_TRUE(desktop().user_drag) << "refused: " << entry().status.value_or("");

  constexpr std::uint16_t kUserState = proto::type_number(proto::ControlMessageType::UserState);
  bool confirmed = false;
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (!confirmed && std::chrono::steady_clock::now() < give_up) {
    auto frame = visitor->read(500ms);
    if (!frame || frame->type != kUserState) continue;
    auto state = proto::wire::decode<proto::UserState>(frame->body);
    confirmed = state && state->session == session && state->channel_id == moved_to;
  }
  EXPECT_TRUE(confirmed) << server_->log();
  // The Desktop sees the move too, and the move ends with the server's confirmation.
  ASSERT_TRUE(pump_until([&] { return entry().users.at(session).channel == moved_to; }));
  bool ended = false;
  run([&](auto& d, auto& cx) { ended = moves::end_finished_move(d, cx.now(), false); });
  EXPECT_TRUE(ended);

  // Deafening through the own-status panel's snapshot reaches the server.
  const std::uint32_t own = *entry().own_session;
  run([](auto& d, auto& cx) {
    voice::toggle_voice_on(d, voice::capture_voice_target(d.client.servers[0]),
                           voice::Toggle::Deafen, cx);
  });
  EXPECT_TRUE(entry().self_deaf);
  bool deafened = false;
  const auto deaf_give_up = std::chrono::steady_clock::now() + 15s;
  while (!deafened && std::chrono::steady_clock::now() < deaf_give_up) {
    auto frame = visitor->read(500ms);
    if (!frame || frame->type != kUserState) continue;
    auto state = proto::wire::decode<proto::UserState>(frame->body);
    deafened = state && state->session == own && state->self_deaf == true;
  }
  EXPECT_TRUE(deafened) << server_->log();
}

}  // namespace
}  // namespace marvek::desktop
