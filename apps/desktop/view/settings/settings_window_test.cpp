#include "view/settings/settings_window.hpp"

#include <gtest/gtest.h>

#include "session/config/settings_file.hpp"
#include "settings/view.hpp"
#include "view/root/test_desktop.hpp"
#include "view/settings/controls.hpp"

namespace marvek::settings {
namespace {

using desktop::state::Desktop;
using desktop::view::testing::TestDesktop;

// A window tall enough that the whole page is laid out without scrolling.
class SettingsPage : public ::testing::Test {
 protected:
  SettingsPage() : t({900, 4000}) { open(); }
  void open() {
    t.update([](Desktop& d, auto& cx) {
      desktop::state::open_settings(d, cx);
      d.root_view.layers.settings_open = true;
    });
    t.settle();
  }
  void close() {
    t.update([](Desktop& d, auto& cx) {
      desktop::state::close_settings(d, cx);
      d.root_view.layers.settings_open = false;
    });
    t.settle();
  }
  bool click(std::string_view id, std::optional<std::uint64_t> n = std::nullopt) {
    const bool found = t.w().click(id, n);
    t.settle();
    return found;
  }
  session::settings::ClientSettings saved() {
    auto loaded = session::config::load_settings(t.profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }
  TestDesktop t;
};

TEST_F(SettingsPage, TheSectionsFollowInTheirOrderInsideTheSettingsFrame) {
  ASSERT_TRUE(t.w().find("settings-dialog"));
  EXPECT_EQ(t.w().text("settings-title"), "Settings");
  float last = -1;
  for (std::string_view title : kSectionTitles) {
    const auto heading = t.w().find(title);
    ASSERT_TRUE(heading) << title;
    EXPECT_EQ(heading->text, title);
    EXPECT_GT(heading->bounds.origin.y, last) << title;
    last = heading->bounds.origin.y;
  }
  // Seven shortcut rows; only the in-window ones have a default and so a Clear button.
  for (std::uint64_t n = 0; n < 7; ++n) EXPECT_TRUE(t.w().find("shortcut", n)) << n;
  EXPECT_EQ(t.w().text("shortcut-key", 0), "Not set");
  EXPECT_EQ(t.w().text("shortcut-key", 4), "Ctrl+K");
  EXPECT_FALSE(t.w().find("clear-shortcut", 0));
  EXPECT_TRUE(t.w().find("clear-shortcut", 4));
}

TEST_F(SettingsPage, TogglesAndChoicesReachTheirSettersAndTheFile) {
  ASSERT_TRUE(t.read().settings.enter_sends);
  ASSERT_TRUE(click("enter-sends"));
  EXPECT_FALSE(t.read().settings.enter_sends);
  EXPECT_FALSE(saved().enter_sends);
  EXPECT_EQ(t.w().find("enter-sends")->role, ui::Role::CheckBox);

  ASSERT_TRUE(click("transmit-mode", 1));
  EXPECT_EQ(t.read().settings.audio.transmit, session::settings::TransmitMode::PushToTalk);
  EXPECT_FALSE(t.w().find("sensitivity"));  // the voice gate's slider is for voice activity only
  EXPECT_EQ(saved().audio.transmit, session::settings::TransmitMode::PushToTalk);

  // Enter on the focused option runs it again, also when it is the one selected.
  ASSERT_TRUE(click("image-quality-default", 0));
  EXPECT_EQ(t.read().settings.image_quality, session::settings::ImageQuality::Low);
  ASSERT_TRUE(click("image-quality-default", 2));
  EXPECT_EQ(t.read().settings.image_quality, session::settings::ImageQuality::Original);
  t.update(
      [](Desktop& d, auto&) { d.settings.image_quality = session::settings::ImageQuality::Low; });
  t.settle();
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().settings.image_quality, session::settings::ImageQuality::Original);
}

TEST_F(SettingsPage, ShortcutRowsRecordSwitchAndClear) {
  ASSERT_TRUE(click("record-shortcut", 0));
  EXPECT_EQ(t.w().text("shortcut-key", 0), "…");
  EXPECT_EQ(t.w().text("shortcut-detail-text", 0),
            "Press the key, with any modifiers. Esc cancels.");
  ASSERT_TRUE(click("record-shortcut", 1));
  EXPECT_EQ(t.read().shortcut_recording, session::settings::ShortcutAction::ToggleMute);
  EXPECT_EQ(t.w().text("record-shortcut", 1), "Cancel");
  EXPECT_EQ(t.w().text("record-shortcut", 0), "Record");
  ASSERT_TRUE(click("record-shortcut", 1));
  EXPECT_FALSE(t.read().shortcut_recording);

  // Clearing an in-window action keeps its default away.
  ASSERT_TRUE(click("clear-shortcut", 4));
  EXPECT_EQ(t.w().text("shortcut-key", 4), "Not set");
  EXPECT_FALSE(t.w().find("clear-shortcut", 4));
  EXPECT_EQ(saved().shortcuts.at(session::settings::ShortcutAction::Find), "none");
}

TEST_F(SettingsPage, TheShortcutStatusEndsTheSectionWithItsExplanation) {
  EXPECT_FALSE(t.w().find("shortcut-status"));
  t.update([](Desktop& d, auto&) {
    d.shortcut_bindings.status = desktop::shortcuts::BindingStatus{
        "System-wide shortcuts are off.", "The desktop did not grant the shortcuts."};
  });
  t.settle();
  EXPECT_EQ(t.w().text("shortcut-status-text"), "System-wide shortcuts are off.");
  const auto status = t.w().find("shortcut-status");
  ASSERT_TRUE(status);
  EXPECT_GT(status->bounds.origin.y, t.w().find("shortcut", 6)->bounds.origin.y);
  EXPECT_LT(status->bounds.origin.y, t.w().find("PROCESSING")->bounds.origin.y);
  ASSERT_TRUE(t.w().hover("shortcut-status"));
  t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  t.settle();
  EXPECT_EQ(t.w().text("tooltip"), "The desktop did not grant the shortcuts.");
}

TEST_F(SettingsPage, TheTestButtonsFollowTheTestState) {
  EXPECT_EQ(t.w().text("mic-test"), "Test microphone");
  ASSERT_TRUE(click("mic-test"));
  EXPECT_EQ(t.w().text("mic-test"), "Stop test");
  ASSERT_TRUE(click("echo-test"));
  EXPECT_EQ(t.w().text("echo-test"), "Stop");
  ASSERT_TRUE(click("echo-test"));
  // The microphone test the user started stays on.
  EXPECT_EQ(t.w().text("echo-test"), "Test echo");
  EXPECT_EQ(t.w().text("mic-test"), "Stop test");
  ASSERT_TRUE(click("hear-yourself"));
  EXPECT_TRUE(t.read().settings_view->hear_yourself);
  ASSERT_TRUE(click("mic-test"));
  EXPECT_FALSE(t.read().settings_view->mic_test_running);
}

TEST_F(SettingsPage, TheSliderTakesThePointerAndKeysForTheOpeningItWasDrawnFor) {
  const auto slider = t.w().find("sensitivity");
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->role, ui::Role::Slider);
  EXPECT_EQ(slider->label, "Voice activity sensitivity");
  EXPECT_EQ(t.w().text("sensitivity", 1), "Sensitivity");
  EXPECT_EQ(t.w().text("sensitivity", 2), "50 % · opens above 40 % speech probability");
  // The inner box lies inside the 2 px border; its left end plus the 8 px inset is 0.
  const float left = slider->bounds.origin.x + 2 + 8;
  const float y = slider->bounds.origin.y + 12;
  t.w().mouse_down({left, y});
  t.w().mouse_up({left, y});
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.0f);
  EXPECT_FALSE(t.read().settings_flush.hold);
  EXPECT_EQ(t.w().text("sensitivity", 2), "0 % · opens above 90 % speech probability");

