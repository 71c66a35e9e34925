/*
 * Checks the response curves on their own first, then the handlers on a Desktop with a real
 * profile directory. Handler cases run inside an update, look at the level in memory, advance the
 * app's clock and load the settings file again to see what was saved and when. Surfaces are
 * written as kind and id: {1, 7} is the open settings window and {0, 4} the open context menu,
 * while other ids stand for surfaces that are gone.
 */
#include "settings_handlers/sliders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "client/native/runtime.hpp"
#include "session/config/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "testing/runtime.hpp"
#include "ui/headless.hpp"

namespace marvek::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::state::Desktop;

using marvek::desktop::testing::test_runtime;

// The pointer position that lies at track position p of a slider at `left` with `width`.
float pointer_at(float p, float left = 10, float width = 170) {
  // The inverse of position_to_value's first step, so tests can speak in track positions: 0.5 with
  // the defaults is 10 + 8 + 77 = 95.
  return left + kTrackInset + p * (width - 2 * kTrackInset);
}

TEST(LevelCurves, PointerPositionsGiveTheCurveValuesWithTheUnitySnap) {
  EXPECT_EQ(position_to_value(Curve::Gain, 18, 10, 170), 0.0f);   // 8 px in
  // The usable track ends at 172, so 180 lies beyond it and gives the maximum.
  EXPECT_EQ(position_to_value(Curve::Gain, 180, 10, 170), 4.0f);  // the right edge
  EXPECT_EQ(position_to_value(Curve::Gain, 0, 10, 170), 0.0f);
  EXPECT_EQ(position_to_value(Curve::Cubic, 500, 10, 170), 1.0f);
  // 1.05 is 0.42 dB above unity and has to come out as exactly 1.0; 1.07 in the next check is 0.59
  // dB above and must be left alone.
  EXPECT_EQ(position_to_value(Curve::Gain, pointer_at(std::cbrt(1.05f / 4)), 10, 170), 1.0f);
  EXPECT_NEAR(position_to_value(Curve::Gain, pointer_at(std::cbrt(1.07f / 4)), 10, 170), 1.07f,
              1e-4);
  EXPECT_NEAR(position_to_value(Curve::Linear, pointer_at(0.25f), 10, 170), 0.25f, 1e-6);
  EXPECT_EQ(position_to_value(Curve::Linear, std::numeric_limits<float>::quiet_NaN(), 10, 170),
            0.0f);
  // A slider narrower than its insets still divides by one pixel.
  EXPECT_EQ(position_to_value(Curve::Linear, 18.5f, 10, 4), 0.5f);
}

TEST(LevelCurves, StepsMoveAlongTheTrackAndAGainStepAcrossUnityLandsOnIt) {
  struct Case {
    Curve curve;
    float step, from, want;
  };
  // The two upward steps just below unity bracket the crossing, which lies at about 0.6300 of the
  // track. From 0.95 a 1 % step reaches 0.6293 and stays short; from 0.97 it reaches 0.6336 and
  // lands on 1.0.
  for (const Case& c :
       {Case{Curve::Gain, 10, 0.9f, 1.0f}, Case{Curve::Gain, -10, 1.2f, 1.0f},
        Case{Curve::Gain, 100, 1.0f, 4.0f}, Case{Curve::Gain, -100, 2.0f, 1.0f},
        Case{Curve::Linear, 1, 0.5f, 0.51f}, Case{Curve::Linear, -10, 0.05f, 0.0f},
        Case{Curve::Cubic, 10, 1.0f, 1.0f},
        Case{Curve::Linear, 1, std::numeric_limits<float>::quiet_NaN(), 0.01f},
        // Steps near unity are not snapped as the pointer is: they leave 1.0,
        // and one that stops short of it stays short.
        Case{Curve::Gain, 1, 1.0f, 4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f)},
        Case{Curve::Gain, -1, 1.0f, 4 * std::pow(std::cbrt(0.25f) - 0.01f, 3.0f)},
        Case{Curve::Gain, 1, 0.95f, 4 * std::pow(std::cbrt(0.95f / 4) + 0.01f, 3.0f)},
        Case{Curve::Gain, 1, 0.97f, 1.0f}, Case{Curve::Gain, -1, 1.03f, 1.0f},
        Case{Curve::Gain, -1, 0.0f, 0.0f}}) {
    EXPECT_NEAR(step_level(c.curve, c.step, c.from), c.want, 1e-6)
        << int(c.curve) << " " << c.step << " " << c.from;
  }
  // The table allows a small tolerance, which would also accept a value merely close to unity.
  EXPECT_EQ(step_level(Curve::Gain, 10, 0.9f), 1.0f);  // exactly
}

