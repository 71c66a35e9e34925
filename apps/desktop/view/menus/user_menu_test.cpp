/*
 * Checks the user menu at two levels. The first two tests fill a Desktop by hand, open the menu
 * through the layer's request and compare rows and labels, often after a change made while the
 * menu is open. The last one uses a test window: it opens the menu with the real opener, clicks
 * rows and looks at the state left behind. The users "me", "ann" and "bob" are shared by all of
 * them; a changed stamp or connection number makes an open menu stale.
 */
#include "view/menus/user_menu.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handlers/surfaces.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

// Has bits 0 to 20 set and so includes the two single permissions below.
constexpr std::uint32_t kAll = 0x1fffff;
constexpr std::uint32_t kMuteDeafen = 0x10;
constexpr std::uint32_t kKick = 0x10000;

// The action ids, "volume" for a volume row, "note" for a note and "-" for a separator (a stale
// menu keeps none that separates nothing).
std::vector<std::string> user_ids(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& i : items) {
    if (const auto* a = std::get_if<item::Action>(&i)) out.push_back(a->id);
    if (std::holds_alternative<item::Volume>(i)) out.push_back("volume");
    if (std::holds_alternative<item::Note>(i)) out.push_back("note");
    if (std::holds_alternative<item::Separator>(i)) out.push_back("-");
  }
  return out;
}

// Points into `items`, so the rows must be kept while the result is in use; null when no action
// has the id.
const item::Action* find_action(const std::vector<MenuItem>& items, std::string_view id) {
  for (const MenuItem& i : items) {
    const auto* a = std::get_if<item::Action>(&i);
    if (a != nullptr && a->id == id) return a;
  }
  return nullptr;
}

// A missing row gives "(none)", which fails a comparison with a readable text instead of following
// a null pointer.
std::string label(const std::vector<MenuItem>& items, std::string_view id) {
  const item::Action* a = find_action(items, id);
  return a != nullptr ? a->label : "(none)";
}

// The stamp follows from the session, 102 for session 2 and 103 for session 3, so the 900 and 999
// used below always mean a different record.
UserRecord user(std::uint32_t session, std::string name, std::uint32_t channel) {
  UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.channel = channel;
  u.stamp = 100 + session;
  return u;
}

// "alpha" on connection 3: the own user "me" (1) in the root, Ann (2, with a certificate) and
// Bob (3, without) in channel 5.
state::Desktop desktop_with_users() {
  state::Desktop d;
  client::client::ServerEntry e = view::testing::server("alpha");
  e.connection = client::client::ServerEntry::Connection::Connected;
  e.generation = 3;
  // The own session has a record in the map as well, without which the menu would treat the own
  // user as not yet known.
  e.own_session = 1;
  e.users[1] = user(1, "me", 0);
  e.users[2] = user(2, "ann", 5);
  e.users[2].hash = "ann-hash";
  e.users[3] = user(3, "bob", 5);
  d.client.servers.push_back(std::move(e));
  return d;
}

// The rows the menu layer shows for the user menu opened on `session`.
std::vector<MenuItem> opened_rows(state::Desktop& d, std::uint32_t session,
                                  const std::function<void(state::Desktop&)>& after = {}) {
  // The 2 is the kind of target, a user; the number after the key is the session.
  view::TargetMenuRequest request{2, "alpha", session, {10, 10}};
  // The request gets its own copy of the record, so later changes to the server's map don't reach
  // it. For a session nobody has it stays empty.
  if (const UserRecord* u = find_user(d.client.servers[0].users, session))
    request.user = std::make_shared<const UserRecord>(*u);
  // The target and the flag are both set before the sync, which makes the menu out of them.
  d.shell.target_menu = request;
  d.root_view.layers.menu_request = true;
  handlers::Surfaces surfaces;
  EXPECT_TRUE(sync_menu_request(d, surfaces));
  // Runs between opening the menu and reading its rows, so it plays the part of a change that
  // arrives while the menu is open.
  if (after) after(d);
  return surfaces.menu->items(d);
}

