/*
 * Drives the notification stack through a view harness: a test changes the Desktop in an update,
 * reads back the drawn elements by name, clicks or presses keys, and checks what the Desktop holds
 * afterwards. Most banners need nothing but data, so many tests run without a client handle. Those
 * that must see a connection start install one whose server task is a stub, and read the entry's
 * generation as the sign of it. The notices are keyed by server id, so the id given to an entry
 * and the key used in the map must agree.
 */
#include "view/notices/stack.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "base/runtime.hpp"
#include "client/actions/connect.hpp"
#include "client/native/runtime.hpp"
#include "session/config/servers.hpp"
#include "session/policy/store.hpp"
#include "testing/runtime.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/call/call_fixture.hpp"
#include "view/layers/layers.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;
using client::client::ServerEntry;
using testing::ViewHarness;

using marvek::desktop::testing::test_runtime;

// One id serves as entry id, bookmark id and both names. The host and port are what the policy
// store is asked about, and the single conversation is the one stack_of draws.
ServerEntry entry(std::string id) {
  ServerEntry s;
  s.id = id;
  s.name = id;
  s.bookmark.id = id;
  s.bookmark.name = id;
  s.bookmark.host = "127.0.0.1";
  s.bookmark.port = 64738;
  client::client::ConversationRecord lobby;
  lobby.title = "Lobby";
  s.conversations.push_back(std::move(lobby));
  return s;
}

// The row is captured now, but the entry is looked up at each draw, so servers added by a later
// update are seen.
testing::Build stack_of(std::size_t row = 0) {
  return [row](const state::Desktop& d, ui::Window& w, ui::App& app,
               const ui::WeakEntity<state::Desktop>& weak) {
    return notification_stack(d, row, d.client.servers[row].conversations[0], w, app, weak);
  };
}

// A client handle whose server tasks end at once: a connection start shows as a new
// generation on the entry.
void give_handle(state::Desktop& d) {
  client::native::NativeHooks hooks;
  // The hook stands in for the real connection work. Its co_return is what makes the lambda a
  // coroutine, as the awaitable return type needs.
  hooks.server_task =
      [](std::unique_ptr<client::native::ServerTaskInputs>) -> boost::asio::awaitable<void> {
    co_return;
  };
  client::native::ClientHandle handle(
      client::native::start_native_client(test_runtime(), d.profile, d.settings, std::move(hooks))
          .first);
  // Both places are filled because they are read separately: starting a connection goes through
  // the client model, stopping a whisper through the Desktop's own handle.
  d.client.handle = handle;
  d.client_handle = handle;
}

// 64 characters, as a SHA-256 fingerprint has in hex; the tests look for this same string in the
// bookmark and in the saved file.
const std::string kPin(64, 'a');

client::client::CertificateConfirmation pending(bool changed) {
  return {"self-signed certificate", kPin, "127.0.0.1", 64738,
          changed ? std::uint8_t{1} : std::uint8_t{0}};
}

// With nothing to show the stack is no tab stop; the first banner makes it one.
TEST(NotificationStack, AnEmptyStackTakesNoFocusAndAFocusedOneShowsIt) {
  ViewHarness t(stack_of());
  // Keeps two cases apart: no value means the stack was not drawn at all, while id 0 means that it
  // was drawn but cannot take focus.
  const auto stack_focus = [&]() -> std::optional<ui::FocusId> {
    for (const ui::InspectedElement& e : t.w().window().inspected()) {
      if (e.id.name() == "notification-stack") return e.focus;
    }
    return std::nullopt;
  };
  t.update([](state::Desktop& d, auto&) { d.client.servers.push_back(entry("alpha")); });
  EXPECT_EQ(stack_focus(), ui::FocusId{0});
  // A status is the cheapest banner to raise, since it needs neither notices nor a connection.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].status = "Connection lost"; });
  ASSERT_TRUE(t.shown("connection-notice-banner"));
  ASSERT_TRUE(stack_focus());
  EXPECT_NE(*stack_focus(), ui::FocusId{0});
  // Focused, it shows where the keyboard is.
  ASSERT_TRUE(t.focus("notification-stack"));
  // The ring is looked for in the display list, so a new frame has to be drawn after the focus has
  // moved.
  t.window().refresh();
  t.settle();
  EXPECT_TRUE(
      ui::kit::draws_focus_ring(t.w().display_list(), t.w().find("notification-stack")->bounds));
}

