/*
 * Tests the header by drawing it in a ViewHarness whose builder makes the header's input from the
 * first server in the model. A test changes the Desktop through update(), then reads which
 * elements are shown or presses a button and settles. The table tests cover which buttons fit a
 * state and which rule decides the security sentence. The handler tests follow presses into the
 * model, the search and the call code. Calls go to a fake controller that records the join
 * requests, and connecting uses a server task that ends at once.
 */
#include "view/header/header.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "calls/call_state.hpp"
#include "calls/fake_controller.hpp"
#include "calls/selection.hpp"
#include "client/native/runtime.hpp"
#include "search/search.hpp"
#include "testing/runtime.hpp"
#include "view/call/handlers.hpp"
#include "view/call/window.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::client::ConversationTarget;
using client::client::ServerEntry;
using testing::ViewHarness;

using marvek::desktop::testing::test_runtime;

// A connected server with the channel conversation 7 and a direct conversation with session 42.
ServerEntry server(std::string id) {
  // The baseline the cases vary: connected, with no end-to-end capability and no permission mask.
  // The own session is 5, so a call to Ada at 42 is allowed. The id doubles as the name, and two
  // servers made here hold the same conversation ids 7 and 100.
  ServerEntry s;
  s.id = id;
  s.name = id;
  s.bookmark.host = "127.0.0.1";
  s.bookmark.port = 64738;
  s.connection = ServerEntry::Connection::Connected;
  ConversationRecord channel;
  channel.id = 7;
  channel.title = "Games";
  channel.target = ConversationTarget::channel(7);
  s.conversations.push_back(std::move(channel));
  ConversationRecord direct;
  direct.id = 100;
  direct.title = "@ Ada";
  direct.target = ConversationTarget::user(42);
  s.conversations.push_back(std::move(direct));
  s.users[42].name = "Ada";
  s.users[5].name = "Me";
  s.own_session = 5;
  return s;
}

// The defaults describe a wide window with a sidebar, showing the channel at index 0 without
// having joined it. Index 1 is the direct conversation.
struct Inputs {
  std::optional<float> sidebar = 240.0f;
  bool wide = true;
  std::size_t conversation = 0;
  bool joined = false;
};

// The inputs are captured by value because the builder outlives the caller's argument. It reads
// the model each time it runs, so a change made by update() reaches the next drawing. It shows the
// conversation at the given index whatever the client's selection is, which the join test below
// relies on. The first server must exist when it runs.
testing::Build header_of(const Inputs& in) {
  return [in](const state::Desktop& d, ui::Window& w, ui::App&,
              const ui::WeakEntity<state::Desktop>& weak) {
    const ServerEntry& s = d.client.servers[0];
    ConversationHeaderInput input;
    input.sidebar_width = in.sidebar;
    input.wide_content = in.wide;
    input.conversation = &s.conversations[in.conversation];
    input.status_text = "Not joined";
    input.server_row = 0;
    input.is_channel =
        s.conversations[in.conversation].target.kind == ConversationTarget::Kind::Channel;
    input.joined = in.joined;
    return channel_header(d, input, w, weak);
  };
}

// Returns the shown ids in the order of this list, not in screen order, so the expected lists have
// to be written in the same order.
std::vector<std::string> buttons(ViewHarness& t) {
  std::vector<std::string> out;
  for (const char* id :
       {"open-channels", "join-voice", "native-meeting", "native-camera", "share-screen",
        "connect-server", "open-search", "conversation-security"}) {
    if (t.shown(id)) out.emplace_back(id);
  }
  return out;
}

using Ids = std::vector<std::string>;

