/*
 * Drives the settings handlers as a click would and compares what they leave behind.
 * SettingsWindow reads two results of one call: the view state in the Desktop and the commands
 * that reached the preview channel. SettingsTestHold runs a client runtime on a temporary profile,
 * because the hold on the live transmission is kept there and not in the view. The button and
 * shortcut tests go through a view harness, the last one down to the saved file. The toggle
 * handlers take the state as drawn, so `false` starts a test and `true` stops it.
 */
#include "settings_handlers/window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "client/native/runtime.hpp"
#include "preferences/profile_fixture.hpp"
#include "session/config/settings_file.hpp"
#include "settings/audio_check.hpp"
#include "settings/view.hpp"
#include "shortcuts/bus_services.hpp"
#include "testing/runtime.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::settings {
namespace {

using desktop::state::AudioCheckCommand;
using desktop::state::Desktop;
using session::settings::ShortcutAction;

// The settings window's test state with a preview channel whose commands the test reads.
class SettingsWindow : public ::testing::Test {
 protected:
  // The Desktop gets the sending end and the fixture keeps the receiving end, so commands wait in
  // the channel until a test reads them. There is no client handle here, so sync_test_hold returns
  // at once and these tests say nothing about the hold.
  void SetUp() override {
    // send_preview drops a command when the channel is full; 16 places are more than a test here
    // fills between two reads.
    auto [tx, rx] = sync::channel<AudioCheckCommand>(16);
    commands_.emplace(std::move(rx));
    desktop_ = h_.app().new_entity<Desktop>([&](Cx&) {
      Desktop d;
      // Without this state the toggle handlers return before they change or send anything.
      d.settings_view.emplace();
      d.settings_view->audio_check_id = desktop::state::next_audio_check_id();
      d.audio_check_task.emplace(desktop::state::AudioCheckTask{std::move(tx), {}});
      return d;
    });
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  // Dereferences the optional unchecked, so it must not be called after a test has reset
  // settings_view.
  const desktop::state::SettingsViewState& test() { return *desktop().settings_view; }
  template <class F>
  void run(F f) {
    desktop_.update(h_.app(), [&](Desktop& d, Cx& cx) { f(d, cx); });
  }
  // Empties the channel: a second call returns just the commands sent since the first, which is
  // why the tests count from the last sent().
  std::vector<AudioCheckCommand> sent() {
    std::vector<AudioCheckCommand> out;
    while (auto c = commands_->try_recv()) out.push_back(*c);
    return out;
  }

  // Declared first and so destroyed last: the entity handle and the receiver go before the app.
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  std::optional<sync::Receiver<AudioCheckCommand>> commands_;
};

TEST_F(SettingsWindow, RecordOnAnotherRowSwitchesTheRecordingAndCancelEndsIt) {
  run([](Desktop& d, Cx& cx) { record_shortcut(d, 1, false, cx); });
  EXPECT_EQ(desktop().shortcut_recording, ShortcutAction::ToggleMute);
  // No cancel comes first: there is a single recording slot, and recording row 4 overwrites row 1.
  run([](Desktop& d, Cx& cx) { record_shortcut(d, 4, false, cx); });
  EXPECT_EQ(desktop().shortcut_recording, ShortcutAction::Find);
  run([](Desktop& d, Cx& cx) { record_shortcut(d, 4, true, cx); });
  EXPECT_FALSE(desktop().shortcut_recording);
}

// The rounds start, stop and start again. The stop takes a new id before its command is built, so
// it carries an id that no earlier command had.
TEST_F(SettingsWindow, EveryStopOfTheMicrophoneTestCarriesAFreshGeneration) {
  std::set<std::uint64_t> seen;
  for (int round = 0; round < 3; ++round) {
    // Read before the call, as the handler expects the state the button showed, not the one it is
    // about to set.
    const bool running = test().mic_test_running;
    run([&](Desktop& d, Cx& cx) { toggle_mic_test(d, running, cx); });
    for (const AudioCheckCommand& c : sent()) {
      EXPECT_EQ(c.kind, kSetMicrophoneTest);
      EXPECT_EQ(c.running, !running);
      // A start may repeat an id: the third round starts with the id that the second round's stop
      // created. Freshness is therefore checked for stops alone.
      if (running) {
        EXPECT_FALSE(seen.contains(c.check_id)) << "a stop reused " << c.check_id;
      }
      seen.insert(c.check_id);
    }
  }
  EXPECT_TRUE(test().mic_test_running);
  run([&](Desktop& d, Cx& cx) { toggle_mic_test(d, true, cx); });
  EXPECT_EQ(test().level_display, kLevelsCleared);
  const auto stop = sent();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_FALSE(seen.contains(stop[0].check_id));

  // The microphone test is off at this point; "Hear yourself" turns it on too, and a single
  // command carries both flags.
  run([&](Desktop& d, Cx& cx) { toggle_hear_yourself(d, false, cx); });
  EXPECT_TRUE(test().mic_test_running);
  EXPECT_TRUE(test().hear_yourself);
  const auto hear = sent();
  ASSERT_EQ(hear.size(), 1u);
  EXPECT_TRUE(hear[0].running && hear[0].hear_yourself);
}

TEST_F(SettingsWindow, ThePushToTalkKeyReachesTheCheckWithItsGeneration) {
  using desktop::shortcuts::VoiceAction;
  // Taken before the key events, to show that a hold is sent under the current generation and does
  // not start a new one.
  const std::uint64_t id = test().audio_check_id;
  run([](Desktop& d, Cx&) {
    desktop::shortcuts::apply_voice_shortcut(d, {VoiceAction::PushToTalk, true}, {});
    desktop::shortcuts::apply_voice_shortcut(d, {VoiceAction::PushToTalk, true}, {});  // repeat
    desktop::shortcuts::apply_voice_shortcut(d, {VoiceAction::PushToTalk, false}, {});
  });
  const auto holds = sent();
  // Three key events give two commands, because the repeated press is not passed on.
  ASSERT_EQ(holds.size(), 2u);
  for (std::size_t i = 0; i < holds.size(); ++i) {
    EXPECT_EQ(holds[i].kind, kPushToTalkHeld);
    EXPECT_EQ(holds[i].check_id, id);
    // The first command is the press (true), the second the release (false). Comparing with a
    // filled optional also fails if `value` was left unset.
    EXPECT_EQ(holds[i].value, std::optional<bool>(i == 0));
  }
}

TEST_F(SettingsWindow, TheEchoTestStopsOnlyTheMicrophoneTestItStarted) {
  // Started while the microphone test runs: stopping it leaves that test running.
  run([&](Desktop& d, Cx& cx) { toggle_mic_test(d, false, cx); });
  // The microphone test already runs, so echo_started_capture becomes false, and the later stop
  // skips end_mic_run.
  run([&](Desktop& d, Cx& cx) { toggle_echo_test(d, false, cx); });
  EXPECT_EQ(test().echo_state, kEchoRunning);
  EXPECT_FALSE(test().echo_started_capture);
  const std::uint64_t generation = test().audio_check_id;
  run([&](Desktop& d, Cx& cx) { toggle_echo_test(d, true, cx); });
  EXPECT_TRUE(test().mic_test_running);
  EXPECT_EQ(test().echo_state, kEchoIdle);
  // An unchanged id matters here: a new one would make the reports of the microphone test that is
  // still running look like those of an ended run.
  EXPECT_EQ(test().audio_check_id, generation);
  auto commands = sent();
  // The microphone start, the echo start and the echo stop, in this order.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].kind, kStartEchoTest);
  EXPECT_EQ(commands[2].kind, kStopEchoTest);

  // Started alone, it takes the microphone with it.
  run([&](Desktop& d, Cx& cx) { toggle_mic_test(d, true, cx); });
  // The microphone test was just stopped, so this start turns the microphone on itself and records
  // that in echo_started_capture.
  run([&](Desktop& d, Cx& cx) { toggle_echo_test(d, false, cx); });
  EXPECT_TRUE(test().echo_started_capture);
  run([&](Desktop& d, Cx& cx) { toggle_echo_test(d, true, cx); });
  EXPECT_FALSE(test().mic_test_running);
  // Now the three are the microphone stop, the echo start and the echo stop; the last two are
  // compared below.
  commands = sent();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_NE(commands[2].check_id, commands[1].check_id);  // the stop carries the new generation

  // Without the test state nothing happens.
  run([&](Desktop& d, Cx& cx) {
    // With the state gone both toggles return before send_preview, though the channel is still
    // open.
    d.settings_view.reset();
    toggle_echo_test(d, false, cx);
    toggle_mic_test(d, false, cx);
  });
  EXPECT_TRUE(sent().empty());
}

// A Desktop on a temporary profile with a client runtime, its settings window opened as the
// program opens it.
class SettingsTestHold : public desktop::testing::ProfileFixture {
 protected:
  void SetUp() override {
    ProfileFixture::SetUp();
    // Environment lookups answer nothing and the program path is fixed, so opening the settings
    // does not depend on these values of the machine that runs the test.
    no_login_.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    no_login_.executable = []() -> Result<std::filesystem::path, std::string> {
      return std::filesystem::path("/opt/marvek");
    };
    run([&](Desktop& d, Cx& cx) {
      // Must be set before the next statement, which dereferences it to start the client.
      d.runtime = &desktop::testing::test_runtime();
      // sync_test_hold does nothing without a client handle that has a runtime, so the hold could
      // not be observed without this.
      d.client_handle.emplace(
          client::native::start_native_client(*d.runtime, profile_, d.settings).first);
      desktop::state::open_settings(d, cx, no_login_);
    });
  }
  // Reads the runtime's own state, where set_audio_test_hold has its effect, rather than the flags
  // of the view.
  client::native::VoiceShortcutState keys() {
    return desktop().client_handle->runtime()->voice_shortcuts.get();
  }