// A server's text may hold a word wider than the banner (a long refusal reason): it breaks
// inside the banner rather than running under the dismiss button and out of the window.
TEST(NotificationStack, AWordWiderThanTheNoticeBreaksBeforeItsDismissButton) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    ServerEntry s = entry("alpha");
    // No pane in these tests could hold 3000 letters on one line, so the word itself has to be
    // broken, not just moved to the next line.
    s.status = "denied " + std::string(3000, 'D');
    d.client.servers.push_back(std::move(s));
  });
  const auto dismiss = t.w().find("dismiss-connection-notice");
  ASSERT_TRUE(dismiss);
  std::size_t runs = 0;
  for (const auto& p : t.w().display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    // Picks out the lines made of the long word; a line that starts with "denied" is passed over.
    if (run == nullptr || !run->text.starts_with("DDD")) continue;
    ++runs;
    // The right edge of each line must end at or before the button's left edge.
    EXPECT_LE(run->origin.x + run->width, dismiss->bounds.left());
  }
  // More than one line proves that the word was broken, and also that the loop found something to
  // check.
  EXPECT_GT(runs, 1U);
}

// Raises seven banners at once and compares their vertical positions. The call card, the eighth
// kind, has its own test below.
TEST(NotificationStack, BannersKeepTheirFixedOrder) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    ServerEntry s = entry("alpha");
    s.certificate_confirmation = pending(false);
    s.connection = ServerEntry::Connection::Connecting;
    s.reconnect_text = "Connection lost: reset. Reconnecting in 5 s (attempt 2)\u2026";
    // The label's generation and the entry's are both left at their default here, so they match
    // and the banner shows.
    d.notices.servers["alpha"].voice_target_label = "Team";
    s.status = "Server is not connected.";
    s.suggestions = "This server recommends push-to-talk.";
    d.client.servers.push_back(std::move(s));
    d.notices.servers["alpha"].downgrade_notice = "The server no longer offers history.";
    d.notices.servers["alpha"].client_update =
        ClientUpdateState{ClientUpdateState::Kind::Recommended,
                          *session::policy::parse_semantic_version("0.4.0"), std::nullopt, 0};
  });
  const char* order[] = {"certificate-banner", "downgrade-banner", "reconnect-banner",
                         "version-banner",     "whisper-banner",   "connection-notice-banner",
                         "suggest-banner"};
  // Starts below zero so that a first banner at the very top would pass the strict comparison.
  float last = -1;
  for (const char* id : order) {
    auto found = t.w().find(id);
    ASSERT_TRUE(found) << id;
    EXPECT_GT(found->bounds.origin.y, last) << id;
    last = found->bounds.origin.y;
  }
  EXPECT_EQ(t.w().text("whisper-banner", 1), "Team \u00b7 your voice goes only there");
  // A banner's trailing element stands beside its text, on the first line.
  const auto told = t.w().find("whisper-banner", 1);
  const auto stop = t.w().find("stop-whisper");
  ASSERT_TRUE(told && stop);
  // Stop begins to the right of the text's box, and its top is above the bottom of that text:
  // together this means beside it, not below it.
  EXPECT_GE(stop->bounds.left(), told->bounds.right());
  EXPECT_LT(stop->bounds.top(), told->bounds.bottom());
  EXPECT_EQ(t.w().text("connection-notice"), "Server is not connected.");
  EXPECT_EQ(t.w().text("downgrade-heading"), "Server security changed");
  EXPECT_EQ(t.w().text("downgrade-reason"), "The server no longer offers history.");

  // A reconnect text while no reconnect is scheduled shows nothing; with no banner at all the
  // stack takes no room.
  t.update([](state::Desktop& d, auto&) {
    ServerEntry& s = d.client.servers[0];
    // reconnect_text is deliberately left set, so the missing banner below is due to the
    // connection state alone.
    s.connection = ServerEntry::Connection::Disconnected;
    s.certificate_confirmation.reset();
    s.status.reset();
    s.suggestions.reset();
    d.notices.servers.clear();
  });
  EXPECT_FALSE(t.shown("reconnect-banner"));
  // Height zero shows that the padding went away together with the banners.
  EXPECT_EQ(t.w().find("notification-stack")->bounds.size.height, 0);
}

