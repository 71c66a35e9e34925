/*
 * Checks which rows a channel menu offers, in what order, and the texts and addresses they copy.
 * The tests build a Desktop with one server, change that entry, then hand the result of
 * `channel_menu_texts` and an origin to `channel_menu_items`, as the menu layer does when a menu
 * opens. Rows are mostly compared as flat id lists, so a wrong order fails like a missing row.
 * Nothing is drawn and no row is run.
 */
#include "view/menus/channel_menu.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

using client::client::ServerEntry;

// The action ids, "note" for a note, "-" for a separator.
std::vector<std::string> ids(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& i : items) {
    if (const auto* a = std::get_if<item::Action>(&i)) out.push_back(a->id);
    if (std::holds_alternative<item::Note>(i)) out.push_back("note");
    if (std::holds_alternative<item::Separator>(i)) out.push_back("-");
  }
  return out;
}

// "alpha" (generation 4, connected): conversation 0 the root, conversation 1 channel 5 "Games"
// under it; the own user (session 1) in the root; one announced channel action.
state::Desktop desktop() {
  state::Desktop d;
  ServerEntry e = view::testing::server("alpha");
  e.connection = ServerEntry::Connection::Connected;
  // Origins made with generation 4 match this connection; the stale checks pass 3.
  e.generation = 4;
  e.bookmark.host = "voice.example";
  e.bookmark.port = 64738;
  e.conversations[1].target = client::client::ConversationTarget::channel(5);
  e.conversations[1].parent = 0;
  e.own_session = 1;
  e.users[1].session = 1;
  // Only the second action is offered on channels, yet its row id is `context-action:1:poke`: the
  // number is its place in the whole list, not among the rows shown.
  e.context_actions = {{"hello", "Say hello", true, false, false},
                       {"poke", "Poke", false, true, false}};
  d.client.servers.push_back(std::move(e));
  return d;
}

// The origin of a menu opened on that connection of "alpha" as the Desktop holds it now.
state::ActionOrigin origin_at(const state::Desktop& d, std::uint64_t generation) {
  state::ActionOrigin origin = desktop::testing::origin_for(d, "alpha");
  origin.generation = generation;
  return origin;
}

std::vector<std::string> rows(const state::Desktop& d, std::int64_t conversation,
                              std::uint64_t generation = 4) {
  return ids(channel_menu_items(d, "alpha", conversation, origin_at(d, generation),
                                channel_menu_texts(d, "alpha", conversation)));
}

std::set<std::uint32_t> links(std::uint32_t count) {
  std::set<std::uint32_t> out;
  // Ids start at 100, so the set holds neither the root, where the own user is, nor channel 5: the
  // links add up without linking the menu's channel to the own one.
  for (std::uint32_t i = 0; i < count; ++i) out.insert(100 + i);
  return out;
}

