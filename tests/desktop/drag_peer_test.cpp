// Dragging another client's row onto a channel against a real mumble-server: the Desktop
// connects as SuperUser, a second plain client logs in, the test drags that client's sidebar row
// with the pointer onto a second channel, and the server reports the user there; the rows slide
// and the move ends because the user left the channel it started in.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/chat/checks.hpp"
#include "client/native/delivery.hpp"
#include "desktop/peer_fixture.hpp"
#include "moves/upkeep.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "ui/headless.hpp"
#include "view/drag/drag_fixture.hpp"

namespace marvek::desktop {
namespace {

namespace proto = session::proto;
namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "drag-supw-1";

class DragPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    // The only window draws the rail and the channel tree; the root view (and so its upkeep)
    // never runs, the test calls the move's upkeep itself.
    window_.emplace(h_.open_window<testing::RowHost>({800, 600}, [&](ui::Window& w, ui::App& app) {
      make_desktop(w, app);
      return app.new_entity<testing::RowHost>([&](ui::Context<testing::RowHost>&) {
        return testing::RowHost{desktop_, 0};
      });
    }));
  }
  ui::Point centre(std::string_view id, std::uint64_t number) {
    const auto found = window_->find(id, number);
    EXPECT_TRUE(found) << id << " " << number;
    if (!found) return {};
    return {found->bounds.origin.x + found->bounds.size.width / 2,
            found->bounds.origin.y + found->bounds.size.height / 2};
  }
};

TEST_F(DragPeer, ASecondClientsRowDraggedOntoAChannelMovesThem) {
  add_server_as_superuser();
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
