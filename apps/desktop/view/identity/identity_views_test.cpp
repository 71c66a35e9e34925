#include "view/identity/identity_views.hpp"

#include <gtest/gtest.h>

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
  IdentityViews()
      : view_([this](const Desktop& d, ui::Window& window, ui::App&,
                     const ui::WeakEntity<Desktop>& weak) {
          weak_ = weak;
          return ui::AnyElement(
              ui::div("views")
                  .flex()
                  .flex_col()
                  .child(render_identity_alarm(d, 0, window, weak))
                  .child(render_peer_identity(
                      d, 0, 5, is_self_, desktop::testing::origin_for(d, "alpha"), window, weak)));
        }) {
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
  void set_peer(std::optional<ContactIdentity::State> state) {
    view_.update([state](Desktop& d, Cx&) {
      auto& trust = d.server_trust["alpha"];
      trust.peer_identities[5].key = IdentityKey{7};
      if (state) trust.contact_identities[IdentityKey{7}].state = *state;
    });
  }
  bool is_self_ = false;
  // Changes the Desktop without a new frame, as an event landing before the next redraw does.
  ui::WeakEntity<Desktop> weak_;
  desktop::view::testing::ViewHarness view_;
};

TEST_F(IdentityViews, TheAlarmQuotesTheServerAndIUnderstandClosesIt) {
  EXPECT_EQ(view_.w().text("kt-alarm-title"), "Check this before you continue");
  EXPECT_EQ(view_.w().text("kt-alarm-reason"), "Another key was bound to your account.");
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

TEST_F(IdentityViews, ThePanelOffersTheButtonOfThePersonsState) {
  EXPECT_EQ(view_.w().text("kt-heading"), "Identity");
  EXPECT_EQ(view_.w().text("kt-status"), "Not checked yet.");
  EXPECT_FALSE(view_.w().find("kt-recheck"));

  struct Case {
    std::optional<ContactIdentity::State> state;
    std::string_view status;
    std::string_view button;
  };
  const Case cases[] = {
      {std::nullopt, "Not checked yet", ""},
      {ContactIdentity::State::Known, "Not verified", "kt-verify"},
      {ContactIdentity::State::Verified, "Verified", "kt-unverify"},
      {ContactIdentity::State::Changed, "Identity changed", "kt-accept"},
  };
  for (const Case& c : cases) {
    set_peer(c.state);
    EXPECT_EQ(view_.w().text("kt-status"), c.status);
    for (std::string_view id : {"kt-verify", "kt-unverify", "kt-accept"}) {
      EXPECT_EQ(view_.w().find(id).has_value(), id == c.button) << c.status << " " << id;
    }
    EXPECT_TRUE(view_.w().find("kt-recheck"));
  }

  is_self_ = true;
  view_.update([](Desktop&, Cx&) {});
  EXPECT_EQ(view_.w().text("kt-own"), "This is you. Others compare safety numbers with you.");
  EXPECT_EQ(view_.w().text("kt-own-fingerprint"), "Not created yet");
  EXPECT_FALSE(view_.w().find("kt-recheck"));
}

TEST_F(IdentityViews, APersonWhoLeftGetsNoCommand) {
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
  view_.update([](Desktop& d, Cx&) { d.client.servers[0].users[5] = {}; });
  ASSERT_TRUE(view_.w().click("kt-recheck"));
  view_.settle();
  EXPECT_EQ(checks, std::vector<std::uint32_t>{5});
}

TEST_F(IdentityViews, AVerifyDrawnForOneKeySendsNothingOnceThePersonHasAnother) {
  view_.update([](Desktop& d, Cx&) { d.client.servers[0].users[5] = {}; });
  set_peer(ContactIdentity::State::Known);
  const auto verify = view_.w().find("kt-verify");
  ASSERT_TRUE(verify);
  const ui::Point at = verify->bounds.center();
  ASSERT_TRUE(view_.w().hover("kt-verify"));
  view_.w().mouse_down(at);
  ASSERT_TRUE(weak_.update(view_.h().app(), [](Desktop& d, Cx&) {
    auto& trust = d.server_trust["alpha"];
    trust.peer_identities[5].key = IdentityKey{8};
    trust.contact_identities[IdentityKey{8}].state = ContactIdentity::State::Known;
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