// Each case alters a new `desktop()` and compares the full row list, separators included.
// Permissions without an entry hide less than ones known to be 0: the join, listen and shout rows
// show while nothing is known, but the rows that edit the channel need a known grant.
TEST(ChannelMenu, RowsFollowTheOriginThePermissionsAndTheOwnChannel) {
  constexpr std::uint32_t kAll = 0xffffffff;
  struct Case {
    const char* what;
    std::function<void(ServerEntry&)> setup;
    std::int64_t conversation;
    std::vector<std::string> rows;
    std::uint64_t generation = 4;
  };
  const std::vector<Case> cases = {
      {"permissions not known yet",
       [](ServerEntry&) {},
       1,
       {"join-channel", "listen-channel", "shout-channel", "shout-channel-tree", "copy-link",
        "copy-share-link", "-", "context-action:1:poke"}},
      {"known, nothing granted",
       [](ServerEntry& e) { e.channel_permissions[5] = 0; },
       1,
       {"copy-link", "copy-share-link", "-", "context-action:1:poke"}},
      {"the own channel with every permission",
       [](ServerEntry& e) {
         e.channel_permissions[5] = kAll;
         // Being in channel 5 takes away its join, listen and link rows, even with every
         // permission granted.
         e.users[1].channel = 5;
         e.conversations[1].linked_channels = {0};
       },
       1,
       {"shout-channel", "shout-channel-tree", "unlink-all", "copy-link", "copy-share-link", "-",
        "create-sub-channel", "create-temporary-sub-channel", "edit-channel", "edit-permissions",
        "remove-channel", "-", "context-action:1:poke"}},
      {"linking to my channel, listening",
       [](ServerEntry& e) {
         e.channel_permissions[5] = 0x80 | 0x800;
         e.users[1].listening = {5};
       },
       1,
       {"stop-listening", "link-channel", "copy-link", "copy-share-link", "-",
        "context-action:1:poke"}},
      {"linked with my channel",
       [](ServerEntry& e) {
         e.channel_permissions[5] = 0x80;
         // The own user is in channel 0, so its presence here turns `link-channel` into
         // `unlink-channel`.
         e.conversations[1].linked_channels = {0, 9};
       },
       1,
       {"unlink-channel", "unlink-all", "copy-link", "copy-share-link", "-",
        "context-action:1:poke"}},
      {"127 links",
       [](ServerEntry& e) {
         e.channel_permissions[5] = 0x80;
         e.conversations[1].linked_channels = links(127);
       },
       1,
       {"link-channel", "unlink-all", "copy-link", "copy-share-link", "-",
        "context-action:1:poke"}},
      {"128 links",
       [](ServerEntry& e) {
         e.channel_permissions[5] = 0x80;
         // At 128 links a note takes the place of `unlink-all`, which 127 still offered;
         // `link-channel` stays in both.
         e.conversations[1].linked_channels = links(128);
       },
       1,
       {"link-channel", "note", "copy-link", "copy-share-link", "-", "context-action:1:poke"}},
      {"only writing the root: a separator and the permissions",
       [](ServerEntry& e) {
         e.channel_permissions[5] = 0;
         // The grant sits on the root and still brings `edit-permissions` for channel 5, so the
         // menu depends on both entries. That is why `query_menu_permissions` asks for channel 0
         // with every menu.
         e.channel_permissions[0] = 0x1;
       },
       1,
       {"copy-link", "copy-share-link", "-", "edit-permissions", "-", "context-action:1:poke"}},
      {"the root is never removed",
       [](ServerEntry& e) { e.channel_permissions[0] = kAll; },
       0,
       {"shout-channel", "shout-channel-tree", "copy-link", "copy-share-link", "-",
        "create-sub-channel", "create-temporary-sub-channel", "edit-channel", "edit-permissions",
        "-", "context-action:1:poke"}},
      {"stale: only the copies and the note",
       [](ServerEntry& e) {
         e.channel_permissions[5] = kAll;
         // The note about the links shows on a stale origin too. The separator at the end is
         // expected: `channel_menu_items` leaves it, and `without_stale_rows` trims it afterwards.
         e.conversations[1].linked_channels = links(128);
       },
       1,
       {"note", "copy-link", "copy-share-link", "-"},
       3},
      {"no such conversation", [](ServerEntry&) {}, 9, {}},
  };
  for (const Case& c : cases) {
    state::Desktop d = desktop();
    c.setup(d.client.servers[0]);
    EXPECT_EQ(rows(d, c.conversation, c.generation), c.rows) << c.what;
  }
}

