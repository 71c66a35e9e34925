/*
 * Tests the card from its decision up to its clicks. A table runs call_card_state on a bare
 * Desktop; the handler tests draw the card in a headless window, click it or call the handlers
 * directly, and read what reached the fake controller. One test goes through Qt for the clipboard,
 * and another checks the two entry points for message rows and for the stack. They build on the
 * fixture's server "alpha" with generation 3, whose first conversation is channel 5. The flag for
 * the call workers lies outside the Desktop, so a test that clears it has to set it again.
 */
#include "view/call/card.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "assets/assets.hpp"
#include "calls/selection.hpp"
#include "client/call/calls.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/headless.hpp"
#include "view/call/call_fixture.hpp"
#include "view/call/handlers.hpp"
#include "view/call/window.hpp"

namespace marvek::desktop::view {
namespace {

using calls::CallIdentity;
using calls::ConversationTarget;
using namespace calls::testing;

// Must be a host that a fresh Desktop's settings accept as a stream service, or the cases that
// expect Join would get None.
const std::string kHost = "call.marvek.app";
// The same target as conversation 0 of the fixture's server; identities built with another one
// would not match.
const ConversationTarget kChannel = ConversationTarget::channel(5);

// Bob (session 7, stamp 57) is in channel 5 and announced `link` there with message 900: the
// call's id is that message's server id, not his stamp.
void add_bob_call(state::Desktop& d, const std::string& link) {
  // Needs the server to be in the list already. User and record carry the same session 7 and stamp
  // 57, while 900 is the number that a message row has to match.
  auto& s = d.client.servers[0];
  s.users.emplace(7, user(7, "bob", 5, 57));
  s.received_calls.push_back({link, 57, kChannel, 7, 900});
}

// Reads the generation at the time of the call, so the result equals what the card builds for the
// same link, also after a test has changed the generation.
CallIdentity identity_of(const state::Desktop& d, const std::string& link) {
  return {"alpha", d.client.servers[0].generation, kChannel, link};
}

// Fills both things that a joined card asks for, the current identity and a controller. This
// controller has no far end held by the test, so tests that wait for a request put the fake one in
// its place afterwards.
void join(state::Desktop& d, const std::string& link) {
  calls::CallDesk& desk = calls::call_desk(d);
  desk.current = identity_of(d, link);
  desk.controller = std::make_shared<calls::CallController>();
}

// Sets the desk's native call and nothing else; current stays as it was, so a case that needs a
// joined card calls join as well. The media session keeps its default, on which the cases that
// expect Controls depend.
void native_call(state::Desktop& d, const std::string& link, bool minimized,
                 std::optional<calls::UserCall> user = std::nullopt) {
  calls::NativeCall call;
  call.identity = identity_of(d, link);
  call.user = user;
  call.minimized = minimized;
  calls::call_desk(d).call = std::move(call);
}

// Each row of the table sets up one Desktop and names the action expected at one location. Many
// rows differ from a neighbour in a single fact, so a failing name points to the rule that broke.
TEST(CallCard, WhatEachLocationShows) {
  const std::string live = link_text(kHost, 1);
  const std::string foreign = link_text("meet.example.org", 2);
  // Own and Bob's message share id 900 and the link and differ in the own flag; the other post
  // differs from Bob's in its id, 901. The locations keep pointers to these rows, so the rows must
  // outlive the table.
  const auto own_message = message("Call: " + live, true, 900);
  const auto bob_message = message("Call: " + live, false, 900);
  const auto other_post = message("Call: " + live, false, 901);
  const auto foreign_message = message("Call: " + foreign, false, 900);
  using L = CallCardLocation;
  using A = CallCardAction;
  struct Case {
    const char* name;
    std::function<void(state::Desktop&)> setup;
    L location;
    std::string link;
    A action;
    bool ended = false;
  };
  const Case cases[] = {
      {"own call ended, even while still joined",
       [&](state::Desktop& d) {
         // The record is pushed with 0 for its sender's stamp and still ends the own message. The
         // join that follows would give End, so None shows that the ended check comes first.
         client::call::push_ended_call(d.client.servers[0], live, kChannel,
                                       client::call::EndedCall::Origin::Own, 0);
         join(d, live);
       },
       L::in_message(own_message, 0), live, A::None, true},
      {"a received record names the message by its server id",
       [&](state::Desktop& d) {
         // 57 is the stamp and 900 the message id, which is the id of Bob's row.
         client::call::push_ended_call(d.client.servers[0], live, kChannel,
                                       client::call::EndedCall::Origin::Received, 57, 900);
       },
       L::in_message(bob_message, 1), live, A::None, true},
      {"a received record is not named by its sender's stamp",
       [&](state::Desktop& d) {
         // The same two numbers swapped. The row's id 900 now equals the stamp and not the message
         // id, so the call does not count as ended; as no live call is listed either, there is
         // still no action.
         client::call::push_ended_call(d.client.servers[0], live, kChannel,
                                       client::call::EndedCall::Origin::Received, 900, 57);
       },
       L::in_message(bob_message, 1), live, A::None, false},
      {"the other post of the link is not the ended one",
       [&](state::Desktop& d) {
         // The record of the matching case once more, held against the post with id 901, which has
         // the same link but was not the one that ended.
         client::call::push_ended_call(d.client.servers[0], live, kChannel,
                                       client::call::EndedCall::Origin::Received, 57, 900);
       },
       L::in_message(other_post, 2), live, A::None, false},
      {"live message on the service host", [&](state::Desktop& d) { add_bob_call(d, live); },
       L::in_message(bob_message, 1), live, A::Join},
      {"the same link posted again is not the live call",
       [&](state::Desktop& d) { add_bob_call(d, live); }, L::in_message(other_post, 2), live,
       A::None},
      {"no join without the call workers",
       [&](state::Desktop& d) {
         // The call is live just as in the Join case above, so the cleared flag is what takes the
         // button away. The loop sets the flag again.
         add_bob_call(d, live);
         calls::set_call_workers_present(false);
       },
       L::in_message(bob_message, 1), live, A::None},
      {"a foreign host is never joined", [&](state::Desktop& d) { add_bob_call(d, foreign); },
       L::in_message(foreign_message, 3), foreign, A::None},
      {"a user's call offers joining", [](state::Desktop&) {}, L::user_call(7, 900), live, A::Join},
      {"a user's call never offers ending", [&](state::Desktop& d) { join(d, live); },
       L::user_call(7, 900), live, A::Join},
      {"a user's call on a foreign host", [](state::Desktop&) {}, L::user_call(7, 900), foreign,
       A::None},
      {"the own message while joined", [&](state::Desktop& d) { join(d, live); },
       L::in_message(own_message, 0), live, A::End},
      {"another's message while joined is not the joined call",
       [&](state::Desktop& d) { join(d, live); }, L::in_message(other_post, 2), live, A::None},
      {"the conversation's call while joined", [&](state::Desktop& d) { join(d, live); },
       L::conversation(), live, A::End},
      {"the conversation's call is never joined from here", [](state::Desktop&) {},
       L::conversation(), live, A::None},
      {"a joined call without its controller",
       [&](state::Desktop& d) {
         // The current identity stays and still matches; the missing controller alone keeps the
         // card from offering End.
         join(d, live);
         calls::call_desk(d).controller.reset();
       },
       L::conversation(), live, A::None},
      {"a native call shown in full hides every action row",
       [&](state::Desktop& d) {
         // Joined without a native call, this location would offer End. The native call is not
         // minimized, so it gets neither End nor the controls.
         join(d, live);
         add_bob_call(d, live);
         native_call(d, live, false);
       },
       L::conversation(), live, A::None},
      {"nor a user's live call while the native call is shown",
       [&](state::Desktop& d) { native_call(d, live, false); }, L::user_call(7, 900), live,
       A::None},
      {"the minimized native call's controls on its joined card",
       [&](state::Desktop& d) {
         // The call has no user and the conversation's card is not live, which is the pair that
         // gives Controls.
         join(d, live);
         native_call(d, live, true);
       },
       L::conversation(), live, A::Controls},
      {"a minimized call of a user on the same user's card",
       [&](state::Desktop& d) {
         // Session 7 and id 900 agree on both sides. No join is needed, because being live is
         // enough for the controls.
         native_call(d, live, true, calls::UserCall{7, 900});
       },
       L::user_call(7, 900), live, A::Controls},
      {"a minimized call of a user on another user's card",
       [&](state::Desktop& d) {
         // The call id still agrees, but session 8 is not 7, so the call belongs to another user's
         // card.
         native_call(d, live, true, calls::UserCall{8, 900});
       },
       L::user_call(7, 900), live, A::None},
      {"a conversation's native call is no live call's",
       [&](state::Desktop& d) { native_call(d, live, true); }, L::user_call(7, 900), live, A::None},
  };
  for (const Case& c : cases) {
    state::Desktop d;
    // The server has to be there before the setup runs, as the setups write to servers[0].
    d.client.servers.push_back(server());
    c.setup(d);
    const stream::link::CallLink link = parsed(c.link);
    const CallCardState st = call_card_state(d, 0, kChannel, c.location, "Bob", link);
    // Set again right after the state is worked out. The flag is not part of the Desktop, so if it
    // stayed cleared, the later cases that expect Join would fail.
    calls::set_call_workers_present(true);
    EXPECT_EQ(st.action, c.action) << c.name;
    EXPECT_EQ(st.ended, c.ended) << c.name;
    // The label "Bob" is expected for own messages too: call_card_state takes the label as given,
    // and "You" is put in by message_call_card.
    const std::string host = c.link == foreign ? "meet.example.org" : kHost;
    EXPECT_EQ(st.header, fmt::format("{} · Bob · {}", c.ended ? "Call ended" : "Video call", host))
        << c.name;
  }
}

// Keeps one card on the screen for a test. The order of the members matters: link, message_text,
// row and location are each built from the one before. The location points at the row inside this
// object and the window's build function holds this, so the object must stay where it was made.
struct CardView {
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<state::Desktop> desktop;
  FakeController fake;
  std::string link = link_text(kHost, 1);
  std::string message_text = "Call: " + link;
  client::client::MessageRow row = message(message_text, true, 900);
  CallCardLocation location = CallCardLocation::in_message(row, 4);

