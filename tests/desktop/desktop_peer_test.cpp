// The Desktop against a real mumble-server: one saved server connects through the real client
// runtime, its events come back through the Desktop's loops and batch application, and closing
// the window writes the server list once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "session/config/servers.hpp"
#include "state/apply_events.hpp"
#include "state/desktop.hpp"
#include "state/saves.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

namespace fs = std::filesystem;
namespace ev = session::connection::event;
using namespace std::chrono_literals;

// What reached the client model through the loops.
struct Seen {
  int batches = 0;
  std::size_t events = 0;
  bool synced = false;
  std::uint64_t synced_generation = 0;
};

class DesktopPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = test::MumbleServer::start({}, error);
    ASSERT_TRUE(server_) << error;
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache,
                            profile_.dirs.data, profile_.identity, profile_.policy_dir}) {
      fs::create_directories(dir);
    }
    session::config::LoadedConfiguration configuration;
    core::servers::ServerBookmark saved;
    saved.id = "7c1e4d2a-0b3f-4a5e-8d6c-1f2e3a4b5c6d";
    saved.name = "local";
    saved.host = "127.0.0.1";
    saved.port = server_->port();
    saved.username = "desktop-user";
    configuration.bookmarks.push_back(saved);

    DesktopCalls calls;
    calls.classify_event = [this](client::native::ClientEvent&& event) {
      ++seen_.events;
      return event_outcome(std::move(event));
    };
    window_.emplace(h_.open_window<Desktop>({1280, 820}, [&](ui::Window& window, ui::App& app) {
      desktop_ = app.new_entity<Desktop>([&](ui::Context<Desktop>& cx) {
        Desktop d = new_desktop(profile_, std::move(configuration), std::nullopt, rt_, {}, window,
                                cx, std::move(calls));
        const auto inner = d.calls.apply_client_events;
        d.calls.apply_client_events = [this, inner](Desktop& dd,
                                                    std::vector<client::native::ClientEvent>&& b,
                                                    ui::Context<Desktop>& c) {
          ++seen_.batches;
          inner(dd, std::move(b), c);
        };
        d.client.calls.dispatch_event = [this](client::client::Client& client, std::size_t row,
                                               client::client::ServerEvent&& e) {
          if (e.event && std::holds_alternative<ev::ServerSynced>(*e.event)) {
            seen_.synced = true;
            seen_.synced_generation = client.servers[row].generation;
          }
        };
        return d;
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

  // Connects the saved server as the Desktop's connect action does: a new generation for its
  // entry, the request from its saved record.
  std::uint64_t connect() {
    std::uint64_t generation = 0;
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>&) {
      auto& entry = d.client.servers[0];
      client::native::ServerConnectRequest request;
      request.server_id = entry.id;
      request.host = entry.bookmark.host;
      request.port = entry.bookmark.port;
      request.user_name = entry.bookmark.username;
      request.certificate_sha256 = entry.bookmark.certificate_sha256;
      auto started = d.client_handle->connect_server(request, std::nullopt, false);
      EXPECT_TRUE(started);
      generation = started.value_or(0);
      entry.generation = generation;
      entry.connection = client::client::ServerEntry::Connection::Connecting;
    });
    return generation;
  }

  const Desktop& desktop() { return desktop_.read(h_.app()); }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  std::unique_ptr<test::MumbleServer> server_;
  runtime::Runtime rt_;  // outlives the Desktop, whose runtime tasks run on it
  Seen seen_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<Desktop> desktop_;
};

TEST_F(DesktopPeer, TheSavedServerSyncsThroughTheLoopsAndQuittingSavesOnce) {
  // First contact: the certificate confirmation reaches the model's entry.
  connect();
  ASSERT_TRUE(pump_until([&] {
    return desktop().client.servers[0].certificate_confirmation.has_value();
  })) << server_->log();
  const std::string pin = desktop().client.servers[0].certificate_confirmation->fingerprint;
  ASSERT_FALSE(pin.empty());

  // Accepting the certificate pins it in the saved record, which is then due to be saved.
  desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
    d.client.servers[0].bookmark.certificate_sha256 = pin;
    schedule_servers_save(d, cx);
  });
  const std::uint64_t generation = connect();
  ASSERT_TRUE(pump_until([&] { return seen_.synced; })) << server_->log();
  EXPECT_EQ(seen_.synced_generation, generation);
  EXPECT_GT(seen_.events, 1U);
  EXPECT_LT(static_cast<std::size_t>(seen_.batches), seen_.events) << "events come in batches";
  EXPECT_FALSE(fs::exists(profile_.config / "servers.json")) << "saved before its second";

  const std::shared_ptr<SavedGeneration> written = desktop().servers_saved_generation;
  h_.app().close_window(window_->window());
  h_.run_until_parked();
  window_.reset();
  desktop_ = {};
  // The deferred save finds no Desktop any more: the exit save was the one write.
  h_.advance_clock(2s);
  h_.platform().background_executor().run_pending();
  h_.run_until_parked();
  EXPECT_EQ(written->value, 1U);
  auto list = session::config::read_servers(profile_);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ(list->front().certificate_sha256, pin);
}

}  // namespace
}  // namespace marvek::desktop::state