  t.w().key_down("pageup");
  t.settle();
  EXPECT_NEAR(t.read().settings.audio.vad_sensitivity, 0.1f, 1e-5);
  t.w().key_down("delete");
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.5f);

  // A slider captured before the window closed and opened again changes nothing.
  const LevelSlider stale{HoldOrigin{1, t.read().settings_open_count}, VoiceActivitySensitivity{},
                          Curve::Linear, 0.5f};
  close();
  open();
  t.update([&](Desktop& d, auto& cx) { (void)slider_key(d, stale, "end", {}, cx); });
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.5f);
}

TEST_F(SettingsPage, AManagedKeyDimsItsControlAndTakesNoClick) {
  t.update([](Desktop& d, auto&) { d.config.paths.push_back({"audio", "transmit"}); });
  t.settle();
  ASSERT_TRUE(t.w().find("managed-audio.transmit"));
  EXPECT_EQ(t.w().text("managed-note"), "Set by your system configuration");
  EXPECT_FALSE(t.w().find("managed-enter_sends"));
  ASSERT_TRUE(click("transmit-mode", 2));
  EXPECT_EQ(t.read().settings.audio.transmit, session::settings::TransmitMode::VoiceActivity);
}

TEST_F(SettingsPage, TheRecoveryKeyButtonsCopyWithFeedbackAndForget) {
  t.update([](Desktop& d, auto&) { d.recoverable = true; });
  t.settle();
  ASSERT_TRUE(t.w().find("kt-show-recovery"));
  t.update([](Desktop& d, auto&) { d.recovery_key = "ABCD-EFGH"; });
  t.settle();
  EXPECT_FALSE(t.w().find("kt-show-recovery"));
  EXPECT_EQ(t.w().text("kt-recovery-key"), "ABCD-EFGH");
  ASSERT_TRUE(click("kt-copy-recovery"));
  EXPECT_EQ(t.w().text("kt-copy-recovery"), "✓ Copied");
  t.h().advance_clock(std::chrono::milliseconds(1500));
  t.settle();
  ASSERT_TRUE(click("kt-copy-recovery"));
  t.h().advance_clock(std::chrono::milliseconds(1500));
  t.settle();
  EXPECT_EQ(t.w().text("kt-copy-recovery"), "✓ Copied");
  t.h().advance_clock(std::chrono::milliseconds(600));
  t.settle();
  EXPECT_EQ(t.w().text("kt-copy-recovery"), "Copy");
  ASSERT_TRUE(click("kt-saved-recovery"));
  EXPECT_FALSE(t.read().recovery_key);
  EXPECT_FALSE(t.w().find("kt-recovery-key"));
}