  explicit CardView(std::function<void(state::Desktop&)> setup = {}) {
    desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      // The setup works on the plain Desktop before it becomes an entity, so its changes are there
      // for the first frame.
      state::Desktop d;
      d.client.servers.push_back(server());
      if (setup) setup(d);
      return d;
    });
    // Opened last, since drawing uses the entity made above. The build function reads link and
    // location afresh on each draw, which is why a test can change the row and see a different
    // card.
    w.emplace(h.open_window<DesktopHost>({640, 240}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
        return DesktopHost{desktop, [this](state::Desktop& d, ui::Window& window,
                                           const ui::WeakEntity<state::Desktop>& weak) {
                             return call_card(d, 0, kChannel, location, "You", parsed(link), window,
                                              weak);
                           }};
      });
    }));
  }
  template <class F>
  void update(F&& f) {
    // Draws once the update is over, so the next find or click meets the elements of the changed
    // state and not those of the frame before.
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
    w->draw();
  }
  const state::Desktop& read() { return desktop.read(h.app()); }
};

TEST(CallCardHandlers, CopyWritesTheCanonicalLinkNotTheMessage) {
  CardView v;
  // The message reads "Call: {link}"; the card copies the link alone.
  EXPECT_EQ(v.w->text("call-title", 4), "Video call · You · " + kHost);
  // The 4 is the message index given to the location. The Desktop has no such row, which does not
  // matter here, as call_card uses the index for element ids alone.
  ASSERT_TRUE(v.w->click("call-copy-link", 4));
  ASSERT_TRUE(v.h.platform().read_clipboard().has_value());
  EXPECT_EQ(v.h.platform().read_clipboard()->text, v.link);
  EXPECT_NE(v.h.platform().read_clipboard()->text, v.message_text);
}

