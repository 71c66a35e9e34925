/*
 * Follows an origin from capture to the command it binds. The first tests capture one, change the
 * server entry and ask whether it is still current; the last two send a kick, from a menu row and
 * from a confirmed prompt, and read the scope that reached the connection. Stamps are fixed
 * numbers, so replacing a record is simulated by writing another stamp.
 */
#include "state/action_scopes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "actions/prompt_state.hpp"
#include "actions/user_actions.hpp"
#include "handlers/dialog_openers.hpp"
#include "handlers/menus.hpp"
#include "selection/desktop_fixture.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
using state::OriginTarget;
using testing::DesktopFixture;
using Stamps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// The own user "me" (1, stamp 101, in channel 1) and Ann (2, stamp 102, in channel 2); every
// channel's record has the stamp 500 + its id.
class ActionOrigins : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    auto& e = add(uid('a'));
    channel(e, 1, 0, "One");
    channel(e, 2, 0, "Two");
    e.users[1].channel = 1;
    e.users[2] = testing::user(2, "ann", 2);
    stamp_channels();
  }
  testing::model::ServerEntry& entry() { return client().servers[0]; }
  // Has to run again after a test adds channels, since it stamps only the ones present. The root,
  // channel 0, gets 500.
  void stamp_channels() {
    for (auto& c : entry().conversations) {
      if (c.target.kind == testing::model::ConversationTarget::Kind::Channel) {
        c.description_version = 500 + c.target.id;
      }
    }
  }
  bool current(const state::ActionOrigin& origin) {
    return state::origin_is_current(desktop(), origin).has_value();
  }
  // The scope the connection received with the only command taken so far.
  std::optional<session::connection::ScopeSnapshot> sent_scope() {
    std::lock_guard lock(taken_->mutex);
    // Empty when no command or more than one was taken, and also when the single command went out
    // without a scope, so a test first makes sure that one has arrived.
    if (taken_->commands.size() != 1) return std::nullopt;
    const auto* scoped = std::get_if<cmd::Scoped>(&taken_->commands[0].second.value);
    if (scoped == nullptr) return std::nullopt;
    return scoped->snapshot;
  }
  static cmd::UserAction kick(std::uint32_t session) {
    cmd::UserAction action;
    action.session = session;
    action.kind = session::connection::user_action::Kick{};
    return action;
  }
};

// Moving the own user to another channel is the one change here that leaves the origin current,
// although that user's channel was recorded. Changing a user's stamp, the session, the generation,
// the connection state or the saved server's key ends it.
TEST_F(ActionOrigins, AnOriginStaysCurrentOnlyWhileItsConnectionOwnUserAndTargetAreTheSame) {
  struct Case {
    const char* what;
    std::function<void(testing::model::ServerEntry&)> change;
    bool current;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](auto&) {}, true},
      {"the own user moved", [](auto& e) { e.users[1].channel = 2; }, true},
      {"another user took the target's session", [](auto& e) { e.users[2].stamp = 900; }, false},
      {"the target left", [](auto& e) { e.users.erase(2); }, false},
      {"the own record was drawn again", [](auto& e) { e.users[1].stamp = 901; }, false},
      {"the connection came back under another session",
       [](auto& e) {
         // The old user 1 stays in the list with stamp 101, so this case fails because of the own
         // session alone.
         e.own_session = 3;
         e.users[3] = testing::user(3, "me");
       },
       false},
      {"a reconnect drew a new generation", [](auto& e) { ++e.generation; }, false},
      {"the server is connecting", [](auto& e) { e.connection = testing::Connection::Connecting; },
       false},
      {"the saved host was edited", [](auto& e) { e.bookmark.host = "b.example"; }, false},
      {"the saved username was edited", [](auto& e) { e.bookmark.username = "other"; }, false},
      {"another certificate was pinned",
       [](auto& e) { e.bookmark.certificate_sha256 = std::string(64, 'a'); }, false},
  };
  const testing::model::ServerEntry saved = entry();
  for (const Case& c : cases) {
    // Each case starts from the untouched entry, so changes don't add up, and the origin is
    // captured before the change is made.
    entry() = saved;
    const state::ActionOrigin origin = state::capture_origin(entry(), OriginTarget::user(2));
    EXPECT_EQ(origin.users, (Stamps{{1, 101}, {2, 102}})) << c.what;
    // The root, the own user's channel 1 and Ann's channel 2, each with its stamp.
    EXPECT_EQ(origin.channels, (Stamps{{0, 500}, {1, 501}, {2, 502}})) << c.what;
    c.change(entry());
    EXPECT_EQ(current(origin), c.current) << c.what;
  }
  // The server-level check knows the saved server by its whole key.
  entry() = saved;
  // Captured without a target: only the saved server's key matters to this lookup, and the
  // certificate is part of it.
  const state::ActionOrigin origin = state::capture_origin(entry());
  EXPECT_EQ(state::find_server_by_key(desktop(), origin), std::optional<std::size_t>(0));
  entry().bookmark.certificate_sha256 = std::string(64, 'a');
  EXPECT_FALSE(state::find_server_by_key(desktop(), origin));
}

