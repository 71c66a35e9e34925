/*
 * Checks the way from a key press or a portal event to a voice event. Window keys and portal
 * events meet in the `held` record of one ShortcutBindings, which decides whether a press or
 * release yields an event; a sink collects the results. The portal task is replaced by a function
 * that keeps the sending end of the channel, so the test itself plays the portal. The last test
 * runs the pump on a headless clock and counts how often it drains the events.
 */
#include "shortcuts/bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shortcuts/bus_services.hpp"
#include "shortcuts/global_events.hpp"
#include "state/desktop.hpp"
#include "state/events.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::shortcuts {
namespace {

using session::settings::ClientSettings;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

// The two inputs that the tests vary: the transmit mode decides which voice actions count as
// bound, the map gives their chords.
ClientSettings settings_with(TransmitMode mode, std::map<ShortcutAction, std::string> shortcuts) {
  ClientSettings s;
  s.audio.transmit = mode;
  s.shortcuts = std::move(shortcuts);
  return s;
}

// One set for all modes: push-to-talk and push-to-mute are both present although no mode tested
// here binds both, "none" stands for a cleared action, and the last entry is a bound in-window
// action.
const std::map<ShortcutAction, std::string> kAll{{ShortcutAction::PushToTalk, "ctrl-t"},
                                                 {ShortcutAction::ToggleMute, "ctrl-m"},
                                                 {ShortcutAction::PushToMute, "ctrl-u"},
                                                 {ShortcutAction::Find, "none"},
                                                 {ShortcutAction::SearchAll, "ctrl-shift-f"}};

// Dereferences the parse result unchecked, so it takes valid chords only.
ui::Keystroke key(const char* text) { return *ui::Keystroke::parse(text); }

// Records the voice events a step yields.
struct Voice {
  std::vector<VoiceEvent> events;
  // The returned function holds a pointer to this object, which must stay in place for as long as
  // the function is used.
  std::function<void(VoiceEvent)> sink() {
    return [this](VoiceEvent e) { events.push_back(e); };
  }
};

TEST(BoundShortcuts, FollowTheTransmitModeAndSkipNone) {
  // Reduces the bindings to their action numbers, in the order in which they are returned;
  // ElementsAre checks that order too.
  auto ids = [](const ClientSettings& s) {
    std::vector<std::uint8_t> out;
    for (const auto& b : bound_shortcuts(s)) out.push_back(b.action);
    return out;
  };
  // Voice activity drops push-to-talk (0) and keeps push-to-mute (3); push-to-talk mode does the
  // reverse. Find (4) is missing from both because its chord is "none".
  EXPECT_THAT(ids(settings_with(TransmitMode::VoiceActivity, kAll)),
              ::testing::ElementsAre(1, 3, 6));
  EXPECT_THAT(ids(settings_with(TransmitMode::PushToTalk, kAll)), ::testing::ElementsAre(0, 1, 6));
  // With an empty map nothing is bound: no default chord is filled in.
  EXPECT_THAT(ids(settings_with(TransmitMode::Continuous, {})), ::testing::IsEmpty());
}

TEST(MatchingBindings, ExactModifiersToPressAnyToReleaseAndOnePressPerHold) {
  const auto s = settings_with(TransmitMode::PushToTalk, kAll);
  ShortcutBindings state;
  Voice voice;
  // A press needs the exact modifiers: one too many (shift) fails here, one too few (no ctrl) in
  // the next line.
  EXPECT_FALSE(dispatch_voice_shortcuts(state, s, key("ctrl-shift-t"), true, voice.sink()));
  EXPECT_FALSE(dispatch_voice_shortcuts(state, s, key("t"), true, voice.sink()));
  // Letters compare without case; the release matches with the modifier already up.
  EXPECT_TRUE(dispatch_voice_shortcuts(state, s, key("ctrl-T"), true, voice.sink()));
  // A repeat still counts as matched, so the result is true, but the action is already held and no
  // second event follows.
  EXPECT_TRUE(dispatch_voice_shortcuts(state, s, key("ctrl-t"), true, voice.sink()));  // repeat
  // Ctrl has been let go first. The action is held, so its key alone is enough to end it;
  // otherwise push-to-talk would stay on.
  EXPECT_TRUE(dispatch_voice_shortcuts(state, s, key("t"), false, voice.sink()));
  // A release of a key that was never held matches nothing.
  EXPECT_FALSE(dispatch_voice_shortcuts(state, s, key("m"), false, voice.sink()));
  EXPECT_EQ(voice.events, (std::vector<VoiceEvent>{{VoiceAction::PushToTalk, true},
                                                   {VoiceAction::PushToTalk, false}}));
  // A toggle toggles once per press and ignores its release.
  voice.events.clear();
  dispatch_voice_shortcuts(state, s, key("ctrl-m"), true, voice.sink());
  // The release is still dispatched, but a toggle has no event for it.
  dispatch_voice_shortcuts(state, s, key("ctrl-m"), false, voice.sink());
  EXPECT_EQ(voice.events, (std::vector<VoiceEvent>{{VoiceAction::ToggleMute, true}}));
}

// The same chord can be reported by the portal and by the window. The event comes with the first
// source that presses and the last one that releases.
TEST(TrackShortcutHold, TwoSourcesGiveOnePressAndOneRelease) {
  HeldShortcuts held;
  EXPECT_EQ(track_shortcut_hold(held, 3, kPortalSource, true),
            (VoiceEvent{VoiceAction::PushToMute, true}));
  // The second source joins the hold silently.
  EXPECT_EQ(track_shortcut_hold(held, 3, kWindowSource, true), std::nullopt);
  EXPECT_EQ(track_shortcut_hold(held, 3, kWindowSource, false), std::nullopt);  // still held
  EXPECT_EQ(track_shortcut_hold(held, 3, kPortalSource, false),
            (VoiceEvent{VoiceAction::PushToMute, false}));
  // Action 6 is an in-window action and has no voice event, even when the portal reports it.
  EXPECT_EQ(track_shortcut_hold(held, 6, kPortalSource, true), std::nullopt);  // navigation
}

// A bindings state whose portal tasks are counted and whose channels the test holds.
struct Portal {
  std::size_t started = 0;
  // Replaced at each start, which drops the previous sender. Resetting it closes the channel, as a
  // task that ends would.
  std::optional<sync::Sender<GlobalShortcutEvent>> sender;
  std::vector<std::vector<ShortcutBinding>> lists;
  // The function points back to this object, so the Portal must outlive the bindings that store
  // it; the tests declare it first.
  StartPortalTask start() {
    return [this](std::vector<ShortcutBinding> list, sync::Sender<GlobalShortcutEvent> tx) {
      ++started;
      lists.push_back(std::move(list));
      sender.emplace(std::move(tx));
      // An empty task is enough, since the test sends the events by hand.
      return runtime::Task<void>{};
    };
  }
};

TEST(RefreshBindings, RestartsOnlyOnChangeAndAModeChangeReleasesPushToTalk) {
  Portal portal;
  ShortcutBindings state;
  state.start_task = portal.start();
  Voice voice;
  sync::Notify wake;
  auto s = settings_with(TransmitMode::PushToTalk, kAll);
  // Nothing is bound yet and the list is not empty, so this first call counts as a change.
  EXPECT_TRUE(refresh_bindings(state, s, voice.sink(), wake));
  EXPECT_EQ(portal.started, 1u);
  EXPECT_EQ(state.status,
            (BindingStatus{std::string(kRequestingTitle), std::string(kRequestingDetail)}));
  // Only voice actions go to the portal: a chord of an in-window action stays in the window.
  EXPECT_EQ(portal.lists[0], (std::vector<ShortcutBinding>{{0, "ctrl-t"}, {1, "ctrl-m"}}));

  // Leaves push-to-talk held by the window, so that the next two refreshes can show when a hold
  // survives and when it is released.
  dispatch_voice_shortcuts(state, s, key("ctrl-t"), true, voice.sink());
  s.enter_sends = !s.enter_sends;  // a change that leaves the bound list alone
  // The new list equals the bound one, and the function returns before it touches the task or the
  // holds.
  EXPECT_FALSE(refresh_bindings(state, s, voice.sink(), wake));
  EXPECT_EQ(portal.started, 1u);
  EXPECT_EQ(voice.events.size(), 1u);  // the held push-to-talk stays held

  // The voice list goes from actions 0 and 1 to 1 and 3. Push-to-talk is no longer bound, so its
  // key release would find no binding; the refresh has to release it.
  s.audio.transmit = TransmitMode::VoiceActivity;
  EXPECT_TRUE(refresh_bindings(state, s, voice.sink(), wake));
  EXPECT_EQ(portal.started, 2u);
  EXPECT_EQ(voice.events.back(), (VoiceEvent{VoiceAction::PushToTalk, false}));
  EXPECT_TRUE(state.held.empty());

  // Both chords belong to in-window actions, so the filtered list is empty. That is a change from
  // the bound list, but it ends the session instead of starting another.
  s.shortcuts = {{ShortcutAction::Find, "ctrl-k"}, {ShortcutAction::SearchAll, "ctrl-shift-f"}};
  EXPECT_TRUE(refresh_bindings(state, s, voice.sink(), wake));
  // Still two starts: an empty list never reaches start_task.
  EXPECT_EQ(portal.started, 2u);
  EXPECT_FALSE(state.bound);
  EXPECT_FALSE(state.events);
  EXPECT_FALSE(state.status);
}

TEST(ApplyGlobalEvents, LabelsPressesAndFailure) {
  Portal portal;
  ShortcutBindings state;
  state.start_task = portal.start();
  Voice voice;
  sync::Notify wake;
  // Binds actions 1 and 3 and sets the "requesting" status that the portal's answer has to clear.
  refresh_bindings(state, settings_with(TransmitMode::VoiceActivity, kAll), voice.sink(), wake);
  using namespace bus::shortcuts;
  // The labels cover action 3 alone, to tell a labelled action from one that is bound without a
  // label.
  ASSERT_TRUE(portal.sender->try_send(Labels{{{3, "Ctrl+U"}}}));
  ASSERT_TRUE(portal.sender->try_send(Pressed{3}));
  std::vector<std::string> logged;
  auto log = [&](const std::string& reason) { logged.push_back(reason); };
  // One call handles both waiting events; true means that the session goes on.
  EXPECT_TRUE(apply_global_events(state, voice.sink(), log));
  EXPECT_FALSE(state.status);
  EXPECT_EQ(system_wide_label(state, 3), "System-wide: Ctrl+U");
  // Action 1 is bound but the portal gave it no label, so the settings page gets nothing rather
  // than a bare prefix.
  EXPECT_EQ(system_wide_label(state, 1), std::nullopt);
  EXPECT_EQ(voice.events, (std::vector<VoiceEvent>{{VoiceAction::PushToMute, true}}));

  ASSERT_TRUE(portal.sender->try_send(Failed{"the global shortcuts portal closed"}));
  // A failure ends the session, which the false result tells the caller.
  EXPECT_FALSE(apply_global_events(state, voice.sink(), log));
  EXPECT_THAT(logged, ::testing::ElementsAre("the global shortcuts portal closed"));
  // The reason from the portal becomes the detail under the fixed title, and the same text is
  // logged.
  EXPECT_EQ(state.status,
            (BindingStatus{std::string(kUnavailableTitle), "the global shortcuts portal closed"}));
  EXPECT_TRUE(state.labels.empty());
  // What the portal held is released.
  EXPECT_EQ(voice.events.back(), (VoiceEvent{VoiceAction::PushToMute, false}));
}

TEST(ApplyGlobalEvents, AChannelClosedWithoutAFailureEndsTheSessionAsOne) {
  Portal portal;
  ShortcutBindings state;
  state.start_task = portal.start();
  Voice voice;
  sync::Notify wake;
  refresh_bindings(state, settings_with(TransmitMode::PushToTalk, kAll), voice.sink(), wake);
  // Still unread when the sender goes. The press must be handled before the closed channel is
  // noticed, which yields the press and release pair checked below.
  ASSERT_TRUE(portal.sender->try_send(bus::shortcuts::Pressed{0}));
  portal.sender.reset();  // the task ended without a word
  std::vector<std::string> logged;
  auto log = [&](const std::string& reason) { logged.push_back(reason); };
  EXPECT_FALSE(apply_global_events(state, voice.sink(), log));
  EXPECT_FALSE(state.events);
  // The task gave no reason, so kTaskEnded takes its place in the status and in the log.
  EXPECT_EQ(state.status, (BindingStatus{std::string(kUnavailableTitle), std::string(kTaskEnded)}));
  EXPECT_THAT(logged, ::testing::ElementsAre(std::string(kTaskEnded)));
  // Push-to-talk is not left transmitting.
  EXPECT_EQ(voice.events, (std::vector<VoiceEvent>{{VoiceAction::PushToTalk, true},
                                                   {VoiceAction::PushToTalk, false}}));
  EXPECT_TRUE(state.held.empty());
}

TEST(ShortcutPumpWithBindings, PollsWhileASessionExistsAndKeepsARaise) {
  ui::HeadlessApp h;
  Portal portal;
  std::size_t drains = 0;
  state::DesktopCalls calls;
  install_bus_services(calls, "org.marvek.Marvek", {});
  // Keeps the installed function, so that the Desktop's call can count and then run the real one.
  auto apply = calls.apply_global_events;
  auto desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
    state::Desktop d;
    d.calls.apply_global_events = [&, apply](state::Desktop& dd, ui::Context<state::Desktop>& cx) {
      ++drains;
      return apply(dd, cx);
    };
    d.shortcut_bindings.start_task = portal.start();
    d.settings = settings_with(TransmitMode::VoiceActivity, kAll);
    return d;
  });
  sync::Notify wake;
  // The pump gets a weak handle, so it does not keep the Desktop alive. It shares `wake` with the
  // refresh further down.
  ui::Task<void> pump = ui::spawn(
      h.executor(), state::shortcut_pump(desktop.downgrade(), ui::AsyncApp(h.app()), wake));
  h.run_until_parked();
  // The one drain is the pump's first pass, before it goes to sleep.
  EXPECT_EQ(drains, 1u);  // no session: asleep on the wake-up
  // A whole second passes without a drain, which rules out polling at this stage.
  h.advance_clock(std::chrono::seconds(1));
  EXPECT_EQ(drains, 1u);

  // Binding raises the wake-up while the pump waits; from then on it polls.
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    // Nothing is held yet, so the empty `apply` loses no event; what counts is the notify at the
    // end of the refresh.
    refresh_bindings(
        d.shortcut_bindings, d.settings, [](VoiceEvent) {}, wake);
  });
  h.run_until_parked();
  // This drain comes from the wake-up, as the clock has not moved.
  EXPECT_EQ(drains, 2u);
  ASSERT_TRUE(portal.sender->try_send(bus::shortcuts::Pressed{3}));
  // Long enough for one poll: the count goes from 2 to 3.
  h.advance_clock(std::chrono::milliseconds(20));
  EXPECT_EQ(drains, 3u);
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    // The press went through the installed service, so it shows in the Desktop itself and not just
    // in the bindings.
    EXPECT_TRUE(d.push_to_mute_held);
  });

  // After a failure there is no session: the pump sleeps again.
  ASSERT_TRUE(portal.sender->try_send(bus::shortcuts::Failed{"x"}));
  h.advance_clock(std::chrono::milliseconds(20));
  // The fourth drain takes the failure; the second that follows adds none.
  EXPECT_EQ(drains, 4u);
  h.advance_clock(std::chrono::seconds(1));
  EXPECT_EQ(drains, 4u);
  // Gives up the test's handle to the Desktop, then runs what is still due before the app is
  // destroyed.
  desktop = {};
  h.run_until_parked();
}

}  // namespace
}  // namespace marvek::desktop::shortcuts