TEST(CallCardHandlers, JoinStartsAMeetingOnlyForACurrentCardAndAUsableLink) {
  CardView v(
      [](state::Desktop& d) { d.client.servers[0].users.emplace(7, user(7, "bob", 5, 57)); });
  // Assigned into the member, so the location's pointer now leads to Bob's message. The card turns
  // from an own one into one that can be joined, with the next draw.
  v.row = message(v.message_text, false, 900);
  v.update([&](state::Desktop& d, auto&) {
    d.client.servers[0].received_calls.push_back({v.link, 57, kChannel, 7, 900});
    // The fake controller takes the place of a real one, so that next_join can hand the test
    // whatever a click sends.
    calls::call_desk(d).controller = v.fake.controller;
  });
  ASSERT_TRUE(v.w->find("call-join", 4));

  // Stale: the server reconnected since the card was drawn.
  v.update([](state::Desktop& d, auto&) { d.client.servers[0].generation = 4; });
  // Generation 3 is back and the card is drawn again, so the click further down carries an
  // identity that fits the server.
  v.update([](state::Desktop& d, auto&) { d.client.servers[0].generation = 3; });
  // The handler is called directly, since a drawn card would not make these identities: generation
  // 2 where the server has 3, an http link without a key, a link with a page secret, and a server
  // id that is not in the list.
  v.update([&](state::Desktop& d, auto& cx) {
    join_card_call(d, {"alpha", 2, kChannel, v.link}, std::nullopt, cx);
    join_card_call(d, {"alpha", 3, kChannel, "http://" + kHost + "/call#v=1"}, std::nullopt, cx);
    join_card_call(d, {"alpha", 3, kChannel, link_text(kHost, 9, true)}, std::nullopt, cx);
    join_card_call(d, {"gone", 3, kChannel, v.link}, std::nullopt, cx);
  });
  // Neither a request nor a half-made call may be left behind by the refusals.
  EXPECT_FALSE(v.fake.next_join());
  EXPECT_FALSE(calls::find_call_desk(v.read())->call);

  // Goes the whole way: the button's action, the update of the Desktop through the weak handle,
  // and the handler with the identity from the last frame.
  ASSERT_TRUE(v.w->click("call-join", 4));
  std::optional<calls::JoinRequest> sent = v.fake.next_join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->mode, calls::kMeetingMode);
  EXPECT_EQ(sent->identity, (CallIdentity{"alpha", 3, kChannel, v.link}));
  ASSERT_TRUE(sent->user);
  // Session 7 and call id 900 come from the listed call that matched the message, carried along by
  // the button.
  EXPECT_EQ(*sent->user, (calls::UserCall{7, 900}));
  EXPECT_FALSE(sent->creator || sent->creator_link) << "a guest holds no host secret";
  ASSERT_TRUE(calls::find_call_desk(v.read())->call);
  EXPECT_FALSE(calls::find_call_desk(v.read())->call->can_end) << "a guest leaves, never ends";
  // The native call now shows in full: the card offers nothing more.
  v.w->draw();
  // The new native call is not minimized, and with such a call the card has no action; the check
  // after it shows that one click sent one request.
  EXPECT_FALSE(v.w->find("call-join", 4));
  EXPECT_FALSE(v.fake.next_join());

  // The controller holds the far ends of the call window's commands.
  ASSERT_TRUE(sent->sources && sent->shared_audio && sent->stop);
  v.update([](state::Desktop& d, auto& cx) {
    // Set by hand, as the fake controller runs no publisher. The ending comes last, because the
    // two toggles need the call to be there.
    calls::call_desk(d).call->publisher_ready = true;
    toggle_source(d, 0, cx);
    toggle_shared_audio(d, cx);
    end_native_call(d, cx);
  });
  // The request carries the receiving ends, so the test reads from it what the window's commands
  // sent: source 0 appears as the first number of the command.
  EXPECT_EQ((*sent->sources)[0].try_recv().value(), (calls::SourceCommand{0, 1}));
  EXPECT_EQ(sent->shared_audio->try_recv().value(), 1);
  EXPECT_TRUE(sent->stop->try_recv().value());
}