// Without a session the origin records 0 for the own user. Logging in as session 1 does not match
// that, so the old origin stays refused while one captured after the login is accepted.
TEST_F(ActionOrigins, AnOriginCapturedBeforeLoginNeverBecomesCurrent) {
  entry().own_session.reset();
  const state::ActionOrigin origin = state::capture_origin(entry(), OriginTarget::user(2));
  EXPECT_EQ(origin.own_session, 0u);
  entry().own_session = 1;
  EXPECT_FALSE(current(origin));
  EXPECT_TRUE(current(state::capture_origin(entry(), OriginTarget::user(2))));
}

// Channel 2 gets 130 links, 10 to 139, which is five more than are kept. With the root, the own
// channel and the channel itself that makes 3 + 125 = 128 entries, and the last is 134 with stamp
// 500 + 134 = 634.
TEST_F(ActionOrigins, AChannelOriginFollowsTheChannelRecordAndKeepsAtMost125Links) {
  for (std::uint32_t id = 10; id < 140; ++id) channel(entry(), id, 0, "Linked");
  stamp_channels();
  for (auto& c : entry().conversations) {
    if (c.target.id == 2) {
      for (std::uint32_t id = 10; id < 140; ++id) c.linked_channels.insert(id);
    }
  }
  const state::ActionOrigin origin = state::capture_origin(entry(), OriginTarget::channel(2));
  // The root, the own channel, the channel and its first 125 links (10 to 134).
  ASSERT_EQ(origin.channels.size(), 128u);
  EXPECT_EQ(origin.channels.back(), (std::pair<std::uint32_t, std::uint64_t>{134, 634}));
  EXPECT_EQ(origin.users, (Stamps{{1, 101}})) << "a channel names no other user";
  EXPECT_TRUE(current(origin));
  // The channel removed and created again under its id is another record.
  for (auto& c : entry().conversations) {
    // The id stays 2 but the stamp goes from 502 to 9000, which is enough to end the origin.
    if (c.target.id == 2) c.description_version = 9000;
  }
  EXPECT_FALSE(current(origin));
}

TEST_F(ActionOrigins, AMenuRowThatActsOnTheServerRunsBoundToTheMenusRecords) {
  handlers::Surfaces surfaces;
  int runs = 0;
  const auto open_menu = [&] {
    handlers::MenuRequest request;
    // The same number is passed when a row is chosen below.
    request.id = 7;
    request.origin = state::capture_origin(entry(), OriginTarget::user(2));
    request.items = [](const state::Desktop&) {
      return std::vector<menus::MenuItem>{menus::item::action("kick", "Kick", "", true)};
    };
    request.run_item = [&](state::Desktop& d, std::string_view, ui::Window&, auto&) {
      ++runs;
      (void)menus::send_to_server(d, 0, kick(2));
    };
    surfaces.menu = std::move(request);
  };
  const auto choose = [&] {
    run([&](state::Desktop& d, auto& cx) {
      handlers::activate_menu_item(d, surfaces, "kick", 7, window(), cx);
    });
  };

  // Ann left and someone else took her session since the menu opened: nothing runs and the
  // menu stays.
  open_menu();
  // The menu recorded stamp 102 for session 2, so the row's origin is no longer current.
  entry().users[2].stamp = 900;
  choose();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(surfaces.menu);

  // Restored before the menu is opened again, because opening captures the origin anew and the
  // scope is expected to carry 102.
  entry().users[2].stamp = 102;
  open_menu();
  choose();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(surfaces.menu);
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  const auto scope = sent_scope();
  ASSERT_TRUE(scope) << "the kick went out unscoped";
  // The origin recorded both users, yet the snapshot lists only the one the kick names; the own
  // user appears as the session and stamp checked next.
  EXPECT_EQ(scope->users, (Stamps{{2, 102}}));
  EXPECT_EQ(scope->own_session, 1u);
  EXPECT_EQ(scope->own_stamp, 101u);
}

TEST_F(ActionOrigins, AConfirmedKickGoesOutBoundToTheUserThePromptNamed) {
  actions::Prompt prompt;
  // Ann's session and her stamp, the same pair that the origin records for her.
  prompt.kind = actions::prompt_kind::Kick{2, 102};
  prompt.origin = state::capture_origin(entry(), OriginTarget::user(2));
  run([&](state::Desktop& d, auto&) { EXPECT_TRUE(menus::run_user_prompt(d, prompt, " spam ")); });
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  // The spaces around the typed reason are trimmed before it is sent.
  EXPECT_EQ(taken<cmd::UserAction>()[0].second.reason, "spam");
  const auto scope = sent_scope();
  ASSERT_TRUE(scope) << "the kick went out unscoped";
  EXPECT_EQ(scope->users, (Stamps{{2, 102}}));
  EXPECT_EQ(scope->own_stamp, 101u);
}

}  // namespace
}  // namespace marvek::desktop
