/*
 * Runs the preference setters on a test profile and checks what each change leaves behind: the
 * live settings record, the files on disk, the status text and the side effects. Most cases pass a
 * lambda to `run`, which hands it the Desktop and its context, and then read the result through
 * `desktop()`. The counters `hooks_` and `stops_` add up over a test, so the expected numbers are
 * totals, and a count that stays put shows that a call found no difference. Saved values are
 * loaded again from the profile, so a change that lived only in memory would fail. The icon tests
 * do without the fixture: one starts fetches on a runtime and polls a channel for their reports,
 * the other is a plain table.
 */
#include "preferences/setters.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "preferences/profile_fixture.hpp"
#include "session/config/settings_file.hpp"

namespace marvek::settings {
namespace {

namespace fs = std::filesystem;
using session::settings::EchoMode;
using session::settings::Theme;
using namespace std::chrono_literals;

// The smallest view that can be the root of a window, for the test whose setters need a real
// `ui::Window` to apply the appearance to.
struct Blank {
  ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div("blank").size_full(); }
};

// Adds a reader for the bitrate file, which `set_voice_bitrate` writes apart from settings.json.
class Setters : public desktop::testing::ProfileFixture {
 protected:
  // A failed read and a file without a value both come back as nullopt, so comparing the result
  // with a number fails in either case.
  std::optional<std::uint32_t> quality() {
    auto q = session::config::read_voice_quality(profile_.config);
    return q ? *q : std::nullopt;
  }
};

TEST_F(Setters, UnchangedValuesSaveNothingButTheBitrateRewritesItsFile) {
  run([](auto& d, auto& cx) { set_theme(d, d.settings.appearance.theme, cx); });
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(hooks_, 0);

  // The same bitrate is no difference for the record, so settings.json is still absent, yet
  // voice-quality.json must now hold the value.
  run([](auto& d, auto& cx) { set_voice_bitrate(d, d.settings.voice_bitrate, cx); });
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(quality(), desktop().settings.voice_bitrate);

  // One value below and one above the range: 32,000 is raised to 64,000 and 320,000 lowered to
  // 256,000, in the record and in the file alike.
  for (auto [given, stored] : {std::pair{32'000u, 64'000u}, {320'000u, 256'000u}}) {
    run([&](auto& d, auto& cx) { set_voice_bitrate(d, given, cx); });
    EXPECT_EQ(desktop().settings.voice_bitrate, stored);
    EXPECT_EQ(quality(), stored);
  }
  // Only the two clamped values changed the record; the theme and the bitrate set to their present
  // values ran no hooks.
  EXPECT_EQ(hooks_, 2);
}

// The managed value is laid over the changed copy before the comparison, so Light turns back into
// Dark, the copy equals the live record and the sequence ends before saving.
TEST_F(Setters, AManagedKeyChangesAndWritesNothing) {
  make(R"({"appearance":{"theme":"dark"}})");
  run([](auto& d, auto& cx) { set_theme(d, Theme::Light, cx); });
  EXPECT_EQ(desktop().settings.appearance.theme, Theme::Dark);
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_EQ(hooks_, 0);

  // The bitrate has a second file, written outside the sequence, so the managed case must also
  // show that voice-quality.json is not created.
  make(R"({"voice_bitrate":96000})");
  run([](auto& d, auto& cx) { set_voice_bitrate(d, 200'000, cx); });
  EXPECT_EQ(desktop().settings.voice_bitrate, 96'000u);
  EXPECT_FALSE(fs::exists(file("voice-quality.json")));
}

TEST_F(Setters, AFailedSaveKeepsTheChangeWithItsStatusAndALaterSaveWrites) {
  // A directory with something in it takes the place of the settings file, so the save cannot put
  // a file there.
  fs::create_directories(file("settings.json") / "blocker");
  run([](auto& d, auto& cx) { set_theme(d, Theme::Dark, cx); });
  EXPECT_EQ(desktop().settings.appearance.theme, Theme::Dark);
  // The hooks run although the save failed, because the change is live all the same.
  EXPECT_EQ(hooks_, 1);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(desktop().status_message->text.starts_with("Could not save settings: "));

  // Nothing else changes: the failed save itself is written once the way is clear.
  fs::remove_all(file("settings.json"));
  // No setter is called here. Moving the clock on by 600 ms is enough for the pending save to run
  // again, which writes Dark and takes its own failure text away.
  h_.advance_clock(600ms);
  auto kept = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->settings.appearance.theme, Theme::Dark);
  EXPECT_FALSE(desktop().status_message);

  run([](auto& d, auto& cx) { set_theme(d, Theme::Light, cx); });
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings.appearance.theme, Theme::Light);
  // The save worked: the old failure no longer shows; another status is not this save's to take.
  EXPECT_FALSE(desktop().status_message);
  // The status is replaced by a text that has nothing to do with saving; the successful save that
  // follows must leave it in place.
  run([](auto& d, auto& cx) {
    d.status_message = state::StatusMessage{"Server is not connected."};
    set_theme(d, Theme::Dark, cx);
  });
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, "Server is not connected.");
}

// Transfers are stopped on the change from off to on. A second click that still shows off stores
// on again, which is no difference, and switching off needs no stop, so the count stays at 1 to
// the end.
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
  // Fills the map directly, without the sequence, so that the list is exactly full with keys k0 to
  // k1023, each named "n".
  run([](auto& d, auto&) {
    for (int i = 0; i < 1024; ++i) d.settings.friends["k" + std::to_string(i)] = "n";
  });
  // An existing key is still updated when the list is full, since that does not make it longer;
  // the name loses its outer spaces.
  run([](auto& d, auto& cx) { add_friend(d, "k5", "  Ann  ", cx); });
  EXPECT_EQ(desktop().settings.friends.at("k5"), "Ann");
  EXPECT_FALSE(desktop().status_message);
  // The 1,025th key is refused, which leaves the size as it was and sets the status text.
  run([](auto& d, auto& cx) { add_friend(d, "new", "Bob", cx); });
  EXPECT_EQ(desktop().settings.friends.size(), 1024u);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, "You have 1024 friends, the most Marvek keeps.");

