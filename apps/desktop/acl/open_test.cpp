/*
 * Checks editor opening and channel creation on a desktop without a runtime, where a send cannot
 * succeed and its refusal becomes visible text. A refused load shows in the editor's status and a
 * refused command in the server's, so the tests can tell which of them was tried. Each test fills
 * the desktop inside an update, calls the function there and then reads the resulting state back.
 */
#include "acl/open.hpp"

#include <gtest/gtest.h>

#include "acl_handlers/editor_inputs.hpp"
#include "client/native/delivery_error.hpp"
#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::acl_editor {
namespace {

using core::admin::AccessMode;
using desktop::view::testing::TestDesktop;
using desktop::view::testing::tree_server;

// A server of the tree fixture that knows its own user, as a connected one does.
client::client::ServerEntry alpha() {
  client::client::ServerEntry e = tree_server("alpha");
  // own_session and the user's record carry the same session number, which is what makes that
  // record the own user's.
  e.own_session = 1;
  e.users[1].session = 1;
  e.users[1].stamp = 101;
  return e;
}
using Connection = client::client::ServerEntry::Connection;
using namespace std::chrono_literals;

// Taken from the error itself, so the tests do not depend on its wording.
const std::string kNotConnected = client::native::DeliveryError::not_connected().message();

// Null when no dialog is open or the open one is of another kind. The dialog owns the editor, so
// the pointer is good only until the dialog is replaced.
state::AclEditor* editor_of(const state::Desktop& d) {
  if (!d.dialog) return nullptr;
  const auto* p = std::get_if<state::dialog::ChannelPermissions>(&d.dialog->kind);
  return p ? p->editor.get() : nullptr;
}

TEST(OpenEditor, OpensOnAListedChannelOfACurrentConnectionAndLoadsIt) {
  struct Case {
    const char* name;
    std::size_t row;
    std::uint32_t channel;
    Connection connection;
    bool opens;
  };
  // Each refused case differs from the first in one thing: the desktop has a single server, so row
  // 1 is gone, and channel 42 is not in the fixture's tree.
  for (const Case c : {Case{"listed", 0, 3, Connection::Connected, true},
                       Case{"row gone", 1, 3, Connection::Connected, false},
                       Case{"unknown channel", 0, 42, Connection::Connected, false},
                       Case{"disconnected", 0, 3, Connection::Disconnected, false}}) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto& cx) {
      d.client.servers.push_back(alpha());
      // A distinct number, so that the origin check below shows it was copied from the server.
      d.client.servers[0].generation = 4;
      d.client.servers[0].connection = c.connection;
      // Another dialog is open beforehand, so a refused opening can be shown to leave it alone,
      // not merely to open nothing.
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"), state::dialog::BanList{}};
      open_editor(d, c.row, c.channel, t.window(), cx);
    });
    const state::AclEditor* editor = editor_of(t.read());
    // An assertion that stops the test, because the checks after it dereference the editor.
    ASSERT_EQ(editor != nullptr, c.opens) << c.name;
    if (!c.opens) {
      EXPECT_TRUE(std::holds_alternative<state::dialog::BanList>(t.read().dialog->kind)) << c.name;
      continue;
    }
    EXPECT_EQ(t.read().dialog->origin.server_id, "alpha");
    EXPECT_EQ(t.read().dialog->origin.generation, 4u);
    EXPECT_EQ(t.read().dialog->origin.target, state::OriginTarget::channel(3));
    EXPECT_EQ(std::get<state::dialog::ChannelPermissions>(t.read().dialog->kind).channel, 3u);
    EXPECT_EQ(editor->model.channel_id, 3u);
    // The first load was asked for: with no runtime here its refusal is the editor's status.
    EXPECT_EQ(editor->model.status, kNotConnected);
    EXPECT_TRUE(editor->model.status_is_error);
    // A refused load must not leave the editor waiting for a reply.
    EXPECT_FALSE(editor->busy);
    // The view's record names the channel as it was and holds the editor's fields.
    const std::shared_ptr<EditorView> view = editor_record(t.h().app());
    // The record carries this editor's generation, so it is not a leftover of another opening.
    EXPECT_EQ(view->editor, editor->generation) << c.name;
    EXPECT_EQ(view->channel_label, "Chess") << c.name;
    for (const auto& field : view->fields) EXPECT_TRUE(field) << c.name;
  }
}

