// The main window's shell against a real mumble-server: a server added in the dialog connects
// through the real client runtime, and its sidebar shows the server's channels as tree items
// and the heading's status.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/native/delivery.hpp"
#include "desktop/peer_fixture.hpp"
#include "servers/server_dialog.hpp"
#include "state/desktop.hpp"
#include "support/mumble_server.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

// Follows one connection through its stages: the certificate question, connected, a new channel,
// the first ping. The server's answers arrive asynchronously, so each stage is polled with
// pump_until before the next begins, and most failures print the server's log.
constexpr std::string_view kSuperUserPassword = "shell-supw-1";

class ShellPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside start() only returns from start(); the wrapper ends SetUp too, before
    // a window opens.
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    pump_limit_ = 30s;
    draw_while_pumping_ = true;
    open_desktop_window();
  }
};

TEST_F(ShellPeer, TheSidebarShowsTheServersChannelsAndItsStatus) {
  add_server_as_superuser();
  ASSERT_EQ(desktop().client.servers.size(), 1u);
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  // Answers the pending certificate question. Index 0 is the only server, as the size check above
  // proved.
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return entry().connection == Connection::Connected; }))
      << server_->log();

  const std::string id = entry().id;
  run([&](auto& d, auto&) {
    // A successful send does not mean that the channel exists yet, so it is awaited below by its
    // title.
    auto sent = client::native::send_server_command(
        *d.client_handle->runtime(), id, cmd::CreateChannel{"Sidebar here", {}, 0, false});
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message());
  });
  // 0 means not found yet: in Mumble that id belongs to the root channel, so a new channel never
  // has it.
  std::uint32_t channel = 0;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : entry().conversations) {
      if (c.title == "Sidebar here") channel = c.target.id;
    }
    // The state can know the channel before the window has drawn its row, so both are required.
    return channel != 0 && window_->find("channel-row", channel).has_value();
  })) << server_->log();
  const auto row = window_->find("channel-row", channel);
  EXPECT_EQ(row->role, ui::Role::TreeItem);
  EXPECT_EQ(row->label, "Sidebar here");
  EXPECT_EQ(window_->text("server-heading"), "127.0.0.1");

  // Once the pings come back the heading carries the ping.
  ASSERT_TRUE(pump_until([&] { return entry().statistics.tcp_ping_count > 0; }));
  ASSERT_TRUE(entry().statistics.tcp_forced.has_value());
  ASSERT_TRUE(pump_until([&] {
    const std::string status = window_->text("connection");
    // "Connected · 3 ms" passes, a bare "Connected" does not.
    return status.starts_with("Connected \u00b7 ") && status.ends_with(" ms");
  })) << window_->text("connection");
}

}  // namespace
}  // namespace marvek::desktop