TEST(ChannelHeader, VisibilityFollowsTheState) {
  struct Case {
    const char* name;
    Inputs in;
    std::function<void(state::Desktop&)> setup;
    Ids shown;
  };
  const Ids all = {"join-voice",   "native-meeting", "native-camera",
                   "share-screen", "open-search",    "conversation-security"};
  // Each row starts from the baseline server and changes little, so a difference in the buttons
  // has one cause. The join button and the call buttons exclude each other: a channel not yet
  // joined offers the first, a joined one the others. The security badge and the search button are
  // expected in every row.
  const Case cases[] = {
      {"wide, not joined", {}, {}, {"join-voice", "open-search", "conversation-security"}},
      {"narrow",
       {std::nullopt, false, 0, false},
       {},
       {"open-channels", "join-voice", "open-search", "conversation-security"}},
      {"joined",
       {240.0f, true, 0, true},
       {},
       {"native-meeting", "native-camera", "share-screen", "open-search", "conversation-security"}},
      {"joined, narrow content",
       {240.0f, false, 0, true},
       {},
       {"native-meeting", "open-search", "conversation-security"}},
      {"mask without enter",
       {},
       [](state::Desktop& d) { d.client.servers[0].channel_permissions[7] = 0x02; },
       {"open-search", "conversation-security"}},
      {"mask with enter",
       {},
       [](state::Desktop& d) { d.client.servers[0].channel_permissions[7] = 0x04; },
       {"join-voice", "open-search", "conversation-security"}},
      {"end-to-end server",
       {240.0f, true, 0, true},
       [](state::Desktop& d) { d.client.servers[0].capabilities = {"e2ee/1"}; },
       {"open-search", "conversation-security"}},
      {"direct conversation",
       {240.0f, true, 1, false},
       {},
       {"native-meeting", "native-camera", "share-screen", "open-search", "conversation-security"}},
      {"peer left",
       {240.0f, true, 1, false},
       [](state::Desktop& d) { d.client.servers[0].users.erase(42); },
       {"open-search", "conversation-security"}},
      {"peer's session taken by another user",
       {240.0f, true, 1, false},
       [](state::Desktop& d) {
         auto& s = d.client.servers[0];
         // The peer is recorded before the stamp is raised. Session 42 therefore still exists, but
         // its stamp is one ahead of the recorded one, and the call buttons must go.
         s.conversations[1].peer = s.users[42];
         s.users[42].stamp += 1;
       },
       {"open-search", "conversation-security"}},
      {"peer is the own session",
       {240.0f, true, 1, false},
       [](state::Desktop& d) { d.client.servers[0].own_session = 42; },
       {"open-search", "conversation-security"}},
      {"call stage shown",
       {240.0f, true, 0, true},
       [](state::Desktop& d) { calls::call_desk(d).stage.emplace(); },
       {"open-search", "conversation-security"}},
      {"setting up end-to-end",
       {240.0f, true, 0, true},
       [](state::Desktop& d) { d.header_state.servers["alpha"].setup = true; },
       {"open-search", "conversation-security"}},
      {"local stream host",
       {240.0f, true, 0, true},
       [](state::Desktop& d) { d.settings.call_host = "localhost:8443"; },
       {"open-search", "conversation-security"}},
      {"no call workers beside the program",
       {240.0f, true, 0, true},
       [](state::Desktop&) { calls::set_call_workers_present(false); },
       {"open-search", "conversation-security"}},
      {"disconnected",
       {240.0f, true, 0, true},
       [](state::Desktop& d) {
         d.client.servers[0].connection = ServerEntry::Connection::Disconnected;
       },
       {"connect-server", "open-search", "conversation-security"}},
  };
  for (const Case& c : cases) {
    // A fresh harness for each case keeps one case's Desktop from affecting the next. The server
    // is added before the setup runs, since the setups index it.
    ViewHarness t(header_of(c.in));
    t.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(server("alpha"));
      if (c.setup) c.setup(d);
    });
    EXPECT_EQ(buttons(t), c.shown) << c.name;
    // This flag is not part of the Desktop, so a new harness does not reset it. Without this line
    // the case that clears it would hide the call buttons in later cases and tests.
    calls::set_call_workers_present(true);
  }
}

