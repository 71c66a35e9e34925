/*
 * Draws the settings window in a TestDesktop, works its controls by element id, and checks the
 * drawn texts, the Desktop's state or the settings file. Events and state changes are followed by
 * a settle before the result is read, because lookups see the elements as last drawn. The fixtures
 * open the settings in their constructors, so their tests start on a drawn page; the other tests
 * build a TestDesktop themselves, or call the text, rate and font functions directly with tables
 * of cases. Delays such as tooltips and copy feedback pass by moving the harness clock forward,
 * without real waiting.
 */
#include "view/settings/settings_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "session/config/settings_file.hpp"
#include "settings/audio_check.hpp"
#include "settings/view.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/root/test_desktop.hpp"
#include "view/settings/appearance_page.hpp"
#include "view/settings/controls.hpp"

namespace marvek::settings {
namespace {

using desktop::state::Desktop;
using desktop::view::testing::TestDesktop;

// A window tall enough that the whole page is laid out without scrolling.
class SettingsPage : public ::testing::Test {
 protected:
  // The desktop is built in the initializer list, before open() uses it in the body. Googletest
  // makes a new fixture for each test, so what one test changes or saves in its desktop is not
  // carried into the next.
  SettingsPage() : t({900, 4000}) { open(); }
  void open() {
    t.update([](Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
    t.settle();
  }
  // Together with open() this gives a test a second opening of the window, which the slider test
  // needs to show that a control kept from the first opening has gone stale.
  void close() {
    t.update([](Desktop& d, auto& cx) { desktop::state::close_settings(d, cx); });
    t.settle();
  }
  // The result says whether the element was found, not whether the click changed anything: a
  // managed control is still found and returns true. Tests therefore assert the result first and
  // check the setting separately. `n` picks one of several elements that share an id, such as a
  // row or an option.
  bool click(std::string_view id, std::optional<std::uint64_t> n = std::nullopt) {
    const bool found = t.w().click(id, n);
    t.settle();
    return found;
  }
  // Reads the settings back from the profile's file, so a test can tell a setter that saved from
  // one that changed memory alone. A failed load is recorded with EXPECT, since ASSERT cannot be
  // used in a function that returns a value; the default settings are then returned, so that the
  // empty result is not dereferenced.
  session::settings::ClientSettings saved() {
    auto loaded = session::config::load_settings(t.profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }
  TestDesktop t;
};

// Each heading is looked up by its own title, which is also its element id, and must lie strictly
// lower than the one before it. `last` starts at -1 so that a first heading at y = 0 would still
// pass. A section that is added, renamed or moved has to change in kSectionTitles as well, or this
// loop fails.
TEST_F(SettingsPage, TheSectionsFollowInTheirOrderInsideTheSettingsFrame) {
  ASSERT_TRUE(t.w().find("settings-dialog"));
  EXPECT_EQ(t.w().text("settings-dialog-title"), "Settings");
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
  // Row 0 is a voice action with no default key, so it has nothing to clear; row 4 is Find, whose
  // default is Ctrl+K. The row number is the `n` of every element in the row, which is how the
  // later shortcut tests address them.
  EXPECT_EQ(t.w().text("shortcut-key", 0), "Not set");
  EXPECT_EQ(t.w().text("shortcut-key", 4), "Ctrl+K");
  EXPECT_FALSE(t.w().find("clear-shortcut", 0));
  EXPECT_TRUE(t.w().find("clear-shortcut", 4));
}

// Follows a click all the way: from the drawn control through its setter into the Desktop, and
// from there into the file. The file is checked apart from the state because a control that wrote
// the field directly would pass the first check and lose the choice on the next start.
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
  // The state is set to Low behind the control's back, while the focus stays on option 2 from the
  // last click. Enter must then run option 2 again and bring Original back. Without this step the
  // value would already be Original and the test could not tell whether Enter did anything.
  t.update(
      [](Desktop& d, auto&) { d.settings.image_quality = session::settings::ImageQuality::Low; });
  t.settle();
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().settings.image_quality, session::settings::ImageQuality::Original);
}

// One optional in the Desktop names the action being recorded, so at most one row records at a
// time. Starting row 1 while row 0 records moves the recording there, and row 0's button reads
// "Record" again without having been pressed.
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

  // The window's keys reach the recording the row started: a modifier alone waits, Escape
  // cancels and leaves the window open, the next key is the chord.
  ASSERT_TRUE(click("record-shortcut", 1));
  // A chord such as Ctrl+M starts with the modifier going down. If that press ended the recording,
  // no chord with a modifier could be entered, so the key is reported as not taken and the
  // recording goes on.
  t.w().modifiers_changed({.control = true});
  EXPECT_FALSE(t.w().key_down("control"));
  EXPECT_TRUE(t.read().shortcut_recording);
  // Escape also closes dialogs, so the recording has to get the key first. The checks below show
  // that it was used up there: the recording is over, the settings window is still open and row 1
  // has no key.
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().shortcut_recording);
  EXPECT_TRUE(t.w().find("settings-dialog"));
  EXPECT_EQ(t.w().text("shortcut-key", 1), "Not set");
  ASSERT_TRUE(click("record-shortcut", 1));
  EXPECT_TRUE(t.w().key_down("ctrl-m"));
  t.settle();
  EXPECT_FALSE(t.read().shortcut_recording);
  EXPECT_EQ(t.w().text("shortcut-key", 1), "Ctrl+M");
  // The file holds the chord in its key-press form, "ctrl-m", while the row shows it as "Ctrl+M".
  // Both forms are checked because the stored one has to be readable again at the next start.
  EXPECT_EQ(saved().shortcuts.at(session::settings::ShortcutAction::ToggleMute), "ctrl-m");
  // The same chord recorded for another voice action moves there.
  ASSERT_TRUE(click("record-shortcut", 2));
  EXPECT_TRUE(t.w().key_down("ctrl-m"));
  t.settle();
  EXPECT_EQ(t.w().text("shortcut-key", 1), "Not set");
  EXPECT_EQ(t.w().text("shortcut-key", 2), "Ctrl+M");
  // The voice action that lost its chord has its entry removed, not set to "none". Two voice
  // actions on one chord would leave it unclear which of them a press means.
  EXPECT_FALSE(saved().shortcuts.contains(session::settings::ShortcutAction::ToggleMute));

  // Clearing an in-window action keeps its default away.
  ASSERT_TRUE(click("clear-shortcut", 4));
  EXPECT_EQ(t.w().text("shortcut-key", 4), "Not set");
  EXPECT_FALSE(t.w().find("clear-shortcut", 4));
  // Find has a default, so a missing entry would mean Ctrl+K again. The word "none" is stored to
  // record that the user wants no key at all; a change that erased the entry here would make the
  // default return.
  EXPECT_EQ(saved().shortcuts.at(session::settings::ShortcutAction::Find), "none");
}

// The status line has to come after the last shortcut row (row 6) and before the next section's
// heading, and it is absent while there is no status. The short text is drawn and the longer
// explanation is its tooltip.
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
  // The tooltip appears after kTooltipDelay of resting on the element. The clock is moved 10 ms
  // past that delay, so the check does not depend on what happens at the exact moment.
  t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  t.settle();
  EXPECT_EQ(t.w().text("tooltip"), "The desktop did not grant the shortcuts.");
}

// The echo test is started while the microphone test already runs. Ending it must leave the
// microphone test on, because the user started that one separately; if both shared a single
// running flag, stopping the echo test would end both.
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