TEST(UserMenu, RowsFollowSelfRegistrationCertificatePermissionsAndTheOrigin) {
  // `setup` changes the server before the menu opens and so shows in the snapshot too; `after`
  // changes it once the menu is open. A channel missing from `permissions` is not known, while one
  // mapped to 0 is known to grant nothing.
  struct Case {
    const char* what;
    std::uint32_t session;
    std::map<std::uint32_t, std::uint32_t> permissions;  // channel -> known mask
    std::function<void(client::client::ServerEntry&)> setup;
    std::vector<std::string> rows;
    std::function<void(state::Desktop&)> after{};
  };
  // The loop calls `setup` without testing it, and an empty `std::function` would throw, so cases
  // with nothing to set up pass this.
  const auto none = [](client::client::ServerEntry&) {};
  const std::vector<Case> cases = {
      {"self, nothing known: registering is offered",
       1,
       {},
       none,
       {"profile", "edit-comment", "register-self"}},
      {"self, registered",
       1,
       {{0, 0}},
       [](auto& e) { e.users[1].registered_id = 4; },
       {"profile", "edit-comment"}},
      {"self, known without self-registering", 1, {{0, 0}}, none, {"profile", "edit-comment"}},
      {"self with every root permission: never a kick, ban or message",
       1,
       {{0, kAll}},
       none,
       {"profile", "edit-comment", "register-self", "-", "server-mute", "server-deafen",
        "make-priority-speaker", "reset-comment", "reset-avatar"}},
      {"another user with a certificate, nothing known: whispering is offered",
       2,
       {},
       none,
       {"profile", "send-message", "volume", "local-mute:2:false", "add-friend", "set-nickname",
        "whisper"}},
      {"another user without a certificate, nothing granted",
       3,
       {{0, 0}, {5, 0}},
       none,
       {"profile", "send-message", "volume", "local-mute:3:false", "note"}},
      {"another user, everything granted",
       2,
       {{0, kAll}, {5, kAll}},
       [](auto& e) {
         // The expected id "context-action:0:poke" is made of the action's position in this list
         // and its name.
         e.context_actions = {{"poke", "Poke", false, false, true}};
       },
       {"profile",
        "send-message",
        "volume",
        "local-mute:2:false",
        "add-friend",
        "set-nickname",
        "whisper",
        "move-to-my-channel",
        "move-to-channel",
        "-",
        "server-mute",
        "server-deafen",
        "make-priority-speaker",
        "register-user",
        "reset-comment",
        "reset-avatar",
        "kick",
        "ban",
        "-",
        "context-action:0:poke"}},
      {"a registered, muted, deafened priority speaker",
       2,
       {{0, kAll}, {5, kAll}},
       [](auto& e) {
         auto& ann = e.users[2];
         // Being registered takes "register-user" out of the rows, although the root grants it.
         ann.registered_id = 9;
         // Each flag turns its toggle round, so the expected ids are "server-unmute",
         // "server-undeafen" and "remove-priority-speaker".
         ann.muted = ann.deafened = ann.priority_speaker = true;
       },
       {"profile", "send-message", "volume", "local-mute:2:false", "add-friend", "set-nickname",
        "whisper", "move-to-my-channel", "move-to-channel", "-", "server-unmute", "server-undeafen",
        "remove-priority-speaker", "reset-comment", "reset-avatar", "kick", "ban"}},
      {"kicking without muting: the separator alone",
       2,
       {{0, kKick}, {5, 0}},
       none,
       {"profile", "send-message", "volume", "local-mute:2:false", "add-friend", "set-nickname",
        "-", "kick"}},
      {"muting known only in the root is not muting in the user's channel",
       2,
       {{0, kMuteDeafen}},
       none,
       {"profile", "send-message", "volume", "local-mute:2:false", "add-friend", "set-nickname",
        "whisper"}},
      {"a reconnect since the menu opened leaves the local rows",
       2,
       {{0, kAll}, {5, kAll}},
       none,
       {"volume", "local-mute:2:false", "add-friend", "set-nickname"},
       [](state::Desktop& d) { d.client.servers[0].generation = 4; }},
      {"a dropped connection leaves the local rows and the note",
       3,
       {{0, kAll}, {5, kAll}},
       none,
       {"volume", "local-mute:3:false", "note"},
       [](state::Desktop& d) {
         d.client.servers[0].connection = client::client::ServerEntry::Connection::Disconnected;
       }},
      {"another user took the session since",
       2,
       {{0, kAll}, {5, kAll}},
       none,
       {"volume", "local-mute:2:false", "add-friend", "set-nickname"},
       [](state::Desktop& d) { d.client.servers[0].users[2].stamp = 999; }},
      // Without a certificate the volume and mute are the session's: they would go to the
      // newcomer. The note alone is no menu.
      {"another user without a certificate took the session since",
       3,
       {{0, kAll}, {5, kAll}},
       none,
       {},
       [](state::Desktop& d) { d.client.servers[0].users[3].stamp = 999; }},
      {"a user without a certificate after a reconnect",
       3,
       {{0, kAll}, {5, kAll}},
       none,
       {},
       [](state::Desktop& d) { d.client.servers[0].generation = 4; }},
      {"a user without a certificate who left",
       3,
       {{0, kAll}, {5, kAll}},
       none,
       {},
       [](state::Desktop& d) { d.client.servers[0].users.erase(3); }},
  };
  for (const Case& c : cases) {
    // A new Desktop for each case, as `setup` and `after` change the server for good.
    state::Desktop d = desktop_with_users();
    for (const auto& [channel, mask] : c.permissions)
      d.client.servers[0].channel_permissions[channel] = mask;
    c.setup(d.client.servers[0]);
    EXPECT_EQ(user_ids(opened_rows(d, c.session, c.after)), c.rows) << c.what;
  }
}