TEST(OpenEditor, ARemovedChannelOpensNothing) {
  TestDesktop t;
  t.update([&](state::Desktop& d, auto& cx) {
    d.client.servers.push_back(alpha());
    d.client.servers[0].generation = 4;
    d.client.servers[0].connection = Connection::Connected;
    // Removed as the model removes a channel: its conversation goes, its id stays seen.
    std::erase_if(d.client.servers[0].conversations, [](const auto& c) {
      return c.target.kind == client::client::ConversationTarget::Kind::Channel && c.target.id == 3;
    });
    // Confirms the premise: the id is still among those seen, so a check of the ids alone would
    // let the editor open.
    ASSERT_TRUE(d.client.servers[0].channel_ids.contains(3));
    d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"), state::dialog::BanList{}};
    open_editor(d, 0, 3, t.window(), cx);
  });
  // Guards the dereference in the next line should the dialog have been closed.
  ASSERT_TRUE(t.read().dialog);
  EXPECT_TRUE(std::holds_alternative<state::dialog::BanList>(t.read().dialog->kind));
}

TEST(OpenEditor, EachOpeningIsANewEditorGeneration) {
  TestDesktop t;
  std::uint64_t first = 0;
  t.update([&](state::Desktop& d, auto& cx) {
    d.client.servers.push_back(alpha());
    open_editor(d, 0, 3, t.window(), cx);
    // Copied out at once, since the second opening replaces the dialog and destroys this editor
    // with it.
    first = editor_of(d)->generation;
    open_editor(d, 0, 4, t.window(), cx);
  });
  // Asks for a larger number, not just a different one.
  EXPECT_GT(editor_of(t.read())->generation, first);
  EXPECT_EQ(editor_of(t.read())->model.channel_id, 4u);
}

TEST(OpenEditor, AsksForTheRegisteredUsersOnlyWhenUnknownAndTheUserMayRegister) {
  struct Case {
    // Empty means no entry for the root channel, which is not the same case as an entry without
    // the register bit.
    std::optional<std::uint32_t> root_permissions;
    bool fetched;
    bool asks;
  };
  // The first value, 0x40001, has a second bit set, so the code has to mask the permission and not
  // compare for equality.
  for (const Case c : {Case{kRegisterPermission | 0x1, false, true}, Case{0x1, false, false},
                       Case{std::nullopt, false, false}, Case{kRegisterPermission, true, false}}) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto& cx) {
      d.client.servers.push_back(alpha());
      if (c.root_permissions) d.client.servers[0].channel_permissions[0] = *c.root_permissions;
      // Creates an empty list: fetched, though it holds nobody.
      if (c.fetched) d.client.servers[0].registered_users.emplace();
      // The load is refused too, but that lands in the editor's status, so the server's status
      // tells about the user request alone.
      open_editor(d, 0, 3, t.window(), cx);
    });
    // The request's refusal (no runtime) lands in the server's status line.
    EXPECT_EQ(t.read().client.servers[0].status.has_value(), c.asks)
        << c.root_permissions.value_or(0) << " " << c.fetched;
  }
}

class CreateChannel : public ::testing::Test {
 protected:
  // The default password has spaces around it to show that, unlike the name, it is not trimmed.
  void create(AccessMode mode, std::string_view name, std::string_view password = " pw ") {
    t_.update([&](state::Desktop& d, auto& cx) {
      // The prompt was opened on the connection of generation 4.
      state::ActionOrigin origin = desktop::testing::origin_for(d, "alpha");
      // Fixed at 4 whatever the server has by then, so a test makes the origin stale by moving the
      // server to another generation.
      origin.generation = 4;
      // Parent 2 is the channel that already holds "Chess", which the test of known names relies
      // on.
      create_channel(d, origin, 2, false, mode, name, password, cx);
    });
  }
  void SetUp() override {
    t_.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(alpha());
      d.client.servers[0].generation = 4;
      // A status from before the creation, to tell the copy taken ahead of the send from the
      // refusal that follows it.
      d.client.servers[0].status = "Permission denied";
      // Time stands still during a test, so a deadline can be compared exactly: 100 s plus 15 s is
      // 115 s.
      d.calls.now = [this] { return now_; };
    });
  }
  // Refers to the live state, so each call shows the result of the latest creation.
  const std::optional<state::PendingChannelOpen>& pending() {
    return t_.read().pending_channel_open;
  }
  TestDesktop t_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(100s);
};

