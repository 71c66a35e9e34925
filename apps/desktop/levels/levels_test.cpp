/*
 * Drives the level functions on a Desktop with a real client runtime and a temporary profile,
 * moving a manual clock to let the settings task take its steps. The tests look at three places:
 * the Desktop's own state, the runtime's slots, where the settings version counts publications,
 * and settings.json on disk. open_surface_ stands for the menu or settings view that owns a
 * slider, and under the fixture's calls a hold outlasts a step only while the two agree.
 */
#include "levels/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "client/native/runtime.hpp"
#include "preferences/setters.hpp"
#include "session/config/settings_file.hpp"
#include "settings/view.hpp"
#include "state/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "testing/runtime.hpp"
#include "ui/headless.hpp"

namespace marvek::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::state::Desktop;

using marvek::desktop::testing::test_runtime;

// A Desktop on a temporary profile with a real client runtime, whose settings slot counts the
// publications, on the manual clock.
class Levels : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.dirs.config);
    desktop_ = h_.app().new_entity<Desktop>([this](ui::Context<Desktop>&) {
      Desktop d;
      d.profile = profile_;
      d.client_handle.emplace(
          client::native::start_native_client(test_runtime(), profile_, d.settings).first);
      // Left empty, open_surface_ equals no origin, so a test that needs a hold to last past a
      // step must set it first.
      d.calls.level_hold_current = [this](const Desktop&, const HoldOrigin& origin) {
        return open_surface_ == origin;
      };
      return d;
    });
    // Taken after the client has started, so that publishes() counts only what a test causes.
    base_ = version();
  }
  std::uint64_t version() { return desktop().client_handle->runtime()->settings.version(); }
  std::uint64_t publishes() { return version() - base_; }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  template <class F>
  void run(F f) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) { f(d, cx); });
  }
  void set(float value, const LevelTarget& target, bool defer = false) {
    run([&](Desktop& d, ui::Context<Desktop>& cx) { set_level(d, value, target, defer, cx); });
  }
  bool saved() const { return fs::exists(profile_.config / "settings.json"); }
  session::settings::ClientSettings read_back() {
    auto loaded = session::config::load_settings(profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }

  // The directory is declared first and so removed last, after the Desktop and its client are
  // gone.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  std::optional<HoldOrigin> open_surface_;
  std::uint64_t base_ = 0;
};

TEST_F(Levels, ValuesAreClampedStoredWhereTheyBelongAndSavedOnTheNextStep) {
  set(5.0f, UserVolume{"alice"});
  set(-0.2f, SoundVolume{});
  set(std::numeric_limits<float>::quiet_NaN(), ServerVolume{"srv"});  // ignored
  set(2.5f, SessionVolume{42});
  EXPECT_EQ(desktop().settings.user_volumes.at("alice"), 4.0f);
  EXPECT_EQ(desktop().settings.sound_volume, 0.0f);
  EXPECT_FALSE(desktop().settings.server_volumes.contains("srv"));
  EXPECT_EQ(desktop().session_volumes.at(42), 2.5f);
  // Three out of four calls: the NaN returns before anything is published.
  EXPECT_EQ(publishes(), 3u);  // every volume publishes at once
  EXPECT_FALSE(saved());
  // The first step of the settings task comes at 100 ms, and with nothing left to do the task
  // ends.
  h_.advance_clock(100ms);
  ASSERT_TRUE(saved());
  const auto back = read_back();
  EXPECT_EQ(back.user_volumes.at("alice"), 4.0f);
  EXPECT_EQ(back.sound_volume, 0.0f);
  EXPECT_TRUE(back.server_volumes.empty());
  EXPECT_FALSE(desktop().settings_pacer_running);
  EXPECT_FALSE(desktop().settings_flush.settings_dirty);
}

TEST_F(Levels, TheCurrentValueChangesNothingAndStartsNoTask) {
  const float current = desktop().settings.audio.vad_sensitivity;
  set(current, VoiceActivitySensitivity{});
  EXPECT_EQ(publishes(), 0u);
  EXPECT_FALSE(desktop().settings_pacer_running);
  h_.advance_clock(1s);
  EXPECT_FALSE(saved());
}