TEST(CallCardHandlers, EndActsOnceAndOnlyForTheCurrentCall) {
  CardView v;
  // The sending end goes into the desk's stage and the test keeps the other, so it can see whether
  // the end was signalled.
  auto [stop, stopped] = sync::oneshot<bool>();
  v.update([&](state::Desktop& d, auto&) {
    // Has to come before the next line: join puts in a controller of its own, which would
    // otherwise replace the fake one.
    join(d, v.link);
    calls::call_desk(d).controller = v.fake.controller;
    calls::call_desk(d).stage = calls::CallStage{true, std::move(stop)};
  });
  ASSERT_TRUE(v.w->find("call-end", 4));

  // Same server, generation and conversation, but the link of seed 2 instead of seed 1. A
  // difference in the link alone must leave controller and stop signal untouched.
  v.update([&](state::Desktop& d, auto& cx) {
    end_card_call(d, {"alpha", 3, kChannel, link_text(kHost, 2)}, cx);
  });
  EXPECT_TRUE(calls::find_call_desk(v.read())->controller);
  EXPECT_FALSE(stopped.try_recv().has_value());

  ASSERT_TRUE(v.w->click("call-end", 4));
  auto fired = stopped.try_recv();
  ASSERT_TRUE(fired.has_value());
  // The click must also clear the current call; while it stayed, the next draw would offer End
  // again.
  EXPECT_FALSE(calls::find_call_desk(v.read())->current);
  EXPECT_FALSE(calls::find_call_desk(v.read())->stage) << "the stage goes with the call";
  v.w->draw();
  EXPECT_FALSE(v.w->find("call-end", 4));
  // Ends the same call a second time. There is no current call left to match, so nothing further
  // arrives on the channel.
  v.update([&](state::Desktop& d, auto& cx) { end_card_call(d, identity_of(d, v.link), cx); });
  EXPECT_FALSE(stopped.try_recv().has_value());

  // The controller's link stays: the next own call still reaches it.
  EXPECT_EQ(calls::find_call_desk(v.read())->controller, v.fake.controller);
  // Starts an own call on the same desk. Its can_end is true, while the guest's call in the join
  // test has false.
  v.update([](state::Desktop& d, auto& cx) { open_call_link(d, 0, kChannel, 2, cx); });
  EXPECT_TRUE(v.fake.next_join());
  ASSERT_TRUE(calls::find_call_desk(v.read())->call);
  EXPECT_TRUE(calls::find_call_desk(v.read())->call->can_end) << "the creator ends the call";
}