  desktop::autostart::System no_login_;
};

// Each test holds the live transmission from its start until it stops, the window closes or its
// check has gone, and leaves the user's mute alone.
TEST_F(SettingsTestHold, EachTestHoldsTheLiveTransmissionUntilItEnds) {
  using Step = std::function<void(Desktop&, Cx&)>;
  struct Case {
    const char* name;
    Step start;
    Step stop;
  };
  const Step mic_on = [](Desktop& d, Cx& cx) { toggle_mic_test(d, false, cx); };
  const Step mic_off = [](Desktop& d, Cx& cx) { toggle_mic_test(d, true, cx); };
  // Started alone, the echo test also sets mic_test_running. While window and check live, the hold
  // can drop only when both states are cleared.
  const Step echo_on = [](Desktop& d, Cx& cx) { toggle_echo_test(d, false, cx); };
  const Step close = [](Desktop& d, Cx& cx) { desktop::state::close_settings(d, cx); };
  const std::vector<Case> cases{
      {"microphone test", mic_on, mic_off},
      {"echo test", echo_on, [](Desktop& d, Cx& cx) { toggle_echo_test(d, true, cx); }},
      {"echo test that ends by itself", echo_on,
       [](Desktop& d, Cx& cx) {
         // Here a failed result from the check ends the test, without a click on the button.
         desktop::preview::apply_audio_check(
             d,
             desktop::state::desktop_event::AudioCheck{
                 desktop::state::audio_check::EchoResult{desktop::preview::kEchoFailed, {}}},
             cx.app());
       }},
      {"hear yourself", [](Desktop& d, Cx& cx) { toggle_hear_yourself(d, false, cx); }, mic_off},
      {"microphone test, window closed", mic_on, close},
      {"hear yourself, window closed",
       [](Desktop& d, Cx& cx) { toggle_hear_yourself(d, false, cx); }, close},
  };
  for (const Case& c : cases) {
    run([&](Desktop& d, Cx& cx) {
      // A case that stops by closing the window leaves no view state, and the next start would
      // then do nothing.
      if (!d.settings_view) desktop::state::open_settings(d, cx, no_login_);
      c.start(d, cx);
    });
    // Checked before and after the push-to-talk key, as its release must not be taken for the end
    // of the test.
    EXPECT_TRUE(keys().audio_test_held) << c.name;
    run([&](Desktop& d, Cx&) {
      // A push-to-talk press and release (they reach the check as well) leave the hold on.
      desktop::shortcuts::apply_voice_shortcut(
          d, {desktop::shortcuts::VoiceAction::PushToTalk, true}, {});
      desktop::shortcuts::apply_voice_shortcut(
          d, {desktop::shortcuts::VoiceAction::PushToTalk, false}, {});
    });
    EXPECT_TRUE(keys().audio_test_held) << c.name;
    run(c.stop);
    const client::native::VoiceShortcutState after = keys();
    EXPECT_FALSE(after.audio_test_held) << c.name;
    // Ending the test must not leave push-to-mute on, neither in the runtime nor in the Desktop.
    EXPECT_FALSE(after.push_to_mute_held) << c.name;
    EXPECT_FALSE(desktop().push_to_mute_held) << c.name;
  }

  // Turning "Hear yourself" off keeps the microphone test, and so the hold.
  run([&](Desktop& d, Cx& cx) {
    // The last case closed the window, so it is opened again.
    desktop::state::open_settings(d, cx, no_login_);
    toggle_hear_yourself(d, false, cx);
    toggle_hear_yourself(d, true, cx);
  });
  EXPECT_TRUE(keys().audio_test_held);
  run(mic_off);

  // A check that has gone runs no test: nothing is held for it.
  run([&](Desktop& d, Cx& cx) {
    // With no check task, toggle_mic_test still marks the test as running in the view, but
    // sync_test_hold finds no live check and releases the transmission.
    d.audio_check_task.reset();
    toggle_mic_test(d, false, cx);
  });
  EXPECT_TRUE(desktop().settings_view->mic_test_running);
  EXPECT_FALSE(keys().audio_test_held);
}

// The real buttons through the shared three-way wiring, on a headless window.
TEST(SettingsButtons, TabTravelsOnEnterActsAndAPromptAboveBlocksTheActivation) {
  int runs = 0;
  desktop::view::testing::ViewHarness view(
      [&](const Desktop&, ui::Window& window, ui::App&, const ui::WeakEntity<Desktop>& weak) {
        // The button has the real id, but its action just counts, so no file dialog is involved.
        return desktop::view::text_button("import-certificate", "Import…", window, weak,
                                          [&](Desktop&, ui::Window&, Cx&) { ++runs; });
      });
  view.update([](Desktop& d, Cx&) {
    client::client::ServerEntry entry;
    entry.id = "alpha";
    d.client.servers.push_back(std::move(entry));
  });
  ASSERT_TRUE(view.focus("import-certificate"));
  (void)view.w().key_down("tab");
  // Tab does not activate the button and reaches the page's key handler instead.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(view.page_keys(), (std::vector<std::string>{"tab"}));
  (void)view.w().key_down("enter");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view.page_keys().size(), 1u);  // enter went no further