// A label names the voice target the user picked on one connection: once someone it names has
// gone the connection holds the voice back, and a later connection talks normally again.
TEST(NotificationStack, TheWhisperBannerHoldsOnlyWhileItsTargetDoes) {
  // Walks one label through its life: the person is present, is back under another stamp, is
  // absent, and finally the connection itself has changed.
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    ServerEntry s = entry("alpha");
    s.generation = 4;
    s.users[3].session = 3;
    s.users[3].stamp = 103;
    d.client.servers.push_back(std::move(s));
    auto& notices = d.notices.servers["alpha"];
    notices.voice_target_label = "Whispering to ann";
    notices.voice_target_generation = 4;
    // The pair is session 3 with stamp 103, the same values the user above carries, so the target
    // starts out present.
    notices.voice_target_users = {{3, 103}};
  });
  EXPECT_EQ(t.w().text("whisper-banner", 1), "Whispering to ann \u00b7 your voice goes only there");
  // She came back under a new stamp: not the person picked.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users[3].stamp = 104; });
  // This sentence comes from the menus and differs from the one a failed Stop stores; the ending
  // about where the voice goes is still added.
  EXPECT_EQ(t.w().text("whisper-banner", 1),
            "Voice suspended; select a target again \u00b7 your voice goes only there");
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users.erase(3); });
  EXPECT_EQ(t.w().text("whisper-banner", 1),
            "Voice suspended; select a target again \u00b7 your voice goes only there");
  // The label still carries generation 4, so it no longer speaks about this connection, and the
  // missing person does not matter any more.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].generation = 5; });
  EXPECT_FALSE(t.shown("whisper-banner"));
}

// Runs both values of the flag and expects the heading and the button to change while fingerprint,
// reason and explanation stay the same.
TEST(NotificationStack, CertificatePromptFollowsTheChangedFlag) {
  struct Case {
    bool changed;
    const char* heading;
    const char* button;
  };
  for (const Case& c :
       {Case{false, "Confirm server certificate", "Trust certificate and connect"},
        Case{true, "Server certificate changed", "Trust changed certificate and connect"}}) {
    ViewHarness t(stack_of());
    t.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(entry("alpha"));
      d.client.servers[0].certificate_confirmation = pending(c.changed);
    });
    EXPECT_EQ(t.w().text("certificate-heading"), c.heading);
    EXPECT_EQ(t.w().text("certificate-fingerprint"), kPin);
    EXPECT_EQ(t.w().text("certificate-reason"), "self-signed certificate");
    EXPECT_EQ(t.w().text("certificate-explanation"),
              "Verify this SHA-256 fingerprint with the server owner before trusting it. No "
              "password has been sent.");
    // The certificate prompt is the only banner here, so the label found is that of its button.
    EXPECT_EQ(t.w().text("button-label"), c.button);
  }
}

// In a narrow pane the longer label wraps inside its button, and the button stays in its banner.
TEST(NotificationStack, ACertificateButtonWrapsItsLabelInANarrowPane) {
  // A pane 240 px wide is too narrow for "Trust changed certificate and connect" on one line.
  ViewHarness t(stack_of(), {240, 700});
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].certificate_confirmation = pending(true);
  });
  const auto banner = t.w().find("certificate-banner");
  const auto button = t.w().find("trust-certificate");
  const auto label = t.w().find("button-label");
  ASSERT_TRUE(banner && button && label);
  // The half pixel allows for rounding in the layout.
  EXPECT_LE(button->bounds.right(), banner->bounds.right() + 0.5f);
  EXPECT_LE(label->bounds.right(), button->bounds.right() + 0.5f);
  // Two lines at least (the label's text is 0.8125 rem, its lines 1.25 times that): one would
  // not fit.
  EXPECT_GT(label->bounds.size.height, 1.5f * 0.8125f * 1.25f * t.w().window().rem_size());
}