TEST(UserMenu, LabelsNameTheUserByNicknameAndTheLocalRowsFollowTheSettings) {
  state::Desktop d = desktop_with_users();
  d.client.servers[0].channel_permissions = {{0, kAll}, {5, kAll}};
  // All four settings are stored under Ann's certificate hash, not under her session or name.
  d.settings.nicknames["ann-hash"] = "Annie";
  d.settings.friends["ann-hash"] = "ann";
  d.settings.local_mutes.insert("ann-hash");
  d.settings.user_volumes["ann-hash"] = 0.5f;
  // The rows are a copy, yet pointers taken from them below are valid only until `rows` is
  // assigned again.
  std::vector<MenuItem> rows = opened_rows(d, 2);
  EXPECT_EQ(label(rows, "whisper"), "Whisper to Annie");
  EXPECT_EQ(label(rows, "register-user"), "Register Annie");
  EXPECT_EQ(label(rows, "kick"), "Kick\u2026");
  EXPECT_TRUE(find_action(rows, "kick")->destructive);
  EXPECT_FALSE(find_action(rows, "whisper")->destructive);
  EXPECT_EQ(label(rows, "local-mute:2:true"), "Unmute for me");
  EXPECT_EQ(label(rows, "remove-friend"), "Remove friend");
  EXPECT_EQ(label(rows, "set-nickname"), "Set nickname\u2026");
  // Index 2, as "profile" and "send-message" come first.
  const auto* volume = std::get_if<item::Volume>(&rows[2]);
  ASSERT_NE(volume, nullptr);
  // 0.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(volume->volume, 0.5f);
  EXPECT_EQ(std::get<volume::User>(volume->target).key, "ann-hash");

  // Bob has no certificate: his volume and mute are this connection's own.
  rows = opened_rows(d, 3);
  // Has to hold before the `std::get` below, which throws on a row of another type.
  ASSERT_TRUE(std::holds_alternative<item::Volume>(rows[2]));
  const auto& presence = std::get<volume::Presence>(std::get<item::Volume>(rows[2]).target);
  // Connection 3 and session 3 give one 3 above bit 32 and one below: 12884901888 + 3 =
  // 12884901891.
  EXPECT_EQ(presence.key, (std::uint64_t{3} << 32) | 3);
  EXPECT_EQ(std::get<item::Note>(rows[4]).text,
            "No certificate: cannot be a friend or have a nickname");

  // Once Ann has left, the menu keeps showing her as she was.
  rows = opened_rows(d, 2, [](state::Desktop& s) { s.client.servers[0].users.erase(2); });
  // She was erased from `d` itself and stays gone for the checks that follow. The snapshot still
  // supplies the hash under which these rows find their settings.
  EXPECT_EQ(user_ids(rows), (std::vector<std::string>{"volume", "local-mute:2:true",
                                                      "remove-friend", "set-nickname"}));
  // Bob has left: his note alone would be a menu with nothing to choose.
  EXPECT_TRUE(
      opened_rows(d, 3, [](state::Desktop& s) { s.client.servers[0].users.erase(3); }).empty());

  // No snapshot, or a server that is gone: no rows.
  UserMenuTarget target{"alpha", 2, nullptr,
                        state::capture_origin(d.client.servers[0], state::OriginTarget::user(2))};
  EXPECT_TRUE(user_menu_items(d, target).empty());
  // Bob was erased above, so `[]` puts a default record in his place. It only has to be a snapshot
  // that exists, leaving the unknown server key as the reason for the empty menu.
  target.snapshot = std::make_shared<const UserRecord>(d.client.servers[0].users[3]);
  target.server_key = "gone";
  EXPECT_TRUE(user_menu_items(d, target).empty());
}