// A level slider draws three elements under one id: the bar without a number, the label as 1 and
// the value text as 2. The bar carries the role and the accessible label, and its bounds are the
// ones the pointer positions are computed from.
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
  // While the pointer drags a slider, the settings' flush is held. The release must end that hold,
  // as otherwise the hold would outlast the drag.
  EXPECT_FALSE(t.read().settings_flush.hold);
  EXPECT_EQ(t.w().text("sensitivity", 2), "0 % · opens above 90 % speech probability");

  // Page Up adds 0.1, taking 0 to 0.1, and Delete returns to the default of 0.5. The keys reach
  // the slider because the press above gave it the focus.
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
  // The handler is called directly with the old slider, since the window now draws a new one.
  // "end" would move a current slider to its upper end; this one carries the open count of the
  // earlier opening, so the value stays 0.5. The check keeps a late event from an old frame from
  // changing a setting in a window opened afterwards.
  t.update([&](Desktop& d, auto& cx) { (void)slider_key(d, stale, "end", {}, cx); });
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.5f);
}

// Each accessible step is 0.01: from 0.50 one increment gives 0.51, and two decrements give 0.49.
// A value set by assistive technology is in percent, so 25 becomes 0.25, and the slider reports
// its current value in the same unit.
TEST_F(SettingsPage, AssistiveTechnologyStepsAndSetsTheSlider) {
  using ui::AccessibleAction;
  const auto act = [&](AccessibleAction a, std::optional<double> data = std::nullopt) {
    const bool ran = t.w().accessible_action("sensitivity", a, std::nullopt, data);
    t.settle();
    return ran;
  };
  ASSERT_TRUE(act(AccessibleAction::Increment));
  EXPECT_NEAR(t.read().settings.audio.vad_sensitivity, 0.51f, 1e-6);
  ASSERT_TRUE(act(AccessibleAction::Decrement));
  ASSERT_TRUE(act(AccessibleAction::Decrement));
  EXPECT_NEAR(t.read().settings.audio.vad_sensitivity, 0.49f, 1e-6);
  ASSERT_TRUE(act(AccessibleAction::SetValue, 25));
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.25f);
  EXPECT_EQ(t.w().text("sensitivity", 2), "25 % · opens above 65 % speech probability");
  // SetValue without a number is accepted as an action but has nothing to set, so the value must
  // stay at 0.25 and not fall to 0.
  ASSERT_TRUE(act(AccessibleAction::SetValue));
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.25f);
  for (const ui::InspectedElement& e : t.window().inspected()) {
    // The label and the value text share the slider's id and differ by their numbers. Skipping the
    // numbered ones leaves the bar itself, which carries the accessible value.
    if (e.id.name() == "sensitivity" && !e.id.number()) {
      EXPECT_EQ(e.value.value_or(ui::AccessibleValue{}).now, 25.0);
    }
  }
  // The sound-effect volume's slider (cubic) answers for its own setting.
  ASSERT_TRUE(
      t.w().accessible_action("sound-volume", AccessibleAction::SetValue, std::nullopt, 64));
  t.settle();
  // The number 64 is a percentage of the volume, not a position along the cubic curve, so it gives
  // exactly 0.64. The sensitivity is checked as well, to show that each slider writes to its own
  // target.
  EXPECT_FLOAT_EQ(t.read().settings.sound_volume, 0.64f);
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.25f);
}