TEST_F(Levels, TwoSensitivityChanges30msApartPublishAtOnceAndOnTheNextDueStep) {
  set(0.2f, VoiceActivitySensitivity{});
  EXPECT_EQ(publishes(), 1u);
  h_.advance_clock(30ms);
  set(0.3f, VoiceActivitySensitivity{});
  EXPECT_EQ(publishes(), 1u);  // held back: the last one is 30 ms old
  EXPECT_TRUE(desktop().settings_flush.settings_publish_pending);
  // 30 + 69 = 99 ms since the first publication, one short of the interval.
  h_.advance_clock(69ms);
  EXPECT_EQ(publishes(), 1u);
  h_.advance_clock(1ms);  // the step at 100 ms
  EXPECT_EQ(publishes(), 2u);
  EXPECT_EQ(desktop().client_handle->runtime()->settings.get().audio.vad_sensitivity, 0.3f);
}

TEST_F(Levels, ATwoSecondSensitivityDragPublishesAboutTwentyTimesAndSavesOnlyOnRelease) {
  // Must match the hold's origin, or the next step would end the hold and save.
  open_surface_ = HoldOrigin{1, 7};
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    begin_level_hold(d, LevelHold{HoldOrigin{1, 7}, VoiceActivitySensitivity{}}, cx);
  });
  float value = 0.0f;
  // 125 moves of 16 ms make 2,000 ms, and at one publication per 100 ms that is about 20; the
  // bounds allow one either way for how moves and steps line up.
  for (int i = 0; i < 125; ++i) {  // a move every 16 ms
    value += 0.004f;
    set(value, VoiceActivitySensitivity{}, true);
    h_.advance_clock(16ms);
  }
  EXPECT_GE(publishes(), 19u);  // one at the start, then at most one per 100 ms
  EXPECT_LE(publishes(), 21u);
  h_.advance_clock(200ms);  // the last value goes out within two steps
  EXPECT_EQ(desktop().client_handle->runtime()->settings.get().audio.vad_sensitivity,
            desktop().settings.audio.vad_sensitivity);
  // The last move is by now far more than 500 ms old, so the hold alone keeps the file from being
  // written.
  h_.advance_clock(3s);
  EXPECT_FALSE(saved());  // held: nothing is written
  EXPECT_TRUE(desktop().settings_pacer_running);
  run([&](Desktop& d, ui::Context<Desktop>& cx) {
    desktop::state::flush_settings_now(d, cx.app().now());  // the release
  });
  ASSERT_TRUE(saved());
  EXPECT_FLOAT_EQ(read_back().audio.vad_sensitivity, value);
  h_.advance_clock(100ms);
  EXPECT_FALSE(desktop().settings_pacer_running);
}

TEST_F(Levels, OnlyTheActiveDragsReleaseEndsItAndTheCancelEndsAnyDrag) {
  open_surface_ = HoldOrigin{0, 3};
  const LevelHold active{HoldOrigin{0, 3}, UserVolume{"alice"}};
  run([&](Desktop& d, ui::Context<Desktop>& cx) { begin_level_hold(d, active, cx); });
  set(2.0f, UserVolume{"alice"}, true);
  // Another target, another owner or another kind: the drag goes on, nothing is saved.
  for (const LevelHold& other :
       {LevelHold{HoldOrigin{0, 3}, UserVolume{"bob"}}, LevelHold{HoldOrigin{0, 4}, UserVolume{"alice"}},
        LevelHold{HoldOrigin{1, 3}, UserVolume{"alice"}}, LevelHold{HoldOrigin{0, 3}, ServerVolume{"alice"}}}) {
    // Each of the four differs from the active hold in one part: the user, the id, the kind, or
    // the target type with the same key. Comparing fewer parts would let one of them end the drag.
    run([&](Desktop& d, ui::Context<Desktop>& cx) {
      EXPECT_FALSE(end_level_drag(d, other, cx.app().now()));
    });
  }
  EXPECT_TRUE(desktop().settings_flush.hold);
  EXPECT_FALSE(saved());
  // The clock never moves in this test, so the saves seen below come from the release and the
  // cancel themselves.
  run([&](Desktop& d, ui::Context<Desktop>& cx) {
    EXPECT_TRUE(end_level_drag(d, active, cx.app().now()));
  });
  EXPECT_FALSE(desktop().settings_flush.hold);
  ASSERT_TRUE(saved());
  EXPECT_EQ(read_back().user_volumes.at("alice"), 2.0f);
  // A second release of the same slider finds no drag.
  run([&](Desktop& d, ui::Context<Desktop>& cx) {
    EXPECT_FALSE(end_level_drag(d, active, cx.app().now()));
  });
  // The cancel ends a drag whatever it is, and saves what it held back.
  run([&](Desktop& d, ui::Context<Desktop>& cx) {
    begin_level_hold(d, LevelHold{HoldOrigin{1, 9}, SoundVolume{}}, cx);
  });
  set(0.25f, SoundVolume{}, true);
  run([&](Desktop& d, ui::Context<Desktop>& cx) { on_level_drag_cancel(d, cx.app().now()); });
  EXPECT_FALSE(desktop().settings_flush.hold);
  EXPECT_EQ(read_back().sound_volume, 0.25f);
}

