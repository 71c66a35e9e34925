/*
 * Tests the alarm body and the person panel by drawing both in one harness view and then reading
 * texts and clicking "kt-*" elements by name. The fixture seeds a Desktop with one connected
 * server and its alarm text, and the tests change that state through `view_.update`, which also
 * draws a new frame. Clicks run the real handlers, and their effect is read back from the Desktop.
 * There is no runtime, so a command that tries to go out leaves "Server is not connected." as the
 * server's status, which the tests use as the trace of a send.
 */
#include "view/identity/identity_views.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "identity_handlers/identity.hpp"
#include "testing/origins.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::identity {
namespace {

using desktop::state::ContactIdentity;
using desktop::state::Desktop;
using desktop::state::IdentityKey;

// The alarm body and bob's (session 5) panel over a saved server "alpha" of generation 7.
class IdentityViews : public ::testing::Test {
 protected:
  // The render callback reads the fixture through `this`, so changing `is_self_` has an effect
  // only once another frame is drawn.
  IdentityViews()
      : view_([this](const Desktop& d, ui::Window& window, ui::App&,
                     const ui::WeakEntity<Desktop>& weak) {
          // Kept from the latest frame so that a test can reach the Desktop without going through
          // `view_`, whose update would redraw.
          weak_ = weak;
          return ui::AnyElement(
              ui::div("views")
                  .flex()
                  .flex_col()
                  .child(render_identity_alarm(d, 0, window, weak))
                  .child(render_peer_identity(
                      d, 0, 5, is_self_, desktop::testing::origin_for(d, "alpha"), window, weak)));
        }) {
    // bob's session 5 is left out of `users` on purpose: the panel can still be drawn for him,
    // while tests that need him present add him themselves. The trust record is keyed by the same
    // "alpha" as the server entry, which is how the two belong together.
    view_.update([](Desktop& d, Cx&) {
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      entry.own_session = 1;
      entry.users[1].session = 1;
      entry.users[1].stamp = 101;
      d.client.servers.push_back(std::move(entry));
      d.server_trust["alpha"].alarm_reason = "Another key was bound to your account.";
    });
  }
  // Binds session 5 to key 7 and, when a state is given, records that state and number for the
  // key. Without a state the number is ignored and an earlier contact record stays, so a caller
  // that wants it gone must clear `contact_identities` first.
  void set_peer(std::optional<ContactIdentity::State> state,
                std::optional<std::string> number = std::string(kNumber)) {
    view_.update([state, number](Desktop& d, Cx&) {
      auto& trust = d.server_trust["alpha"];
      trust.peer_identities[5].key = IdentityKey{7};
      if (state) trust.contact_identities[IdentityKey{7}] = {*state, number};
    });
  }
  // Twelve groups of five digits, the 60 digits the panel's hint speaks of.
  static constexpr std::string_view kNumber =
      "12345 67890 13579 24680 11223 34455 66778 89900 10101 20202 30303 40404";
  bool is_self_ = false;
  // Changes the Desktop without a new frame, as an event landing before the next redraw does.
  ui::WeakEntity<Desktop> weak_;
  // Declared last, so that `is_self_` and `weak_`, which its render callback uses, are initialised
  // before it and destroyed after it.
  desktop::view::testing::ViewHarness view_;
};

TEST_F(IdentityViews, TheAlarmQuotesTheServerAndIUnderstandClosesIt) {
  EXPECT_EQ(view_.w().text("kt-alarm-title"), "Check this before you continue");
  EXPECT_EQ(view_.w().text("kt-alarm-reason"), "Another key was bound to your account.");
  // The fixture draws the alarm body whether or not a dialog is open. One is opened here only so
  // that its closing by the button can be seen.
  view_.update([](Desktop& d, Cx&) {
    d.dialog = desktop::state::Dialog{{}, desktop::state::dialog::IdentityAlarm{0}};
  });
  ASSERT_TRUE(view_.w().click("kt-alarm-acknowledge"));
  view_.settle();
  EXPECT_FALSE(view_.read().dialog);
  EXPECT_FALSE(view_.read().server_trust.at("alpha").alarm_reason);
  // No runtime: the acknowledgement could not go out, which the server's status says.
  EXPECT_EQ(view_.read().client.servers[0].status, "Server is not connected.");
}

// Before `set_peer` runs nothing is known of session 5, so the panel shows just a status line and
// no button to check again.
TEST_F(IdentityViews, ThePanelOffersTheButtonOfThePersonsState) {
  EXPECT_EQ(view_.w().text("kt-heading"), "Identity");
  EXPECT_EQ(view_.w().text("kt-status"), "Not checked yet.");
  EXPECT_FALSE(view_.w().find("kt-recheck"));

  struct Case {
    std::optional<ContactIdentity::State> state;
    bool numbered;
    std::string_view status;
    std::string_view button;
  };
  // A changed identity can be accepted without a number, while verifying needs one to compare. An
  // empty `button` means that none of the three state buttons may appear.
  const Case cases[] = {
      {std::nullopt, false, "Not checked yet", ""},
      // Without the number there is nothing to compare, so nothing to verify.
      {ContactIdentity::State::Known, false, "Not verified", ""},
      {ContactIdentity::State::Known, true, "Not verified", "kt-verify"},
      {ContactIdentity::State::Verified, true, "Verified", "kt-unverify"},
      {ContactIdentity::State::Changed, true, "Identity changed", "kt-accept"},
      {ContactIdentity::State::Changed, false, "Identity changed", "kt-accept"},
  };
  for (const Case& c : cases) {
    // `set_peer` never removes a contact record, so without this the case with no state would
    // inherit the record of a case before it.
    view_.update([](Desktop& d, Cx&) { d.server_trust["alpha"].contact_identities.clear(); });
    set_peer(c.state, c.numbered ? std::optional<std::string>(kNumber) : std::nullopt);
    const std::string label = fmt::format("{} {}", c.status, c.numbered);
    EXPECT_EQ(view_.w().text("kt-status"), c.status) << label;
    // Tests all three ids against the expected one, so a button that belongs to another state
    // fails the case as well as a missing one.
    for (std::string_view id : {"kt-verify", "kt-unverify", "kt-accept"}) {
      EXPECT_EQ(view_.w().find(id).has_value(), id == c.button) << label << " " << id;
    }
    EXPECT_TRUE(view_.w().find("kt-recheck"));
    for (std::string_view id : {"kt-safety-label", "kt-hint"}) {
      EXPECT_EQ(view_.w().find(id).has_value(), c.numbered) << label << " " << id;
    }
    if (c.numbered) {
      EXPECT_EQ(view_.w().text("kt-safety-label"), "Safety number") << label;
      EXPECT_EQ(view_.w().text("kt-hint"),
                "They see the same 60 digits. Compare them outside this server.");
    }
  }

  // `is_self_` is not part of the Desktop, so the empty update is what gets the panel drawn again.
  // Session 5 still has the Changed record of the last case, yet the own line takes its place.
  is_self_ = true;
  view_.update([](Desktop&, Cx&) {});
  EXPECT_EQ(view_.w().text("kt-own"), "This is you. Others compare safety numbers with you.");
  EXPECT_EQ(view_.w().text("kt-own-fingerprint"), "Not created yet");
  EXPECT_FALSE(view_.w().find("kt-recheck"));
}

TEST_F(IdentityViews, TheSafetyNumberShowsInLinesOfFourGroups) {
  struct Case {
    std::string_view number;
    std::vector<std::string_view> lines;
  };
  // Twelve groups give three full lines and thirteen give a fourth line holding only "13". An
  // empty number still draws one empty line.
  const Case cases[] = {
      {kNumber, {"12345 67890 13579 24680", "11223 34455 66778 89900", "10101 20202 30303 40404"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13", {"1 2 3 4", "5 6 7 8", "9 10 11 12", "13"}},
      // A doubled space is an empty group of its own, which counts towards the four.
      {"1 2 3  4 5", {"1 2 3 ", "4 5"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    set_peer(ContactIdentity::State::Known, std::string(c.number));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_TRUE(view_.w().find("kt-safety-line", i)) << c.number << " " << i;
      EXPECT_EQ(view_.w().text("kt-safety-line", i), c.lines[i]) << c.number << " " << i;
    }
    // Looks one index past the expected lines, so a surplus line fails too.
    EXPECT_FALSE(view_.w().find("kt-safety-line", c.lines.size())) << c.number;
  }
}

TEST_F(IdentityViews, APersonWhoLeftGetsNoCommand) {
  // Key 7 is known without a contact record, which is enough for the panel to offer "kt-recheck".
  set_peer(std::nullopt);
  // bob is not among the server's users: the button does nothing.
  std::vector<std::uint32_t> checks;
  view_.update([&](Desktop& d, Cx&) {
    d.calls.request_identity_check = [&](Desktop&, std::size_t, std::uint32_t session, bool) {
      checks.push_back(session);
    };
  });
  ASSERT_TRUE(view_.w().click("kt-recheck"));
  view_.settle();
  EXPECT_TRUE(checks.empty());
  // Only bob's entry among the users is added, so it alone accounts for the second click getting
  // through: the handler looks the person up when pressed.
  view_.update([](Desktop& d, Cx&) { d.client.servers[0].users[5] = {}; });
  ASSERT_TRUE(view_.w().click("kt-recheck"));
  view_.settle();
  EXPECT_EQ(checks, std::vector<std::uint32_t>{5});
}

TEST_F(IdentityViews, AVerifyDrawnForOneKeySendsNothingOnceThePersonHasAnother) {
  // bob has to be among the users here; otherwise his absence would already stop the command and
  // the test would say nothing about the key.
  view_.update([](Desktop& d, Cx&) { d.client.servers[0].users[5] = {}; });
  set_peer(ContactIdentity::State::Known);
  const auto verify = view_.w().find("kt-verify");
  ASSERT_TRUE(verify);
  const ui::Point at = verify->bounds.center();
  ASSERT_TRUE(view_.w().hover("kt-verify"));
  view_.w().mouse_down(at);
  // Swaps the key between press and release through `weak_`, so the release reaches the button
  // drawn for key 7. Key 8 gets the same state and number, which leaves the key as the only
  // difference the handler can refuse on.
  ASSERT_TRUE(weak_.update(view_.h().app(), [](Desktop& d, Cx&) {
    auto& trust = d.server_trust["alpha"];
    trust.peer_identities[5].key = IdentityKey{8};
    trust.contact_identities[IdentityKey{8}] = {ContactIdentity::State::Known,
                                                std::string(kNumber)};
  }));
  view_.w().mouse_up(at);
  view_.settle();
  // No send was tried: without a runtime, one would have left "Server is not connected.".
  EXPECT_FALSE(view_.read().client.servers[0].status);

  // Drawn again, the button stands for the new key and acts.
  view_.update([](Desktop&, Cx&) {});
  ASSERT_TRUE(view_.w().click("kt-verify"));
  view_.settle();
  EXPECT_EQ(view_.read().client.servers[0].status, "Server is not connected.");
}

}  // namespace
}  // namespace marvek::identity
