/*
 * Checks the call window's drawing and its handlers in a headless window on a fake clock, against
 * a Desktop that holds one call. StageView builds the app, the Desktop and a window that draws
 * either the expanded stage or the call bar; a test changes the Desktop through update(), which
 * draws a frame afterwards, and then looks up elements by id or reads the call desk. The controls'
 * fade is aimed while a frame is drawn, so a state change shows in its target once the next frame
 * is drawn. The last test uses the whole root view instead, to check where the bar and the stage
 * sit.
 */
#include "view/call/window.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "view/call/call_fixture.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using namespace std::chrono_literals;
using namespace calls::testing;
using calls::ConversationTarget;

// The window's draw closure captures `this` and reads the flags below, so a StageView must stay at
// one address while its window lives. The app comes first among the members and is therefore
// destroyed last, after the window and the entity made from it.
struct StageView {
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<state::Desktop> desktop;
  // Both flags are read anew at each draw: set one, then draw, for it to take effect.
  bool menu = false;
  bool stage = true;

  // With the default target the call is in channel 5, the selected conversation, so its
  // conversation counts as shown. The Desktop entity is made before the window because the
  // window's host takes it.
  explicit StageView(ConversationTarget target = ConversationTarget::channel(5)) {
    desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.client.servers.push_back(server());
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 5;
      calls::NativeCall call;
      call.identity = {"alpha", 3, target, link_text("call.marvek.app", 1)};
      // The receiver goes away when this lambda returns, so no test can see a stop through this
      // pair; a test that checks the signal installs its own.
      auto [stop, stopped] = sync::oneshot<bool>();
      call.stop = std::move(stop);
      calls::call_desk(d).call = std::move(call);
      return d;
    });
    w.emplace(h.open_window<DesktopHost>({800, 500}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
        return DesktopHost{desktop, [this](state::Desktop& d, ui::Window& window,
                                           const ui::WeakEntity<state::Desktop>& weak) {
                             // The "no-bar" and "collapsed" elements take the place of an empty
                             // result, so a test can tell "nothing to show" from a frame that was
                             // never drawn.
                             if (!stage) {
                               auto bar = call_bar(d, weak);
                               return bar ? std::move(*bar) : ui::AnyElement(ui::div("no-bar"));
                             }
                             std::optional<ui::AnyElement> m;
                             if (menu) m = ui::div("menu-layer").child("Menu");
                             auto s = expanded_stage(d, window, weak, std::move(m));
                             return s ? std::move(*s) : ui::AnyElement(ui::div("collapsed"));
                           }};
      });
    }));
  }
  template <class F>
  void update(F&& f) {
    // The draw comes after the update has finished, so the elements and the fade's target that a
    // test reads next already reflect what `f` changed.
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
    w->draw();
  }
  void expand() {
    update([&](state::Desktop& d, auto& cx) { set_expanded(d, w->window(), true, cx); });
  }
  // Moves the fake clock and draws the frame there.
  float after(ui::Duration delay) {
    // Timers that fall due within `delay` run before the frame is drawn. A fade they cause starts
    // at that frame's time, so a test steps exactly to the deadline and then measures the fade
    // from there.
    h.advance_clock(delay);
    w->draw();
    return value();
  }
  // The fade's value at the window's current time, computed from the animation rather than stored;
  // the constructor has already made the desk that this reads.
  float value() {
    const calls::CallDesk* desk = calls::find_call_desk(desktop.read(h.app()));
    return animated_value(desk->controls_animation, w->window().now());
  }
  const calls::CallDesk& desk() { return *calls::find_call_desk(desktop.read(h.app())); }
  const state::Desktop& read() { return desktop.read(h.app()); }
};

