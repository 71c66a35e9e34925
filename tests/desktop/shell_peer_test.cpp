// The main window's shell against a real mumble-server: a server added in the dialog connects
// through the real client runtime, and its sidebar shows the server's channels as tree items
// and the heading's status.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/native/delivery.hpp"
#include "servers/server_dialog.hpp"
#include "state/desktop.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
namespace cmd = session::connection::command;
using namespace std::chrono_literals;
using Connection = client::client::ServerEntry::Connection;

constexpr std::string_view kSuperUserPassword = "shell-supw-1";

class ShellPeer : public ::testing::Test {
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

  // Pumps the UI and draws until `done` holds, at most 30 s.
  template <class F>
  bool pump_until(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      h_.run_until_parked();
      window_->draw();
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

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  std::unique_ptr<test::MumbleServer> server_;
  runtime::Runtime rt_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(ShellPeer, TheSidebarShowsTheServersChannelsAndItsStatus) {
  run([&](auto& d, auto& cx) {
    state::open_server_dialog(d, std::nullopt, window_->window(), cx);
  });
  const servers::ServerDialog& dialog = *desktop().server_dialog;
  type(dialog.address_input, "127.0.0.1");
  type(dialog.port_input, std::to_string(server_->port()));
  type(dialog.username_input, "SuperUser");
  type(dialog.password_input, kSuperUserPassword);
  run([](auto& d, auto& cx) { state::save_server_dialog(d, cx); });
  ASSERT_EQ(desktop().client.servers.size(), 1u);
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return entry().connection == Connection::Connected; }))
      << server_->log();

  const std::string id = entry().id;
  run([&](auto& d, auto&) {
    auto sent = client::native::send_server_command(*d.client_handle->runtime(), id,
                                                    cmd::CreateChannel{"Sidebar here", {}, 0, false});
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message());
  });
  std::uint32_t channel = 0;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : entry().conversations) {
      if (c.title == "Sidebar here") channel = c.target.id;
    }
    return channel != 0 && window_->find("channel-row", channel).has_value();
  })) << server_->log();
  const auto row = window_->find("channel-row", channel);
  EXPECT_EQ(row->role, ui::Role::TreeItem);
  EXPECT_EQ(row->label, "Sidebar here");
  EXPECT_EQ(window_->text("server-heading"), "127.0.0.1");

  // Pings come back, but the model records no transport mode yet: the heading shows the full
  // status sentence instead of "Connected · N ms".
  ASSERT_TRUE(pump_until([&] { return entry().statistics.tcp_ping_count > 0; }));
  EXPECT_FALSE(entry().statistics.tcp_forced);
  EXPECT_EQ(window_->text("connection"), "Connected");
}

}  // namespace
}  // namespace marvek::desktop