// A join the controller does not take (its end is gone) leaves no call that could never end;
// the own call registered for it ends again and the server's status line says why.
TEST(CallCardHandlers, AJoinTheControllerCannotTakeLeavesNoCall) {
  CardView v;
  // Drops the receiving end, so the controller is still on the desk but a request sent to it has
  // nowhere to go.
  v.fake.joins.reset();
  v.update([&](state::Desktop& d, auto& cx) {
    calls::call_desk(d).controller = v.fake.controller;
    calls::JoinRequest request;
    request.identity = identity_of(d, v.link);
    // The direct path first: the join reports false and stores no call. The own call after it
    // takes the longer path, with more to undo.
    EXPECT_FALSE(join_video_call(d, request, cx));
    EXPECT_FALSE(calls::call_desk(d).call);
    open_call_link(d, 0, kChannel, 2, cx);
  });
  // Read after the last update, so the reference shows the final state; current and outgoing_call
  // must both be empty again.
  const calls::CallDesk& desk = *calls::find_call_desk(v.read());
  EXPECT_FALSE(desk.call);
  EXPECT_FALSE(desk.current);
  EXPECT_FALSE(v.read().client.outgoing_call);
  // A status that was never set becomes an empty text here and fails the comparison, rather than
  // being read from an empty optional.
  EXPECT_EQ(v.read().client.servers[0].status.value_or(""), "No call: call service unavailable");
}

// Takes the gate through its states one after another on the same Desktop; each step builds on the
// fields set before it.
TEST(CallCardHandlers, TheModalGate) {
  CardView v;
  v.update([&](state::Desktop& d, auto&) {
    const ui::FocusHandle inside = v.h.app().focus_handle();
    const ui::FocusHandle other = v.h.app().focus_handle();
    EXPECT_TRUE(modal_gate_allows(d, v.w->window(), other));  // no modal layer
    // A modal layer is up now but no focus key is known, so the gate has nothing to compare with
    // and refuses.
    d.root_view.layers.overlay_mask = 8;
    EXPECT_FALSE(modal_gate_allows(d, v.w->window(), other));  // no frame drawn yet
    // The key leads to a handle in keyed_focus. The handle stored there passes and the other one
    // does not, though it passed while there was no layer.
    d.root_view.layers.overlay_focus_key = "prompt-dialog";
    d.root_view.layers.keyed_focus.emplace("prompt-dialog", inside);
    EXPECT_TRUE(modal_gate_allows(d, v.w->window(), inside));
    EXPECT_FALSE(modal_gate_allows(d, v.w->window(), other));
  });
}

