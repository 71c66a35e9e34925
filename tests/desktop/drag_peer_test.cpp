// Dragging another client's row onto a channel against a real mumble-server: the Desktop
// connects as SuperUser, a second plain client logs in, the test drags that client's sidebar row
// with the pointer onto a second channel, and the server reports the user there; the rows slide
// and the move ends because the user left the channel it started in.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/chat/checks.hpp"
#include "client/native/delivery.hpp"
#include "moves/upkeep.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "view/drag/drag_fixture.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
namespace proto = session::proto;
namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "drag-supw-1";

class DragPeer : public ::testing::Test {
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
    // The only window draws the rail and the channel tree; the root view (and so its upkeep)
    // never runs, the test calls the move's upkeep itself.
    window_.emplace(h_.open_window<testing::RowHost>({800, 600}, [&](ui::Window& w, ui::App& app) {
      desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
        return state::new_desktop(profile_, {}, std::nullopt, rt_, {}, w, cx);
      });
      return app.new_entity<testing::RowHost>([&](ui::Context<testing::RowHost>&) {
        return testing::RowHost{desktop_, 0};
      });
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
  ui::Point centre(std::string_view id, std::uint64_t number) {
    const auto found = window_->find(id, number);
    EXPECT_TRUE(found) << id << " " << number;
    if (!found) return {};
    return {found->bounds.origin.x + found->bounds.size.width / 2,
            found->bounds.origin.y + found->bounds.size.height / 2};
  }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  std::unique_ptr<test::MumbleServer> server_;
  runtime::Runtime rt_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(DragPeer, ASecondClientsRowDraggedOntoAChannelMovesThem) {
  run([&](auto& d, auto& cx) {
    state::open_server_dialog(d, std::nullopt, window_->window(), cx);
  });
  const servers::ServerDialog& dialog = *desktop().server_dialog;
  type(dialog.address_input, "127.0.0.1");
  type(dialog.port_input, std::to_string(server_->port()));
  type(dialog.username_input, "SuperUser");
  type(dialog.password_input, kSuperUserPassword);
  run([](auto& d, auto& cx) { state::save_server_dialog(d, cx); });
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();
  const std::string id = entry().id;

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
  // SuperUser holds every permission; the root's mask stands for the new channel too.
  ASSERT_TRUE(pump_until([&] { return entry().channel_permissions.contains(0); }));
  run([&](auto& d, auto& cx) {
    auto& e = d.client.servers[0];
    e.channel_permissions[moved_to] = e.channel_permissions.at(0);
    e.expanded[0] = true;
    state::select_server_row(d, 0, cx);
  });

  std::string error;
  auto visitor = test::MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(visitor) << error;
  ASSERT_TRUE(visitor->login("visitor").has_value());
  const std::uint32_t session = visitor->session();
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(session); }));
  const std::uint32_t start = entry().users.at(session).channel;
  ASSERT_NE(start, moved_to);

  // Press on the visitor's row, pull it past the drag threshold, then over the new channel.
  window_->draw();
  const ui::Point from = centre("user-row", session);
  window_->mouse_down(from);
  window_->mouse_move({from.x, from.y + 6}, true);
  ASSERT_TRUE(desktop().user_drag) << "the row did not start a move";
  EXPECT_TRUE(desktop().user_drag->by_mouse);
  auto upkeep = [&] {
    run([&](auto& d, auto&) { moves::keep_user_move(d, window_->window(), h_.app().now()); });
  };
  upkeep();  // the rows as they stand before the preview
  window_->draw();
  const ui::Point to = centre("channel-row", moved_to);
  window_->mouse_move(to, true);
  ASSERT_TRUE(desktop().user_drag->has_target);
  EXPECT_EQ(desktop().user_drag->target_channel, moved_to);
  upkeep();  // the preview put the row under the new channel: it slides there
  EXPECT_TRUE(desktop().row_slides.contains(view::RowSlideKey{1, session, 0}));
  window_->mouse_up(to);
  ASSERT_TRUE(desktop().user_drag) << "refused: " << entry().status.value_or("");
  EXPECT_TRUE(desktop().user_drag->dropped_at);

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
  ASSERT_TRUE(pump_until([&] { return entry().users.at(session).channel == moved_to; }));
  upkeep();
  EXPECT_FALSE(desktop().user_drag);
}

}  // namespace
}  // namespace marvek::desktop