// The steps add up to the deadline: 180 ms + 2700 ms = 2880 ms, still shown, and 120 ms more makes
// exactly 3000 ms.
TEST(CallStage, ControlsShowOnExpandingAndFadeThreeSecondsLater) {
  StageView v;
  EXPECT_TRUE(v.w->find("collapsed"));
  v.expand();
  ASSERT_TRUE(v.w->find("expanded-video-call"));
  EXPECT_EQ(v.desk().controls_animation.to, 1.0f);
  EXPECT_EQ(v.after(180ms), 1.0f);
  EXPECT_EQ(v.after(2700ms), 1.0f);
  v.after(120ms);
  // At 3000 ms the target is already 0 but the fade is only starting, so the value reaches 0 a
  // further 180 ms later.
  EXPECT_EQ(v.desk().controls_animation.to, 0.0f);
  EXPECT_EQ(v.after(180ms), 0.0f);

  // A key is activity; Escape collapses the stage.
  EXPECT_TRUE(v.w->key_down("escape"));
  v.w->draw();
  EXPECT_TRUE(v.w->find("collapsed"));
  EXPECT_FALSE(v.desk().call->expansion);
}

// A reversed fade starts from the value it had reached and takes time in proportion to the way
// left: 90 ms into 180 ms the value is 0.5, so the way back to 1 takes 0.5 * 180 = 90 ms. With a
// full 180 ms the controls would come back at half speed.
TEST(CallStage, ReversingHalfwayTakesHalfTheFade) {
  StageView v;
  v.expand();
  v.after(3000ms);
  ASSERT_EQ(v.desk().controls_animation.to, 0.0f);
  EXPECT_NEAR(v.after(90ms), 0.5f, 0.01f);
  v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
  EXPECT_EQ(v.desk().controls_animation.to, 1.0f);
  EXPECT_NEAR(std::chrono::duration<double>(v.desk().controls_animation.duration).count(), 0.090,
              0.002);
  EXPECT_EQ(v.after(91ms), 1.0f);
}

// The first expansion and its activity are at 0 s, the collapse and second expansion at 1 s, so
// the second stage's controls are due to hide at 4 s.
TEST(CallStage, AStageExpandedAgainHasOneSettleTimer) {
  StageView v;
  v.expand();
  v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
  v.after(1000ms);
  v.update([&](state::Desktop& d, auto& cx) { set_expanded(d, v.w->window(), false, cx); });
  v.expand();
  v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
  // The count starts after the updates above, so it holds only what the timers cause. It is
  // declared before the subscription and so outlives the callback that refers to it.
  int notified = 0;
  ui::Subscription counting =
      v.h.app().observe(v.desktop, [&](ui::Entity<state::Desktop>, ui::App&) { ++notified; });
  // The first stage's timer wakes at 3 s and ends; only the second one's settles at 4 s.
  v.h.advance_clock(2999ms);
  // The clock is now at 3999 ms, past the 3 s mark of the first stage, which must pass without a
  // notification.
  EXPECT_EQ(notified, 0);
  v.h.advance_clock(1ms);
  EXPECT_EQ(notified, 1);
  v.h.advance_clock(5000ms);
  EXPECT_EQ(notified, 1);
}

// Activity falls at 1, 2, 3 and 4 s, so the hide is due at 7 s. The 3 s mark is crossed in the
// third pass, when the latest activity is the one at 2 s, and the timer has to stay pending.
TEST(CallStage, ActivityEverySecondKeepsTheHideTimerUntilThreeSecondsAfterTheLast) {
  StageView v;
  v.expand();
  // Looks the expansion up on each call, and so needs the stage to be expanded.
  const auto pending = [&] { return v.desk().call->expansion->idle_pending; };
  ASSERT_TRUE(pending());
  for (int i = 0; i < 4; ++i) {
    v.h.advance_clock(1000ms);
    v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
    EXPECT_TRUE(pending()) << i;
  }
  int notified = 0;
  ui::Subscription counting =
      v.h.app().observe(v.desktop, [&](ui::Entity<state::Desktop>, ui::App&) { ++notified; });
  // Each wake-up so far found less than 3 s since the latest activity and slept again.
  v.h.advance_clock(2999ms);
  EXPECT_TRUE(pending());
  EXPECT_EQ(notified, 0);
  v.h.advance_clock(1ms);
  // 4000 + 2999 + 1 = 7000 ms: the timer ends and notifies the Desktop once, however many times it
  // was put off before.
  EXPECT_FALSE(pending());
  EXPECT_EQ(notified, 1);
  // Activity after the hide starts one new timer.
  v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
  EXPECT_TRUE(pending());
  v.h.advance_clock(3000ms);
  EXPECT_FALSE(pending());
}