// Accepting a certificate has to save the pin before anything connects. The first click meets a
// failing write and must change nothing but the status; the second, with the obstacle gone, must
// save the pin and connect.
TEST(NotificationStack, TrustWithAnUnwritableListKeepsThePromptAndStartsNothing) {
  ViewHarness t(stack_of());
  const fs::path servers = t.profile_.config / "servers.json";
  fs::create_directories(servers);  // a folder where the file goes: the write fails
  t.update([](state::Desktop& d, auto&) {
    give_handle(d);
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].certificate_confirmation = pending(false);
  });
  // Makes the same write directly to learn the error text that the click should report, so the
  // test does not depend on the system's wording.
  std::vector<core::servers::ServerBookmark> list{t.read().client.servers[0].bookmark};
  list[0].certificate_sha256 = kPin;
  const auto expected = session::config::write_servers(t.profile_, list);
  // Checks the setup itself: if this write succeeded, the rest would prove nothing.
  ASSERT_FALSE(expected);

  ASSERT_TRUE(t.w().click("trust-certificate"));
  t.settle();
  ASSERT_TRUE(t.read().status_message);
  EXPECT_EQ(t.read().status_message->text, expected.error().message());
  EXPECT_TRUE(t.shown("certificate-banner"));
  // Generation 0 is the value before any connection start, so it shows that none was attempted.
  EXPECT_EQ(t.read().client.servers[0].generation, 0u);
  EXPECT_EQ(t.read().client.servers[0].connection, ServerEntry::Connection::Disconnected);
  // The window's status shows as the notice while the server has none of its own.
  EXPECT_EQ(t.w().text("connection-notice"), expected.error().message());

  // The folder is empty and can therefore be removed, which frees the path for the real file.
  fs::remove(servers);
  ASSERT_TRUE(t.w().click("trust-certificate"));
  t.settle();
  EXPECT_FALSE(t.shown("certificate-banner"));
  EXPECT_EQ(t.read().client.servers[0].bookmark.certificate_sha256, kPin);
  // A changed generation is the visible trace of the start, since the stub task ends at once.
  EXPECT_NE(t.read().client.servers[0].generation, 0u);
  // Reads the file back to see that the pin reached the disk and not just the bookmark in memory.
  std::ifstream file(servers);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find(kPin), std::string::npos);
}

// Covers both ends of the reset: a policy file that cannot be loaded leaves the notice and starts
// no connection, while a readable one loses just this server's record before the connection
// starts.
TEST(NotificationStack, ResetNamesThePolicyFailureOrForgetsTheRecord) {
  ViewHarness t(stack_of());
  const fs::path policy = t.profile_.policy_dir / session::policy::kPolicyFile;
  // One byte more than the limit, which makes the load fail without touching file permissions.
  std::ofstream(policy) << std::string(session::policy::kPolicyFileLimit + 1, ' ');
  // The same load is made here to get the error whose message the status should contain.
  const auto load_error = session::policy::load(t.profile_.policy_dir);
  ASSERT_FALSE(load_error);
  t.update([](state::Desktop& d, auto&) {
    give_handle(d);
    d.client.servers.push_back(entry("alpha"));
    d.notices.servers["alpha"].downgrade_notice = "The server no longer speaks Marvek.";
  });
  ASSERT_TRUE(t.w().click("reset-security-record"));
  t.settle();
  ASSERT_TRUE(t.read().status_message);
  EXPECT_EQ(t.read().status_message->text,
            "Could not reset the security record: " + load_error.error().message());
  EXPECT_TRUE(t.shown("downgrade-banner"));
  EXPECT_EQ(t.read().client.servers[0].generation, 0u);

  fs::remove(policy);
  auto store = session::policy::load(t.profile_.policy_dir);
  ASSERT_TRUE(store);
  ASSERT_TRUE(session::policy::record(*store, "127.0.0.1", 64738, true, {}));
  ASSERT_TRUE(session::policy::record(*store, "127.0.0.2", 64738, true, {}));
  ASSERT_TRUE(t.w().click("reset-security-record"));
  t.settle();
  EXPECT_FALSE(t.shown("downgrade-banner"));
  EXPECT_NE(t.read().client.servers[0].generation, 0u);
  auto after = session::policy::load(t.profile_.policy_dir);
  ASSERT_TRUE(after);
  // The count alone would not tell which record went, so both hosts are looked up as well.
  EXPECT_EQ(after->records.size(), 1u);
  EXPECT_TRUE(session::policy::lookup(*after, "127.0.0.2", 64738).marvek);
  EXPECT_FALSE(session::policy::lookup(*after, "127.0.0.1", 64738).marvek);
}

