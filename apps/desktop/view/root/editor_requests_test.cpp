/*
 * Drives the editor requests through whole desktop frames: each test stores a record in the state,
 * lets the frames settle, then checks which records are gone and which dialog is open. The helpers
 * share one made-up connection, whose identity must agree between the server entry and the pending
 * record. The cases cover a request that is applied, dropped or kept, and a navigation that finds
 * its server or doesn't.
 */
#include "view/root/editor_requests.hpp"

#include <gtest/gtest.h>

#include "acl/open.hpp"
#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

using core::admin::AccessMode;
using testing::TestDesktop;

// Null when no dialog is open, when it is of another kind, or when its editor is for another
// channel, so one check covers all three.
const state::AclEditor* editor_on(const state::Desktop& d, std::uint32_t channel) {
  if (!d.dialog) return nullptr;
  const auto* p = std::get_if<state::dialog::ChannelPermissions>(&d.dialog->kind);
  return p && p->channel == channel ? p->editor.get() : nullptr;
}

// The origin repeats what add_alpha sets (generation 4, session 1, stamp 101); change one without
// the other and the request counts as stale.
state::PendingChannelOpen found_channel(std::optional<std::uint32_t> found) {
  state::PendingChannelOpen p;
  p.origin.server_id = "alpha";
  p.origin.generation = 4;
  p.origin.own_session = 1;
  p.origin.own_stamp = 101;
  p.name = "Chess";
  p.password = "secret";
  p.found = found;
  // The latest possible time point, so the record can't expire while a test runs.
  p.deadline = std::chrono::steady_clock::time_point::max();
  p.parent = 2;
  p.mode = AccessMode::Password;
  return p;
}

// Sets session and stamp on the user entry as well as the server, since the origin in
// found_channel names both.
void add_alpha(state::Desktop& d) {
  d.client.servers.push_back(testing::tree_server("alpha"));
  d.client.servers.back().generation = 4;
  d.client.servers.back().own_session = 1;
  d.client.servers.back().users[1].session = 1;
  d.client.servers.back().users[1].stamp = 101;
}

TEST(EditorRequests, AFoundChannelOpensItsEditorWithTheTypeStillToApply) {
  // Runs once with account 11 and once with none, each on a fresh desktop.
  for (const std::optional<std::uint32_t> account :
       {std::optional<std::uint32_t>(11), std::optional<std::uint32_t>()}) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      add_alpha(d);
      auto& e = d.client.servers.back();
      e.own_session = 1;
      e.users[1].session = 1;
      e.users[1].registered_id = account;
      d.pending_channel_open = found_channel(3);
    });
    t.settle();
    EXPECT_FALSE(t.read().pending_channel_open);
    const state::AclEditor* editor = editor_on(t.read(), 3);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->pending_channel_type);
    EXPECT_EQ(editor->pending_channel_type->mode, AccessMode::Password);
    EXPECT_EQ(editor->pending_channel_type->password, "secret");
    // The own user's registered account goes with the type (none when not registered).
    EXPECT_EQ(editor->pending_channel_type->account, account);
  }
}

TEST(EditorRequests, TheFoundChannelWaitsForNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> found;
    bool rules_sent = false;
    bool dialog_open = false;
    bool stale = false;
    bool kept = false;   // the record stays for a later frame
    bool opens = false;  // the channel's editor is the dialog
    bool typed = false;  // and has the type to apply
  };
  // With rules sent the editor opens but gets no type. An open dialog or a changed connection uses
  // the record up without opening anything; only the channel not yet found leaves it in place.
  for (const Case c : {Case{.name = "rules sent", .found = 3, .rules_sent = true, .opens = true},
                       Case{.name = "a dialog is open", .found = 3, .dialog_open = true},
                       Case{.name = "connection changed", .found = 3, .stale = true},
                       Case{.name = "not found yet", .found = std::nullopt, .kept = true}}) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      add_alpha(d);
      if (c.dialog_open)
        d.dialog =
            state::Dialog{desktop::testing::origin_for(d, "alpha"), state::dialog::BanList{}};
      // The record was taken at generation 4, so 5 stands for a reconnect under the same server
      // id.
      if (c.stale) d.client.servers[0].generation = 5;
      d.pending_channel_open = found_channel(c.found);
      d.pending_channel_open->rules_sent = c.rules_sent;
    });
    t.settle();
    EXPECT_EQ(t.read().pending_channel_open.has_value(), c.kept) << c.name;
    const state::AclEditor* editor = editor_on(t.read(), 3);
    EXPECT_EQ(editor != nullptr, c.opens) << c.name;
    if (editor) {
      EXPECT_EQ(editor->pending_channel_type.has_value(), c.typed) << c.name;
    }
    // The ban list must still be the dialog: the dropped request neither replaces nor closes it.
    if (c.dialog_open) {
      EXPECT_TRUE(std::holds_alternative<state::dialog::BanList>(t.read().dialog->kind));
    }
  }
}

TEST(EditorRequests, AWaitingNavigationOpensThatChannelsEditorOnce) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // Placed first so that "alpha" sits at index 1; an editor opened on the first row would fail
    // the origin check below.
    d.client.servers.push_back(testing::tree_server("zulu"));
    add_alpha(d);
    d.waiting_navigation =
        state::WaitingNavigation{"alpha", 4, state::AccessHighlight{std::uint32_t{9}, 2}};
  });
  t.settle();
  EXPECT_FALSE(t.read().waiting_navigation);
  const state::AclEditor* editor = editor_on(t.read(), 4);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(t.read().dialog->origin.server_id, "alpha");
  // This 4 is the connection's generation from add_alpha, not the channel 4 the navigation names.
  EXPECT_EQ(t.read().dialog->origin.generation, 4u);
  // The navigation's subject is the opened editor's highlight.
  EXPECT_EQ(editor->highlight, (state::AccessHighlight{std::uint32_t{9}, 2}));

  // A navigation to a server no longer listed is dropped and leaves the dialog alone.
  t.update([](state::Desktop& d, auto&) {
    d.waiting_navigation = state::WaitingNavigation{"gone", 1, std::nullopt};
  });
  t.settle();
  EXPECT_FALSE(t.read().waiting_navigation);
  // Channel 4's editor is still the one opened in the first half of the test.
  EXPECT_NE(editor_on(t.read(), 4), nullptr);
}

}  // namespace
}  // namespace marvek::desktop::view