// Two lifetimes are told apart here: the stage record lasts from expanding to collapsing, while
// its task, seen in `active` and `stop`, lasts until the controls hide.
TEST(CallStage, TheStageRecordLivesWhileExpandedAndItsTaskWhileTheControlsWait) {
  StageView v;
  EXPECT_FALSE(v.desk().stage);
  v.expand();
  ASSERT_TRUE(v.desk().stage);
  EXPECT_TRUE(v.desk().stage->active);
  EXPECT_TRUE(v.desk().stage->stop);
  // Left alone for 3 s: the task ends on its own and the stage stays.
  v.after(3000ms);
  ASSERT_TRUE(v.desk().stage);
  EXPECT_FALSE(v.desk().stage->active);
  EXPECT_FALSE(v.desk().stage->stop);
  // Activity starts a new task; collapsing stops it and drops the record.
  v.update([&](state::Desktop& d, auto& cx) { note_stage_activity(d, v.w->window(), cx); });
  ASSERT_TRUE(v.desk().stage);
  EXPECT_TRUE(v.desk().stage->active);
  v.update([&](state::Desktop& d, auto& cx) { set_expanded(d, v.w->window(), false, cx); });
  EXPECT_FALSE(v.desk().stage);
  int notified = 0;
  ui::Subscription counting =
      v.h.app().observe(v.desktop, [&](ui::Entity<state::Desktop>, ui::App&) { ++notified; });
  // Longer than the 3 s the stopped task would have waited, so a hide it still carried out would
  // be counted.
  v.h.advance_clock(5000ms);
  EXPECT_EQ(notified, 0) << "the stopped task ends without touching the Desktop";
  // A new expansion has a fresh record whose task runs.
  v.expand();
  ASSERT_TRUE(v.desk().stage);
  EXPECT_TRUE(v.desk().stage->active);
}

// An open menu holds the controls past the deadline without counting as activity. Once it closes
// at 3.5 s the 3 s are already over, so the very next frame aims at 0. Hovering the toolbar turns
// the fade back in the same way, from the draw alone.
TEST(CallStage, AMenuOrTheHoveredToolbarKeepsTheControls) {
  StageView v;
  v.menu = true;
  v.expand();
  EXPECT_TRUE(v.w->find("menu-layer"));
  v.after(3500ms);
  EXPECT_EQ(v.desk().controls_animation.to, 1.0f);
  v.menu = false;
  v.w->draw();
  EXPECT_EQ(v.desk().controls_animation.to, 0.0f);
  v.update([](state::Desktop& d, auto&) { calls::call_desk(d).controls_hovered = true; });
  EXPECT_EQ(v.desk().controls_animation.to, 1.0f);
}

TEST(CallStage, FocusLeavingTheStageIsActivity) {
  StageView v;
  v.expand();
  v.after(3200ms);
  ASSERT_EQ(v.desk().controls_animation.to, 0.0f);
  const ui::FocusHandle elsewhere = v.h.app().focus_handle();
  elsewhere.focus(v.w->window());
  v.h.run_until_parked();
  // The target is set while drawing, so activity noted in the course of the first frame would show
  // only in the second.
  v.w->draw();
  v.w->draw();
  EXPECT_EQ(v.desk().controls_animation.to, 1.0f);
  // Collapsing releases what the observer watches: it stays with the window but does nothing.
  const std::weak_ptr<calls::StageFocusWatch> watched = v.desk().call->expansion->focus_watch;
  ASSERT_FALSE(watched.expired());
  v.update([&](state::Desktop& d, auto& cx) { set_expanded(d, v.w->window(), false, cx); });
  EXPECT_TRUE(watched.expired());
}