// Sets both sources of the connection notice and dismisses twice, checking that each click clears
// the one on screen.
TEST(NotificationStack, TheEntryStatusComesBeforeTheWindowStatus) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].status = "Server is not connected.";
    d.status_message = state::StatusMessage{"Could not save settings: disk full"};
  });
  EXPECT_EQ(t.w().text("connection-notice"), "Server is not connected.");
  const std::uint64_t revision = t.read().client.servers[0].revision;
  ASSERT_TRUE(t.w().click("dismiss-connection-notice"));
  t.settle();
  // Clearing the server's status counts as a change to the entry and raises its revision by one.
  EXPECT_EQ(t.read().client.servers[0].revision, revision + 1);
  EXPECT_FALSE(t.read().client.servers[0].status);
  // The window's message was set all along and comes forward once the server's status is gone.
  EXPECT_EQ(t.w().text("connection-notice"), "Could not save settings: disk full");

  t.update([](state::Desktop& d, auto&) { d.client.servers[0].status.reset(); });
  ASSERT_TRUE(t.w().click("dismiss-connection-notice"));
  t.settle();
  EXPECT_FALSE(t.read().status_message);
  // The second dismissal touched the window's status, so the entry's revision stays where the
  // first one left it.
  EXPECT_EQ(t.read().client.servers[0].revision, revision + 1);
  EXPECT_FALSE(t.shown("connection-notice-banner"));
}

// The three texts are the exact words, the same words in capitals, and an unrelated
// recommendation. Whichever button is used, the suggestion must be gone afterwards.
TEST(NotificationStack, PushToTalkIsOfferedOnlyForTheExactWords) {
  struct Case {
    const char* text;
    bool offered;
  };
  for (const Case& c : {Case{"This server recommends push-to-talk.", true},
                        Case{"This server recommends Push-To-Talk.", false},
                        Case{"This server recommends Mumble 1.5 or newer.", false}}) {
    ViewHarness t(stack_of());
    t.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(entry("alpha"));
      d.client.servers[0].suggestions = c.text;
    });
    EXPECT_EQ(t.w().text("suggest-banner", 1), c.text);
    EXPECT_EQ(t.shown("use-ptt"), c.offered) << c.text;
    ASSERT_TRUE(t.shown("dismiss-suggest"));
    if (c.offered) {
      // The order of the buttons is part of the check: the action stands left of Dismiss.
      EXPECT_LT(t.w().find("use-ptt")->bounds.origin.x,
                t.w().find("dismiss-suggest")->bounds.origin.x);
      ASSERT_TRUE(t.w().click("use-ptt"));
      t.settle();
      // This goes further than the banner, making sure that the click changed the setting itself.
      EXPECT_EQ(t.read().settings.audio.transmit, session::settings::TransmitMode::PushToTalk);
    } else {
      ASSERT_TRUE(t.w().click("dismiss-suggest"));
      t.settle();
    }
    EXPECT_FALSE(t.read().client.servers[0].suggestions);
    EXPECT_FALSE(t.shown("suggest-banner"));
  }
}

// Goes through three situations on one conversation: the user's own call, another user's call, and
// a call surface that is already open.
TEST(NotificationStack, TheCallCardIsTheCallTheSelectionPicks) {
  const std::string own = calls::testing::link_text("call.marvek.app", 1);
  const std::string bobs = calls::testing::link_text("call.marvek.app", 2);
  // The index the stack's card is looked up under; the largest value cannot be a row's place in a
  // real list.
  constexpr std::uint64_t kOutside = std::numeric_limits<std::uint64_t>::max();
  ViewHarness t(stack_of());
  // The own call that no row announces takes the seventh place.
  t.update([&](state::Desktop& d, auto&) {
    ServerEntry s = entry("alpha");
    // The status and the suggestion are there as neighbours, so the card's place between them can
    // be measured.
    s.status = "Server is not connected.";
    s.suggestions = "Try again later.";
    d.client.servers.push_back(std::move(s));
    calls::call_desk(d).current =
        calls::CallIdentity{"alpha", 0, d.client.servers[0].conversations[0].target, own};
  });
  const auto card = t.w().find("call-card", kOutside);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->label, "Video call \u00b7 You \u00b7 call.marvek.app");
  EXPECT_GT(card->bounds.origin.y, t.w().find("connection-notice-banner")->bounds.origin.y);
  EXPECT_LT(card->bounds.origin.y, t.w().find("suggest-banner")->bounds.origin.y);

  // Another user's live call, until the call surface opens on this conversation.
  t.update([&](state::Desktop& d, auto&) {
    ServerEntry& s = d.client.servers[0];
    const calls::ConversationTarget target = s.conversations[0].target;
    // The user and the received call carry the same 7 and 57, which ties the call to a person who
    // is present.
    s.users.emplace(7, calls::testing::user(7, "bob", target.id, 57));
    s.received_calls.push_back({bobs, 57, target, 7, std::nullopt});
    // The own call has to go first, since it would be chosen ahead of bob's.
    calls::call_desk(d).current.reset();
  });
  EXPECT_EQ(t.w().text("call-title", kOutside), "Video call \u00b7 bob \u00b7 call.marvek.app");
  t.update([&](state::Desktop& d, auto&) {
    calls::NativeCall call;
    // The open call has the same server and conversation as the one drawn, which is what takes the
    // card away even though bob's call is still in the list.
    call.identity = {"alpha", 0, d.client.servers[0].conversations[0].target, own};
    calls::call_desk(d).call = std::move(call);
  });
  EXPECT_FALSE(t.shown("call-card"));
  // The card is looked for under its own index too, because a lookup without one would not show
  // that this card has gone.
  EXPECT_FALSE(t.w().find("call-card", kOutside));
  EXPECT_TRUE(t.shown("suggest-banner"));
}