TEST(SettingsLevelLabel, VolumesAndTheSensitivity) {
  struct Case {
    LevelTarget target;
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {UserVolume{"k"}, 0.0f, "Muted"},
      {UserVolume{"k"}, 0.5f, "50 % (-6.0 dB)"},
      {ServerVolume{"s"}, 1.0f, "100 % (+0.0 dB)"},
      {SoundVolume{}, 4.0f, "400 % (+12.0 dB)"},
      {VoiceActivitySensitivity{}, 1.0f, "100 % · opens above 10 % speech probability"},
  };
  for (const Case& c : cases) EXPECT_EQ(level_label(c.target, c.value), c.text) << c.text;
}

}  // namespace
}  // namespace marvek::settings

namespace marvek::settings {
namespace {

TEST(SettingsScroll, TheWheelBringsTheLaterSectionsIntoTheWindow) {
  desktop::view::testing::TestDesktop t;  // 1280 × 820: the page is taller than the window
  t.update([](desktop::state::Desktop& d, auto& cx) {
    desktop::state::open_settings(d, cx);
    d.root_view.layers.settings_open = true;
  });
  t.settle();
  const auto area = t.w().find("settings-scroll");
  ASSERT_TRUE(area);
  EXPECT_LE(area->bounds.size.height, 820.0f);
  const float before = t.w().find("IDENTITY")->bounds.origin.y;
  EXPECT_GT(before, area->bounds.origin.y + area->bounds.size.height);
  const ui::Point inside{area->bounds.origin.x + 20, area->bounds.origin.y + 100};
  for (int i = 0; i < 60; ++i) t.w().scroll(inside, {0, -200});
  t.settle();
  const auto after = t.w().find("IDENTITY");
  ASSERT_TRUE(after);
  EXPECT_LT(after->bounds.origin.y, before);
  EXPECT_LT(after->bounds.origin.y, area->bounds.origin.y + area->bounds.size.height);
}

}  // namespace
}  // namespace marvek::settings
