#pragma once

// A Desktop on a temporary profile with the real savers, for the action tests; the hooks count
// what ran.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "client/native/runtime.hpp"
#include "session/config/managed.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::actions::testing {

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt;
  return rt;
}

// A real client runtime whose server tasks end at once: nothing is ever connected.
inline void give_handle(state::Desktop& d) {
  client::native::NativeHooks hooks;
  hooks.server_task =
      [](std::unique_ptr<client::native::ServerTaskInputs>) -> boost::asio::awaitable<void> {
    co_return;
  };
  client::native::ClientHandle handle(
      client::native::start_native_client(test_runtime(), d.profile, d.settings, std::move(hooks))
          .first);
  d.client.handle = handle;
  d.client_handle = handle;
}

// A connected server entry with an id, a generation and one channel conversation.
inline client::client::ServerEntry connected_server(std::string id, std::uint64_t generation) {
  client::client::ServerEntry entry;
  entry.id = id;
  entry.name = std::move(id);
  entry.generation = generation;
  entry.connection = client::client::ServerEntry::Connection::Connected;
  return entry;
}

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    std::filesystem::create_directories(profile_.dirs.config);
    make("{}");
  }
  // A fresh Desktop whose settings carry the managed overlay.
  void make(std::string_view managed_overlay) {
    auto overlay = json::parse(managed_overlay);
    ASSERT_TRUE(overlay);
    desktop_ = h_.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.profile = profile_;
      auto loaded = session::config::load_effective_settings(*overlay, json::Value::object());
      d.settings = loaded.settings;
      d.config = loaded.managed;
      d.calls.refresh_bindings = [this](state::Desktop&, ui::Context<state::Desktop>&) {
        ++hooks_;
      };
      d.calls.stop_relay_only_transfers = [this](state::Desktop&) { ++stops_; };
      return d;
    });
  }
  template <class F>
  void run(F f) {
    desktop_.update(h_.app(),
                    [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
  }
  // Runs f and answers whether it asked for a new frame.
  template <class F>
  bool notifies(F f) {
    bool notified = false;
    auto watch = h_.app().observe(desktop_, [&](auto, ui::App&) { notified = true; });
    run(std::move(f));
    h_.run_until_parked();
    return notified;
  }
  const state::Desktop& desktop() { return desktop_.read(h_.app()); }
  std::filesystem::path file(const char* name) const { return profile_.config / name; }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  int hooks_ = 0;
  int stops_ = 0;
};

}  // namespace marvek::desktop::actions::testing