  // Names are cleaned as nicknames are; one that cleans to nothing is refused without the text.
  run([](auto& d, auto& cx) {
    d.status_message.reset();
    // The tab is dropped as a control character and the 70 letters are cut to 64.
    add_friend(d, "k6", "\t" + std::string(70, 'a'), cx);
    // Nothing is left of this name after cleaning, so k7 keeps its old "n". The status was reset
    // above, so the last check shows that this refusal sets no text.
    add_friend(d, "k7", "\x01\x02", cx);
  });
  EXPECT_EQ(desktop().settings.friends.at("k6"), std::string(64, 'a'));
  EXPECT_EQ(desktop().settings.friends.at("k7"), "n");
  EXPECT_FALSE(desktop().status_message);
}

TEST_F(Setters, EveryToggleStoresTheNegationOfWhatItShowedAndSavesIt) {
  using Toggle = void (*)(state::Desktop&, bool, ui::Context<state::Desktop>&);
  // One setter and where its flag lives. Exactly one of the three member pointers is set in a row,
  // since the flags are spread over the record itself, its audio part and its appearance part.
  struct Row {
    const char* name;
    Toggle set;
    bool Settings::*flag;
    bool session::settings::AudioSettings::*audio_flag;
    bool session::settings::AppearanceSettings::*appearance_flag;
  };
  const Row rows[] = {
      {"noise_suppression", set_noise_suppression, nullptr,
       &session::settings::AudioSettings::noise_suppression, nullptr},
      {"automatic_gain", set_automatic_gain, nullptr,
       &session::settings::AudioSettings::automatic_gain, nullptr},
      {"enter_sends", set_enter_sends, &Settings::enter_sends, nullptr, nullptr},
      {"send_typing", set_send_typing, &Settings::send_typing, nullptr, nullptr},
      {"force_tcp", set_force_tcp, &Settings::force_tcp, nullptr, nullptr},
      {"auto_reconnect", set_auto_reconnect, &Settings::auto_reconnect, nullptr, nullptr},
      {"server_icons", set_server_icons, &Settings::server_icons, nullptr, nullptr},
      {"notifications", set_notifications, &Settings::notifications, nullptr, nullptr},
      {"sound_effects", set_sound_effects, &Settings::sound_effects, nullptr, nullptr},
      {"friend_notifications", set_friend_notifications, &Settings::friend_notifications, nullptr,
       nullptr},
      {"render_math",
       [](state::Desktop& d, bool shown, ui::Context<state::Desktop>& cx) {
         // `set_render_math` has a fourth parameter for the window. Its default value is not part
         // of the function's type, so the setter itself does not fit `Toggle`; a lambda without
         // captures does.
         set_render_math(d, shown, cx);
       },
       nullptr, nullptr, &session::settings::AppearanceSettings::render_math},
  };
  // Falls through to the appearance pointer without a test, so a new row must set one of the
  // three.
  auto value = [](const Row& r, const Settings& s) {
    if (r.flag) return s.*r.flag;
    if (r.audio_flag) return s.audio.*r.audio_flag;
    return s.appearance.*r.appearance_flag;
  };
  int hooks = 0;
  for (const Row& r : rows) {
    // Taken from the live record, not written in the table, so the rows hold whatever the default
    // of a flag is. The second call passes the same, now outdated, value.
    const bool shown = value(r, desktop().settings);
    run([&](auto& d, auto& cx) { r.set(d, shown, cx); });
    EXPECT_EQ(value(r, desktop().settings), !shown) << r.name;
    run([&](auto& d, auto& cx) { r.set(d, shown, cx); });  // a stale second click: no change
    EXPECT_EQ(value(r, desktop().settings), !shown) << r.name;
    // Two calls per row may add only one run of the hooks, as the second stores what is already
    // there.
    EXPECT_EQ(hooks_, ++hooks) << r.name;
    auto loaded = session::config::load_settings(profile_, json::Value::object());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(value(r, loaded->settings), !shown) << r.name;
  }
  EXPECT_FALSE(desktop().client.send_typing);  // the model follows its setting
}