// The server starts as connecting, where a press must change nothing, and is then set to
// disconnected, where the same button must start an attempt.
TEST(ChannelHeader, NarrowShowsTheChannelsButtonFirstAndConnectReadsTheState) {
  ViewHarness t(header_of({std::nullopt, false, 0, false}));
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(server("alpha"));
    d.client.servers[0].connection = ServerEntry::Connection::Connecting;
  });
  const float channels = t.w().find("open-channels")->bounds.origin.x;
  EXPECT_LT(channels, t.w().find("connect-server")->bounds.origin.x);
  EXPECT_LT(channels, t.w().find("open-search")->bounds.origin.x);
  EXPECT_EQ(t.w().text("connect-server"), "Connecting\u2026");
  EXPECT_EQ(t.w().text("channel-heading"), "Games");
  EXPECT_EQ(t.w().text("channel-topic"), "Not joined");
  // Already connecting: the button leaves the server alone.
  ASSERT_TRUE(t.w().click("connect-server"));
  t.settle();
  // The generation is still at its initial 0, which shows that the press started no attempt.
  EXPECT_EQ(t.read().client.servers[0].generation, 0u);

  t.update([](state::Desktop& d, auto&) {
    d.client.servers[0].connection = ServerEntry::Connection::Disconnected;
    client::native::NativeHooks hooks;
    // Replaces the server task with a coroutine that returns at once, so the press can start an
    // attempt without a real server to answer it.
    hooks.server_task =
        [](std::unique_ptr<client::native::ServerTaskInputs>) -> boost::asio::awaitable<void> {
      co_return;
    };
    client::native::ClientHandle handle(
        client::native::start_native_client(test_runtime(), d.profile, d.settings, std::move(hooks))
            .first);
    d.client.handle = handle;
  });
  EXPECT_EQ(t.w().text("connect-server"), "Connect");
  ASSERT_TRUE(t.w().click("connect-server"));
  t.settle();
  // The generation has left 0 and the label has changed, so both the model and the drawing show
  // the attempt.
  EXPECT_NE(t.read().client.servers[0].generation, 0u);
  EXPECT_EQ(t.w().text("connect-server"), "Connecting\u2026");

  ASSERT_TRUE(t.w().click("open-channels"));
  t.settle();
  EXPECT_TRUE(t.read().root_view.layers.channels_sheet_open);
}

// The rules are tried in a fixed order, so several cases set two of them at once and expect the
// earlier one to win. The sentence is compared as well as the level, because different rules can
// give the same level.
TEST(SecurityBadge, TheDerivationTakesTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(state::Desktop&)> setup;
    SecurityLevel level;
    std::string text;
  };
  // Binds conversation 7 to group 9 with kind 1 and stores the group's status. The braces in the
  // cases give variant, text and readiness in that order, so {2, "", false} is a group with
  // variant 2 that is not ready.
  const auto bind = [](state::Desktop& d, GroupStatus status) {
    ServerSecurity& s = d.header_state.servers["alpha"];
    s.conversations[7].binding = E2eeBinding{1, 9};
    s.groups[9] = std::move(status);
  };
  const Case cases[] = {
      {"server status", [](state::Desktop& d) { d.client.servers[0].encryption_status = 1; },
       SecurityLevel::Unprotected, "No end-to-end encryption; transport encryption only"},
      {"setup", [](state::Desktop& d) { d.header_state.servers["alpha"].setup = true; },
       SecurityLevel::Pending, "End-to-end encryption is being set up"},
      {"own label beats setup",
       [](state::Desktop& d) {
         ServerSecurity& s = d.header_state.servers["alpha"];
         s.setup = true;
         s.conversations[7].label = SecurityLabel{"Verified by Ada", SecurityLevel::Protected};
       },
       SecurityLevel::Protected, "Verified by Ada"},
      {"group not ready",
       [&](state::Desktop& d) {
         bind(d, {2, "", false});
       },
       SecurityLevel::Unknown, "End-to-end encryption is being set up"},
      {"group not ready, own text",
       [&](state::Desktop& d) {
         bind(d, {0, "Joining", false});
       },
       SecurityLevel::Unknown, "Joining"},
      {"every device verified",
       [&](state::Desktop& d) {
         bind(d, {2, "", true});
       },
       SecurityLevel::Protected, "End-to-end encrypted; every device verified by key transparency"},
      {"contact verified",
       [&](state::Desktop& d) {
         bind(d, {3, "", true});
       },
       SecurityLevel::Protected, "End-to-end encrypted; contact verified"},
      {"transport only",
       [&](state::Desktop& d) {
         bind(d, {1, "", true});
       },
       SecurityLevel::Unprotected, "No end-to-end encryption; transport encryption only"},
      {"needs attention",
       [&](state::Desktop& d) {
         bind(d, {4, "a new device", true});
       },
       SecurityLevel::Pending, "End-to-end encrypted, needs attention: a new device"},
      {"needs attention, no reason",
       [&](state::Desktop& d) {
         bind(d, {4, "", true});
       },
       SecurityLevel::Pending, "End-to-end encrypted, needs attention: "},
      {"binding of kind 0",
       [&](state::Desktop& d) {
         bind(d, {3, "", true});
         // The group would say that the contact is verified, but kind 0 must make it ignored. Both
         // the group and the server's status 3 give Protected, so it is the sentence that tells
         // which of them was used.
         d.header_state.servers["alpha"].conversations[7].binding->kind = 0;
         d.client.servers[0].encryption_status = 3;
       },
       SecurityLevel::Protected, "MLS end-to-end encryption established"},
      {"another server's conversation",
       [&](state::Desktop& d) {
         // Both servers have a conversation 7, so a lookup by id alone would find this label. With
         // beta selected, alpha's badge must fall back to alpha's own status 2.
         d.header_state.servers["alpha"].conversations[7].label =
             SecurityLabel{"Verified by Ada", SecurityLevel::Protected};
         d.client.selected_server = "beta";
         d.client.servers[0].encryption_status = 2;
       },
       SecurityLevel::Pending, "MLS not established"},
  };
  for (const Case& c : cases) {
    ViewHarness t(header_of({}));
    t.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(server("alpha"));
      // The second server is needed for the case with another server selected, and it also sets
      // the badge's key: row 0 plus 2 servers is 2.
      d.client.servers.push_back(server("beta"));
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 7;
      c.setup(d);
    });
    // Checks the function's answer first and then the drawn badge, so a header that passed on
    // another sentence would fail too.
    const auto [level, text] = conversation_security(t.read(), 0);
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    // The header's badge: row plus the number of servers, labelled with the sentence.
    const auto badge = t.w().find("security", 2);
    ASSERT_TRUE(badge) << c.name;
    EXPECT_EQ(badge->label, c.text) << c.name;
  }
}

