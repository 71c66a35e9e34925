/*
 * Exercises the window callbacks, settings flush and transient timers on a headless app whose
 * clock the tests advance by hand. The `Lifecycle` fixture opens a real Desktop window with a
 * client runtime and feeds shortcut events from two sources, window keys and a channel standing in
 * for the system-wide service, then counts what reaches the runtime. The `Timers` fixture uses a
 * bare Desktop entity without a window, since those tests need only state and time. Expected times
 * sit right at the limits, one step before and exactly on them.
 */
#include "state/lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/clock.hpp"
#include "client/native/runtime.hpp"
#include "levels/levels.hpp"
#include "log/logging.hpp"
#include "shortcuts/bus_services.hpp"
#include "shortcuts/global_events.hpp"
#include "state/apply_events.hpp"
#include "support/temp_dir.hpp"
#include "testing/runtime.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

using marvek::desktop::testing::test_runtime;

// The main window's Desktop on a temporary profile and a real client runtime, push-to-talk on
// ctrl-t, with the program's system-wide event handler fed by a channel the test holds.
class Lifecycle : public ::testing::Test {
 protected:
  // `decltype(auto)` hands back whatever the callback returns, which `portal` uses to pass on the
  // handler's result.
  template <class F>
  decltype(auto) run(F f) {
    return desktop_.update(h_.app(),
                           [&](Desktop& d, ui::Context<Desktop>& cx) { return f(d, cx); });
  }
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.dirs.config);
    session::config::LoadedConfiguration configuration;
    configuration.settings.settings.audio.transmit = TransmitMode::PushToTalk;
    configuration.settings.settings.shortcuts[ShortcutAction::PushToTalk] = "ctrl-t";
    // The services are installed into a separate set of calls, and only the global event handler
    // is copied from it. The Desktop under test thus runs the program's own handler, while the
    // other calls stay unset or are replaced by test hooks.
    DesktopCalls program;
    shortcuts::install_bus_services(program, "org.marvek.Marvek", {});
    DesktopCalls calls;
    calls.apply_global_events = program.apply_global_events;
    calls.apply_appearance = [this](Desktop&, ui::Window&, ui::Context<Desktop>&) {
      ++appearances_;
    };
    window_.emplace(h_.open_window<Desktop>({800, 600}, [&](ui::Window& window, ui::App& app) {
      // The entity is made inside the window's builder because `new_desktop` needs the window; the
      // handle is kept so tests can reach the Desktop later.
      desktop_ = app.new_entity<Desktop>([&](ui::Context<Desktop>& cx) {
        return new_desktop(profile_, std::move(configuration), std::nullopt, test_runtime(), {},
                           window, cx, std::move(calls));
      });
      return desktop_;
    }));
    // The test keeps the sending end and the Desktop gets the receiving end, in the place where
    // the handler looks for events.
    auto [tx, rx] = sync::channel<shortcuts::GlobalShortcutEvent>(16);
    portal_.emplace(std::move(tx));
    run([&](Desktop& d, ui::Context<Desktop>&) {
      d.shortcut_bindings.events.emplace(std::move(rx));
    });
    // The window starts active, so a later `set_active(false)` is a real change.
    window_->set_active(true);
    // Taken last, so that version steps made during the setup do not count in `voice_changes`.
    base_ = voice_version();
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  client::native::ClientRuntime& rt() { return *desktop().client_handle->runtime(); }
  std::uint64_t voice_changes() { return voice_version() - base_; }
  std::uint64_t voice_version() { return rt().voice_shortcuts.version(); }
  bool runtime_talking() { return rt().voice_shortcuts.get().push_to_talk_held; }
  // Feeds the shortcut dispatch directly with a parsed chord, without going through the window's
  // key handling or focus.
  void window_key(const char* chord, bool press) {
    run([&](Desktop& d, ui::Context<Desktop>&) {
      shortcuts::dispatch_voice_shortcuts(
          d.shortcut_bindings, d.settings, *ui::Keystroke::parse(chord), press,
          [&](shortcuts::VoiceEvent e) { shortcuts::apply_voice_shortcut(d, e, {}); });
    });
  }
  // Queues one event and runs the handler at once in the same call. The result tells whether the
  // handler still listens: true after a press or release, false after a failure.
  bool portal(shortcuts::GlobalShortcutEvent event) {
    EXPECT_TRUE(portal_->try_send(std::move(event)));
    return run(
        [](Desktop& d, ui::Context<Desktop>& cx) { return d.calls.apply_global_events(d, cx); });
  }

  // Members are destroyed in reverse order, so the sender, the entity handle and the window go
  // before the app, and the temporary folder goes last, after everything that may write into it.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> window_;
  ui::Entity<Desktop> desktop_;
  std::optional<sync::Sender<shortcuts::GlobalShortcutEvent>> portal_;
  std::uint64_t base_ = 0;
  int appearances_ = 0;
};

