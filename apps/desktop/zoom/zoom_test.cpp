/*
 * Checks the pure step and scale functions with tables of values, then drives `set_zoom` on a
 * headless app with a temporary profile. The fixture passes no window, so its tests cover the
 * stored factor, the settings file, the status text and the badge, but not the scaling of a
 * window. Time moves only through `advance_clock`, which makes the badge's end exact to the
 * millisecond.
 */
#include "zoom/zoom.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::appearance {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(ZoomSteps, PresetsBothWaysAndTheEnds) {
  struct Step {
    float from, in, out;
  };
  // Beside the plain presets, the rows cover values within 0.001 of an end (2.9995 and 0.5005,
  // which stay put towards that end), one between presets (1.05) and ones outside the range (7.0
  // and 0.1), which both functions bring back to the nearest end.
  const Step table[] = {
      {1.0f, 1.1f, 0.9f},        {2.5f, 3.0f, 2.0f},  {3.0f, 3.0f, 2.5f},
      {2.9995f, 2.9995f, 2.5f},  {0.5f, 0.67f, 0.5f}, {0.67f, 0.75f, 0.5f},
      {0.5005f, 0.67f, 0.5005f}, {1.05f, 1.1f, 1.0f}, {7.0f, 3.0f, 3.0f},
      {0.1f, 0.5f, 0.5f},
  };
  for (const Step& s : table) {
    EXPECT_FLOAT_EQ(next_zoom_step(s.from), s.in) << s.from;
    EXPECT_FLOAT_EQ(previous_zoom_step(s.from), s.out) << s.from;
  }
  // Walking up from the smallest preset visits every preset once.
  float z = kZoomPresets.front();
  // Guards the margin against the preset spacing: two presets closer than 0.001 would make the
  // walk skip one and fail here.
  for (std::size_t i = 1; i < kZoomPresets.size(); ++i) {
    z = next_zoom_step(z);
    EXPECT_FLOAT_EQ(z, kZoomPresets[i]);
  }
}

TEST(ZoomSteps, TheContentScaleKeepsAnyFactorWithinBounds) {
  EXPECT_FLOAT_EQ(content_scale(1.25f), 1.25f);
  EXPECT_FLOAT_EQ(content_scale(0.1f), 0.25f);
  EXPECT_FLOAT_EQ(content_scale(9.0f), 5.0f);
  // Infinity gives 1.0 rather than the upper bound 5.0, since the finite test precedes the clamp.
  EXPECT_FLOAT_EQ(content_scale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_FLOAT_EQ(content_scale(std::numeric_limits<float>::infinity()), 1.0f);
}

class ZoomBadge : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    // The config folder must exist before the first zoom change, which saves into it.
    fs::create_directories(profile_.dirs.config);
    desktop_ = h_.app().new_entity<state::Desktop>([this](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.profile = profile_;
      return d;
    });
  }
  void zoom_to(float z) {
    desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      set_zoom(d, z, nullptr, cx);
    });
    // Lets the spawned badge task reach its sleep before a test advances the clock.
    h_.run_until_parked();
  }
  const state::Desktop& desktop() { return desktop_.read(h_.app()); }

  // Members are destroyed in reverse order, so the Desktop goes before the app that holds it, and
  // the temporary folder goes last.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(ZoomBadge, ShowsUntilAfterTheLastOfThreeChangesAndTheFactorIsSaved) {
  zoom_to(1.1f);
  h_.advance_clock(milliseconds(500));
  zoom_to(1.25f);
  h_.advance_clock(milliseconds(500));
  zoom_to(1.5f);
  EXPECT_EQ(zoom_badge(desktop()), "Zoom 150 %");
  // The last change came at 1000 ms, so this reaches 2199 ms. The first two tasks would have ended
  // at 1200 and 1700 ms; a badge still showing proves that neither cleared it.
  h_.advance_clock(milliseconds(1199));
  EXPECT_TRUE(zoom_badge(desktop()));
  h_.advance_clock(milliseconds(1));
  EXPECT_FALSE(zoom_badge(desktop()));

  // Read back from disk rather than from the live Desktop, so the check covers the save itself.
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FLOAT_EQ(loaded->settings.appearance.zoom, 1.5f);
  EXPECT_FALSE(desktop().status_message);
}

TEST_F(ZoomBadge, AFailedSaveKeepsTheFactorWithTheStatusText) {
  // A folder where the settings file is renamed into place makes the save fail.
  fs::create_directories(profile_.config / "settings.json" / "x");
  zoom_to(2.0f);
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 2.0f);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(desktop().status_message->text.starts_with("Could not save settings: "))
      << desktop().status_message->text;
  // The badge follows the live factor and does not depend on the save having worked.
  EXPECT_EQ(zoom_badge(desktop()), "Zoom 200 %");
}

TEST_F(ZoomBadge, TheFactorIsNormalisedAndAnUnchangedOneSavesNothing) {
  zoom_to(1.0f);  // the factor in force: nothing to save
  EXPECT_FALSE(fs::exists(profile_.config / "settings.json"));
  EXPECT_EQ(zoom_badge(desktop()), "Zoom 100 %");

  // The setter's range is 0.5 to 3.0, narrower than the 0.25 to 5.0 of `content_scale`: 7.0 is
  // stored as 3.0, 0.1 as 0.5, and NaN as 1.0.
  zoom_to(7.0f);
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 3.0f);
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FLOAT_EQ(loaded->settings.appearance.zoom, 3.0f);
  zoom_to(0.1f);
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 0.5f);
  zoom_to(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 1.0f);
  EXPECT_EQ(zoom_badge(desktop()), "Zoom 100 %");
}

TEST_F(ZoomBadge, AManagedFactorKeepsItsValueAndIsNeitherSavedNorPublished) {
  auto overlay = json::parse(R"({"appearance":{"zoom":1.5}})");
  ASSERT_TRUE(overlay);
  int hooks = 0;
  desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    auto loaded = session::config::load_effective_settings(*overlay, json::Value::object());
    d.settings = loaded.settings;
    d.config = loaded.managed;
    // Counts publications: a change that goes live would call this hook, so the count must stay at
    // 0.
    d.calls.refresh_bindings = [&hooks](state::Desktop&, ui::Context<state::Desktop>&) { ++hooks; };
  });
  ASSERT_FLOAT_EQ(desktop().settings.appearance.zoom, 1.5f);
  // As the zoom keys give it: the next step up, and the reset.
  zoom_to(next_zoom_step(desktop().settings.appearance.zoom));
  // The step asked for 1.75, the next preset above 1.5, and the managed value won.
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 1.5f);
  zoom_to(1.0f);
  EXPECT_FLOAT_EQ(desktop().settings.appearance.zoom, 1.5f);
  EXPECT_FALSE(fs::exists(profile_.config / "settings.json"));
  EXPECT_EQ(hooks, 0);
  EXPECT_FALSE(desktop().status_message);
  // The badge still shows the factor in force.
  EXPECT_EQ(zoom_badge(desktop()), "Zoom 150 %");
}

}  // namespace
}  // namespace marvek::appearance
