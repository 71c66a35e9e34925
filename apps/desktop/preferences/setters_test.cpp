#include "preferences/setters.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::settings {
namespace {

namespace fs = std::filesystem;
using session::settings::Theme;

// A Desktop on a temporary profile with the real savers; the hooks count what ran.
class Setters : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.dirs.config);
    make("{}");
  }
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
  const state::Desktop& desktop() { return desktop_.read(h_.app()); }
  fs::path file(const char* name) const { return profile_.config / name; }
  std::optional<std::uint32_t> quality() {
    auto q = session::config::read_voice_quality(profile_.config);
    return q ? *q : std::nullopt;
  }

  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  int hooks_ = 0;
  int stops_ = 0;
};

TEST_F(Setters, UnchangedValuesSaveNothingButTheBitrateRewritesItsFile) {
  run([](auto& d, auto& cx) { set_theme(d, d.settings.appearance.theme, cx); });
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(hooks_, 0);

  run([](auto& d, auto& cx) { set_voice_bitrate(d, d.settings.voice_bitrate, cx); });
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(quality(), desktop().settings.voice_bitrate);

  for (auto [given, stored] : {std::pair{32'000u, 64'000u}, {320'000u, 256'000u}}) {
    run([&](auto& d, auto& cx) { set_voice_bitrate(d, given, cx); });
    EXPECT_EQ(desktop().settings.voice_bitrate, stored);
    EXPECT_EQ(quality(), stored);
  }
  EXPECT_EQ(hooks_, 2);
}

TEST_F(Setters, AManagedKeyChangesAndWritesNothing) {
  make(R"({"appearance":{"theme":"dark"}})");
  run([](auto& d, auto& cx) { set_theme(d, Theme::Light, cx); });
  EXPECT_EQ(desktop().settings.appearance.theme, Theme::Dark);
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(hooks_, 0);

  make(R"({"voice_bitrate":96000})");
  run([](auto& d, auto& cx) { set_voice_bitrate(d, 200'000, cx); });
  EXPECT_EQ(desktop().settings.voice_bitrate, 96'000u);
  EXPECT_FALSE(fs::exists(file("voice-quality.json")));
}

TEST_F(Setters, AFailedSaveKeepsTheChangeWithItsStatusAndALaterSaveWrites) {
  fs::create_directories(file("settings.json") / "blocker");
  run([](auto& d, auto& cx) { set_theme(d, Theme::Dark, cx); });
  EXPECT_EQ(desktop().settings.appearance.theme, Theme::Dark);
  EXPECT_EQ(hooks_, 1);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(desktop().status_message->text.starts_with("Could not save settings: "));

  fs::remove_all(file("settings.json"));
  run([](auto& d, auto& cx) { set_theme(d, Theme::Light, cx); });
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings.appearance.theme, Theme::Light);
}

TEST_F(Setters, OnlySwitchingRelayOnlyOnStopsTransfers) {
  run([](auto& d, auto& cx) { set_relay_only(d, false, cx); });
  EXPECT_TRUE(desktop().settings.relay_only);
  EXPECT_EQ(stops_, 1);
  run([](auto& d, auto& cx) { set_theme(d, Theme::Dark, cx); });
  run([](auto& d, auto& cx) { set_relay_only(d, false, cx); });  // a stale second click
  EXPECT_EQ(stops_, 1);
  run([](auto& d, auto& cx) { set_relay_only(d, true, cx); });
  EXPECT_FALSE(desktop().settings.relay_only);
  EXPECT_EQ(stops_, 1);
}

TEST_F(Setters, TheFriendsListKeepsAtMost1024) {
  run([](auto& d, auto&) {
    for (int i = 0; i < 1024; ++i) d.settings.friends["k" + std::to_string(i)] = "n";
  });
  run([](auto& d, auto& cx) { add_friend(d, "k5", "  Ann  ", cx); });
  EXPECT_EQ(desktop().settings.friends.at("k5"), "Ann");
  EXPECT_FALSE(desktop().status_message);
  run([](auto& d, auto& cx) { add_friend(d, "new", "Bob", cx); });
  EXPECT_EQ(desktop().settings.friends.size(), 1024u);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, "You have 1024 friends, the most Marvek keeps.");
}

TEST(IconDue, SevenOrThirtyDaysAndNeverInTheFuture) {
  constexpr std::int64_t day = 86'400'000, now = 100 * day;
  struct Row {
    std::int64_t checked;
    bool has_icon, due;
  };
  const Row rows[] = {
      {now - 7 * day, false, true},
      {now - 7 * day + 1, false, false},
      {now - 30 * day, true, true},
      {now - 30 * day + 1, true, false},
      {now + 3'600'000, false, false},
      {now + 3'600'000, true, false},
      {0, false, true},
      {INT64_MIN, true, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(icon_fetch_due(now, r.checked, r.has_icon), r.due) << r.checked;
}

}  // namespace
}  // namespace marvek::settings