// A path in `config.paths` marks a setting as fixed by the system configuration. The control is
// still drawn and still found by the click, so click() returns true, but the mode stays
// VoiceActivity. The marker's id is "managed-" followed by the path joined with dots, and a
// setting whose path is not listed has none.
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
  t.update([](Desktop& d, auto&) {
    d.identity_status = desktop::state::IdentityStatus{
        "Your recovery key restores this identity on a new device. Write it down.",
        {},
        std::string(64, 'a'),
        0};
    d.recoverable = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().find("kt-show-recovery"));
  t.update([](Desktop& d, auto&) { d.recovery_key = SecretText(std::string("ABCD-EFGH")); });
  t.settle();
  EXPECT_FALSE(t.w().find("kt-show-recovery"));
  EXPECT_EQ(t.w().text("kt-recovery-key"), "ABCD-EFGH");
  ASSERT_TRUE(click("kt-copy-recovery"));
  EXPECT_EQ(t.w().text("kt-copy-recovery"), "✓ Copied");
  t.h().advance_clock(std::chrono::milliseconds(1500));
  t.settle();
  // The second copy comes 1500 ms after the first and must start the feedback anew. After another
  // 1500 ms the text still reads "✓ Copied", although 3000 ms have passed since the first click;
  // 600 ms later, 2100 ms after the second, it is "Copy" again. A timer left running from the
  // first click would have ended the feedback too early.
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

// Volumes are shown in percent with the gain in decibels, 20·log10 of the value: 0.5 gives -6.0 dB
// and 4.0 gives +12.0 dB. Zero has no finite decibel value and reads "Muted". The sensitivity is
// not a gain, so it shows the speech probability at which the gate opens.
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

// Presses Tab until element (id, n) draws the focus ring: that element, or none.
std::optional<ui::FoundElement> tab_to(desktop::view::testing::TestDesktop& t, std::string_view id,
                                       std::optional<std::uint64_t> n) {
  // The limit of 150 presses ends the search when the element never gets the focus, so that a
  // failure is a missing result and not an endless loop. Tab is pressed before the first
  // comparison, so successive calls walk onward from the control reached last.
  for (int tabs = 0; tabs < 150; ++tabs) {
    (void)t.w().key_down("tab");
    t.settle();
    const auto found = t.w().find(id, n);
    const std::optional<ui::FocusId> focused = t.window().focused();
    if (!found || !focused) continue;
    for (const ui::InspectedElement& e : t.window().inspected()) {
      // The element is recognised by holding the focus and having the same bounds as the one found
      // by id. The bounds come from the frame drawn after the press, so they already include any
      // scrolling the focus caused, and the caller can compare them with the window directly.
      if (e.focus == *focused && e.bounds == found->bounds) return found;
    }
  }
  return std::nullopt;
}

// Two reported devices give three rows per list, because "System default" is row 0. The controls
// are listed in Tab order, since tab_to goes on from where the focus is; a control moved on the
// page has to move in this table too.
TEST(SettingsScroll, TabBringsEachFocusedControlIntoTheWindow) {
  desktop::view::testing::TestDesktop t;  // 1280 × 820: the device lists start below the window
  t.update([](desktop::state::Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
  t.settle();
  desktop::state::audio_check::Devices devices;
  devices.inputs = {{"mic-a", "Built-in"}, {"mic-b", "Headset"}};
  devices.outputs = {{"out-a", "Speakers"}, {"out-b", "Other"}};
  t.update([&](desktop::state::Desktop& d, auto&) {
    desktop::preview::apply_audio_check(d, {std::move(devices)}, t.h().app());
  });
  t.settle();
  // In Tab order: each row of both device lists (they scroll only past 148 px, so it is the
  // body that has to move), then the text size and zoom steps.
  const std::pair<std::string_view, std::optional<std::uint64_t>> controls[] = {
      {"input-devices", 0},
      {"input-devices", 1},
      {"input-devices", 2},
      {"output-devices", 0},
      {"output-devices", 1},
      {"output-devices", 2},
      {"text-size", 0},
      {"text-size", 1},
      {"zoom", 0},
      {"zoom", 1},
      {"sound-volume", std::nullopt}};
  for (const auto& [id, n] : controls) {
    const auto control = tab_to(t, id, n);
    ASSERT_TRUE(control) << id << " " << n.value_or(0);
    const auto body = t.w().find("settings-dialog");
    ASSERT_TRUE(body);
    // Both edges are checked: the top of the control may not lie above the body and its bottom may
    // not lie below it, so a control that is only partly scrolled into view fails.
    EXPECT_GE(control->bounds.origin.y, body->bounds.origin.y) << id << " " << n.value_or(0);
    EXPECT_LE(control->bounds.origin.y + control->bounds.size.height,
              body->bounds.origin.y + body->bounds.size.height)
        << id << " " << n.value_or(0);
  }
}

// A focused option that is not chosen shows a ring around its own ground, not a filled box.
TEST(SettingsScroll, AFocusedThemeOptionShowsItsRingAroundItsText) {
  desktop::view::testing::TestDesktop t;
  t.update([](desktop::state::Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
  t.settle();
  // The test needs an option that is focused but not chosen. Were Light the current theme, the
  // option would be drawn as selected and the ring check would say nothing about the unselected
  // look.
  ASSERT_NE(t.read().settings.appearance.theme, session::settings::Theme::Light);
  const std::optional<ui::FoundElement> light = tab_to(t, "theme", 1);
  ASSERT_TRUE(light);
  EXPECT_TRUE(ui::kit::paints_ground_inside_ring(t.w().display_list(), light->bounds));
}

// IDENTITY is the last section, so it starts below the visible body and is the hardest to reach.
// Sixty steps of 200 px ask for 12,000 px in all, more than the page should need; the heading must
// then have moved up and its top must lie above the body's lower edge.
TEST(SettingsScroll, TheWheelBringsTheLaterSectionsIntoTheWindow) {
  desktop::view::testing::TestDesktop t;  // 1280 × 820: the page is taller than the window
  t.update([](desktop::state::Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
  t.settle();
  const auto area = t.w().find("settings-dialog");  // the frame's scrolling body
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

namespace marvek::settings {
namespace {

using client::client::ServerEntry;
using desktop::state::Desktop;
using desktop::view::testing::TestDesktop;

// A connected server allowing `bandwidth` bit/s (none: the default), speaking voice unless muted.
ServerEntry voice_server(std::string name, std::optional<std::uint32_t> bandwidth,
                         bool e2ee = false, bool muted = false) {
  // Without a bandwidth the server has no `server_config` at all, which is a different case from a
  // configured limit and leads to 48 kb/s in the tests below. The "e2ee/1" capability makes the
  // server one that the plain-voice lines leave out.
  ServerEntry s = desktop::view::testing::server(std::move(name));
  s.connection = ServerEntry::Connection::Connected;
  s.self_mute = muted;
  if (bandwidth) {
    s.server_config.emplace();
    s.server_config->max_bandwidth = *bandwidth;
  }
  if (e2ee) s.capabilities.push_back("e2ee/1");
  return s;
}

// Requests 128 kb/s from each list of servers and compares the lines in order. Limited servers
// come first, each with its row in the server list, and a summary has no row. The summary says
// "All servers" when none is limited and "Other servers" when it follows a warning. Servers that
// only take end-to-end encrypted voice, like an empty list, give no line.
TEST(SettingsVoiceQuality, TheLinesNameTheLimitedServersAndSumUpTheRest) {
  constexpr std::uint32_t kWide = 400'000;
  struct Case {
    std::string_view name;
    std::vector<ServerEntry> servers;
    std::vector<std::pair<std::optional<std::size_t>, std::string>> lines;
  };
  std::vector<ServerEntry> seven;
  // Seven servers limited to 48 kb/s are two more than the five that are named, so the sixth line
  // counts the rest: 7 - 5 = 2.
  for (int i = 0; i < 7; ++i) seven.push_back(voice_server(fmt::format("s{}", i), std::nullopt));
  std::vector<ServerEntry> after_two = {voice_server("a", kWide), voice_server("b", kWide),
                                        voice_server("c", kWide), voice_server("d", kWide),
                                        voice_server("slow", 60'000)};
  // The disconnected server gives no line but keeps its place in the list, so "b" is row 1 and not
  // row 0. Of the connected ones, "slow" with 60,000 bit/s has room for 36 kb/s; the others allow
  // far more, yet they get the same 36 kb/s.
  after_two[0].connection = ServerEntry::Connection::Disconnected;
  const Case cases[] = {
      {"no server", {}, {}},
      {"within", {voice_server("a", kWide)}, {{std::nullopt, "All servers: 128 kb/s"}}},
      // A muted server sends nothing, so the first one's limit does not reach its encoder.
      {"cut, then within",
       {voice_server("a", std::nullopt), voice_server("b", kWide, false, true)},
       {{0, "a: 48 kb/s of 128 kb/s · server limit"}, {std::nullopt, "Other servers: 128 kb/s"}}},
      {"too little to send", {voice_server("a", 20'000)}, {{0, "a: Not sending · server limit"}}},
      {"only end-to-end", {voice_server("a", std::nullopt, true)}, {}},
      {"seven limited",
       seven,
       {{0, "s0: 48 kb/s of 128 kb/s · server limit"},
        {1, "s1: 48 kb/s of 128 kb/s · server limit"},
        {2, "s2: 48 kb/s of 128 kb/s · server limit"},
        {3, "s3: 48 kb/s of 128 kb/s · server limit"},
        {4, "s4: 48 kb/s of 128 kb/s · server limit"},
        {std::nullopt, "+2 more in Connection info"}}},
      // The others share the slow server's encoder; the row is the list position.
      {"shared encoder",
       after_two,
       {{1, "b: 36 kb/s of 128 kb/s · shared encoder"},
        {2, "c: 36 kb/s of 128 kb/s · shared encoder"},
        {3, "d: 36 kb/s of 128 kb/s · shared encoder"},
        {4, "slow: 36 kb/s of 128 kb/s · server limit"}}},
  };
  for (const Case& c : cases) {
    const std::vector<VoiceQualityLine> lines = voice_quality_lines(c.servers, 128'000);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].server, c.lines[i].first) << c.name << " " << i;
      EXPECT_EQ(lines[i].text, c.lines[i].second) << c.name << " " << i;
      // A line's index is its place in the result and is independent of the server's row: for the
      // shared encoder the first line has index 0 but row 1.
      EXPECT_EQ(lines[i].index, i) << c.name;
    }
  }
}

// The same limit is written in two ways: the settings line names the server and gives the unit
// with both rates, while the connection information's summary is shorter. Comparing both from one
// server list keeps a change to one text from slipping into the other.
TEST(SettingsVoiceQuality, AWarningWritesBothRatesWhereTheConnectionInfoKeepsItsShortForm) {
  const std::vector<ServerEntry> servers = {voice_server("a", std::nullopt)};
  const auto limits = client::client::voice_quality_limits(servers, 0, 128'000);
  ASSERT_TRUE(limits);
  ASSERT_EQ(limits->effective, 48'000u);
  const std::vector<VoiceQualityLine> lines = voice_quality_lines(servers, 128'000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a: 48 kb/s of 128 kb/s \u00b7 server limit");
  // The connection information's summary is not the section's line.
  EXPECT_EQ(voice_bitrate_summary(*limits), "48 of 128 kb/s \u00b7 server limit");
}

// Idle shows the plain version and UpToDate adds to it, while the remaining states replace it. A
// pre-release is joined with a hyphen and dots, so {"rc", "2"} on 0.4.1 reads "0.4.1-rc.2". The
// download's progress, here 10 of 100, is not shown, and a failure carries its reason after the
// colon.
TEST(SettingsVersionRow, TheUpdateStateOrTheVersion) {
  namespace us = desktop::state::update_status;
  const std::string v = program_version();
  EXPECT_TRUE(v.starts_with("Marvek 0.3.0 (")) << v;
  desktop::state::AvailableUpdate available;
  available.version.major = 0;
  available.version.minor = 4;
  available.version.patch = 1;
  available.version.pre_release = {"rc", "2"};
  const std::pair<desktop::state::UpdateStatus, std::string> cases[] = {
      {us::Idle{}, v},
      {us::Checking{}, "Checking…"},
      {us::UpToDate{}, v + " is up to date."},
      {available, "Marvek 0.4.1-rc.2 is available."},
      {us::Downloading{10, 100}, "Installing the update…"},
      {us::Installed{}, "Update installed; restart to use it."},
      {us::Failed{"no space left"}, "Update failed: no space left"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(update_status_text(status), text);
}

class SettingsSections : public ::testing::Test {
 protected:
  SettingsSections() : t({900, 5000}) {
    t.update([](Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
    t.settle();
  }
  // The font choosers list "Family 00" to "Family 39" besides "System default".
  void offer_forty_families() {
    // With "System default" as row 0 the chooser has 41 rows, numbered 0 to 40. The names are
    // padded to two digits so that their alphabetical order is also their numerical order and a
    // row's number can be worked out: "Family 09" is row 10. The list lives in the application's
    // chooser surface, not in the Desktop.
    std::vector<std::string> families;
    for (int i = 0; i < 40; ++i) families.push_back(fmt::format("Family {:02}", i));
    appearance::font_chooser_surface(t.h().app()).choices =
        std::make_shared<const std::vector<appearance::FontChoice>>(
            appearance::font_choices_from(families));
  }
  // Edits the Desktop directly, past the setters, so the change is neither limited nor refused for
  // a managed key, and then draws it. Tests use it to put the page into a state that the controls
  // alone could not reach.
  void change(const std::function<void(Desktop&)>& f) {
    t.update([&](Desktop& d, auto&) { f(d); });
    t.settle();
  }
  bool click(std::string_view id, std::optional<std::uint64_t> n = std::nullopt) {
    const bool found = t.w().click(id, n);
    t.settle();
    return found;
  }
  TestDesktop t;
};

// A rate outside the offered choices, here 112.5 kb/s, is shown as a custom one. The muted "wide"
// is row 0 and "narrow" is row 1. Server lines are numbered by the server's row and summaries by
// the line's place, which is why both elements below have the number 1: the warning for row 1, and
// the summary as the second line.
TEST_F(SettingsSections, VoiceQualityShowsACustomRateAndTheServersLines) {
  EXPECT_EQ(t.w().find("voice-bitrate")->label, "Voice bitrate");
  EXPECT_FALSE(t.w().find("voice-bitrate-custom"));
  EXPECT_FALSE(t.w().find("voice-bitrate-summary", 0));
  change([](Desktop& d) {
    d.settings.voice_bitrate = 112'500;
    d.client.servers.push_back(voice_server("wide", 400'000, false, true));
    d.client.servers.push_back(voice_server("narrow", std::nullopt));
  });
  EXPECT_EQ(t.w().text("voice-bitrate-custom"), "Custom: 112.5 kb/s");
  EXPECT_EQ(t.w().text("voice-bitrate-server", 1), "narrow: 48 kb/s of 112.5 kb/s · server limit");
  EXPECT_EQ(t.w().text("voice-bitrate-summary", 1), "Other servers: 112.5 kb/s");
}

// The copy button copies the program's version even while the row shows a failed update, so the
// clipboard never receives the status text.
TEST_F(SettingsSections, TheVersionRowFollowsTheUpdateAndCopiesTheVersion) {
  EXPECT_EQ(t.w().text("update-status"), program_version());
  change([](Desktop& d) { d.update_status = desktop::state::update_status::Failed{"disk full"}; });
  EXPECT_EQ(t.w().text("update-status"), "Update failed: disk full");
  ASSERT_TRUE(click("copy-version"));
  const auto copied = t.h().platform().read_clipboard();
  ASSERT_TRUE(copied && copied->text);
  EXPECT_EQ(*copied->text, program_version());
}

TEST_F(SettingsSections, ImagesAndLinkPreviewsCarryTheirNotes) {
  EXPECT_EQ(t.w().text("image-quality-hint"),
            "Each new message starts with this. Original sends the file.");
  EXPECT_EQ(t.w().text("link-preview-privacy"),
            "Off makes no requests. Direct contacts the website. Receivers never fetch previews.");
  // A managed link-preview mode still takes the pointer: the setter keeps the managed value.
  change([](Desktop& d) { d.config.paths.push_back({"link_previews"}); });
  EXPECT_FALSE(t.w().find("managed-link_previews"));
}

// Readings belong to a numbered run of the check. One with the id of another run is dropped and
// the dash stays; the same reading with the current id is shown. This keeps a late report from an
// ended test from appearing in the next one.
TEST_F(SettingsSections, TheAudioChecksCurrentReadingAndStatusAreShown) {
  ASSERT_TRUE(click("mic-test"));
  namespace ac = desktop::state::audio_check;
  const auto report = [&](desktop::state::AudioCheckReport r) {
    change(
        [&](Desktop& d) { desktop::preview::apply_audio_check(d, {std::move(r)}, t.h().app()); });
  };
  const std::uint64_t id = t.read().settings_view->audio_check_id;
  report(ac::Level{id + 1, desktop::preview::level_value(-12.0f, 0.9f), 1});  // stale
  EXPECT_EQ(t.w().text("input-level", 2), "—");
  report(ac::Level{id, desktop::preview::level_value(-12.0f, 0.9f), 1});
  EXPECT_EQ(t.w().text("input-level", 2), "-12 dBFS");
  EXPECT_EQ(t.w().text("speech-probability", 2), "90 %");
  EXPECT_EQ(t.w().text("gate-state-text"), "Voice gate open");
  // Without devices the DEVICES section says why, in the audio check's own words.
  EXPECT_EQ(t.w().text("devices-unavailable"), "Looking for audio devices…");
  report(ac::Error{"worker failed: no sandbox helper"});
  EXPECT_EQ(t.w().text("devices-unavailable"), "worker failed: no sandbox helper");
  // Stopping the test clears the reading: the next run starts without one.
  ASSERT_TRUE(click("mic-test"));
  ASSERT_TRUE(click("mic-test"));
  EXPECT_EQ(t.w().text("input-level", 2), "—");
}

TEST_F(SettingsSections, TheMicrophoneTestShowsTheLevelsItReads) {
  EXPECT_FALSE(t.w().find("microphone-activity"));
  ASSERT_TRUE(click("mic-test"));
  ASSERT_TRUE(t.w().find("microphone-activity"));
  // No reading yet: dashes, and the marks' help all the same.
  EXPECT_EQ(t.w().text("input-level", 2), "—");
  EXPECT_EQ(t.w().text("speech-probability", 2), "—");
  EXPECT_EQ(t.w().text("gate-state-text"), "—");
  EXPECT_EQ(t.w().text("input-level", 3),
            "After echo cancellation, noise suppression and gain. Marked: -60 dBFS, below which "
            "the voice gate stays closed.");
  EXPECT_EQ(t.w().text("speech-probability", 3),
            "Marked from your sensitivity: the gate opens above 40 % and, once open, stays open "
            "down to 20 %. In calls, echo protection can raise these. Not a loudness.");
  EXPECT_FALSE(t.w().find("test-while-muted"));

  // The reading lives beside the Desktop, so writing it does not by itself draw anything here; the
  // change() that follows shows it. A level of -80 lies below the scale and reads "below -70 dBFS"
  // instead of a number.
  microphone_readings(t.h().app()).latest = LevelReading{-80, 0.4f, true};
  change([](Desktop& d) {
    ServerEntry muted = voice_server("muted", 400'000);
    muted.self_mute = true;
    d.client.servers.push_back(std::move(muted));
    d.client.voice_list.push_back("muted");
  });
  EXPECT_EQ(t.w().text("input-level", 2), "below -70 dBFS");
  EXPECT_EQ(t.w().text("speech-probability", 2), "40 %");
  EXPECT_EQ(t.w().text("gate-state-text"), "Voice gate open");
  EXPECT_EQ(t.w().find("input-level")->label, "Processed input level");
  EXPECT_EQ(t.w().text("test-while-muted-text"),
            "Muted in calls · this test still uses your microphone");

  // In push to talk the voice gate does not decide what is sent, so the gate state, the thresholds
  // in the help text and the sensitivity give way to texts about the key. The note asking for a
  // key goes away once the shortcut is set. Unmuting the one server also removes the hint about
  // being muted in calls.
  change([](Desktop& d) {
    d.settings.audio.transmit = session::settings::TransmitMode::PushToTalk;
    d.client.servers.front().self_mute = false;
  });
  EXPECT_FALSE(t.w().find("test-while-muted"));
  EXPECT_EQ(t.w().text("gate-state-text"), "Push to talk: you transmit while you hold its key");
  EXPECT_EQ(t.w().text("speech-probability", 3),
            "How confident speech detection is that this is speech. Not a loudness.");
  EXPECT_EQ(t.w().text("ptt-note"), "Choose a push-to-talk key under Shortcuts below.");
  change([](Desktop& d) {
    d.settings.shortcuts[session::settings::ShortcutAction::PushToTalk] = "ctrl-space";
  });
  EXPECT_FALSE(t.w().find("ptt-note"));
}

// Each case is a sensitivity with the probability that opens the gate and the one that holds it
// open, which is half the first: 0.5 opens at 0.4 and holds down to 0.2. Values outside 0..1 count
// as the nearer end, so 1.5 acts like 1 and -1 like 0. NaN acts like the default of 0.5 and does
// not spread into the thresholds.
TEST(SettingsLevelThresholds, OpenAndHoldFollowTheSensitivity) {
  const std::array<std::array<float, 3>, 6> cases{{{0.0f, 0.9f, 0.45f},
                                                   {0.5f, 0.4f, 0.2f},
                                                   {1.0f, 0.1f, 0.05f},
                                                   {1.5f, 0.1f, 0.05f},
                                                   {-1.0f, 0.9f, 0.45f},
                                                   {NAN, 0.4f, 0.2f}}};
  for (const auto& [s, open, hold] : cases) {
    EXPECT_NEAR(gate_open_threshold(s), open, 1e-6) << s;
    EXPECT_NEAR(gate_hold_threshold(s), hold, 1e-6) << s;
  }
}

// In both steppers number 0 steps down, 1 steps up and 11 is the value's text. The size moves by 1
// px and the zoom by 0.1. The reset button is drawn only while the zoom differs from 100 %.
TEST_F(SettingsSections, AppearanceStepsAndTheZoomReset) {
  EXPECT_EQ(t.w().text("theme-heading"), "Theme");
  EXPECT_EQ(t.w().text("text-size", 11), "15 px");
  EXPECT_EQ(t.w().text("zoom", 11), "100 %");
  EXPECT_FALSE(t.w().find("reset-zoom"));
  EXPECT_EQ(t.w().text("zoom-detail"), "Ctrl+= and Ctrl+− zoom anywhere; Ctrl+0 returns to 100 %.");

  change([](Desktop& d) { d.settings.appearance.text_size = 12.5f; });
  EXPECT_EQ(t.w().text("text-size", 11), "12 px");
  // A step that would leave the range is refused as a whole, not shortened to the limit: 12.5
  // stays 12.5 and does not become the smallest size. The zoom behaves alike at its upper end,
  // where 3.0 stays 3.0.
  ASSERT_TRUE(click("text-size", 0));  // 11.5 is below the smallest size: nothing
  EXPECT_FLOAT_EQ(t.read().settings.appearance.text_size, 12.5f);
  ASSERT_TRUE(click("text-size", 1));
  EXPECT_FLOAT_EQ(t.read().settings.appearance.text_size, 13.5f);

  ASSERT_TRUE(click("zoom", 1));
  EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 1.1f);
  EXPECT_EQ(t.w().text("zoom", 11), "110 %");
  EXPECT_EQ(t.w().find("reset-zoom")->label, "Reset");
  ASSERT_TRUE(click("reset-zoom"));
  EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 1.0f);
  EXPECT_FALSE(t.w().find("reset-zoom"));
  change([](Desktop& d) { d.settings.appearance.zoom = 3.0f; });
  ASSERT_TRUE(click("zoom", 1));
  EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 3.0f);

  ASSERT_TRUE(t.read().settings.appearance.render_math);
  ASSERT_TRUE(click("render-math"));
  EXPECT_FALSE(t.read().settings.appearance.render_math);

  change([](Desktop& d) { d.settings.appearance.theme = session::settings::Theme::Dark; });
  EXPECT_EQ(t.w().text("theme-detail"), "System follows your desktop's light or dark style.");
  change([](Desktop& d) { d.config.paths.push_back({"appearance", "zoom"}); });
  EXPECT_TRUE(t.w().find("managed-appearance.zoom"));
}

// The family list scrolls on its own: a family Tab reaches below what it shows comes into view.
TEST_F(SettingsSections, TabBringsAFamilyBelowTheListsEndIntoView) {
  offer_forty_families();
  ASSERT_TRUE(click("ui-font"));
  const ui::Bounds list = t.w().find("font-choices")->bounds;
  // Thirty presses go past what the list shows at once but stay within its 41 rows, so the focus
  // ends on a family that was hidden at first. Its row must then lie inside the list, with half a
  // pixel allowed for rounding, and the negative offset shows that the list itself scrolled.
  for (int tabs = 0; tabs < 30; ++tabs) {
    (void)t.w().key_down("tab");
    t.settle();
  }
  const std::optional<ui::FocusId> focused = t.window().focused();
  ASSERT_TRUE(focused);
  std::optional<ui::Bounds> row;
  for (const ui::InspectedElement& e : t.window().inspected()) {
    if (e.focus == *focused && e.id.name() == "font-choice") row = e.bounds;
  }
  ASSERT_TRUE(row);
  EXPECT_GT(row->top(), list.top() - 0.5f);
  EXPECT_LT(row->bottom(), list.bottom() + 0.5f);
  EXPECT_LT(appearance::font_chooser_surface(t.h().app()).list_scroll.offset().y, 0);
  // Its scrollbar shows the thumb along the list's right edge.
  const std::optional<ui::FoundElement> bar = t.w().find("font-choices-scrollbar");
  ASSERT_TRUE(bar);
  EXPECT_GT(bar->bounds.size.width, 0);
  EXPECT_FLOAT_EQ(bar->bounds.right(), list.right());
}

// Down and Up walk from the search field through the families and back; Home and End reach the
// ends, the family scrolled into view.
TEST_F(SettingsSections, ArrowKeysWalkTheFamilies) {
  offer_forty_families();
  ASSERT_TRUE(click("ui-font"));
  // Gives the number of the focused family row, or none while the focus is elsewhere, as in the
  // search field. A focus of 0 marks an element that cannot be focused and is skipped.
  const auto focused_row = [&]() -> std::optional<std::uint64_t> {
    for (const ui::InspectedElement& e : t.window().inspected()) {
      if (e.focus != 0 && t.window().focused() == e.focus && e.id.name() == "font-choice")
        return e.id.number();
    }
    return std::nullopt;
  };
  const auto press = [&](std::string_view key) {
    const bool taken = t.w().key_down(key);
    t.settle();
    return taken;
  };
  (void)press("up");  // the search field's own
  EXPECT_EQ(focused_row(), std::nullopt);
  ASSERT_TRUE(press("down"));
  EXPECT_EQ(focused_row(), 0u);  // "System default"
  // From row 0, two steps down and one up end on row 1. End then goes to row 40, the last of the
  // 41, where a further Down is still taken but does not wrap around to the top.
  ASSERT_TRUE(press("down"));
  ASSERT_TRUE(press("down"));
  ASSERT_TRUE(press("up"));
  EXPECT_EQ(focused_row(), 1u);
  ASSERT_TRUE(press("end"));
  EXPECT_EQ(focused_row(), 40u);
  EXPECT_LT(appearance::font_chooser_surface(t.h().app()).list_scroll.offset().y, 0);
  ASSERT_TRUE(press("down"));  // the last stays
  EXPECT_EQ(focused_row(), 40u);
  ASSERT_TRUE(press("home"));
  EXPECT_EQ(focused_row(), 0u);
  ASSERT_TRUE(press("up"));
  EXPECT_EQ(focused_row(), std::nullopt);
  // Up from row 0 returned the keys to the search field, so typing filters at once. Only "Family
  // 09" contains "09", so it becomes row 0 of the shortened list, and Down followed by Enter
  // chooses it.
  t.w().type("09");
  t.settle();
  EXPECT_EQ(t.w().text("font-choice-name", 0), "Family 09");
  ASSERT_TRUE(press("down"));
  ASSERT_TRUE(press("enter"));
  EXPECT_EQ(t.read().settings.appearance.ui_font, "Family 09");
}

// In a window of ordinary height the chooser opens below the settings' fold; its search field
// takes the keys, and the settings scroll it into view with it.
TEST(SettingsFontChooser, OpeningItByTheKeysBringsItIntoView) {
  TestDesktop t({1280, 820});
  t.update([](Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
  t.settle();
  const ui::InspectedElement* picker = t.inspected_element("ui-font");
  ASSERT_TRUE(picker != nullptr && picker->focus != 0);
  // The focus id is copied because the element belongs to the frame just drawn, while the id is
  // needed to compare with the focus after later frames.
  const std::optional<ui::FocusId> button = picker->focus;
  ASSERT_TRUE(t.window().focus_id(*button));
  t.settle();
  ASSERT_TRUE(t.w().key_down("space"));
  t.settle();
  t.settle();
  const auto body = t.w().find("settings-dialog");
  const auto chooser = t.w().find("font-chooser");
  ASSERT_TRUE(body && chooser);
  EXPECT_GE(chooser->bounds.top(), body->bounds.top() - 0.5f);
  EXPECT_LE(chooser->bounds.bottom(), body->bounds.bottom() + 0.5f);

  // Escape closes the chooser alone; the keys go back to its picker.
  ASSERT_TRUE(t.w().key_down("escape"));
  t.settle();
  t.settle();
  EXPECT_FALSE(t.w().find("font-chooser"));
  EXPECT_TRUE(t.read().settings_open);
  EXPECT_EQ(t.window().focused(), button);

  // A family chosen by the keys closes the chooser and gives them back to the picker too.
  ASSERT_TRUE(t.w().key_down("space"));
  t.settle();
  // Tab leaves the search field for the first row and Enter chooses it, which closes the chooser
  // by a different path than Escape; both have to return the focus.
  ASSERT_TRUE(t.w().key_down("tab"));
  t.settle();
  ASSERT_TRUE(t.w().key_down("enter"));
  t.settle();
  t.settle();
  EXPECT_FALSE(t.w().find("font-chooser"));
  EXPECT_EQ(t.window().focused(), button);
}

// The one chooser serves both pickers and is drawn directly below the one it was opened from. Rows
// are numbered within the filtered list, so after "SANS", matched without regard to case, "Fixed
// Sans" moves from row 2 to row 0 and there is no row 1.
TEST_F(SettingsSections, TheFontChooserListsFiltersAndSetsAFamily) {
  EXPECT_EQ(t.w().find("ui-font")->label, "Interface font: System default");
  EXPECT_FALSE(t.w().find("font-chooser"));
  ASSERT_TRUE(click("ui-font"));
  ASSERT_TRUE(t.w().find("font-chooser"));
  // Between the two pickers while it serves the interface font.
  EXPECT_LT(t.w().find("font-chooser")->bounds.origin.y, t.w().find("code-font")->bounds.origin.y);
  EXPECT_EQ(t.w().text("font-choice-name", 0), "System default");
  EXPECT_EQ(t.w().text("font-choice-name", 1), "Fixed Mono");
  EXPECT_EQ(t.w().text("font-choice-name", 2), "Fixed Sans");

  // The search field has the keys as the chooser opens; the list follows what is typed.
  t.w().type("SANS");
  t.settle();
  EXPECT_EQ(t.w().text("font-choice-name", 0), "Fixed Sans");
  EXPECT_FALSE(t.w().find("font-choice", 1));
  ASSERT_TRUE(click("font-choice", 0));
  EXPECT_EQ(t.read().settings.appearance.ui_font, "Fixed Sans");
  EXPECT_FALSE(t.w().find("font-chooser"));
  EXPECT_EQ(t.w().find("ui-font")->label, "Interface font: Fixed Sans");

  // The code picker's chooser opens below it, and its own button closes it again.
  ASSERT_TRUE(click("code-font"));
  EXPECT_GT(t.w().find("font-chooser")->bounds.origin.y, t.w().find("code-font")->bounds.origin.y);
  ASSERT_TRUE(click("code-font"));
  EXPECT_FALSE(t.w().find("font-chooser"));
}

// Six names become four: the one starting with a dot is left out and the second "Alpha" is
// dropped, while "alpha" counts as a family of its own. The order ignores case first, so "beta"
// follows both. The search text is trimmed and lowered, so "  ALP " finds both spellings, and
// "System default" is not among the matches.
TEST(SettingsFontRows, HiddenAndRepeatedFamiliesAndTheRest) {
  const std::vector<appearance::FontChoice> choices =
      appearance::font_choices_from({"beta", ".Hidden", "Alpha", "alpha", "Alpha", "ΣΊΣΥΦΟΣ"});
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[0].name, "Alpha");
  EXPECT_EQ(choices[1].name, "alpha");
  EXPECT_EQ(choices[2].name, "beta");
  EXPECT_EQ(choices[3].key, "σίσυφος");  // the final sigma
  const appearance::FontRows rows = appearance::font_rows(choices, "  ALP ");
  EXPECT_EQ(rows.names, (std::vector<std::string>{"Alpha", "alpha"}));

  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) many.push_back(fmt::format("Font {:02}", i));
  const appearance::FontRows all = appearance::font_rows(appearance::font_choices_from(many), "");
  // The cap applies to the families alone: 60 of the 65 are listed, the empty name in front stands
  // for "System default", and the remaining 5 are counted in `more`.
  EXPECT_EQ(all.names.size(), 61u);  // "System default" and the first 60
  EXPECT_EQ(all.names.front(), "");
  EXPECT_EQ(all.more, 5u);
}

}  // namespace
}  // namespace marvek::settings

namespace marvek::settings {
namespace {

// The managed path is set before the window opens, so the first frame already draws the slider as
// fixed. A press 10 px from its left edge would set an ordinary slider to 0; this one keeps 0.5.
// level_key gives the dotted path that a level is managed under, including the server's key for a
// server volume.
TEST(SettingsManagedSlider, AFixedSensitivityTakesNoPress) {
  desktop::view::testing::TestDesktop t({900, 4000});
  t.update([](desktop::state::Desktop& d, auto& cx) {
    d.config.paths.push_back({"audio", "vad_sensitivity"});
    desktop::state::open_settings(d, cx);
  });
  t.settle();
  EXPECT_EQ(level_key(VoiceActivitySensitivity{}), "audio.vad_sensitivity");
  EXPECT_EQ(level_key(ServerVolume{"s1"}), "server_volumes.s1");
  const auto slider = t.w().find("sensitivity");
  ASSERT_TRUE(slider);
  const ui::Point left{slider->bounds.origin.x + 10, slider->bounds.origin.y + 12};
  t.w().mouse_down(left);
  t.w().mouse_up(left);
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.5f);
  // Nor does assistive technology get an action to run.
  EXPECT_FALSE(t.w().accessible_action("sensitivity", ui::AccessibleAction::Increment));
  EXPECT_FALSE(
      t.w().accessible_action("sensitivity", ui::AccessibleAction::SetValue, std::nullopt, 100));
  EXPECT_FLOAT_EQ(t.read().settings.audio.vad_sensitivity, 0.5f);
}

// ---- The audio sections' reports ----

class AudioSections : public SettingsSections {
 protected:
  void report(desktop::state::AudioCheckReport r) {
    change(
        [&](Desktop& d) { desktop::preview::apply_audio_check(d, {std::move(r)}, t.h().app()); });
  }
  // The audio check's report: two microphones (the second in use) and one output.
  void check_devices(std::optional<std::string> echo) {
    // The three texts are the microphone in use, the output in use and the echo canceller. They
    // hold device ids, not the shown names, so "mic-b" marks the row that reads "Headset". `echo`
    // may be empty, which means that nothing cancels echo.
    desktop::state::audio_check::Devices devices;
    devices.inputs = {{"mic-a", "Built-in"}, {"mic-b", "Headset"}};
    devices.outputs = {{"out-a", "Speakers"}};
    devices.texts[0] = "mic-b";
    devices.texts[1] = "out-a";
    devices.texts[2] = std::move(echo);
    report(std::move(devices));
  }
};

// The row number n stands for the option itself, 1000 + n for its name and 2000 + n for its "in
// use" mark, so "Headset" in row 2 has its name at 1002 and its mark at 2002. Choosing row 0
// clears the stored device instead of storing a name for the default.
TEST_F(AudioSections, DevicesListTheReportedOnesWithTheSystemDefaultFirst) {
  EXPECT_EQ(t.w().text("devices-unavailable"), "Looking for audio devices…");
  report(desktop::state::audio_check::Error{"Audio reconnecting: no server"});
  // A reconnect message is replaced by an explanation the user can act on, and the original text
  // moves into the tooltip. Other errors are shown as they are.
  EXPECT_EQ(t.w().text("devices-unavailable"),
            "No sound system is reachable (PipeWire, PulseAudio or a sound card). Marvek keeps "
            "trying.");
  ASSERT_TRUE(t.w().hover("devices-unavailable-row"));
  t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  t.settle();
  EXPECT_EQ(t.w().text("tooltip"), "Audio reconnecting: no server");

  check_devices("own");
  EXPECT_FALSE(t.w().find("devices-unavailable"));
  EXPECT_EQ(t.w().text("input-heading"), "Microphone");
  EXPECT_EQ(t.w().text("output-heading"), "Speakers or headphones");
  EXPECT_EQ(t.w().text("input-devices", 1000), "System default");
  EXPECT_EQ(t.w().text("input-devices", 1002), "Headset");
  EXPECT_EQ(t.w().text("input-devices", 2002), "in use");
  EXPECT_FALSE(t.w().find("input-devices", 2000));  // the system default is never "in use"
  EXPECT_EQ(t.w().find("input-devices", 0)->label, "System default");
  EXPECT_FALSE(t.w().find("input-devices", 3));

  ASSERT_TRUE(click("input-devices", 1));
  EXPECT_EQ(t.read().settings.audio.input_device, "mic-a");
  ASSERT_TRUE(click("output-devices", 1));
  EXPECT_EQ(t.read().settings.audio.output_device, "out-a");
  ASSERT_TRUE(click("output-devices", 0));
  EXPECT_FALSE(t.read().settings.audio.output_device);
}

// The server's report packs its inputs into one text, separated by line breaks, and names the one
// in use in its third slot. "usb\nbuilt-in" thus gives rows 1 and 2 after the default, with "usb"
// marked. No outputs are reported, so that list has the system default alone.
TEST_F(AudioSections, WithoutTheChecksDevicesTheSelectedServersReportIsShown) {
  change([](Desktop& d) {
    ServerEntry s = voice_server("alpha", std::nullopt);
    s.audio_devices = {"usb\nbuilt-in", std::nullopt, "usb",       std::nullopt,
                       std::nullopt,    std::nullopt, std::nullopt};
    d.client.servers.push_back(std::move(s));
    d.client.selected_server = d.client.servers.back().id;
  });
  EXPECT_EQ(t.w().text("input-devices", 1001), "usb");
  EXPECT_EQ(t.w().text("input-devices", 2001), "in use");
  EXPECT_EQ(t.w().text("input-devices", 1002), "built-in");
  EXPECT_EQ(t.w().text("output-devices", 1000), "System default");
  EXPECT_FALSE(t.w().find("output-devices", 1));
}

TEST_F(AudioSections, TheEchoGroupSaysWhatCancelsAndRoutesTheModeToTheMicrophone) {
  // Nothing reported: the heading and the choice only.
  EXPECT_EQ(t.w().text("echo-heading"), "Echo cancellation");
  EXPECT_FALSE(t.w().find("echo-status"));
  EXPECT_FALSE(t.w().find("echo-override"));
  EXPECT_EQ(t.w().text("noise-suppression", 2), "RNNoise removes steady background noise.");

  struct Case {
    std::optional<std::string> echo;
    std::string status;
  };
  const Case cases[] = {
      {std::nullopt, "Echo cancellation is off for this microphone."},
      {"webrtc-filter",
       "Using system echo cancellation: webrtc-filter. Marvek's canceller is off to avoid "
       "doubling it."},
      {"own",
       "Marvek's echo canceller is active. It removes only Marvek's own playback: other "
       "applications' sound cannot be recorded here."},
  };
  // The cases end with "own", and the checks after the loop build on that last report. A new case
  // has to go before it, or the status with the measured reduction below will not match.
  for (const Case& c : cases) {
    check_devices(c.echo);
    EXPECT_EQ(t.w().text("echo-status"), c.status);
  }

  // A selected server's measured reduction and its warnings come in; its system suppressor is
  // the check's business while the check has reported.
  change([](Desktop& d) {
    ServerEntry s = voice_server("alpha", std::nullopt);
    s.audio_measurement = {12.4f, std::nullopt};
    s.audio_health = 3;
    d.client.servers.push_back(std::move(s));
    d.client.selected_server = d.client.servers.back().id;
  });
  // The check says which canceller runs, and the selected server adds what it measured in the
  // call: 12.4 is shown as 12 dB. Its health value of 3 gives two issue rows and no third.
  EXPECT_EQ(t.w().text("echo-status"),
            "Marvek's echo canceller is active · 12 dB echo reduction. It removes only Marvek's "
            "own playback: other applications' sound cannot be recorded here.");
  EXPECT_EQ(t.w().text("issue-label", 0), "Microphone is clipping");
  EXPECT_EQ(t.w().text("issue-label", 1), "Echo detected");
  EXPECT_FALSE(t.w().find("audio-issue", 2));

  // The microphone in use gets its own setting, which the choice then changes.
  EXPECT_EQ(t.w().text("echo-override", 2), "Remember the echo setting for this microphone only.");
  // The button creates an entry for the microphone in use, starting from the general mode, Auto.
  // From then on the choice writes to that entry: Off lands on "mic-b" while the general setting
  // stays Auto, so other microphones are not affected.
  ASSERT_TRUE(click("echo-override"));
  EXPECT_EQ(t.read().settings.audio.device_overrides.at("mic-b"),
            session::settings::EchoMode::Auto);
  EXPECT_EQ(t.w().text("echo-override", 2), "This microphone has its own echo setting.");
  ASSERT_TRUE(click("echo-mode", 2));
  EXPECT_EQ(t.read().settings.audio.device_overrides.at("mic-b"), session::settings::EchoMode::Off);
  EXPECT_EQ(t.read().settings.audio.echo_cancellation, session::settings::EchoMode::Auto);
  EXPECT_EQ(t.w().find("echo-mode", 2)->label, "Off");
  change([](Desktop& d) { d.config.paths.push_back({"audio", "device_overrides"}); });
  // The managed marker follows the setting the choice would write. With an override in place that
  // is `audio.device_overrides`, so the general key's marker must not appear.
  EXPECT_TRUE(t.w().find("managed-audio.device_overrides"));
  EXPECT_FALSE(t.w().find("managed-audio.echo_cancellation"));
}

// The check reports a canceller but no microphone in use, so it cannot say what the canceller
// listens to. The selected server's report can: its reference is "Speakers", and the status says
// that everything played there is removed, not just Marvek's own playback.
TEST_F(AudioSections, ACheckWithoutItsMicrophoneKeepsTheCallsEchoReference) {
  change([](Desktop& d) {
    ServerEntry s = voice_server("alpha", std::nullopt);
    s.audio_devices[2] = "mic-b";
    s.audio_devices[4] = "own";
    s.audio_devices[6] = "Speakers";
    d.client.servers.push_back(std::move(s));
    d.client.selected_server = d.client.servers.back().id;
  });
  desktop::state::audio_check::Devices devices;
  devices.outputs = {{"out-a", "Speakers"}};
  devices.texts[1] = "out-a";
  devices.texts[2] = "own";
  report(std::move(devices));
  EXPECT_EQ(t.w().text("echo-status"),
            "Marvek's echo canceller is active. It removes everything Speakers plays.");
}

// While the echo test runs, its line is a status for assistive technology; a failed run then
// replaces the text and takes the warning tone.
TEST_F(AudioSections, TheMicrophoneTestWarnsAndColoursTheEchoOutcome) {
  EXPECT_TRUE(t.w().find("echo-test-warning"));
  EXPECT_FALSE(t.w().find("echo-test-result"));
  ASSERT_TRUE(click("echo-test"));
  EXPECT_EQ(t.w().text("echo-test-text"),
            "Playing the test sound through your speakers for about 7 seconds…");
  EXPECT_EQ(t.w().find("echo-test-result")->role, ui::Role::Status);
  report(desktop::state::audio_check::EchoResult{desktop::preview::kEchoFailed, {}});
  EXPECT_EQ(t.w().text("echo-test-text"), "The echo test needs a working microphone and speakers.");
  EXPECT_EQ(t.read().settings_view->echo_result, desktop::preview::kEchoToneWarning);

  // Echo level, further reduction, gate-open fraction (NaN: absent).
  struct Tone {
    std::vector<double> values;
    std::uint8_t tone;
  };
  // A gate open for 2 % of the time is good and one open for 40 % is a warning, even with 11.2 dB
  // of further reduction. Without an echo level, 5 % stays plain. When all three values are
  // absent, nothing counts against the result and it is good.
  const Tone tones[] = {
      {{-23.6, NAN, 0.02}, desktop::preview::kEchoToneGood},
      {{-23.6, 11.2, 0.4}, desktop::preview::kEchoToneWarning},
      {{NAN, NAN, 0.05}, desktop::preview::kEchoTonePlain},
      {{NAN, NAN, NAN}, desktop::preview::kEchoToneGood},
  };
  for (const Tone& c : tones) EXPECT_EQ(desktop::preview::echo_outcome_tone(c.values), c.tone);
}

TEST_F(SettingsSections, TheIdentitySectionShowsTheCertificateAndTheOwnIdentity) {
  const std::string hash = t.w().text("identity-hash");
  // "SHA-1 " is 6 characters long and a 160-bit digest is 40 hexadecimal digits, so the text has
  // 46. The hash is kept to show later that drawing the section again does not produce another
  // certificate.
  ASSERT_EQ(hash.size(), 6u + 40u) << hash;
  EXPECT_TRUE(hash.starts_with("SHA-1 "));
  EXPECT_EQ(t.w().text("identity-heading"), "Client certificate");
  EXPECT_EQ(t.w().text("identity-status"),
            "Servers recognise registered users by this certificate. Mumble's Certificate Wizard "
            "exports compatible .p12 files.");
  // A notice about the last certificate action takes the place of the standing explanation; both
  // use the same element.
  change([](Desktop& d) { d.certificate_notice = "Exported to /tmp/me.p12."; });
  EXPECT_EQ(t.w().text("identity-status"), "Exported to /tmp/me.p12.");
  EXPECT_EQ(t.w().text("identity-hash"), hash);  // read again, not made again

  // No identity yet.
  EXPECT_EQ(t.w().text("kt-own-heading"), "Marvek identity");
  EXPECT_EQ(t.w().text("kt-own-fingerprint"),
            "Created when you first connect to a Marvek server with key transparency.");
  EXPECT_EQ(t.w().text("kt-recovery-status"),
            "Your identity and its recovery key are created when you first connect to a Marvek "
            "server.");
  EXPECT_FALSE(t.w().find("kt-show-recovery"));

  // An identity with two alarms and no key pending: no warning and no button.
  change([](Desktop& d) {
    d.identity_status = desktop::state::IdentityStatus{
        "Recoverable with your recovery key.",
        {{"alpha", "k1", "Another key was bound."}, {"alpha", "k2", "The log forked."}},
        std::string(64, 'f'),
        0};
    d.identity_error = "the crypto worker is gone";
  });
  EXPECT_EQ(t.w().text("kt-own-fingerprint"), std::string(64, 'f'));
  const auto alarms = t.w().find_all("kt-alarm");
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].text, "alpha: Another key was bound.");
  EXPECT_EQ(alarms[1].text, "alpha: The log forked.");
  EXPECT_FALSE(t.w().find("kt-recovery-warning"));
  EXPECT_FALSE(t.w().find("kt-show-recovery"));
  EXPECT_EQ(t.w().text("kt-own-error"), "the crypto worker is gone");

  // A pending key, shown: the warning, the key with its copy button and "I wrote it down".
  change([](Desktop& d) {
    d.recoverable = true;
    d.recovery_key = SecretText(std::string("ABCD-EFGH"));
  });
  EXPECT_TRUE(t.w().find("kt-recovery-warning"));
  EXPECT_EQ(t.w().text("kt-recovery-key"), "ABCD-EFGH");
  EXPECT_TRUE(t.w().find("kt-saved-recovery"));
  EXPECT_FALSE(t.w().find("kt-show-recovery"));
}

// The voice shortcuts need the desktop's consent, so setting a chord is not enough to make it work
// everywhere. Until the answer is there, the row keeps its ordinary description and claims nothing
// about the grant.
TEST_F(SettingsSections, VoiceShortcutsSayWhetherTheDesktopGrantedThem) {
  change([](Desktop& d) {
    d.settings.shortcuts[session::settings::ShortcutAction::ToggleMute] = "ctrl-m";
    d.settings.shortcuts[session::settings::ShortcutAction::ToggleDeafen] = "ctrl-d";
  });
  // Still asking the portal: the default detail.
  EXPECT_EQ(t.w().text("shortcut-detail-text", 1), "Same as the microphone button.");
  change([](Desktop& d) {
    // These fields together put the bindings into the answered state with no problem to report.
    // The labels are keyed by the row's number: row 1 has one and shows it as system-wide, while
    // row 2 has a chord but no label, so it says that it works only while Marvek is focused.
    auto& b = d.shortcut_bindings;
    b.bound.emplace();
    b.events.emplace(sync::channel<desktop::shortcuts::GlobalShortcutEvent>(1).second);
    b.status.reset();
    b.labels = {{1, "Ctrl+M"}};
  });
  EXPECT_EQ(t.w().text("shortcut-detail-text", 1), "System-wide: Ctrl+M");
  EXPECT_EQ(t.w().text("shortcut-detail-text", 2),
            "Only while Marvek is focused: the desktop did not grant it.");
  // Unbound rows keep their Clear slot, so the Record buttons line up.
  EXPECT_FLOAT_EQ(t.w().find("record-shortcut", 0)->bounds.origin.x,
                  t.w().find("record-shortcut", 1)->bounds.origin.x);
}

}  // namespace
}  // namespace marvek::settings