  // Activation without a key event runs the same action.
  view.activate_focused();
  EXPECT_EQ(runs, 2);
  // The same layer that export_certificate sets. The button keeps its focus, yet activating it
  // adds no run: the count stays at 2.
  view.update([](Desktop& d, Cx&) { d.root_view.layers.prompt = std::string(kExportPromptTitle); });
  view.activate_focused();
  EXPECT_EQ(runs, 2);
}

// Both ways of clearing are checked on the file: index 0 is below kVoiceShortcuts and its entry is
// erased, index 5 is not and is stored as "none".
TEST(SettingsShortcuts, ClearingLandsInTheSettingsFile) {
  desktop::view::testing::ViewHarness view(
      [](const Desktop&, ui::Window&, ui::App&, const ui::WeakEntity<Desktop>&) {
        return ui::AnyElement(ui::div("none"));
      });
  view.update([](Desktop& d, Cx& cx) {
    // Gives the erase something to remove; an entry that was absent from the start would prove
    // nothing.
    d.settings.shortcuts[ShortcutAction::PushToTalk] = "ctrl-space";
    clear_shortcut(d, 0, cx);
    clear_shortcut(d, 5, cx);
  });
  // Reads the profile again from disk, so a change made just in memory would fail here.
  auto loaded = session::config::load_settings(view.profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->settings.shortcuts.contains(ShortcutAction::PushToTalk));
  EXPECT_EQ(loaded->settings.shortcuts.at(ShortcutAction::Search), "none");
}

}  // namespace
}  // namespace marvek::settings