// The header keeps showing the channel, and so its join button, while the selection moves away.
// The two presses differ only in the selection and the key, and the second must reach the client.
TEST(HeaderHandlers, JoinVoiceActsOnTheSelectionWhenItRuns) {
  ViewHarness t(header_of({}));
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(server("alpha"));
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 7;
    // A started client that has no connection to the server. The join can therefore run up to the
    // point where it reports this, which is what the second press looks for.
    d.client.handle = client::native::ClientHandle(
        client::native::start_native_client(test_runtime(), d.profile, d.settings).first);
  });
  // The selection moved to the direct conversation after the header was drawn.
  t.update([](state::Desktop& d, auto&) { d.client.selected_conversation = 100; });
  ASSERT_TRUE(t.focus("join-voice"));
  ASSERT_TRUE(t.w().key_down("enter"));
  t.settle();
  // The selected conversation 100 is a direct one, so the operation returned before any join and
  // left no status.
  EXPECT_FALSE(t.read().client.servers[0].status);

  t.update([](state::Desktop& d, auto&) { d.client.selected_conversation = 7; });
  ASSERT_TRUE(t.focus("join-voice"));
  ASSERT_TRUE(t.w().key_down("space"));
  t.settle();
  // The runtime has no connection for the server: the join reports it on the entry.
  EXPECT_EQ(t.read().client.servers[0].status, "Server is not connected.");
  // The two keys that pressed the button must not be passed on to the page as well.
  EXPECT_TRUE(t.page_keys().empty());
}

TEST(HeaderHandlers, TheSearchButtonGoesThroughTheOpenHookAndTheGateHoldsActivations) {
  ViewHarness t(header_of({}));
  std::vector<std::uint8_t> opened;
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(server("alpha"));
    // The hook just records its scope and opens no search. The search therefore stays inactive,
    // and each press that gets through takes the opening path again.
    d.calls.open_search = [&](state::Desktop&, std::uint8_t scope, ui::Window&,
                              ui::Context<state::Desktop>&) { opened.push_back(scope); };
  });
  ASSERT_TRUE(t.w().click("open-search"));
  t.settle();
  EXPECT_EQ(opened, std::vector<std::uint8_t>{0});

  // With the finder layer up, the activation must be held back: the count stays at 1, and it
  // reaches 2 once the layer is gone.
  t.update([](state::Desktop& d, auto&) { d.root_view.layers.finder = true; });
  ASSERT_TRUE(t.focus("open-search"));
  t.activate_focused();
  EXPECT_EQ(opened.size(), 1u);
  t.update([](state::Desktop& d, auto&) { d.root_view.layers.finder = false; });
  ASSERT_TRUE(t.focus("open-search"));
  t.activate_focused();
  EXPECT_EQ(opened.size(), 2u);
}