// A Desktop on a temporary profile with a real client runtime and the settings window open for
// the seventh time; context menu 4 is open until `menu_open_` says otherwise.
class Sliders : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.dirs.config);
    desktop_ = h_.app().new_entity<Desktop>([this](ui::Context<Desktop>&) {
      Desktop d;
      d.profile = profile_;
      d.client_handle.emplace(
          client::native::start_native_client(test_runtime(), profile_, d.settings).first);
      d.settings_open = true;
      d.settings_open_count = 7;
      // Passing kind 1 back to surface_current does not loop, because that function answers kind 1
      // itself and calls this hook for other kinds only.
      d.calls.level_hold_current = [this](const Desktop& desk, const HoldOrigin& origin) {
        if (origin.kind == 1) return surface_current(desk, origin);
        return menu_open_ && origin.id == 4;
      };
      return d;
    });
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  template <class F>
  auto run(F f) {
    // The result is default-constructed and then assigned, so `f` has to return a value; callers
    // with nothing to report return 0.
    decltype(f(std::declval<Desktop&>(), std::declval<Cx&>())) r;
    desktop_.update(h_.app(), [&](Desktop& d, Cx& cx) { r = f(d, cx); });
    return r;
  }
  bool key(const LevelSlider& s, std::string_view k, ui::Modifiers m = {}) {
    return run([&](Desktop& d, Cx& cx) { return slider_key(d, s, k, m, cx); });
  }
  // Loads from disk, so it shows what was saved and not what the Desktop holds. A failed load is
  // reported and gives default settings, letting the test go on.
  session::settings::ClientSettings read_back() {
    auto loaded = session::config::load_settings(profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }

  // Declared first and so destroyed last: the directory outlasts the Desktop and the client that
  // use it.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  bool menu_open_ = true;
};

TEST_F(Sliders, KeysStepJumpAndRestoreAndModifiedKeysPassThrough) {
  // The default of 0.3 differs from both ends of the track, so the delete key's result cannot be
  // mistaken for that of home or end.
  const LevelSlider sensitivity{{1, 7}, VoiceActivitySensitivity{}, Curve::Linear, 0.3f};
  EXPECT_TRUE(key(sensitivity, "end"));
  EXPECT_EQ(desktop().settings.audio.vad_sensitivity, 1.0f);
  EXPECT_TRUE(key(sensitivity, "home"));
  EXPECT_EQ(desktop().settings.audio.vad_sensitivity, 0.0f);
  EXPECT_TRUE(key(sensitivity, "delete"));
  EXPECT_EQ(desktop().settings.audio.vad_sensitivity, 0.3f);
  // Returning false lets the event travel on, and the level must be untouched after both keys.
  EXPECT_FALSE(key(sensitivity, "right", ui::Modifiers{.shift = true}));
  EXPECT_FALSE(key(sensitivity, "a"));
  EXPECT_EQ(desktop().settings.audio.vad_sensitivity, 0.3f);

  const LevelSlider gain{{0, 4}, UserVolume{"alice"}, Curve::Gain, 1.0f};
  // From 0.9 a page step would go from 0.608 to 0.708 of the track, across unity at 0.63, so the
  // result is exactly 1.0.
  run([](Desktop& d, Cx&) { return d.settings.user_volumes["alice"] = 0.9f; });
  EXPECT_TRUE(key(gain, "pageup"));
  EXPECT_EQ(desktop().settings.user_volumes.at("alice"), 1.0f);

  // A settings window closed and opened again: the old slider changes nothing but still stops.
  run([](Desktop& d, Cx&) { return ++d.settings_open_count; });
  EXPECT_TRUE(key(sensitivity, "end"));
  EXPECT_EQ(desktop().settings.audio.vad_sensitivity, 0.3f);

  // The keyboard's change is saved by the flush.
  h_.advance_clock(200ms);
  EXPECT_EQ(read_back().user_volumes.at("alice"), 1.0f);
  EXPECT_EQ(read_back().audio.vad_sensitivity, 0.3f);
}