TEST(CallWindowHandlers, OptionsOpenOnlyForTheCallTheyWereDrawnFor) {
  StageView v;
  v.update([](state::Desktop& d, auto&) { calls::call_desk(d).call->server_key = "alpha"; });
  v.expand();
  v.update([](state::Desktop& d, auto& cx) {
    EXPECT_FALSE(open_call_options(d, 41, cx));  // a call since replaced
    // Minimized for this one check and restored right after, because the click below has to open
    // the menu.
    calls::call_desk(d).call->minimized = true;
    EXPECT_FALSE(open_call_options(d, 0, cx));
    calls::call_desk(d).call->minimized = false;
    // A refused request must leave nothing behind that would open the menu later.
    EXPECT_FALSE(d.root_view.layers.menu_request);
  });
  ASSERT_TRUE(v.w->click("native-call-options"));
  EXPECT_TRUE(v.desktop.read(v.h.app()).root_view.layers.menu_request);
}

// Which source and audio buttons the toolbar draws for the call's state; "" is no button.
TEST(CallToolbar, SourceAndAudioButtonsFollowTheCallsState) {
  // `pending` is the source whose start is under way: 0 camera, 1 screen, 2 none. `live` is
  // indexed by the same source numbers.
  struct Case {
    const char* name;
    bool ready;
    std::uint8_t pending;
    std::array<bool, 2> live;
    bool worker;
    std::string_view camera;
    std::string_view screen;
    std::string_view audio;
  };
  // A pending start of either source hides both start buttons. A live source keeps its stop button
  // even when video is not available, as in "camera live, video gone". The audio button needs both
  // a live screen and the media worker.
  const Case cases[] = {
      {"video not available", false, 2, {false, false}, true, "", "", ""},
      {"ready", true, 2, {false, false}, true, "Start camera", "Share screen", ""},
      {"camera start pending", true, 0, {false, false}, true, "", "", ""},
      {"screen start pending", true, 1, {false, false}, true, "", "", ""},
      {"camera live, video gone", false, 2, {true, false}, true, "Stop camera", "", ""},
      {"screen live",
       true,
       2,
       {false, true},
       true,
       "Start camera",
       "Stop sharing screen",
       "Share audio"},
      {"screen live, no media worker",
       true,
       2,
       {false, true},
       false,
       "Start camera",
       "Stop sharing screen",
       ""},
  };
  // The answer is shared by the whole process. A destructor puts it back even when an ASSERT
  // leaves the test early, so later tests don't inherit the last row's value.
  struct Reset {
    ~Reset() { set_media_worker_present(std::nullopt); }
  } reset;
  StageView v;
  v.expand();
  const auto label = [&](const char* id) -> std::string {
    const auto found = v.w->find(id);
    return found ? found->label : std::string();
  };
  for (const Case& c : cases) {
    // Set before the update, whose draw is where the toolbar is built; the update then writes all
    // three call fields, so no row depends on the one before it.
    set_media_worker_present(c.worker);
    v.update([&](state::Desktop& d, auto&) {
      calls::NativeCall& call = *calls::call_desk(d).call;
      call.publisher_ready = c.ready;
      call.pending_start = c.pending;
      call.source_live = c.live;
    });
    ASSERT_TRUE(v.w->find("native-call-toolbar")) << c.name;
    EXPECT_EQ(label("native-call-camera"), c.camera) << c.name;
    EXPECT_EQ(label("native-call-screen"), c.screen) << c.name;
    EXPECT_EQ(label("native-call-audio"), c.audio) << c.name;
    EXPECT_TRUE(v.w->find("native-call-stop")) << c.name;
  }
}

// Set before expanding, since the first frame already aims the fade. Both changes then arrive
// whole in the frame that causes them: 1 on expanding and 0 at 3 s, without the 180 ms between.
TEST(CallStage, ReducedMotionJumps) {
  StageView v;
  v.update([](state::Desktop& d, auto&) { calls::call_desk(d).reduced_motion = true; });
  v.expand();
  EXPECT_EQ(v.value(), 1.0f);
  EXPECT_EQ(v.after(3000ms), 0.0f);
}

