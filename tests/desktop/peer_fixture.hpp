#pragma once

// What the Desktop's tests against a real mumble-server share: the server with a SuperUser
// password, a fresh profile, the runtime and the headless app, and the steps that drive the
// Desktop (pumping, running an update, typing into a field, adding the server in its dialog).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "servers/server_dialog.hpp"
#include "state/desktop.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::testing {

class DesktopPeerFixture : public ::testing::Test {
 protected:
  // Starts the server and makes the profile's folders.
  void start(std::string_view superuser_password, std::string extra_ini = {}) {
    superuser_password_ = std::string(superuser_password);
    std::string error;
    test::MumbleServerOptions options;
    options.superuser_password = superuser_password_;
    options.extra_ini = std::move(extra_ini);
    server_ = test::MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache,
                            profile_.dirs.data, profile_.identity, profile_.policy_dir}) {
      std::filesystem::create_directories(dir);
    }
  }

  // The Desktop entity on the runtime and the empty profile, kept in `desktop_`.
  ui::Entity<state::Desktop> make_desktop(ui::Window& window, ui::App& app) {
    desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
      // A named configuration: GCC 12 warns falsely about a braced temporary here.
      session::config::LoadedConfiguration configuration;
      return state::new_desktop(profile_, std::move(configuration), std::nullopt, rt_, {}, window,
                                cx);
    });
    return desktop_;
  }
  // A window whose root is the Desktop's own render.
  void open_desktop_window() {
    window_.emplace(h_.open_window<state::Desktop>(
        {1280, 820}, [&](ui::Window& w, ui::App& app) { return make_desktop(w, app); }));
  }

  // Pumps the UI (drawing each time when `draw_while_pumping_`) until `done` holds, at most
  // `pump_limit_`.
  template <class F>
  bool pump_until(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + pump_limit_;
    while (std::chrono::steady_clock::now() < give_up) {
      h_.run_until_parked();
      if (draw_while_pumping_) window_->draw();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    using Connection = client::client::ServerEntry::Connection;
    return !desktop().client.servers.empty() && entry().connection == Connection::Connected &&
           entry().own_session && entry().users.contains(*entry().own_session);
  }
  // Adds the test server in the server dialog as SuperUser with its password, and saves.
  void add_server_as_superuser() {
    run([&](auto& d, auto& cx) {
      state::open_server_dialog(d, std::nullopt, window_->window(), cx);
    });
    const servers::ServerDialog& dialog = *desktop().server_dialog;
    type(dialog.address_input, "127.0.0.1");
    type(dialog.port_input, std::to_string(server_->port()));
    type(dialog.username_input, "SuperUser");
    type(dialog.password_input, superuser_password_);
    run([](auto& d, auto& cx) { state::save_server_dialog(d, cx); });
  }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  std::unique_ptr<test::MumbleServer> server_;
  std::string superuser_password_;
  runtime::Runtime rt_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<state::Desktop> desktop_;
  std::chrono::milliseconds pump_limit_{20'000};
  bool draw_while_pumping_ = false;
};

}  // namespace marvek::desktop::testing
