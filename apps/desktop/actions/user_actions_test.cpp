/*
 * Drives the user menu the way a user does: it opens the menu on a session, activates a row by its
 * id, fills and confirms the prompt if there is one, and then inspects the commands that reached
 * the test server. Commands arrive asynchronously, so a test waits for an expected count, and
 * before claiming that nothing was sent it pushes a marker command through and waits for that.
 * Changing a server's generation or a user's stamp plays the part of a reconnect or of another
 * user taking the session.
 */
#include "actions/user_actions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handlers/dialog_frames.hpp"
#include "handlers/dialog_openers.hpp"
#include "handlers/menus.hpp"
#include "selection/desktop_fixture.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/menus/user_menu.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
namespace user_action = session::connection::user_action;
using testing::DesktopFixture;

// The own user "me" (1, root) and Ann (2, channel 5) on a connected server where the own user
// holds every permission in the root and in channel 5.
class UserActions : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    auto& e = add("a");
    channel(e, 5, 0, "Games");
    e.users[2] = testing::user(2, "ann", 5);
    // The two users get different stamps, so a prompt bound to the wrong record would show; the
    // kick test expects exactly 70 for Ann.
    e.users[2].stamp = 70;
    e.users[1].stamp = 10;
    e.channel_permissions = {{0, 0x1fffff}, {5, 0x1fffff}};
    // Closing a menu gives the window's own focus back.
    run([](state::Desktop& d, auto& cx) { d.root_focus = cx.focus_handle(); });
  }
  handlers::Surfaces& surfaces() { return menus::open_surfaces(h_.app()); }
  // Opens the user menu on `session` and runs its row `id`.
  void choose(std::uint32_t session, std::string_view id) {
    // The order matters: the request and its flag are set first, sync_menu_request then builds the
    // menu, and only after that does surfaces() hold the menu id that the activation needs.
    run([&](state::Desktop& d, auto& cx) {
      view::TargetMenuRequest request{2, d.client.servers[0].id, session, {10, 10}};
      // The request holds its own copy of the record, so later changes to the live user do not
      // alter what the menu was opened with.
      request.user =
          std::make_shared<const client::client::UserRecord>(d.client.servers[0].users.at(session));
      d.shell.target_menu = request;
      d.root_view.layers.menu_request = true;
      ASSERT_TRUE(menus::sync_menu_request(d, surfaces()));
      handlers::activate_menu_item(d, surfaces(), id, surfaces().menu->id, window(), cx);
    });
  }
  // Replaces the whole text of the field, prefilled or not. A prompt must be pending, as it is
  // dereferenced without a check.
  void type_prompt(std::string_view text) {
    desktop().pending_prompt->input.update(
        h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }
  void confirm() {
    run([&](state::Desktop& d, auto& cx) { handlers::confirm_prompt(d, surfaces(), cx); });
  }
  // Every command before a marker has reached the server once the marker has.
  void flush() {
    // Counting the earlier markers lets a test flush more than once: with one already taken, the
    // wait is for the second.
    const std::size_t before = taken<cmd::QueryBanList>().size();
    run([](state::Desktop& d, auto&) { (void)menus::send_to_server(d, 0, cmd::QueryBanList{}); });
    ASSERT_TRUE(taken_reach<cmd::QueryBanList>(before + 1));
  }
  // Collects the actions received so far, in order, without the server each came from.
  std::vector<cmd::UserAction> actions() {
    std::vector<cmd::UserAction> out;
    for (auto& [server, action] : taken<cmd::UserAction>()) out.push_back(std::move(action));
    return out;
  }
};

