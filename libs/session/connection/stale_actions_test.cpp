/*
 * These tests run explain_stale_action on one action, made under session 7 for channel 4, after
 * one small change to the tables or the authority. The table lists the changes in the order
 * session, presence, channel, permission, each with its expected sentence. Where neither a check
 * fails nor a denied permission is cached, the general authority sentence is expected.
 */
#include "session/connection/stale_actions.hpp"

#include <gtest/gtest.h>

#include "session/connection/test_support.hpp"

namespace marvek::session::connection {
namespace {

TEST(StaleActions, StaleActionExplanations) {
  const std::string kSession = "The original connection's user session changed.";
  const std::string kPresence = "The original connection's user presence changed.";
  const std::string kChannel =
      "The original channel was replaced or was not covered by this action.";
  const std::string kAuthority =
      "The original action authority changed. Reopen permissions on the intended channel.";
  const std::string kPermission = "You no longer have permission to edit this channel.";

  ConnectionTables base;
  base.own_session = 7;
  base.users = {{7, testing::user("me", "key", 70)}};
  base.channels = {{4, testing::channel(40)}, {5, testing::channel(50)}};
  base.permissions = {{4, 0x1}};
  // Channel 5 is covered with stamp 51 while the tables hold 50; the action is on channel 4, so
  // this mismatch must not matter. Channel 4 comes last because the "not covered" case removes it
  // with pop_back.
  const ActionAuthority authority{7, 70, {{5, 51}, {4, 40}}};
  const PreparedAction action{99, 4, 2};
  const PermissionRequest write_acl{4, 0x1};

  struct Case {
    const char* what;
    void (*change)(ConnectionTables&, ActionAuthority&);
    // A reference to one of the strings above, which therefore have to outlive the table.
    const std::string& text;
  };
  const Case cases[] = {
      {"unchanged", [](ConnectionTables&, ActionAuthority&) {}, kAuthority},
      {"reconnected", [](ConnectionTables& t, ActionAuthority&) { t.own_session = 8; }, kSession},
      {"not synced", [](ConnectionTables& t, ActionAuthority&) { t.own_session.reset(); },
       kSession},
      {"user replaced", [](ConnectionTables& t, ActionAuthority&) { t.users[7].stamp = 71; },
       kPresence},
      {"user gone", [](ConnectionTables& t, ActionAuthority&) { t.users.clear(); }, kPresence},
      {"channel replaced", [](ConnectionTables& t, ActionAuthority&) { t.channels[4].stamp = 41; },
       kChannel},
      {"channel not covered", [](ConnectionTables&, ActionAuthority& a) { a.channels.pop_back(); },
       kChannel},
      {"no channels", [](ConnectionTables& t, ActionAuthority&) { t.channels.clear(); }, kChannel},
      {"permission lost", [](ConnectionTables& t, ActionAuthority&) { t.permissions[4] = 0x2; },
       kPermission},
      {"nothing cached", [](ConnectionTables& t, ActionAuthority&) { t.permissions.clear(); },
       kAuthority},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so that one change does not carry over into the next.
    ConnectionTables tables = base;
    ActionAuthority a = authority;
    c.change(tables, a);
    EXPECT_EQ(explain_stale_action(tables, a, action, write_acl),
              (StaleActionExplanation{99, 2, c.text}))
        << c.what;
  }
  // The same unchanged state gives the authority sentence when the action has a kind.
  EXPECT_FALSE(
      explain_stale_action(base, authority, PreparedAction{99, 4, std::nullopt}, write_acl));
}

}  // namespace
}  // namespace marvek::session::connection