TEST_F(Sliders, ADragHoldsTheSaveUntilReleaseAndAClosedMenuChangesNothing) {
  const LevelSlider server{{0, 4}, ServerVolume{"srv"}, Curve::Gain, 1.0f};
  run([&](Desktop& d, Cx& cx) {
    slider_press(d, server, pointer_at(0.5f), 10, 170, cx);
    return 0;
  });
  ASSERT_TRUE(desktop().settings_flush.hold);
  // Half of the track on the gain curve: 4 * 0.5 * 0.5 * 0.5 = 0.5.
  EXPECT_EQ(desktop().settings.server_volumes.at("srv"), 0.5f);
  // The same origin and target the press put in the hold, as slider_move compares both.
  const std::optional<LevelHold> payload = LevelHold{server.surface, server.target};
  run([&](Desktop& d, Cx& cx) {
    slider_move(d, server, payload, true, pointer_at(0.75f), 10, 170, cx);
    // Another slider's payload is not this slider's drag.
    slider_move(d, server, LevelHold{{1, 7}, server.target}, true, pointer_at(1.0f), 10, 170, cx);
    return 0;
  });
  // Position 0.75 gives 1.6875. Had the other slider's payload been accepted, the level would be
  // 4.0, from the far end of the track.
  EXPECT_NEAR(desktop().settings.server_volumes.at("srv"), 4 * 0.75f * 0.75f * 0.75f, 1e-5);
  // Well past the 500 ms save delay, so only the hold can be keeping the level out of the file.
  h_.advance_clock(2s);
  EXPECT_FALSE(read_back().server_volumes.contains("srv"));  // never during the drag
  run([&](Desktop& d, Cx& cx) {
    slider_release(d, server, cx);
    return 0;
  });
  EXPECT_FALSE(desktop().settings_flush.hold);
  // Long enough for the delay that starts to matter once the drag has ended.
  h_.advance_clock(1s);
  EXPECT_NEAR(read_back().server_volumes.at("srv"), 4 * 0.75f * 0.75f * 0.75f, 1e-5);

  menu_open_ = false;
  run([&](Desktop& d, Cx& cx) {
    slider_press(d, server, pointer_at(0.1f), 10, 170, cx);
    return 0;
  });
  // A press on a closed menu must not begin a hold either, as that would keep later saves back
  // with no drag to end it.
  EXPECT_FALSE(desktop().settings_flush.hold);
  EXPECT_NEAR(desktop().settings.server_volumes.at("srv"), 4 * 0.75f * 0.75f * 0.75f, 1e-5);
}

TEST_F(Sliders, VolumeChangesStartFromOneAndNeedTheirPanelRevision) {
  const auto halve = [](float v) -> std::optional<float> { return v / 2; };
  run([&](Desktop& d, Cx& cx) {
    // Bob has no entry yet, so halving starts from 1.0 and stores 0.5.
    volume_slider_changed(d, {1, 7}, UserVolume{"bob"}, halve, cx);
    return 0;
  });
  EXPECT_EQ(desktop().settings.user_volumes.at("bob"), 0.5f);
  run([&](Desktop& d, Cx& cx) {
    volume_slider_changed(d, {1, 6}, UserVolume{"bob"}, halve, cx);  // an earlier opening
    // Clears the mark left by the first change, so the flag checked at the end speaks for the call
    // below. A wrongly accepted earlier opening would still show, as the level would then be 0.25.
    d.settings_flush = {};
    volume_slider_changed(
        d, {1, 7}, UserVolume{"bob"}, [](float) { return std::optional<float>(); }, cx);
    return 0;
  });
  EXPECT_EQ(desktop().settings.user_volumes.at("bob"), 0.5f);
  EXPECT_FALSE(desktop().settings_flush.settings_dirty);  // nothing differed, nothing to save
}