TEST_F(Lifecycle, PushToTalkHeldByBothSourcesGivesTheRuntimeOneHoldAndOneRelease) {
  window_key("ctrl-t", true);
  EXPECT_TRUE(portal(bus::shortcuts::Pressed{0}));
  // The window's press made the one change; the service's press of the same action joined a hold
  // that already existed.
  EXPECT_EQ(voice_changes(), 1u);
  EXPECT_TRUE(runtime_talking());
  window_key("t", false);  // ctrl already up: the release still matches the held binding
  EXPECT_TRUE(runtime_talking());
  EXPECT_TRUE(portal(bus::shortcuts::Released{0}));
  EXPECT_FALSE(runtime_talking());
  EXPECT_FALSE(desktop().push_to_talk_held);
  // One change for the first press and one for the last release; the two events in between changed
  // nothing for the runtime.
  EXPECT_EQ(voice_changes(), 2u);
}

TEST_F(Lifecycle, DeactivationEndsOnlyWhatTheWindowHeld) {
  window_key("ctrl-t", true);
  window_->set_active(false);
  EXPECT_FALSE(desktop().client.window_active);
  EXPECT_FALSE(runtime_talking());
  // The press and the release forced by the deactivation make two changes.
  EXPECT_EQ(voice_changes(), 2u);

  window_->set_active(true);
  EXPECT_TRUE(portal(bus::shortcuts::Pressed{0}));
  window_key("ctrl-t", true);
  window_->set_active(false);
  EXPECT_TRUE(runtime_talking());  // the service still holds it
  EXPECT_EQ(desktop().shortcut_bindings.held,
            (shortcuts::HeldShortcuts{{0, shortcuts::kPortalSource}}));
  // Only the service's press adds to the earlier two. The window's press joins its hold, and the
  // deactivation removes the window's share without ending it.
  EXPECT_EQ(voice_changes(), 3u);
}

TEST_F(Lifecycle, AFailureWhileOnlyTheServiceHoldsEndsItShowsTheNoticeAndLogsOnce) {
  EXPECT_TRUE(portal(bus::shortcuts::Pressed{0}));
  ASSERT_TRUE(runtime_talking());
  std::FILE* stream = std::tmpfile();
  // The log goes to a temporary file so its text can be checked.
  log::install(*log::Filter::parse("marvek=info"), false, stream);
  const bool listening = portal(bus::shortcuts::Failed{"no portal here"});
  // Logging returns to stderr before the stream is read and closed; otherwise later log lines
  // would go to a closed file.
  log::install(log::Filter::from_env(nullptr), false, stderr);
  std::rewind(stream);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  std::fclose(stream);
  EXPECT_FALSE(listening);
  EXPECT_FALSE(runtime_talking());
  // The press is one change and the release forced by the failure is the second, although no
  // `Released` event ever came.
  EXPECT_EQ(voice_changes(), 2u);
  EXPECT_EQ(
      desktop().shortcut_bindings.status,
      (shortcuts::BindingStatus{std::string(shortcuts::kUnavailableTitle), "no portal here"}));
  EXPECT_FALSE(desktop().shortcut_bindings.events);
  EXPECT_THAT(
      text,
      ::testing::HasSubstr(
          "marvek::shortcuts: system-wide shortcuts are unavailable reason=\"no portal here\""));
  // The window's own keys keep working.
  window_key("ctrl-t", true);
  EXPECT_TRUE(runtime_talking());
}

TEST_F(Lifecycle, QueuedEventsAreHandledFirstAndEachIsFollowedByARender) {
  int renders = 0;
  std::vector<shortcuts::VoiceEvent> applied;
  run([&](Desktop& d, ui::Context<Desktop>&) {
    // One event waits in the queue and two in the channel. The press must come out before the
    // release, which shows the queue is emptied first.
    d.shortcut_bindings.queued.push_back(bus::shortcuts::Pressed{0});
    EXPECT_TRUE(portal_->try_send(bus::shortcuts::Released{0}));
    EXPECT_TRUE(portal_->try_send(bus::shortcuts::Labels{{{0, "Ctrl+T"}}}));
    shortcuts::apply_global_events(
        d.shortcut_bindings, [&](shortcuts::VoiceEvent e) { applied.push_back(e); }, {},
        [&] { ++renders; });
  });
  // Three events give three renders, including the labels, which produce no voice event.
  EXPECT_EQ(renders, 3);
  EXPECT_EQ(applied,
            (std::vector<shortcuts::VoiceEvent>{{shortcuts::VoiceAction::PushToTalk, true},
                                                {shortcuts::VoiceAction::PushToTalk, false}}));
  EXPECT_EQ(shortcuts::system_wide_label(desktop().shortcut_bindings, 0), "System-wide: Ctrl+T");
}