TEST(CallBar, ShownElsewhereOrMinimizedAndTheKindDecides) {
  // The call is in the direct conversation with session 5; channel 5 has the same number.
  StageView v(ConversationTarget::user(5));
  v.stage = false;
  // With the publisher ready the toolbar would offer both sources, so their absence below is due
  // to the bar and not to the call's state.
  v.update([](state::Desktop& d, auto&) { calls::call_desk(d).call->publisher_ready = true; });
  EXPECT_TRUE(v.w->find("native-call-minimized"));
  EXPECT_TRUE(v.w->find("native-call-stop"));
  EXPECT_FALSE(v.w->find("native-call-sharing"));
  // The bar holds no source controls; those are the call window's.
  EXPECT_FALSE(v.w->find("native-call-camera"));
  EXPECT_FALSE(v.w->find("native-call-screen"));
  // Elsewhere "Return to call" opens the call's conversation, and the bar goes.
  ASSERT_TRUE(v.w->click("native-call-restore"));
  v.w->draw();
  // The 5 in the call's target is a session; the direct conversation with it has the number 6.
  // Comparing numbers alone would have taken channel 5 for the call's conversation and hidden the
  // bar.
  EXPECT_EQ(v.read().client.selected_conversation, 6);
  EXPECT_FALSE(v.w->find("native-call-minimized"));

  // The call's conversation is now the selected one, so the bar returns because of `minimized`
  // alone.
  v.update([](state::Desktop& d, auto&) {
    calls::call_desk(d).call->minimized = true;
    calls::call_desk(d).call->sharing_monitor = true;
  });
  ASSERT_TRUE(v.w->find("native-call-minimized"));
  EXPECT_EQ(v.w->text("native-call-sharing"), "Sharing entire monitor");
  EXPECT_LT(v.w->find("native-call-sharing")->bounds.origin.x,
            v.w->find("native-call-restore")->bounds.origin.x);

  // "Return to call" brings the window back; "End call" signals the call task once.
  ASSERT_TRUE(v.w->click("native-call-restore"));
  v.w->draw();
  EXPECT_FALSE(v.desk().call->minimized);
  EXPECT_FALSE(v.w->find("native-call-minimized"));
}

TEST(CallBar, ReturnToCallOpensTheCallsConversationOnlyWhenAnotherIsSelected) {
  StageView v;
  const std::uint64_t id = v.desk().call->call_id;
  // The call's conversation is selected: the call view comes back, nothing is reopened.
  v.update([&](state::Desktop& d, auto& cx) {
    calls::call_desk(d).call->minimized = true;
    return_to_call(d, id, cx);
  });
  EXPECT_FALSE(v.desk().call->minimized);
  // Opening a conversation records it as the server's last one and stores the draft of the one
  // left, so empty maps show that neither happened.
  EXPECT_TRUE(v.read().last_conversations.empty());
  EXPECT_TRUE(v.read().drafts.empty());
  // Another conversation selected: the call's is opened, the other's draft kept.
  v.update([&](state::Desktop& d, auto& cx) {
    d.client.selected_conversation = 6;
    calls::call_desk(d).call->minimized = true;
    return_to_call(d, id, cx);
  });
  EXPECT_EQ(v.read().client.selected_conversation, 5);
  EXPECT_EQ(v.read().last_conversations.at("alpha"), 5);
  EXPECT_TRUE(v.read().drafts.contains({"alpha", 6}));
  // A stale call id does nothing.
  v.update([&](state::Desktop& d, auto& cx) {
    calls::call_desk(d).call->minimized = true;
    return_to_call(d, id + 1, cx);
  });
  EXPECT_TRUE(v.desk().call->minimized);
}