TEST_F(UserActions, EachModerationRowSendsItsActionForTheUser) {
  struct Case {
    const char* row;
    std::function<void(client::client::UserRecord&)> state;
    session::connection::UserActionKind kind;
  };
  const auto as_is = [](client::client::UserRecord&) {};
  // Each row is paired with the change to Ann that makes the menu offer it and with the action
  // expected. The last one expects channel 0 because the own user is in the root.
  const std::vector<Case> cases = {
      {"server-mute", as_is, user_action::Mute{true}},
      // A muted user's row unmutes: the flag is false.
      {"server-unmute", [](auto& u) { u.muted = true; }, user_action::Mute{false}},
      {"server-deafen", as_is, user_action::Deafen{true}},
      {"server-undeafen", [](auto& u) { u.deafened = true; }, user_action::Deafen{false}},
      {"make-priority-speaker", as_is, user_action::PrioritySpeaker{true}},
      {"remove-priority-speaker", [](auto& u) { u.priority_speaker = true; },
       user_action::PrioritySpeaker{false}},
      {"register-user", as_is, user_action::Register{}},
      {"reset-comment", as_is, user_action::ResetComment{}},
      {"reset-avatar", as_is, user_action::ResetAvatar{}},
      {"move-to-my-channel", as_is, user_action::Move{0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    client::client::UserRecord& ann = client().servers[0].users[2];
    // Ann is rebuilt for each case, otherwise the muted flag of one case would still be set in the
    // next and its row might not be offered.
    ann = testing::user(2, "ann", 5);
    c.state(ann);
    choose(2, c.row);
    // The received actions accumulate over the loop, so case `i` waits for `i + 1` of them and
    // then looks at the newest.
    ASSERT_TRUE(taken_reach<cmd::UserAction>(i + 1)) << c.row;
    const cmd::UserAction sent = actions().back();
    EXPECT_EQ(sent.session, 2u) << c.row;
    EXPECT_EQ(sent.kind, c.kind) << c.row;
    EXPECT_FALSE(sent.reason) << c.row;
  }
  // A row drawn before the state changed is no longer offered: nothing is sent.
  client().servers[0].users[2].muted = true;
  choose(2, "server-mute");
  flush();
  EXPECT_EQ(actions().size(), cases.size());
}

TEST_F(UserActions, KickAndBanSendTheTrimmedReasonWhileTheirOriginHolds) {
  choose(2, "kick");
  ASSERT_TRUE(desktop().pending_prompt);
  {
    const actions::Prompt& prompt = *desktop().pending_prompt;
    EXPECT_EQ(prompt.title, "Kick ann");
    EXPECT_EQ(prompt.detail, "Optional reason, shown to the user.");
    EXPECT_EQ(prompt.confirm_label, "Kick");
    EXPECT_TRUE(prompt.destructive);
    // The kind carries the session and the stamp from SetUp, the pair that is compared again on
    // confirmation.
    EXPECT_EQ(std::get<actions::prompt_kind::Kick>(prompt.kind),
              (actions::prompt_kind::Kick{2, 70}));
    EXPECT_TRUE(prompt.input.read(h_.app()).focus_handle().is_focused(window()));
  }
  type_prompt("  rude ");
  confirm();
  EXPECT_FALSE(desktop().pending_prompt);
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  EXPECT_EQ(actions()[0].kind, session::connection::UserActionKind(user_action::Kick{}));
  EXPECT_EQ(actions()[0].session, 2u);
  EXPECT_EQ(actions()[0].reason, "rude");

  choose(2, "ban");
  EXPECT_EQ(desktop().pending_prompt->title, "Ban ann");
  EXPECT_EQ(desktop().pending_prompt->detail,
            "Bans this certificate and address. Optional reason.");
  EXPECT_EQ(desktop().pending_prompt->confirm_label, "Ban");
  // U+3000 is the ideographic space, so this also shows that trimming covers Unicode white space
  // and not just ASCII.
  type_prompt(" \t\u3000 ");  // only white space: no reason
  confirm();
  ASSERT_TRUE(taken_reach<cmd::UserAction>(2));
  EXPECT_EQ(actions()[1].kind, session::connection::UserActionKind(user_action::Ban{}));
  EXPECT_FALSE(actions()[1].reason);

  // Confirmed after a reconnect, or once another user took the session: dropped, nothing sent.
  choose(2, "kick");
  type_prompt("rude");
  // Raising the generation makes the prompt's origin stale. It is lowered again after the
  // confirmation so that the ban below starts from a current connection and fails for its stamp
  // alone.
  client().servers[0].generation += 1;
  confirm();
  EXPECT_FALSE(desktop().pending_prompt);
  client().servers[0].generation -= 1;
  choose(2, "ban");
  // The prompt was opened for stamp 70, so session 2 now counts as somebody else.
  client().servers[0].users[2].stamp = 71;
  confirm();
  EXPECT_FALSE(desktop().pending_prompt);
  // The marker arrives after whatever the two dropped prompts might have sent, which makes the
  // unchanged count of 2 conclusive.
  flush();
  EXPECT_EQ(actions().size(), 2u);
}

TEST_F(UserActions, TheCommentPromptStartsFromThePlainCommentAndSendsTheTextAsTyped) {
  client().servers[0].users[1].comment = "<b>Hello</b><br>there";
  choose(1, "edit-comment");
  ASSERT_TRUE(desktop().pending_prompt);
  // This reference is good only while the prompt is pending; confirming removes it, so nothing
  // below confirm() may use it.
  const actions::Prompt& prompt = *desktop().pending_prompt;
  EXPECT_EQ(prompt.title, "Your comment");
  EXPECT_EQ(prompt.detail, "Shown to others in your profile. Plain text; line breaks are kept.");
  EXPECT_EQ(prompt.confirm_label, "Save");
  EXPECT_FALSE(prompt.destructive);
  // The bold tags vanish and the break tag becomes a line break, so the user edits plain text and
  // not markup.
  EXPECT_EQ(prompt.input.read(h_.app()).text(), "Hello\nthere");
  type_prompt("  new\ncomment ");
  confirm();
  ASSERT_TRUE(taken_reach<cmd::SetComment>(1));
  // Leading and trailing spaces and the line break survive, unlike in a kick or ban reason.
  EXPECT_EQ(taken<cmd::SetComment>()[0].second.text, "  new\ncomment ");

  // An empty text clears the comment; after a reconnect nothing is sent.
  choose(1, "edit-comment");
  type_prompt("");
  confirm();
  ASSERT_TRUE(taken_reach<cmd::SetComment>(2));
  EXPECT_EQ(taken<cmd::SetComment>()[1].second.text, "");
  choose(1, "edit-comment");
  client().servers[0].generation += 1;
  confirm();
  client().servers[0].generation -= 1;
  flush();
  EXPECT_EQ(taken<cmd::SetComment>().size(), 2u);
}

TEST_F(UserActions, LocalRowsRunWithoutTheConnectionAndServerRowsDoNot) {
  // The local mute and the friend entry are stored under the user's hash, so Ann needs one before
  // these rows are run.
  client().servers[0].users[2].hash = "ann-hash";
  // The row id ends in the state it was drawn with: "false" adds the mute here, and the same row
  // with "true" removes it further down.
  choose(2, "local-mute:2:false");
  EXPECT_TRUE(desktop().settings.local_mutes.contains("ann-hash"));
  choose(2, "add-friend");
  EXPECT_EQ(desktop().settings.friends.at("ann-hash"), "ann");

  // The menu opened, then the connection changed: the local rows still run, the others do not.
  run([&](state::Desktop& d, auto& cx) {
    // Built by hand instead of through choose(), because the generation has to change between
    // opening the menu and activating a row.
    view::TargetMenuRequest request{2, d.client.servers[0].id, 2, {10, 10}};
    request.user = std::make_shared<const client::client::UserRecord>(d.client.servers[0].users[2]);
    d.shell.target_menu = request;
    d.root_view.layers.menu_request = true;
    ASSERT_TRUE(menus::sync_menu_request(d, surfaces()));
    d.client.servers[0].generation += 1;
    // The same id serves both activations, since the refused row leaves this menu open; the local
    // row then closes it.
    const std::uint64_t id = surfaces().menu->id;
    handlers::activate_menu_item(d, surfaces(), "server-mute", id, window(), cx);
    EXPECT_TRUE(surfaces().menu);  // not offered: the menu stays
    handlers::activate_menu_item(d, surfaces(), "local-mute:2:true", id, window(), cx);
    EXPECT_FALSE(surfaces().menu);
    // The connection is made current again before the marker is sent and the next menu is opened.
    d.client.servers[0].generation -= 1;
  });
  EXPECT_FALSE(desktop().settings.local_mutes.contains("ann-hash"));
  flush();
  EXPECT_TRUE(actions().empty());

  // "Move to channel…" starts a keyboard move of Ann.
  choose(2, "move-to-channel");
  ASSERT_TRUE(desktop().user_drag);
  EXPECT_EQ(desktop().user_drag->session, 2u);
  EXPECT_FALSE(desktop().user_drag->by_mouse);
}

}  // namespace
}  // namespace marvek::desktop