TEST_F(Levels, DeferredChanges300msApartAreWrittenOnce500msAfterTheLast) {
  set(1.5f, ServerVolume{"srv"}, true);
  // Each change restarts the delay: the last one comes at 600 ms, so the save is due at 1,100,
  // while 1,099 is still too early.
  h_.advance_clock(300ms);
  set(1.6f, ServerVolume{"srv"}, true);
  h_.advance_clock(300ms);
  set(1.7f, ServerVolume{"srv"}, true);
  h_.advance_clock(499ms);
  EXPECT_FALSE(saved());
  h_.advance_clock(1ms);  // the step at 1,100 ms
  ASSERT_TRUE(saved());
  EXPECT_FLOAT_EQ(read_back().server_volumes.at("srv"), 1.7f);
  // With the file gone, a second write during the next two seconds would show.
  fs::remove(profile_.config / "settings.json");
  h_.advance_clock(2s);
  EXPECT_FALSE(saved());
}

TEST_F(Levels, AHoldWhoseSurfaceClosedEndsOnTheNextStepAndSavesAtOnce) {
  open_surface_ = HoldOrigin{0, 3};
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    begin_level_hold(d, LevelHold{HoldOrigin{0, 3}, UserVolume{"bob"}}, cx);
  });
  set(0.5f, UserVolume{"bob"}, true);
  // The change is then 1 s old, twice the delay, so only the hold still blocks the save.
  h_.advance_clock(1s);
  EXPECT_FALSE(saved());
  open_surface_ = HoldOrigin{0, 4};  // another menu now
  // The step finds menu 4 where the hold names menu 3, ends the hold and flushes.
  h_.advance_clock(100ms);
  ASSERT_TRUE(saved());
  EXPECT_FALSE(desktop().settings_flush.hold);
}

// With the program's calls: a slider held in the settings view keeps the change unsaved for as
// long as that opening lasts, and closing the view writes it at once.
TEST_F(Levels, ASettingsViewHoldBlocksTheSaveUntilTheViewClosesWhichFlushes) {
  desktop::autostart::System no_login;
  no_login.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  no_login.executable = []() -> Result<fs::path, std::string> { return fs::path("/opt/marvek"); };
  run([&](Desktop& d, ui::Context<Desktop>& cx) {
    // Replaces the fixture's level_hold_current, so open_surface_ plays no part in this test.
    install_preference_calls(d.calls);
    desktop::state::open_settings(d, cx, no_login);
    // The open count is read after open_settings, since the hold must name the opening under way.
    begin_level_hold(d, LevelHold{HoldOrigin{1, d.settings_open_count}, SoundVolume{}}, cx);
    set_level(d, 0.25f, SoundVolume{}, true, cx);
  });
  h_.advance_clock(3s);
  EXPECT_FALSE(saved());
  // No clock step follows, so the write comes from the closing itself.
  run([](Desktop& d, ui::Context<Desktop>& cx) { desktop::state::close_settings(d, cx); });
  ASSERT_TRUE(saved());
  EXPECT_FALSE(desktop().settings_flush.hold);
  EXPECT_FLOAT_EQ(read_back().sound_volume, 0.25f);
}