TEST(UserMenu, TheOpenerCapturesTheUserAndTheLayerDrawsTheRows) {
  view::testing::TestDesktop t;
  t.update([](state::Desktop& d, auto& cx) {
    state::Desktop seeded = desktop_with_users();
    // Only the servers are taken over; the rest of the test window's Desktop stays as it was set
    // up.
    d.client.servers = std::move(seeded.client.servers);
    // The arguments are the server's row 0, the target kind 2 and Bob's session 3.
    open_target_menu(d, 0, 2, 3, {40, 40}, cx);
  });
  t.settle();
  ASSERT_TRUE(t.read().shell.target_menu);
  ASSERT_TRUE(t.read().shell.target_menu->user);
  EXPECT_EQ(t.read().shell.target_menu->user->name, "bob");
  // The menu's id is part of each row's element name, so it is read again after every opening.
  const std::uint64_t id = open_surfaces(t.h().app()).menu->id;
  EXPECT_TRUE(t.w().find(fmt::format("menu-item:{}:send-message", id)));
  EXPECT_TRUE(t.w().find(fmt::format("menu-item:{}:local-mute:3:false", id)));
  // Bob leaves and another guest gets his session while the menu is open: its mute row, drawn
  // for Bob, no longer acts, and the note left alone goes with the menu.
  std::vector<MenuItem> stale;
  t.update([&](state::Desktop& d, auto& cx) {
    UserRecord newcomer = user(3, "carol", 5);
    // Bob's stamp was 103, so the record differs although the session is the same.
    newcomer.stamp = 900;
    d.client.servers[0].users[3] = newcomer;
    // Rows and action are tried within one update, before a redraw can close the menu, so it is
    // the check made while running that has to hold the mute back.
    stale = open_surfaces(cx.app()).menu->items(d);
    open_surfaces(cx.app()).menu->run_item(d, "local-mute:3:false", t.window(), cx);
    cx.notify();
  });
  t.settle();
  EXPECT_TRUE(stale.empty());
  // A mute kept here would have been stored under connection 3 and session 3, and so would have
  // hit the newcomer.
  EXPECT_TRUE(t.read().session_mutes.empty());
  EXPECT_FALSE(t.w().find(fmt::format("menu-item:{}:local-mute:3:false", id)));
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  // The menu has no rows left, so it closes by itself and its request is withdrawn.
  EXPECT_FALSE(t.read().root_view.layers.menu_request);

  // Opened on the newcomer, the row mutes the newcomer.
  t.update([](state::Desktop& d, auto& cx) { open_target_menu(d, 0, 2, 3, {40, 40}, cx); });
  t.settle();
  const std::uint64_t mute = open_surfaces(t.h().app()).menu->id;
  ASSERT_TRUE(t.w().click(fmt::format("menu-item:{}:local-mute:3:false", mute)));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  // The same key Bob would have had: it names the connection and the session, not the person.
  EXPECT_TRUE(t.read().session_mutes.contains((std::uint64_t{3} << 32) | 3));

  // "Send direct message" opens the conversation and leaves the focus in its composer, so the
  // next keys typed are the message.
  t.update([](state::Desktop& d, auto& cx) { open_target_menu(d, 0, 2, 3, {40, 40}, cx); });
  t.settle();
  const std::uint64_t again = open_surfaces(t.h().app()).menu->id;
  ASSERT_TRUE(t.w().click(fmt::format("menu-item:{}:send-message", again)));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_TRUE(t.composer_focused());
  // Nothing is clicked before typing, so the text can reach the composer only if the row has moved
  // the focus there.
  t.w().type("hi");
  t.settle();
  EXPECT_EQ(t.read().composer.read(t.h().app()).text(), "hi");
}

}  // namespace
}  // namespace marvek::desktop::menus