TEST(ChannelMenu, LabelsScopesAndTheShareLinkRow) {
  state::Desktop d = desktop();
  ServerEntry& e = d.client.servers[0];
  e.channel_permissions[5] = 0xffffffff;
  e.users[1].listening = {};
  const ChannelMenuTexts local = channel_menu_texts(d, "alpha", 1);
  ASSERT_TRUE(local.share_link);
  EXPECT_TRUE(local.share_link->starts_with("https://join.marvek.app/join/"));
  const auto items = channel_menu_items(d, "alpha", 1, origin_at(d, 4), local);
  // Returns a copy of the row; a missing id is recorded as a failure and yields an empty action,
  // so the checks after it still run.
  const auto action = [&](std::string_view id) {
    for (const MenuItem& i : items) {
      if (const auto* a = std::get_if<item::Action>(&i); a != nullptr && a->id == id) return *a;
    }
    ADD_FAILURE() << id;
    return item::Action{};
  };
  EXPECT_EQ(action("listen-channel").label, "Listen to channel");
  EXPECT_EQ(action("shout-channel-tree").label, "Shout to channel and sub-channels");
  EXPECT_EQ(action("link-channel").label, "Link with my channel");
  EXPECT_EQ(action("create-temporary-sub-channel").label, "Create temporary sub-channel\u2026");
  EXPECT_EQ(action("edit-permissions").icon, "shield");
  EXPECT_TRUE(action("remove-channel").destructive);
  EXPECT_EQ(action("remove-channel").icon, "window-close");
  // `without_stale_rows` erases rows with `scope` set once the origin is stale, so a row that
  // copies text made beforehand has to leave it false.
  EXPECT_FALSE(action("copy-link").scope);
  EXPECT_FALSE(action("copy-share-link").scope);  // copies the local link
  EXPECT_TRUE(action("join-channel").scope);

  // A server that issues share links to this registered user: the row asks it when it runs, so
  // it acts on the live connection.
  e.capabilities = {"share/1"};
  e.users[1].registered_id = 3;
  const ChannelMenuTexts asked = channel_menu_texts(d, "alpha", 1);
  EXPECT_FALSE(asked.share_link);
  EXPECT_EQ(asked.address, "mumble://voice.example:64738/Games");
  const auto live = channel_menu_items(d, "alpha", 1, origin_at(d, 4), asked);
  EXPECT_EQ(ids(live).size(), ids(items).size());
  // On the old generation the share row goes as well, since it now needs the connection; with a
  // local link, as in the stale case of the table above, it stayed.
  const auto stale = ids(channel_menu_items(d, "alpha", 1, origin_at(d, 3), asked));
  EXPECT_EQ(stale, (std::vector<std::string>{"copy-link", "-"}));
}

TEST(ChannelMenu, TheChannelAddress) {
  state::Desktop d = desktop();
  ServerEntry& e = d.client.servers[0];
  // The slash and the space must come out escaped, or `a/b c` would read as a channel `b c` under
  // `a`.
  e.conversations[1].title = "a/b c";
  EXPECT_EQ(channel_address(d.client.servers, 0, 0), "mumble://voice.example:64738/");
  EXPECT_EQ(channel_address(d.client.servers, 0, 5), "mumble://voice.example:64738/a%2Fb%20c");
  EXPECT_FALSE(channel_address(d.client.servers, 1, 5));
  EXPECT_FALSE(channel_address(d.client.servers, 0, 6));  // no record
  // An IPv6 literal has colons of its own, so brackets are needed to keep the port apart.
  e.bookmark.host = "::1";
  EXPECT_EQ(channel_address(d.client.servers, 0, 0), "mumble://[::1]:64738/");

  // A chain of 64 names has an address, 65 none.
  for (std::uint32_t id = 10; id < 10 + 65; ++id) {
    client::client::ConversationRecord r;
    r.id = static_cast<std::int32_t>(id);
    r.target = client::client::ConversationTarget::channel(id);
    // Ids 10 to 74 each hang under the one before, with 10 under the root, so channel 10 + k has k
    // + 1 names in its path.
    r.parent = id == 10 ? 0 : id - 1;
    r.title = "n";
    e.conversations.push_back(std::move(r));
  }
  const auto address = channel_address(d.client.servers, 0, 10 + 63);
  ASSERT_TRUE(address);
  // 64 one-letter names and the 63 slashes between them make 127 characters after the prefix,
  // which already ends in a slash.
  EXPECT_EQ(address->size(), std::string("mumble://[::1]:64738/").size() + 64 * 2 - 1);
  EXPECT_FALSE(channel_address(d.client.servers, 0, 10 + 64));
}

}  // namespace
}  // namespace marvek::desktop::menus