// Follows the version banner through a dismissal, a newer version, a pre-release, a kind without a
// banner, and notices that belong to another server.
TEST(VersionBanner, RecommendationsAndDismissals) {
  // Dereferences the parse result directly, so it must be given well-formed version texts.
  const auto v = [](const char* text) { return *session::policy::parse_semantic_version(text); };
  ViewHarness t(stack_of());
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.notices.servers["alpha"].client_update =
        ClientUpdateState{ClientUpdateState::Kind::Recommended, v("0.4.0"), std::nullopt, 0};
  });
  EXPECT_EQ(t.w().text("version-banner", 1),
            "Update recommended: this server suggests Marvek 0.4.0 or newer (this is 0.3.0).");
  ASSERT_TRUE(t.w().click("version-dismiss"));
  t.settle();
  EXPECT_FALSE(t.shown("version-banner"));

  t.update([&](state::Desktop& d, auto&) {
    // Just the version moves; the dismissed 0.4.0 stays stored and no longer equals it.
    d.notices.servers["alpha"].client_update->version = v("0.5.0");
  });
  EXPECT_TRUE(t.shown("version-banner"));

  // A dismissed pre-release does not hide the release.
  t.update([&](state::Desktop& d, auto&) {
    d.notices.servers["alpha"].client_update =
        ClientUpdateState{ClientUpdateState::Kind::Recommended, v("0.4.0"), v("0.4.0-rc.1"), 0};
  });
  EXPECT_TRUE(t.shown("version-banner"));

  t.update([&](state::Desktop& d, auto&) {
    d.notices.servers["alpha"].client_update =
        ClientUpdateState{ClientUpdateState::Kind::Required, v("0.4.0"), std::nullopt, 0};
  });
  EXPECT_FALSE(t.shown("version-banner"));
  // Dismissing anything but a recommendation changes nothing.
  t.update([](state::Desktop& d, auto& cx) { state::dismiss_version_recommendation(d, 0, cx); });
  // The click path does not exist for this kind, so the operation is called directly; it must
  // leave dismissed empty.
  EXPECT_FALSE(t.read().notices.servers.at("alpha").client_update->dismissed);

  t.update([&](state::Desktop& d, auto&) {
    d.notices.servers.clear();
    // The only notices now belong to "beta" while the drawn server is "alpha", so nothing may
    // show.
    d.notices.servers["beta"].client_update =
        ClientUpdateState{ClientUpdateState::Kind::Recommended, v("0.4.0"), std::nullopt, 0};
  });
  EXPECT_FALSE(t.shown("version-banner"));
}

// Changes the process's time zone, so the old value is saved first and put back at the end for the
// tests that follow.
TEST(VersionBanner, TheRequiredDateIsTheLocalDay) {
  const char* before = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  const std::int64_t midnight = 1710028800;  // 2024-03-10 00:00:00 UTC
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(local_day(midnight), "2024-03-10");
  setenv("TZ", "America/New_York", 1);
  // New York is five hours behind UTC at that moment, so midnight there is still 19:00 on the day
  // before.
  EXPECT_EQ(local_day(midnight), "2024-03-09");
  setenv("TZ", "UTC", 1);
  // The last second accepted is 22:00 on 30 December 9999 in UTC; one second more is out of range,
  // as is one second before the lower bound.
  EXPECT_EQ(local_day(253402207200), "9999-12-30");
  EXPECT_EQ(local_day(253402207201), "");
  EXPECT_EQ(local_day(-377705023202), "");

  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    // The time is one second past the range, so local_day gives an empty string and the sentence
    // below has two spaces where the day would stand.
    d.notices.servers["alpha"].client_update = ClientUpdateState{
        ClientUpdateState::Kind::RequiredFrom, *session::policy::parse_semantic_version("0.4.0"),
        std::nullopt, 253402207201};
  });
  EXPECT_EQ(
      t.w().text("version-banner", 1),
      "Update required: from  this server admits only Marvek 0.4.0 or newer (this is 0.3.0).");
  // A required update offers no way to dismiss it.
  EXPECT_FALSE(t.shown("version-dismiss"));
  // A variable that was not set before has to be removed again, since an empty TZ is not the same
  // as none.
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone at once instead of at the next conversion.
  tzset();
}

