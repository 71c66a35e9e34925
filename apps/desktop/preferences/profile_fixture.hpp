#pragma once

// A Desktop on a temporary profile with the real savers, shared by the tests of the setters and
// of the actions; the hooks count what ran.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "session/config/managed.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::testing {

class ProfileFixture : public ::testing::Test {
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
      d.calls.stop_relay_only_transfers = [this](state::Desktop&, auto&) { ++stops_; };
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

}  // namespace marvek::desktop::testing