// Presses the same button three times: the first opens the search, the second opens it again after
// a hit, and the third closes it and gives the focus to the composer.
TEST(HeaderHandlers, SearchOpensThenClosesToTheComposerWithItsCaretShownAtOnce) {
  ViewHarness t(header_of({}));
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(server("alpha"));
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 7;
    d.calls.open_search = [](state::Desktop& s, std::uint8_t scope, ui::Window& w,
                             ui::Context<state::Desktop>& cx) {
      // The hook's scope is a byte and the search takes a bool, so the header's 0 becomes false.
      search::open_search(s, scope != 0, w, cx);
    };
  });
  // Taken before the search opens, so that the end of the test checks the same field that was
  // there at the start.
  const auto composer = t.read().composer;
  ASSERT_TRUE(t.w().click("open-search"));
  t.settle();
  ASSERT_TRUE(t.read().search);
  EXPECT_TRUE(view::message_search_active(t.read()));
  EXPECT_TRUE(t.read().search->input.read(t.h().app()).focus_handle().is_focused(t.window()));

  // A search hit was opened: the search stays open but is no longer active, so the button
  // opens it again instead of closing it.
  t.update([](state::Desktop& d, auto&) { d.search->hit_opened = true; });
  EXPECT_FALSE(view::message_search_active(t.read()));
  ASSERT_TRUE(t.w().click("open-search"));
  t.settle();
  ASSERT_TRUE(t.read().search);
  // Opening again clears the mark, which makes the search active, and so the next press closes it.
  EXPECT_FALSE(t.read().search->hit_opened);

  // Half a blink later the composer's caret would be in its hidden half without a restart.
  t.h().advance_clock(ui::kit::kCaretBlink + std::chrono::milliseconds(10));
  ASSERT_TRUE(t.w().click("open-search"));
  t.settle();
  // Closing drops the whole search state, unlike opening a hit, which keeps it and sets a mark.
  EXPECT_FALSE(t.read().search);
  const ui::kit::TextField& field = composer.read(t.h().app());
  EXPECT_TRUE(field.focus_handle().is_focused(t.window()));
  EXPECT_TRUE(field.caret_visible(t.window()));
}

TEST(HeaderHandlers, JoiningAVideoCallHidesTheCallButtonsUntilItEnds) {
  // The channel is joined and the content wide, so the call buttons would be shown if there were
  // no call.
  ViewHarness t(header_of({240.0f, true, 0, true}));
  const calls::CallIdentity identity{"alpha", 0, ConversationTarget::channel(7),
                                     "https://call.marvek.app/c/abc#k=x"};
  calls::testing::FakeController fake;
  t.update([&](state::Desktop& d, auto& cx) {
    d.client.servers.push_back(server("alpha"));
    calls::call_desk(d).controller = fake.controller;
    calls::JoinRequest request;
    request.identity = identity;
    join_video_call(d, request, cx);
  });
  EXPECT_FALSE(t.shown("native-meeting"));
  // Ends the call by the identity it was joined with. The buttons come back, so a finished call
  // leaves nothing behind that keeps them hidden.
  t.update([&](state::Desktop& d, auto& cx) { end_card_call(d, identity, cx); });
  EXPECT_TRUE(t.shown("native-meeting"));
}

