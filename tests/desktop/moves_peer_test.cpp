// The server dialog, the pin of a presented certificate and a user move against a real
// mumble-server: the saved server is added and connected through the dialog (as SuperUser, with
// a session password), and a second plain client is moved into another channel, as the server's
// UserState confirms.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/chat/checks.hpp"
#include "client/native/delivery.hpp"
#include "moves/user_move.hpp"
#include "servers/server_dialog.hpp"
#include "session/config/servers.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
namespace proto = session::proto;
namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "peer-supw-1";

class MovesPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    test::MumbleServerOptions options;
    options.superuser_password = std::string(kSuperUserPassword);
    server_ = test::MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache,
                            profile_.dirs.data, profile_.identity, profile_.policy_dir}) {
      fs::create_directories(dir);
    }
    // A named configuration: GCC 12 warns falsely about a braced temporary here.
    session::config::LoadedConfiguration configuration;
    window_.emplace(h_.open_window<state::Desktop>({1280, 820}, [&](ui::Window& w, ui::App& app) {
      desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
        return state::new_desktop(profile_, std::move(configuration), std::nullopt, rt_, {}, w,
                                  cx);
      });
      return desktop_;
    }));
  }

  template <class F>
  bool pump_until(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      h_.run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  template <class F>
  void run(F&& f) {
    desktop_.update(h_.app(),
                    [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
  }
  const state::Desktop& desktop() { return desktop_.read(h_.app()); }
  const client::client::ServerEntry& entry() { return desktop().client.servers.at(0); }
  void type(const ui::Entity<ui::kit::TextField>& field, std::string_view text) {
    field.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) {
      f.select_all(fcx);
      f.replace_selection(text, fcx);
    });
  }
  bool connected() {
    return !desktop().client.servers.empty() && entry().connection == Connection::Connected &&
           entry().own_session && entry().users.contains(*entry().own_session);
  }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  std::unique_ptr<test::MumbleServer> server_;
  runtime::Runtime rt_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(MovesPeer, AServerAddedInTheDialogConnectsAndASecondClientIsMoved) {
  run([&](auto& d, auto& cx) {
    state::open_server_dialog(d, std::nullopt, window_->window(), cx);
  });
  const servers::ServerDialog& dialog = *desktop().server_dialog;
  type(dialog.address_input, "127.0.0.1");
  type(dialog.port_input, std::to_string(server_->port()));
  type(dialog.username_input, "SuperUser");
  type(dialog.password_input, kSuperUserPassword);
  run([](auto& d, auto& cx) { state::save_server_dialog(d, cx); });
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