TEST_F(CreateChannel, ATypedChannelWaitsToOpenWithWhatItNeeds) {
  create(AccessMode::MembersOnly, "  Team room \n");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->origin.server_id, "alpha");
  EXPECT_EQ(pending()->origin.generation, 4u);
  EXPECT_EQ(pending()->name, "Team room");
  EXPECT_EQ(pending()->password, " pw ");
  EXPECT_EQ(pending()->status, "Permission denied") << "the status line before the send";
  EXPECT_EQ(pending()->parent, 2u);
  EXPECT_EQ(pending()->deadline, now_ + 15s);
  EXPECT_FALSE(pending()->found);
  EXPECT_EQ(pending()->mode, AccessMode::MembersOnly);
  EXPECT_FALSE(pending()->rules_sent) << "the server cannot create a channel with its rules";
  // The send was tried: without a runtime its refusal is the server's new status line.
  EXPECT_EQ(t_.read().client.servers[0].status, kNotConnected);
}

TEST_F(CreateChannel, AServerThatTakesTheRulesAtOnceLeavesNothingToApply) {
  t_.update([](state::Desktop& d, auto&) {
    // The capability comes second, so the whole list has to be searched.
    d.client.servers[0].capabilities = {"share/1", "hidden-channels/1"};
  });
  create(AccessMode::Password, "Vault");
  // The wait is set up even when the rules went with the creation; only the mark differs.
  ASSERT_TRUE(pending());
  // Holds only if the password type yields at least one rule, as the mark means that the list was
  // not empty.
  EXPECT_TRUE(pending()->rules_sent);
  // The next creation without rules has no mark.
  t_.update([](state::Desktop& d, auto&) { d.client.servers[0].capabilities.clear(); });
  // The same name can be used again: the first send was refused, so no such channel exists and the
  // new wait replaces the old one.
  create(AccessMode::Password, "Vault");
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->rules_sent);
}

TEST_F(CreateChannel, NothingWaitsForAnOpenOrKnownOrNamelessChannelOrAStaleOrigin) {
  // An earlier wait is dropped by every confirmed creation.
  const auto earlier = [&] {
    // Puts a recognisable wait in place first, so an empty result proves that it was dropped and
    // not that it was never set.
    t_.update([](state::Desktop& d, auto&) {
      d.pending_channel_open.emplace();
      d.pending_channel_open->name = "earlier";
    });
  };
  earlier();
  create(AccessMode::Open, "Hall");
  EXPECT_FALSE(pending()) << "open";
  earlier();
  // Both the parent and the title match a channel in the tree, so a typed mode alone does not set
  // up a wait.
  create(AccessMode::MembersOnly, "Chess");  // already under Games
  EXPECT_FALSE(pending()) << "known";
  earlier();
  // The server moves to generation 5 while the origin keeps 4, so the origin is no longer current.
  t_.update([](state::Desktop& d, auto&) { d.client.servers[0].generation = 5; });
  create(AccessMode::MembersOnly, "Hall");
  EXPECT_FALSE(pending()) << "stale origin";

  // Restores a current connection and the status that the refused sends above replaced, so only
  // the blank name can explain what follows.
  t_.update([](state::Desktop& d, auto&) {
    d.client.servers[0].generation = 4;
    d.client.servers[0].status = "Permission denied";
  });
  earlier();
  create(AccessMode::MembersOnly, " \t ");
  ASSERT_TRUE(pending()) << "a blank name changes nothing";
  EXPECT_EQ(pending()->name, "earlier");
  EXPECT_EQ(t_.read().client.servers[0].status, "Permission denied") << "and sends nothing";
}

}  // namespace
}  // namespace marvek::acl_editor