// Of the three presses in the first update just the second sends a command: the first comes before
// the publisher is ready, and the third finds the camera's start pending, which holds back the
// screen as well.
TEST(CallWindowHandlers, EndSignalsOnceAndSourcesWaitForThePublisher) {
  StageView v;
  auto [stop, stopped] = sync::oneshot<bool>();
  auto [camera, camera_rx] = sync::channel<calls::SourceCommand>(calls::kCommandCapacity);
  auto [screen, screen_rx] = sync::channel<calls::SourceCommand>(calls::kCommandCapacity);
  v.update([&](state::Desktop& d, auto& cx) {
    calls::NativeCall& call = *calls::call_desk(d).call;
    call.stop = std::move(stop);
    call.source_channels = {std::move(camera), std::move(screen)};
    toggle_source(d, 0, cx);  // the publisher is not ready yet
    call.publisher_ready = true;
    toggle_source(d, 0, cx);
    toggle_source(d, 1, cx);  // a start is pending
  });
  EXPECT_EQ(camera_rx.try_recv().value(), (calls::SourceCommand{0, 1}));
  EXPECT_FALSE(camera_rx.try_recv().has_value());
  EXPECT_FALSE(screen_rx.try_recv().has_value());
  EXPECT_EQ(v.desk().call->pending_start, 0);

  v.update([&](state::Desktop& d, auto& cx) {
    end_native_call(d, cx);
    end_native_call(d, cx);
    toggle_source(d, 1, cx);  // no longer running
  });
  // The first call took the sender and fired it, so the second had nothing left to fire and
  // returned without effect.
  EXPECT_TRUE(stopped.try_recv().value());
  EXPECT_FALSE(screen_rx.try_recv().has_value());
}

TEST(CallWindowHandlers, AStartThatFindsNoRoomRecordsNoPendingSource) {
  StageView v;
  auto [stop, stopped] = sync::oneshot<bool>();
  auto [camera, camera_rx] = sync::channel<calls::SourceCommand>(1);
  v.update([&](state::Desktop& d, auto& cx) {
    calls::NativeCall& call = *calls::call_desk(d).call;
    call.stop = std::move(stop);
    call.publisher_ready = true;
    // The sender is copied, not moved, because the next line uses it to fill the same channel.
    call.source_channels = {camera, std::nullopt};
    (void)camera.try_send({0, 0});  // the one slot is taken
    toggle_source(d, 0, cx);
    // 2 still means no start is pending. Had the failed send been recorded as a pending camera
    // start, the button would stay hidden and the retry below would be refused.
    EXPECT_EQ(call.pending_start, 2);
    toggle_source(d, 1, cx);  // no screen channel at all
    EXPECT_EQ(call.pending_start, 2);
  });
  // Receiving the first command frees the slot, so the same press now goes through and is
  // recorded.
  EXPECT_EQ(camera_rx.try_recv().value(), (calls::SourceCommand{0, 0}));
  v.update([&](state::Desktop& d, auto& cx) { toggle_source(d, 0, cx); });
  EXPECT_EQ(camera_rx.try_recv().value(), (calls::SourceCommand{0, 1}));
  EXPECT_EQ(v.desk().call->pending_start, 0);
}

// Channel 5 has the call while conversation 6 is selected, so the root shows the bar without the
// call being minimized.
TEST(CallInTheRoot, TheBarSitsAboveTheMainRowAndTheStageTakesTheWindow) {
  view::testing::TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(server());
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 6;
    calls::NativeCall call;
    call.identity = {"alpha", 3, ConversationTarget::channel(5), link_text("call.marvek.app", 1)};
    calls::call_desk(d).call = std::move(call);
  });
  t.settle();
  const auto bar = t.w().find("native-call-minimized");
  ASSERT_TRUE(bar);
  EXPECT_LT(bar->bounds.origin.y, t.w().find("main-row")->bounds.origin.y);

  t.update([&t](state::Desktop& d, auto& cx) { set_expanded(d, t.window(), true, cx); });
  t.settle();
  EXPECT_TRUE(t.w().find("native-call-toolbar"));
  // The expanded stage replaces the title bar and the call bar as well as the main row; Escape
  // must bring the title bar back and clear the root's own record of the expansion.
  EXPECT_FALSE(t.w().find("title-bar"));
  EXPECT_FALSE(t.w().find("native-call-minimized"));
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_TRUE(t.w().find("title-bar"));
  EXPECT_FALSE(t.read().root_view.call_expanded_since);
}

}  // namespace
}  // namespace marvek::desktop::view