// The setters are called with values that differ from the present ones, so each call counts as a
// change: six in the first block and two that clear the font and the microphone, eight in all.
TEST_F(Setters, ValueSettersStoreTheirValueAndTheFontChooserCloses) {
  using session::settings::ImageQuality;
  using session::settings::TransmitMode;
  run([](auto& d, auto& cx) {
    set_transmit_mode(d, TransmitMode::PushToTalk, cx);
    set_input_device(d, "mic-1", cx);
    set_output_device(d, "speakers", cx);
    set_image_quality(d, ImageQuality::Original, cx);
    set_text_size(d, 18.0f, cx);
    d.font_chooser = state::FontChooser{true};
    set_font(d, true, "Fira Mono", cx);
  });
  const Settings& s = desktop().settings;
  EXPECT_EQ(s.audio.transmit, TransmitMode::PushToTalk);
  EXPECT_EQ(s.audio.input_device, "mic-1");
  EXPECT_EQ(s.audio.output_device, "speakers");
  EXPECT_EQ(s.image_quality, ImageQuality::Original);
  EXPECT_EQ(s.appearance.text_size, 18.0f);
  EXPECT_EQ(s.appearance.mono_font, "Fira Mono");
  EXPECT_FALSE(desktop().font_chooser);
  run([](auto& d, auto& cx) {
    set_font(d, true, std::nullopt, cx);
    set_input_device(d, std::nullopt, cx);
  });
  EXPECT_FALSE(desktop().settings.appearance.mono_font);
  EXPECT_FALSE(desktop().settings.audio.input_device);
  EXPECT_EQ(hooks_, 8);
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  // Compares the whole record, so a field that is live but not written, or is changed on its way
  // through the file, fails here.
  EXPECT_EQ(loaded->settings, desktop().settings);
}

TEST_F(Setters, TheAppearanceSettersApplyTheAppearanceToTheirWindowEvenWithoutAChange) {
  int applied = 0;
  run([&](auto& d, auto&) {
    // Replaces the real appearance call with a counter, which shows when a setter reaches its
    // window.
    d.calls.apply_appearance = [&](state::Desktop&, ui::Window&, ui::Context<state::Desktop>&) {
      ++applied;
    };
  });
  auto window = h_.open_window<Blank>({320, 200}, [](ui::Window&, ui::App& app) {
    return app.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
  });
  ui::Window* w = &window.window();
  run([&](auto& d, auto& cx) {
    set_theme(d, Theme::Dark, cx, w);
    set_theme(d, Theme::Dark, cx, w);  // no change, still applied
    set_text_size(d, 17.0f, cx, w);
    set_render_math(d, d.settings.appearance.render_math, cx, w);
    set_font(d, false, "Inter", cx, w);
    set_theme(d, Theme::Light, cx);  // no window: nothing to apply to
  });
  // Both totals are five but count different calls: the second Dark is applied without being a
  // change, and the last Light is a change without a window to apply to.
  EXPECT_EQ(applied, 5);
  EXPECT_EQ(hooks_, 5);
}