// Enter on a focused button must act exactly once and go no further, while Tab must move on
// without acting.
TEST(StackHandlers, EnterActsOnceAndStopsWhileTabTravelsOn) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].certificate_confirmation = pending(false);
  });
  ASSERT_TRUE(t.focus("trust-certificate"));
  // The counter of list saves is compared before and after, because it would also show a second,
  // unwanted activation.
  const std::uint64_t saves = t.read().servers_save_generation;
  ASSERT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().servers_save_generation, saves + 1);
  EXPECT_FALSE(t.shown("certificate-banner"));
  // An Enter that had travelled past the button would be listed among the page's keys.
  EXPECT_TRUE(t.page_keys().empty());

  // The first activation removed the prompt, so it is raised again to give Tab a button to leave.
  t.update([](state::Desktop& d, auto&) {
    d.client.servers[0].certificate_confirmation = pending(false);
  });
  ASSERT_TRUE(t.focus("trust-certificate"));
  t.w().key_down("tab");
  t.settle();
  // The count is still one above the start: Tab saved nothing.
  EXPECT_EQ(t.read().servers_save_generation, saves + 1);
  EXPECT_TRUE(t.shown("certificate-banner"));
}

// A focused button draws its focus ring: a shadow that reaches 2 px around it.
TEST(StackHandlers, TheFocusedButtonDrawsItsRing) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].certificate_confirmation = pending(false);
  });
  // The bounds are looked up at each call, since they belong to the latest frame. An absent button
  // gives empty bounds, which the first assertion rules out.
  const auto button = [&] {
    for (const ui::InspectedElement& e : t.window().inspected()) {
      if (e.id.name() == "trust-certificate") return e.bounds;
    }
    return ui::Bounds{};
  };
  const auto ring = [&] { return ui::kit::draws_focus_ring(t.w().display_list(), button()); };
  ASSERT_FALSE(button().empty());
  // Without focus there must be no ring, or the later check would pass for any button.
  EXPECT_FALSE(ring());
  ASSERT_TRUE(t.focus("trust-certificate"));
  t.settle();
  EXPECT_TRUE(ring());
}

// Guards against taking the model's own_target_name for a voice target; the banner reads the label
// in the notices and nothing else.
TEST(NotificationStack, RenderedOwnTargetItemsAreNoVoiceTarget) {
  // A server's welcome text arrives as the own target's items; it names no voice target.
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    ServerEntry s = entry("alpha");
    s.own_target_name = "Hello";
    d.client.servers.push_back(std::move(s));
  });
  EXPECT_FALSE(t.shown("whisper-banner"));
}

// With a prompt open, activating the focused Stop button must do nothing, while a pointer click on
// it still acts. No client handle is installed, so a Stop that does run ends on its failure path
// and leaves a visible text.
TEST(StackHandlers, AnOpenDialogGatesOnlyTheWrapperActivation) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.notices.servers["alpha"].voice_target_label = "Team";
  });
  // Without a modal layer the activation acts.
  ASSERT_TRUE(t.focus("stop-whisper"));
  t.activate_focused();
  EXPECT_EQ(t.read().notices.servers.at("alpha").voice_target_label, std::string(kVoiceSuspended));

  // The first Stop changed both the label and the status, so both are put back; otherwise the
  // checks below could not tell whether a second one ran.
  t.update([](state::Desktop& d, auto&) {
    d.notices.servers["alpha"].voice_target_label = "Team";
    d.client.servers[0].status.reset();
    d.root_view.layers.prompt = "Leave the call?";
  });
  ASSERT_TRUE(t.focus("stop-whisper"));
  t.activate_focused();
  // The label is still "Team" and the status still empty, so the activation did not reach the
  // operation.
  EXPECT_EQ(t.read().notices.servers.at("alpha").voice_target_label, "Team");
  EXPECT_FALSE(t.read().client.servers[0].status);

  ASSERT_TRUE(t.w().click("stop-whisper"));
  t.settle();
  // No connection takes the intent: the label says so and the status names the error.
  EXPECT_EQ(t.read().notices.servers.at("alpha").voice_target_label, std::string(kVoiceSuspended));
  EXPECT_EQ(t.read().client.servers[0].status, "Server is not connected.");
}