// Assistive technology's actions, each from a stored level (none: the target has no entry).
TEST_F(Sliders, AccessibilityActionsStepOrSetFromTheStoredLevelOnlyForTheCurrentSurface) {
  const float inf = std::numeric_limits<float>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LevelSlider sensitivity{{1, 7}, VoiceActivitySensitivity{}, Curve::Linear, 0.5f};
  const LevelSlider alice{{1, 7}, UserVolume{"alice"}, Curve::Gain, 1.0f};
  // Opening 6 is one before the current 7, and the menu id 5 below differs from the open menu 4,
  // so both sliders are refused by id while their kind of surface is open.
  const LevelSlider stale{{1, 6}, VoiceActivitySensitivity{}, Curve::Linear, 0.5f};
  const LevelSlider closed_menu{{0, 5}, ServerVolume{"srv"}, Curve::Gain, 1.0f};
  const LevelAction up_linear = slider_increment_listener(Curve::Linear);
  const LevelAction down_linear = slider_decrement_listener(Curve::Linear);
  const LevelAction up_gain = slider_increment_listener(Curve::Gain);
  const LevelAction down_gain = slider_decrement_listener(Curve::Gain);
  const LevelAction set = slider_set_value_listener();
  struct Case {
    const char* what;
    // A reference, like `action` below; the sliders and actions are locals that outlive the table.
    const LevelSlider& slider;
    std::optional<float> stored;
    const LevelAction& action;
    std::optional<double> data;
    float want;
  };
  // The same 150 percent ends as 1.0 on the linear sensitivity and as 1.5 on a gain volume. The
  // step down from 1.03 goes from 0.636 to 0.626 of the track, across unity at 0.63. Rows on a
  // surface that is gone expect their stored level back.
  const Case cases[] = {
      {"increment", sensitivity, 0.5f, up_linear, std::nullopt, 0.51f},
      {"increment ignores a number", sensitivity, 0.5f, up_linear, 40.0, 0.51f},
      {"decrement", sensitivity, 0.5f, down_linear, std::nullopt, 0.49f},
      {"decrement at the end", sensitivity, 0.0f, down_linear, std::nullopt, 0.0f},
      {"set value in percent", sensitivity, 0.5f, set, 25.0, 0.25f},
      {"set value clamped", sensitivity, 0.5f, set, 150.0, 1.0f},
      {"set value below 0", sensitivity, 0.5f, set, -20.0, 0.0f},
      {"set value without a number", sensitivity, 0.5f, set, std::nullopt, 0.5f},
      {"set value infinite", sensitivity, 0.5f, set, double(inf), 0.5f},
      {"set value not a number", sensitivity, 0.5f, set, nan, 0.5f},
      {"set value infinite in single precision", sensitivity, 0.5f, set, 1e300, 0.5f},
      {"set value on a volume", alice, 1.0f, set, 150.0, 1.5f},
      {"a missing volume steps from 1.0", alice, std::nullopt, up_gain, std::nullopt,
       4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f)},
      {"a step down across unity lands on it", alice, 1.03f, down_gain, std::nullopt, 1.0f},
      {"a stale settings window", stale, 0.5f, up_linear, std::nullopt, 0.5f},
      {"a closed menu", closed_menu, 0.8f, set, 300.0, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run([&](Desktop& d, Cx& cx) {
      // Sets up each row afresh: a row without a stored level gets 0.5 here, and the erase below
      // leaves alice with no entry.
      d.settings.audio.vad_sensitivity = c.stored.value_or(0.5f);
      d.settings.user_volumes.erase("alice");
      // One stored level goes to both volume maps, so a row works whichever of them its slider
      // targets.
      if (c.stored) d.settings.user_volumes["alice"] = d.settings.server_volumes["srv"] = *c.stored;
      // Without this reset, a change made by an earlier row would still be marked as unsaved.
      d.settings_flush = {};
      level_accessibility_action(d, c.slider, c.action, c.data, cx);
      return 0;
    });
    // Reads through current_level, so a volume that still has no entry counts as 1.0, the same
    // base the comparison with the stored level uses.
    const float now = current_level(desktop(), c.slider.target);
    EXPECT_NEAR(now, c.want, 1e-6);
    if (c.want == 1.0f) {
      EXPECT_EQ(now, 1.0f);  // exactly
    }
    // A value that did not change leaves nothing to save.
    EXPECT_EQ(desktop().settings_flush.settings_dirty, now != c.stored.value_or(1.0f));
  }
  // A change is discrete: saved by the flush without waiting for a release.
  run([&](Desktop& d, Cx& cx) {
    // The last row left the sensitivity at 0.8, so 30 percent is a real change and has to reach
    // the file.
    level_accessibility_action(d, sensitivity, set, 30.0, cx);
    return 0;
  });
  h_.advance_clock(200ms);
  EXPECT_EQ(read_back().audio.vad_sensitivity, 0.3f);
}

}  // namespace
}  // namespace marvek::settings