TEST_F(Setters, TheEchoModeGoesToTheRememberedMicrophoneOnlyWhileItIsInUse) {
  run([](auto& d, auto& cx) {
    set_echo_override(d, "usb-mic", cx);  // remembers the global mode for it
    // A server whose microphone is the remembered one. It is not selected yet, so the microphone
    // does not count as in use.
    client::client::ServerEntry entry;
    entry.id = "s1";
    entry.conversations.push_back({});
    entry.audio_devices[2] = "usb-mic";
    d.client.servers.push_back(std::move(entry));
  });
  EXPECT_EQ(desktop().settings.audio.device_overrides.at("usb-mic"), EchoMode::Auto);

  run([](auto& d, auto& cx) { set_echo_cancellation(d, EchoMode::Off, cx); });  // none selected
  EXPECT_EQ(desktop().settings.audio.echo_cancellation, EchoMode::Off);
  EXPECT_EQ(desktop().settings.audio.device_overrides.at("usb-mic"), EchoMode::Auto);

  // With the server selected the mode goes to the microphone's own entry, and the global mode
  // stays Off.
  run([](auto& d, auto& cx) {
    d.client.selected_server = "s1";
    set_echo_cancellation(d, EchoMode::On, cx);
  });
  EXPECT_EQ(desktop().settings.audio.echo_cancellation, EchoMode::Off);
  EXPECT_EQ(desktop().settings.audio.device_overrides.at("usb-mic"), EchoMode::On);

  run([](auto& d, auto&) { d.client.servers[0].audio_devices[2] = "other-mic"; });
  run([](auto& d, auto& cx) { set_echo_cancellation(d, EchoMode::Auto, cx); });
  EXPECT_EQ(desktop().settings.audio.echo_cancellation, EchoMode::Auto);

  // The key is remembered, so this call removes it. An empty map also shows that other-mic was
  // never given an entry of its own.
  run([](auto& d, auto& cx) { set_echo_override(d, "usb-mic", cx); });  // forgets it
  EXPECT_TRUE(desktop().settings.audio.device_overrides.empty());
}

TEST_F(Setters, FriendsAndLocalMutesAreRemovedAndToggledByKey) {
  run([](auto& d, auto& cx) {
    add_friend(d, "k1", "Ann", cx);
    toggle_local_mute(d, "k2", cx);
  });
  EXPECT_EQ(desktop().settings.local_mutes, std::set<std::string>{"k2"});
  run([](auto& d, auto& cx) {
    remove_friend(d, "k1", cx);
    toggle_local_mute(d, "k2", cx);
  });
  EXPECT_TRUE(desktop().settings.friends.empty());
  EXPECT_TRUE(desktop().settings.local_mutes.empty());
  // Adding, muting, removing and unmuting are four separate changes, each with its own run of the
  // hooks.
  EXPECT_EQ(hooks_, 4);
}

TEST_F(Setters, StartAtLoginWritesTheEntryReadsItBackAndKeepsItsMarkOnAFailure) {
  marvek::testing::TempDir home;
  desktop::autostart::System system;
  // Only HOME is answered, with the temporary folder, so the login entry is written there and not
  // in the real home. `home` is captured by reference and must outlive `system`.
  system.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.path().string();
    return std::nullopt;
  };
  system.executable = []() -> Result<fs::path, std::string> { return fs::path("/opt/marvek"); };
  const fs::path entry = *desktop::autostart::entry_path(system);

  run([&](auto& d, auto& cx) { set_start_at_login(d, false, cx, system); });
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(desktop().start_at_login, 1);
  run([&](auto& d, auto& cx) { set_start_at_login(d, true, cx, system); });
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(desktop().start_at_login, 0);
  EXPECT_FALSE(desktop().status_message);

  // Puts a plain file where the entry's folder was, so the entry cannot be written and the value
  // must stay at 0.
  fs::remove_all(entry.parent_path());
  std::ofstream(entry.parent_path()) << "a file where the folder belongs";
  run([&](auto& d, auto& cx) { set_start_at_login(d, false, cx, system); });
  EXPECT_EQ(desktop().start_at_login, 0);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(desktop().status_message->text.starts_with("Could not change starting at login: "));
  EXPECT_FALSE(desktop().settings_view);  // the settings record is not touched
  EXPECT_EQ(hooks_, 0);
}