// While the connection waits to reconnect, a Stop reaches no session: the banner stays, saying
// that voice is suspended, instead of hiding over a whisper the next connection keeps.
TEST(StackHandlers, AStopDuringTheReconnectWaitKeepsTheBanner) {
  ViewHarness t(stack_of());
  t.update([](state::Desktop& d, auto&) {
    // A connection task that stays, taking commands, as one waiting to reconnect does.
    client::native::NativeHooks hooks;
    hooks.server_task =
        [](std::unique_ptr<client::native::ServerTaskInputs> in) -> boost::asio::awaitable<void> {
      // The task stays alive until the command channel gives nothing more, so a command sent to it
      // would be accepted and dropped.
      while (co_await in->commands.receive()) {
      }
    };
    client::native::ClientHandle handle(
        client::native::start_native_client(test_runtime(), d.profile, d.settings, std::move(hooks))
            .first);
    d.client.handle = handle;
    d.client_handle = handle;
    d.client.servers.push_back(entry("alpha"));
    // A real start comes first, so the entry has a generation and a running task; the state is
    // then set by hand to that of a wait between attempts.
    client::client::connect_server_entry(d.client, 0, std::nullopt, false);
    d.client.servers[0].connection = ServerEntry::Connection::Connecting;
    d.client.servers[0].reconnect_text =
        "Connection lost: reset. Reconnecting in 5 s (attempt 1)\u2026";
    d.notices.servers["alpha"].voice_target_label = "Bob";
    // Read after the start, so that the label belongs to the current connection and its banner is
    // there to be clicked.
    d.notices.servers["alpha"].voice_target_generation = d.client.servers[0].generation;
  });
  ASSERT_TRUE(t.w().click("stop-whisper"));
  t.settle();
  // Had the command been sent, it would have counted as delivered and the label would have been
  // cleared; the stored text shows that the send was skipped.
  EXPECT_EQ(t.read().notices.servers.at("alpha").voice_target_label, std::string(kVoiceSuspended));
}

}  // namespace
}  // namespace marvek::desktop::view

namespace marvek::desktop::view {
namespace {

// Activates the same button twice under an open prompt. What changes between the two is which
// focus handle is registered as the prompt's: first an unrelated one, then the frame around the
// stack.
TEST(StackHandlers, AnActivationInsideTheTopmostFrameGoesThrough) {
  // The stack drawn inside a frame that tracks `frame`, as a dialog's content would be.
  auto frame = std::make_shared<ui::FocusHandle>();
  ViewHarness t([frame](const state::Desktop& d, ui::Window& w, ui::App& app,
                        const ui::WeakEntity<state::Desktop>& weak) {
    // A focus handle comes from the App, which is first at hand while drawing. The shared pointer
    // keeps the one created then for later frames and lets the test register it.
    if (!frame->valid()) *frame = app.focus_handle();
    return ui::AnyElement(ui::div("frame").track_focus(*frame).child(
        notification_stack(d, 0, d.client.servers[0].conversations[0], w, app, weak)));
  });
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.push_back(entry("alpha"));
    d.client.servers[0].suggestions = "Try push-to-talk.";
    d.root_view.layers.prompt = "Leave the call?";
    d.root_view.layers.overlay_focus_key = kPromptKey;
    // A new handle that surrounds nothing here, so the focused button lies outside the prompt's
    // frame.
    d.root_view.layers.keyed_focus[std::string(kPromptKey)] = t.h().app().focus_handle();
  });
  ASSERT_TRUE(t.focus("dismiss-suggest"));
  t.activate_focused();
  EXPECT_TRUE(t.read().client.servers[0].suggestions) << "outside the frame's focus";

  t.update([&](state::Desktop& d, auto&) {
    // The frame holds the stack, so the button now counts as part of the topmost layer and its
    // activation goes through.
    d.root_view.layers.keyed_focus[std::string(kPromptKey)] = *frame;
  });
  ASSERT_TRUE(t.focus("dismiss-suggest"));
  t.activate_focused();
  EXPECT_FALSE(t.read().client.servers[0].suggestions);
}

}  // namespace
}  // namespace marvek::desktop::view