TEST(CallCardHandlers, CopyReachesTheQtClipboard) {
  ui_qt::OffscreenApp h(assets::asset_source());
  // Replaces the app's platform with the Qt one, so that the copy handler writes through Qt and
  // not to the platform the offscreen app came with.
  h.app().wrap_platform([](std::shared_ptr<ui::Platform>) -> std::shared_ptr<ui::Platform> {
    return std::make_shared<ui_qt::QtPlatform>();
  });
  const std::string link = link_text(kHost, 1);
  // The build function below holds this row and the link by reference, so both are declared ahead
  // of the window that draws from them.
  const client::client::MessageRow row = message("Call: " + link, true, 900);
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([](ui::Context<state::Desktop>&) {
        state::Desktop d;
        d.client.servers.push_back(server());
        return d;
      });
  ui_qt::OffscreenWindow w = h.open_window<DesktopHost>({640, 200}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
      return DesktopHost{desktop, [&](state::Desktop& d, ui::Window& window,
                                      const ui::WeakEntity<state::Desktop>& weak) {
                           return call_card(d, 0, kChannel, CallCardLocation::in_message(row, 4),
                                            "You", parsed(link), window, weak);
                         }};
    });
  });
  const std::optional<ui::FoundElement> copy = w.find("call-copy-link", 4);
  ASSERT_TRUE(copy);
  // The middle of the button as it was laid out, so the events must find their target by position,
  // as a real pointer does.
  const ui::Point at = copy->bounds.center();
  // A click is made from its parts: the pointer moves there, then the left button goes down and up
  // at the same point.
  w.dispatch(ui::MouseMoveEvent{at, false, ui::MouseButton::Left, {}});
  w.dispatch(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 1});
  w.dispatch(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1});
  // A second platform object does the reading, so the text has to have reached the clipboard that
  // Qt shares across the application.
  ui_qt::QtPlatform reader;
  ASSERT_TRUE(reader.read_clipboard().has_value());
  EXPECT_EQ(reader.read_clipboard()->text, link);
}

TEST(CallCard, ForTheMessageRowAndTheStack) {
  const std::string own = link_text(kHost, 1);
  // Two links from different seeds: the own one is announced in the message list, Bob's stands in
  // no message, so it is left for the stack.
  const std::string bobs = link_text(kHost, 2);
  ui::HeadlessApp h;
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
        state::Desktop d;
        d.client.servers.push_back(server());
        auto& rows = d.client.servers[0].conversations[0].rows;
        // Row 0 announces a call and row 1 is plain text, which gives one row with a card and one
        // without.
        rows = {message("Call: " + own, true, 900), message("hello", false, 901)};
        add_bob_call(d, bobs);
        return d;
      });
  ui::HeadlessWindow w = h.open_window<DesktopHost>({640, 400}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
      return DesktopHost{desktop, [](state::Desktop& d, ui::Window& window,
                                     const ui::WeakEntity<state::Desktop>& weak) {
                           auto column = ui::div("column").flex().flex_col().gap(ui::px(8));
                           // Asks for both rows and adds what comes back; the plain row gives an
                           // empty optional and adds nothing.
                           for (std::size_t i = 0; i < 2; ++i) {
                             if (auto card = message_call_card(d, 0, 0, i, "Bob", window, weak)) {
                               column.child(std::move(*card));
                             }
                           }
                           if (auto card = stack_call_card_element(d, 0, 0, window, weak)) {
                             column.child(std::move(*card));
                           }
                           return ui::AnyElement(std::move(column));
                         }};
    });
  });
  // "Bob" was passed as the author for each row, yet the title says "You", because row 0 is an own
  // message.
  EXPECT_EQ(w.text("call-title", 0), "Video call · You · " + kHost);
  EXPECT_FALSE(w.find("call-card", 1));
  // The number that call_card_index gives to a card outside the messages.
  constexpr std::uint64_t kOutside = std::numeric_limits<std::uint64_t>::max();
  // The small "bob" is the user's name on the server, not the "Bob" passed for the message rows.
  // Being live on the service host, this card also offers Join.
  EXPECT_EQ(w.text("call-title", kOutside), "Video call · bob · " + kHost);
  EXPECT_TRUE(w.find("call-join", kOutside));
}

// Attachment 2 lies in two of the three lists. Removing it leaves {1} under ("alpha", 5), drops
// ("alpha", 6) as it is now empty, and does not touch ("beta", 5), so two lists remain.
TEST(ComposerHandlers, AnAttachmentInTwoDraftsLeavesBoth) {
  // Has an id and nothing else, which shows that remove_attachment needs no more than that from an
  // attachment.
  struct DraftAttachment {
    std::uint64_t id = 0;
  };
  std::map<std::pair<std::string, std::int32_t>, std::vector<DraftAttachment>> lists{
      {{"alpha", 5}, {{1}, {2}}}, {{"alpha", 6}, {{2}}}, {{"beta", 5}, {{3}}}};
  EXPECT_TRUE(remove_attachment(lists, 2));
  ASSERT_EQ(lists.size(), 2u);  // the list left empty went
  EXPECT_EQ(lists.at({"alpha", 5}).size(), 1u);
  EXPECT_EQ(lists.at({"alpha", 5})[0].id, 1u);
  // The second removal finds nothing and says so with false.
  EXPECT_FALSE(remove_attachment(lists, 2));
}

}  // namespace
}  // namespace marvek::desktop::view