TEST_F(Lifecycle, DeactivationSavesAChangeMade10msEarlierAtOnce) {
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    settings::set_level(d, 0.4f, settings::SoundVolume{}, true, cx);
  });
  h_.advance_clock(10ms);
  // 10 ms is well short of the 500 ms save delay, so a file here would mean the change was not
  // deferred.
  EXPECT_FALSE(fs::exists(profile_.config / "settings.json"));
  window_->set_active(false);
  EXPECT_TRUE(fs::exists(profile_.config / "settings.json"));
  EXPECT_FALSE(desktop().settings_flush.settings_dirty);
}

TEST_F(Lifecycle, QuittingSavesWhatIsPending) {
  run([](Desktop& d, ui::Context<Desktop>& cx) {
    settings::set_level(d, 0.6f, settings::SoundVolume{}, true, cx);
  });
  // The test calls no flush and does not advance the clock, so the save has to come from the
  // window and the Desktop going away. Its own handles are dropped too, so they do not hold
  // anything open.
  h_.app().close_window(window_->window());
  window_.reset();
  desktop_ = {};
  h_.run_until_parked();
  EXPECT_TRUE(fs::exists(profile_.config / "settings.json"));
}

TEST_F(Lifecycle, AppearanceChangesReapplyTheThemeAndFocusLossReturnsToTheRoot) {
  // Opening the window may already have applied an appearance, so only the difference counts.
  const int before = appearances_;
  window_->set_appearance(ui::WindowAppearance::Dark);
  EXPECT_EQ(appearances_, before + 1);
  window_->window().blur();
  ASSERT_TRUE(window_->window().focused());
  EXPECT_EQ(*window_->window().focused(), desktop().root_focus.id());
}

// Ctrl+K closing the finder takes away the focused element: the keys go back to the root, so
// the next Ctrl+K opens it again.
TEST_F(Lifecycle, ClosingTheFocusedFinderLeavesTheWindowShortcutsWorking) {
  ui::Window& w = window_->window();
  const auto settle = [&] {
    // Drawing can ask for another draw, so this repeats until the window is quiet. The limit of 20
    // rounds keeps a window that goes on redrawing from hanging the test.
    for (int i = 0; i < 20; ++i) {
      h_.run_until_parked();
      if (!w.needs_draw()) return;
      window_->draw();
    }
  };
  settle();
  // The third pass is the one that matters: it opens the finder again only if closing it left the
  // focus where the window's shortcuts are heard.
  for (const bool open : {true, false, true}) {
    SCOPED_TRACE(open);
    EXPECT_TRUE(window_->key_down("ctrl-k"));
    settle();
    EXPECT_EQ(window_->find("finder").has_value(), open);
    const ui::FocusHandle& finder = desktop().root_view.layers.keyed_focus.find("finder")->second;
    // The finder's query field, inside the finder's panel, holds the focus while it is open.
    if (open) {
      EXPECT_TRUE(finder.contains_focused(w));
    } else {
      EXPECT_EQ(w.focused(), desktop().root_focus.id());
    }
  }
}

// A plain Desktop entity on the manual clock, for the timers.
struct Timers : ::testing::Test {
  // Declared before `desktop`, whose initializer uses it.
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop =
      h.app().new_entity<Desktop>([](ui::Context<Desktop>&) { return Desktop{}; });
  template <class F>
  decltype(auto) run(F f) {
    return desktop.update(h.app(), [&](Desktop& d, ui::Context<Desktop>& cx) { return f(d, cx); });
  }
  const Desktop& d() { return desktop.read(h.app()); }
};

TEST_F(Timers, TwoDifferentCopiesWithin1500msAreClearedAfterTheSecondAndTheSameCopyByTheFirst) {
  run([](Desktop& dd, ui::Context<Desktop>& cx) { spawn_copy_task(dd, "first", cx); });
  EXPECT_EQ(h.app().read_from_clipboard(), ui::ClipboardItem::plain("first"));
  h.advance_clock(1000ms);
  run([](Desktop& dd, ui::Context<Desktop>& cx) { spawn_copy_task(dd, "second", cx); });
  h.advance_clock(500ms);  // the first timer finds another copy
  EXPECT_EQ(d().copied_marker, "second");
  // 2,499 ms after the first copy and 1,499 after the second, the last instant at which the marker
  // must still stand.
  h.advance_clock(999ms);
  EXPECT_EQ(d().copied_marker, "second");
  h.advance_clock(1ms);
  EXPECT_FALSE(d().copied_marker);

  run([](Desktop& dd, ui::Context<Desktop>& cx) { spawn_copy_task(dd, "same", cx); });
  h.advance_clock(1000ms);
  run([](Desktop& dd, ui::Context<Desktop>& cx) { spawn_copy_task(dd, "same", cx); });
  // 1,500 ms after the first of the two equal copies but only 500 after the second: timers tell
  // copies apart by text alone.
  h.advance_clock(500ms);  // the same item: the first timer clears it
  EXPECT_FALSE(d().copied_marker);
}

