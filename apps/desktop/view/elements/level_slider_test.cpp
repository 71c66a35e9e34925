#include "view/elements/level_slider.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "session/config/settings_file.hpp"
#include "settings/view.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::settings {
namespace {

using desktop::state::Desktop;
using desktop::view::testing::TestDesktop;
using namespace std::chrono_literals;

// The settings window open in a window tall enough for the whole page; its sliders are the
// voice-activity sensitivity (linear) and the sound-effect volume (cubic).
class LevelSliderDrag : public ::testing::Test {
 protected:
  LevelSliderDrag() : t({900, 4000}) {
    t.update([](Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
    t.settle();
  }
  // A point on a slider's track at position p, inside its 2 px border and 8 px inset.
  ui::Point at(std::string_view id, float p) {
    const auto slider = t.w().find(id);
    EXPECT_TRUE(slider) << id;
    if (!slider) return {};
    const float left = slider->bounds.origin.x + 2 + 8;
    const float width = slider->bounds.size.width - 4 - 16;
    return {left + p * width, slider->bounds.origin.y + 12};
  }
  ui::Bounds bounds(std::string_view id) {
    const auto slider = t.w().find(id);
    return slider ? slider->bounds : ui::Bounds{};
  }
  float sensitivity() { return t.read().settings.audio.vad_sensitivity; }
  session::settings::ClientSettings saved() {
    auto loaded = session::config::load_settings(t.profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }

  TestDesktop t;
};

TEST_F(LevelSliderDrag, TheDragFollowsThePointerOutsideTheSliderAndEndsOnAReleaseThere) {
  const ui::Bounds b = bounds("sensitivity");
  ASSERT_GT(b.size.width, 40.0f);
  t.w().mouse_down(at("sensitivity", 0.5f));
  t.settle();
  EXPECT_NEAR(sensitivity(), 0.5f, 1e-5);
  ASSERT_TRUE(t.read().settings_flush.hold);
  t.w().mouse_move(at("sensitivity", 0.6f), true);
  t.settle();
  EXPECT_NEAR(sensitivity(), 0.6f, 1e-5);

  // Far right of the slider and well below it: the value follows to the right end.
  t.w().mouse_move({b.origin.x + b.size.width + 150, b.origin.y + 300}, true);
  t.settle();
  EXPECT_FLOAT_EQ(sensitivity(), 1.0f);
  // And back past its left end, above it.
  t.w().mouse_move({b.origin.x - 30, b.origin.y - 200}, true);
  t.settle();
  EXPECT_FLOAT_EQ(sensitivity(), 0.0f);
  t.h().advance_clock(2s);
  t.settle();
  EXPECT_NEAR(saved().audio.vad_sensitivity, 0.5f, 1e-6);  // held back while dragging

  // Released outside the slider: the drag ends and the flush saves the value.
  t.w().mouse_up({b.origin.x - 30, b.origin.y - 200});
  t.settle();
  EXPECT_FALSE(t.read().settings_flush.hold);
  t.h().advance_clock(1s);
  t.settle();
  EXPECT_FLOAT_EQ(saved().audio.vad_sensitivity, 0.0f);

  // Moves after the drag change nothing.
  t.w().mouse_move(at("sensitivity", 0.8f), false);
  t.settle();
  EXPECT_FLOAT_EQ(sensitivity(), 0.0f);
}

TEST_F(LevelSliderDrag, AReleaseOutsideTheWindowEndsTheDragAtTheNextMoveWithoutTheButton) {
  const ui::Bounds b = bounds("sensitivity");
  t.w().mouse_down(at("sensitivity", 0.2f));
  t.w().mouse_move(at("sensitivity", 0.4f), true);
  t.settle();
  EXPECT_NEAR(sensitivity(), 0.4f, 1e-5);
  t.w().mouse_exit();
  t.settle();
  ASSERT_TRUE(t.read().settings_flush.hold);
  // The pointer comes back with the button up: the release happened outside.
  t.w().mouse_move({b.origin.x + b.size.width + 50, b.origin.y + 100}, false);
  t.settle();
  EXPECT_FALSE(t.read().settings_flush.hold);
  EXPECT_NEAR(sensitivity(), 0.4f, 1e-5);
  t.h().advance_clock(1s);
  t.settle();
  EXPECT_NEAR(saved().audio.vad_sensitivity, 0.4f, 1e-5);
}

TEST_F(LevelSliderDrag, ADragOverAnotherSliderChangesOnlyItsOwnValue) {
  const float sound = t.read().settings.sound_volume;
  t.w().mouse_down(at("sensitivity", 0.5f));
  t.w().mouse_move(at("sensitivity", 0.7f), true);
  t.settle();
  // Across the sound-effect volume's slider and released over it.
  t.w().mouse_move(at("sound-volume", 0.1f), true);
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.sound_volume, sound);
  t.w().mouse_up(at("sound-volume", 0.1f));
  t.settle();
  EXPECT_FALSE(t.read().settings_flush.hold);
  EXPECT_FLOAT_EQ(t.read().settings.sound_volume, sound);
  t.h().advance_clock(1s);
  t.settle();
  EXPECT_FLOAT_EQ(saved().audio.vad_sensitivity, sensitivity());
}

}  // namespace
}  // namespace marvek::settings