// The header's call buttons through the call window's start: a fresh link of the stream
// service, the own call in the client model and the join handed to the (fake) controller.
TEST(HeaderHandlers, ACallButtonStartsTheOwnCallAndJoinsItsConversation) {
  ViewHarness t(header_of({240.0f, true, 1, false}));
  calls::testing::FakeController fake;
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(server("alpha"));
    calls::call_desk(d).controller = fake.controller;
    // Connects the header's hook to the real start of a call; the fake controller at the end of
    // that path keeps the join request for the test to read.
    d.calls.open_call_link = [](state::Desktop& dd, std::size_t row,
                                const ConversationTarget& target, std::uint8_t media,
                                ui::Context<state::Desktop>& cx) {
      open_call_link(dd, row, target, media, cx);
    };
  });
  ASSERT_TRUE(t.w().click("native-camera"));
  t.settle();
  std::optional<calls::JoinRequest> join = fake.next_join();
  ASSERT_TRUE(join);
  // The camera button passes media 0, and this value arrives unchanged as the join's mode.
  EXPECT_EQ(join->mode, 0);
  EXPECT_EQ(join->identity.server_id, "alpha");
  EXPECT_EQ(join->identity.target, ConversationTarget::user(42));
  // The card's link: the service's host, no host secret; the model announces the same text.
  const std::optional<stream::link::CallLink> link = calls::parse_link_text(join->identity.link);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, calls::kDefaultCallHost);
  EXPECT_FALSE(link->page);
  // The model's outgoing call and the join must carry the same link text, or the announced call
  // and the joined one would differ.
  ASSERT_TRUE(t.read().client.outgoing_call);
  EXPECT_EQ(t.read().client.outgoing_call->link, join->identity.link);
  // The controller's join proves hosting: the same link with the host secret behind its digest.
  EXPECT_TRUE(join->creator);
  ASSERT_TRUE(join->creator_link);
  const std::optional<stream::link::CallLink> hosted =
      calls::parse_link_text(join->creator_link->view());
  ASSERT_TRUE(hosted);
  ASSERT_TRUE(hosted->page);
  // Follows the secret to the public part: the host key derived from it has to hash to the digest
  // that the link carries. A secret from some other link would fail here.
  EXPECT_EQ(stream::link::host_digest(stream::derive_host_key(*hosted->page)), hosted->host_key);
  // Written out again as a call link, the hosting link equals the shared one, so both name the
  // same call and the secret is the part that is left out.
  EXPECT_EQ(stream::link::call_link(*hosted), join->identity.link);
  EXPECT_TRUE(calls::find_call_desk(t.read())->call);
  // The call runs: the buttons are gone and a second start does nothing.
  EXPECT_FALSE(t.shown("native-meeting"));
  // Calls the start directly, since the buttons are hidden by now. The refusal must come from the
  // start itself and not just from the missing button.
  t.update([](state::Desktop& d, auto& cx) {
    open_call_link(d, 0, ConversationTarget::user(42), 2, cx);
  });
  EXPECT_FALSE(fake.next_join());
}

// The start is called directly because the header would hide its buttons in some of these states.
// In each case no join may reach the controller and no outgoing call may be left in the model; the
// cases differ in what the user is told.
TEST(HeaderHandlers, ACallThatCannotStartSaysWhyOnTheServersStatusLine) {
  struct Case {
    const char* name;
    std::string host;
    bool random_works;
    ConversationTarget target;
    std::string status;  // empty: nothing said, nothing started
  };
  // The word "model" stands for a message worded by the client model: it must be present and must
  // not begin with "No call". The local host is refused without a message.
  const Case cases[] = {
      {"malformed host", "Call_Host", true, ConversationTarget::user(42),
       "No call: malformed link host"},
      {"no randomness", "", false, ConversationTarget::user(42), "No call: randomness unavailable"},
      {"a channel the user is not in", "", true, ConversationTarget::channel(7), "model"},
      {"local host", "localhost", true, ConversationTarget::user(42), ""},
  };
  for (const Case& c : cases) {
    ViewHarness t(header_of({}));
    calls::testing::FakeController fake;
    t.update([&](state::Desktop& d, auto& cx) {
      d.client.servers.push_back(server("alpha"));
      d.settings.call_host = c.host;
      calls::call_desk(d).controller = fake.controller;
      // The random source is passed in, so its failure can be tested. It fills the buffer with
      // sevens even when it reports failure, which leaves the returned false as the one sign that
      // the bytes must not be used.
      open_call_link(d, 0, c.target, 2, cx, [&](std::span<std::uint8_t> out) {
        std::ranges::fill(out, std::uint8_t{7});
        return c.random_works;
      });
    });
    const ServerEntry& entry = t.read().client.servers[0];
    EXPECT_FALSE(fake.next_join()) << c.name;
    EXPECT_FALSE(t.read().client.outgoing_call) << c.name;
    // A status that was never set reads as empty here, which is what the local host case expects.
    const std::string status = entry.status.value_or("");
    if (c.status == "model") {
      EXPECT_FALSE(status.empty()) << c.name;
      EXPECT_FALSE(status.starts_with("No call")) << c.name;
    } else {
      EXPECT_EQ(status, c.status) << c.name;
    }
  }
}

}  // namespace
}  // namespace marvek::desktop::view