TEST_F(Levels, ANewHoldFlushesTheEarlierOneAtOnce) {
  open_surface_ = HoldOrigin{1, 1};
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    begin_level_hold(d, LevelHold{HoldOrigin{1, 1}, SoundVolume{}}, cx);
    set_level(d, 0.3f, SoundVolume{}, true, cx);
  });
  EXPECT_FALSE(saved());
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    // Same origin but another target: the earlier drag's 0.3 is written without waiting for its
    // 500 ms.
    begin_level_hold(d, LevelHold{HoldOrigin{1, 1}, VoiceActivitySensitivity{}}, cx);
  });
  EXPECT_TRUE(saved());
  EXPECT_EQ(desktop().settings_flush.hold,
            (LevelHold{HoldOrigin{1, 1}, VoiceActivitySensitivity{}}));
}

TEST_F(Levels, ASessionVolumeStaysInMemoryAndNeverReachesTheFile) {
  set(3.0f, SessionVolume{9});
  set(0.25f, SoundVolume{});
  h_.advance_clock(100ms);
  ASSERT_TRUE(saved());
  // The raw text is searched rather than the loaded settings, so a stray key shows wherever it was
  // put.
  std::ifstream file(profile_.config / "settings.json");
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.find("\"9\""), std::string::npos) << text;
  EXPECT_EQ(desktop().session_volumes.at(9), 3.0f);
}

// A failed save stays due: it is tried again while it fails, and written once the way is clear,
// which takes its text back.
TEST_F(Levels, AFailedSaveShowsItsTextAndIsTriedAgainUntilItWrites) {
  // A directory that is not empty stands where the file belongs, so the save cannot put one there.
  // saved() would be true here, which is why the test reads settings_dirty instead.
  fs::create_directories(profile_.config / "settings.json" / "in-the-way");
  set(0.9f, SoundVolume{});
  h_.advance_clock(100ms);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text.rfind("Could not save settings: ", 0), 0u)
      << desktop().status_message->text;
  EXPECT_TRUE(desktop().settings_flush.settings_dirty);
  EXPECT_EQ(desktop().settings.sound_volume, 0.9f);  // the change stays applied
  // The user dismissed the line: a retry that fails again does not bring it back.
  run([](Desktop& d, ui::Context<Desktop>&) { d.status_message.reset(); });
  // Long enough for another try, as the same wait further down ends in a written file.
  h_.advance_clock(600ms);
  EXPECT_TRUE(desktop().settings_flush.settings_dirty);
  EXPECT_FALSE(desktop().status_message);

  fs::remove_all(profile_.config / "settings.json");
  h_.advance_clock(600ms);
  EXPECT_FALSE(desktop().settings_flush.settings_dirty);
  EXPECT_FALSE(desktop().status_message);
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings.sound_volume, 0.9f);
}

TEST_F(Levels, SessionChoicesReachTheRuntimeTogetherAndAMuteWithoutAKeyIsNeverSaved) {
  auto& slot = desktop().client_handle->runtime()->session_choices;
  set(2.0f, SessionVolume{5});
  // The first member holds volumes by key, the second the muted keys.
  EXPECT_EQ(slot.get(), (client::native::SessionAudioChoices{{{5, 2.0f}}, {}}));

  run([](Desktop& d, ui::Context<Desktop>& cx) { toggle_local_mute(d, std::uint64_t{5}, cx); });
  EXPECT_EQ(slot.get(), (client::native::SessionAudioChoices{{{5, 2.0f}}, {5}}));
  // The one publication came from the volume; a mute without a stored key changes only the session
  // choices.
  EXPECT_EQ(publishes(), 1u);  // the settings record itself did not change
  run([](Desktop& d, ui::Context<Desktop>& cx) { toggle_local_mute(d, std::uint64_t{5}, cx); });
  EXPECT_TRUE(slot.get().local_mutes.empty());
  EXPECT_TRUE(desktop().session_mutes.empty());

  // User 6 is muted while the save from the volume change is still due, so that save runs with a
  // session mute in place and must leave it out.
  run([](Desktop& d, ui::Context<Desktop>& cx) { toggle_local_mute(d, std::uint64_t{6}, cx); });
  h_.advance_clock(100ms);  // the session volume's flush step
  ASSERT_TRUE(saved());
  EXPECT_TRUE(read_back().local_mutes.empty());
  EXPECT_EQ(desktop().session_mutes, (std::set<std::uint64_t>{6}));
}

}  // namespace
}  // namespace marvek::settings