TEST(ServerIcons, OnlyDueServersAreFetchedEachReportingOnceAndNoneWhileTheSettingIsOff) {
  constexpr std::int64_t day = 86'400'000, now = 100 * day;
  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<state::DesktopEvent>(16);
  // The fetches run on the runtime, away from the test's thread, so the list of hosts is guarded.
  std::mutex mutex;
  std::vector<std::string> fetched;
  desktop::services::ServiceContext context;
  context.worker = std::nullopt;
  context.fetch_icon = [&](std::string host) -> std::optional<Bytes> {
    std::lock_guard lock(mutex);
    fetched.push_back(host);
    return std::nullopt;
  };
  state::Desktop d;
  d.runtime = &rt;
  d.desktop_events = tx;
  struct Server {
    const char* id;
    std::int64_t checked;
    bool icon;
  };
  // At day 100, "never" (100 days) and "week" (8 days) are past the seven days without an icon.
  // "fresh" is one day old, "iconed" has an icon and so waits thirty days, and "future" was
  // checked an hour ahead.
  for (const Server s :
       {Server{"never", 0, false}, Server{"week", now - 8 * day, false},
        Server{"fresh", now - 1 * day, false}, Server{"iconed", now - 8 * day, true},
        Server{"future", now + 3'600'000, false}}) {
    client::client::ServerEntry entry;
    entry.id = s.id;
    entry.bookmark.host = std::string(s.id) + ".example.org";
    entry.bookmark.icon_checked_ms = s.checked;
    if (s.icon) entry.bookmark.icon = core::servers::ServerIcon{1, 1, "AAAAAA=="};
    d.client.servers.push_back(std::move(entry));
  }

  // The first call must start nothing. Had it done so, the hosts would be listed twice: `fetched`
  // is a vector and keeps duplicates, which the set of reports would hide.
  d.settings.server_icons = false;
  refresh_server_icons(d, now, context);
  d.settings.server_icons = true;
  refresh_server_icons(d, now, context);

  std::set<std::string> reported;
  // Polls until both reports are in, for at most ten seconds, so a missing report fails the
  // comparison below instead of hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (reported.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    if (auto event = rx.try_recv()) {
      auto* icon = std::get_if<state::desktop_event::ServerIcon>(&*event);
      ASSERT_NE(icon, nullptr);
      EXPECT_FALSE(icon->item);
      reported.insert(icon->server_key);
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  EXPECT_EQ(reported, (std::set<std::string>{"never", "week"}));
  std::lock_guard lock(mutex);
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"never.example.org", "week.example.org"}));
}

TEST(IconDue, SevenOrThirtyDaysAndNeverInTheFuture) {
  constexpr std::int64_t day = 86'400'000, now = 100 * day;
  struct Row {
    std::int64_t checked;
    bool has_icon, due;
  };
  // Each limit is tried on the exact millisecond and one millisecond short of it. INT64_MIN is
  // there because a plain `now - checked` would overflow, and it must still count as due.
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

TEST_F(Setters, ASidebarDragIsSavedOnceOnReleaseAndAReleaseWithoutOneSavesNothing) {
  run([](auto& d, auto& cx) { save_sidebar_width(d, cx); });  // no drag
  EXPECT_FALSE(fs::exists(file("settings.json")));

  // Sets up a drag in progress; of its values, 312 is the one that must end up as the saved width.
  run([](auto& d, auto&) { d.root_view.sidebar_resize = {true, 300.0f, 248.0f, 312.0f}; });
  run([](auto& d, auto& cx) { save_sidebar_width(d, cx); });
  EXPECT_FALSE(desktop().root_view.sidebar_resize.resizing);
  EXPECT_EQ(desktop().settings.sidebar_width, 312.0f);
  EXPECT_EQ(hooks_, 1);
  auto loaded = session::config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings.sidebar_width, 312.0f);

  // A second release finds the drag ended and runs nothing more.
  run([](auto& d, auto& cx) { save_sidebar_width(d, cx); });
  EXPECT_EQ(hooks_, 1);
}

// Four changes in a row, after which the derived media settings must show all of them and not just
// the last.
TEST_F(Setters, EveryAppliedChangeDerivesTheMediaSettingsAgain) {
  run([](auto& d, auto& cx) { set_input_device(d, std::string("usb-mic"), cx); });
  run([](auto& d, auto& cx) { set_noise_suppression(d, true, cx); });
  run([](auto& d, auto& cx) { set_echo_cancellation(d, EchoMode::Off, cx); });
  run([](auto& d, auto& cx) {
    set_transmit_mode(d, session::settings::TransmitMode::PushToTalk, cx);
  });
  const client::native::MediaSettings& media = desktop().media_settings;
  EXPECT_EQ(media.input_device, "usb-mic");
  EXPECT_EQ(media.output_device, std::nullopt);
  EXPECT_FALSE(media.noise_suppression);
  // No setter touched the gain or the output device, so they keep their defaults.
  EXPECT_TRUE(media.automatic_gain);
  EXPECT_FALSE(media.echo_cancellation);
  EXPECT_TRUE(media.push_to_talk);
  EXPECT_EQ(media, client::native::media_settings_from(desktop().settings));
}

}  // namespace
}  // namespace marvek::settings
