/*
 * Builds the server menu for "alpha" from a table of server states and compares the rows, as ids,
 * with the expected list in display order. Each case is written into a new Desktop with two saved
 * servers, and the origin is taken from that Desktop once the entry is in it. The label, icon and
 * flags of three rows are checked as well wherever the row is offered. Rows are only built here;
 * none is run.
 */
#include "view/menus/server_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

// The action ids, "volume" for a volume row, "-" for a separator.
std::vector<std::string> server_ids(const std::vector<MenuItem>& items) {
  // Each item matches at most one of the tests below, so the ids keep the order and number of the
  // action, volume and separator rows.
  std::vector<std::string> out;
  for (const MenuItem& i : items) {
    if (const auto* a = std::get_if<item::Action>(&i)) out.push_back(a->id);
    if (std::holds_alternative<item::Volume>(i)) out.push_back("volume");
    if (std::holds_alternative<item::Separator>(i)) out.push_back("-");
  }
  return out;
}

// The result points into `items`, which has to outlive it; null when no action row has the id.
const item::Action* find(const std::vector<MenuItem>& items, std::string_view id) {
  for (const MenuItem& i : items) {
    if (const auto* a = std::get_if<item::Action>(&i); a != nullptr && a->id == id) return a;
  }
  return nullptr;
}

// The cases fill these fields by position, so a field added or moved here shifts the values of
// every case.
struct ServerMenuCase {
  const char* what;
  bool connected = true;
  bool stale = false;  // the menu was opened on an earlier connection
  bool managed = false;
  // Without a value, channel 0 gets no entry in the permission map, which means not known; a mask
  // would mean known, even with no bit set.
  std::optional<std::uint32_t> root{};  // the own permissions in channel 0
  bool registered = false;
  bool joined = false;  // voice already used here
  std::vector<std::string> rows;
};

TEST(ServerMenu, RowsFollowTheOriginThePermissionsAndTheServer) {
  const std::vector<ServerMenuCase> cases = {
      {"current, nothing known",
       true,
       false,
       false,
       std::nullopt,
       false,
       false,
       {"use-voice-here", "volume", "-", "connection-info", "register-self", "access-tokens",
        "edit-server", "move-later", "disconnect", "-", "context-action:0:hello"}},
      {"registered, voice in use, every root permission",
       true,
       false,
       false,
       0x1f0000,
       true,
       true,
       {"volume", "-", "connection-info", "access-tokens", "registered-users", "ban-list",
        "edit-server", "move-later", "disconnect", "-", "context-action:0:hello"}},
      {"a managed server keeps its tokens; self-registering refused",
       true,
       false,
       true,
       0x20000,
       false,
       false,
       {"use-voice-here", "volume", "-", "connection-info", "ban-list", "edit-server", "move-later",
        "disconnect", "-", "context-action:0:hello"}},
      {"stale: only the saved server's rows",
       true,
       true,
       false,
       0x1f0000,
       false,
       false,
       {"connection-info", "edit-server", "move-later", "-"}},
      {"disconnected",
       false,
       false,
       false,
       0x1f0000,
       false,
       false,
       {"connection-info", "edit-server", "move-later", "-"}},
  };
  for (const ServerMenuCase& c : cases) {
    state::Desktop d;
    client::client::ServerEntry e = view::testing::server("alpha");
    e.connection = c.connected ? client::client::ServerEntry::Connection::Connected
                               : client::client::ServerEntry::Connection::Disconnected;
    e.generation = 4;
    e.bookmark.managed = c.managed;
    e.bookmark.tokens = {"a", "b"};
    if (c.root) e.channel_permissions[0] = *c.root;
    // The own session is given a record in the user map too, as the registration of the own user
    // is read from such a record.
    e.own_session = 1;
    e.users[1].session = 1;
    if (c.registered) e.users[1].registered_id = 7;
    // "hello" alone is expected in the rows, as "context-action:0:hello"; "poke", whose first flag
    // is false, has to stay out.
    e.context_actions = {{"hello", "Say hello", true, false, false},
                         {"poke", "Poke", false, true, true}};
    d.client.servers.push_back(std::move(e));
    d.client.servers.push_back(view::testing::server("beta"));
    // "alpha" is the first of two, so the expected rows hold "move-later" and no move the other
    // way.
    d.client.saved_order = {"alpha", "beta"};
    if (c.joined) d.client.voice_list = {"alpha"};
    state::ActionOrigin origin = desktop::testing::origin_for(d, "alpha");
    // The entry is on connection 4, so an origin with 3 belongs to an earlier one.
    if (c.stale) origin.generation = 3;
    const std::vector<MenuItem> items = server_menu_items(d, "alpha", origin);
    EXPECT_EQ(server_ids(items), c.rows) << c.what;
    // The checks from here on run only in the cases that offer the row; whether it is offered at
    // all is settled by the comparison above.
    if (const item::Action* disconnect = find(items, "disconnect")) {
      EXPECT_TRUE(disconnect->destructive);
      EXPECT_TRUE(disconnect->scope);
      EXPECT_EQ(disconnect->icon, "hang-up");
    }
    if (const item::Action* tokens = find(items, "access-tokens")) {
      EXPECT_EQ(tokens->label, "Access tokens\u2026");
      EXPECT_FALSE(tokens->scope);  // the saved server's, whatever its connection
    }
    if (const item::Action* self = find(items, "register-self")) {
      EXPECT_EQ(self->label, "Register your name");
      EXPECT_TRUE(self->scope);
    }
  }
  // This Desktop has no server at all, so the key is found nowhere.
  state::Desktop d;
  state::ActionOrigin gone;
  gone.server_id = "gone";
  EXPECT_TRUE(server_menu_items(d, "gone", gone).empty());
}

}  // namespace
}  // namespace marvek::desktop::menus