TEST_F(Timers, ASecondSearchHitOutlivesTheFirstTimer) {
  run([](Desktop& dd, ui::Context<Desktop>& cx) { highlight_search_hit(dd, 1, cx); });
  h.advance_clock(2000ms);
  run([](Desktop& dd, ui::Context<Desktop>& cx) { highlight_search_hit(dd, 2, cx); });
  // At 2,500 ms the first hit's timer fires and finds the second hit, which lasts until 4,500.
  h.advance_clock(500ms);
  ASSERT_TRUE(d().search_highlight);
  EXPECT_EQ(d().search_highlight->message, 2u);
  h.advance_clock(2000ms);
  EXPECT_FALSE(d().search_highlight);
}

TEST_F(Timers, AHighlightedHitBecomesTheTimelinesTargetAndLetsGoOfTheNewestRow) {
  ASSERT_TRUE(d().conversation_pane.follow_latest);  // a conversation opens at its newest row
  ASSERT_TRUE(d().client.follow_newest);
  run([](Desktop& dd, ui::Context<Desktop>& cx) { highlight_search_hit(dd, 40, cx); });
  const view::TimelineTarget& target = d().conversation_pane.timeline->target;
  EXPECT_EQ(target.kind, view::TimelineTarget::Kind::ServerMessage);
  EXPECT_EQ(target.server_id, 40u);
  EXPECT_FALSE(d().conversation_pane.follow_latest);
  EXPECT_FALSE(d().client.follow_newest);
}

TEST_F(Timers, OneAnimationFrameAtATime) {
  run([](Desktop& dd, ui::Context<Desktop>& cx) {
    request_animation_frame(dd, cx);
    request_animation_frame(dd, cx);
  });
  EXPECT_TRUE(d().animation_frame_scheduled);
  // One millisecond short of the 40 ms frame the request is still outstanding; the next
  // millisecond completes it.
  h.advance_clock(39ms);
  EXPECT_TRUE(d().animation_frame_scheduled);
  h.advance_clock(1ms);
  EXPECT_FALSE(d().animation_frame_scheduled);
}

TEST_F(Timers, AnExpiringTypingNoticeStopsTheTaskAfterTheRenderThatRemovesIt) {
  // The model's milliseconds count from the process's first reading of the monotonic clock.
  (void)monotonic_ms(clock::steady_now());
  // Shared because the Desktop keeps the callback that reads it. This clock gives the notices
  // their age, while the headless clock wakes the task, so the two are advanced together.
  auto now = std::make_shared<ui::Instant>(clock::steady_now());
  run([&](Desktop& dd, ui::Context<Desktop>& cx) {
    dd.calls.now = [now] { return *now; };
    client::client::ServerEntry entry;
    entry.conversations.emplace_back();
    entry.conversations[0].typing[7] = monotonic_ms(*now);
    dd.client.servers.push_back(std::move(entry));
    spawn_typing_task(dd, cx);
    spawn_typing_task(dd, cx);  // one task only
  });
  ASSERT_TRUE(d().typing_task_running);
  for (int second = 1; second <= 5; ++second) {
    *now += 1s;
    // `now` has moved first, so the tick woken here sees ages of 1,000 to 5,000 ms, all below the
    // limit of 6,000.
    h.advance_clock(1s);
    EXPECT_EQ(d().client.servers[0].conversations[0].typing.size(), 1u) << second;
  }
  *now += 1s;  // 6,000 ms old
  h.advance_clock(1s);
  EXPECT_TRUE(d().client.servers[0].conversations[0].typing.empty());
  // The tick that removed the last notice also cleared the flag and ended the task.
  EXPECT_FALSE(d().typing_task_running);
  // Nothing timed: no task starts.
  run([](Desktop& dd, ui::Context<Desktop>& cx) { spawn_typing_task(dd, cx); });
  EXPECT_FALSE(d().typing_task_running);
}

}  // namespace
}  // namespace marvek::desktop::state
