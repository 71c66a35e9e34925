/*
 * Builds the rows of a server's context menu and runs the row that was chosen. The two halves meet
 * only through the item id strings: an id added while building needs a matching branch in the
 * runner, or must be one that context_action_of recognises. Building looks the server up by key
 * and offers most rows only while the menu's origin is still current, whereas running takes the
 * server's index in the client's list.
 */
#include "view/menus/server_menu.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "actions/channel_actions.hpp"
#include "actions/menu_actions.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "client/voice/voice.hpp"
#include "core/acl.hpp"
#include "handlers/dialog_openers.hpp"
#include "rail/rail.hpp"
#include "view/menus/context_actions.hpp"

namespace marvek::desktop::menus {
namespace {

namespace permission = core::admin::permission;

// False also when there is no own session yet or its user is not in the list, so "not known"
// counts as unregistered.
bool own_user_registered(const client::client::ServerEntry& e) {
  if (!e.own_session) return false;
  const auto u = e.users.find(*e.own_session);
  return u != e.users.end() && u->second.registered_id.has_value();
}

// Tokens "a" and "b" give "a, b"; no tokens give an empty string.
std::string joined_tokens(const client::client::ServerEntry& e) {
  std::string text;
  for (const std::string& token : e.bookmark.tokens) {
    if (!text.empty()) text += ", ";
    text += token;
  }
  return text;
}

// Once the origin is stale, the rows that act on the live connection go.
void drop_live_rows(std::vector<MenuItem>& items) {
  // Separators and volume rows hold no item::Action, so get_if yields null and they stay.
  std::erase_if(items, [](const MenuItem& item) {
    const auto* a = std::get_if<item::Action>(&item);
    return a != nullptr && a->scope;
  });
}

}  // namespace

std::vector<MenuItem> server_menu_items(const state::Desktop& d, std::string_view key,
                                        const state::ActionOrigin& origin) {
  std::vector<MenuItem> items;
  const std::optional<std::size_t> at = client::client::server_index(d.client, key);
  if (!at) return items;
  const client::client::ServerEntry& e = d.client.servers[*at];
  // The origin has to match the index just found for key; being current for another server is not
  // enough.
  const bool current = state::origin_is_current(d, origin) == at;
  using Voice = client::client::VoiceState;
  const Voice voice = client::client::voice_state(d.client, *at);
  if (current && (voice == Voice::NotJoined || voice == Voice::Deafened))
    items.emplace_back(item::action("use-voice-here", "Use voice here", "mic"));
  if (current) {
    const auto stored = d.settings.server_volumes.find(e.id);
    item::Volume volume{volume::Server{e.id}};
    // Without a stored volume for this server the row keeps item::Volume's default.
    if (stored != d.settings.server_volumes.end()) volume.volume = stored->second;
    items.emplace_back(std::move(volume));
    items.emplace_back(item::Separator{});
  }
  items.emplace_back(item::action("connection-info", "Connection info", "signal"));
  if (current && !own_user_registered(e) &&
      client::chat::has_channel_permission_or_unknown(e, 0, permission::kRegisterSelf))
    items.emplace_back(item::action("register-self", "Register your name", "certificate", true));
  if (current && !e.bookmark.managed)
    items.emplace_back(item::action("access-tokens", "Access tokens\u2026", "keyboard"));
  if (current && client::chat::has_channel_permission(e, 0, permission::kRegisterUser))
    items.emplace_back(item::action("registered-users", "Registered users\u2026", "user", true));
  if (current && client::chat::has_channel_permission(e, 0, permission::kBan))
    items.emplace_back(item::action("ban-list", "Ban list\u2026", "shield", true));
  items.emplace_back(item::action("edit-server", "Edit server\u2026", "pencil"));
  const auto& order = d.client.saved_order;
  const auto place = std::ranges::find(order, key);
  // In a saved order of A, B, C, A gets only "later", C only "earlier" and B both; a lone server,
  // or one not in the order, gets neither.
  if (place != order.end()) {
    if (place != order.begin())
      items.emplace_back(item::action("move-earlier", "Move server earlier", "chevron-up"));
    if (std::next(place) != order.end())
      items.emplace_back(item::action("move-later", "Move server later", "chevron-down"));
  }
  if (current) {
    item::Action disconnect = item::action("disconnect", "Disconnect", "hang-up", true);
    disconnect.destructive = true;
    items.emplace_back(std::move(disconnect));
  }
  for (MenuItem& action : context_action_items(e, ContextActionPlace::Server))
    items.push_back(std::move(action));
  // Has to follow the context actions, which are appended whether or not the origin is current;
  // this pass removes those with a scope.
  if (!current) drop_live_rows(items);
  return items;
}

void run_server_item(state::Desktop& s, std::size_t at, std::string_view item, ui::Window& w,
                     ui::Context<state::Desktop>& cx) {
  // An index past the end returns before anything runs, without a notify.
  if (at >= s.client.servers.size()) return;
  const std::string key = s.client.servers[at].id;
  if (item == "use-voice-here") {
    use_voice_here(s, at, cx);
  } else if (item == "connection-info") {
    open_connection_info(s, at);
  } else if (item == "register-self") {
    register_self(s, at, cx);
  } else if (item == "access-tokens") {
    edit_access_tokens(s, at, joined_tokens(s.client.servers[at]), cx);
  } else if (item == "registered-users") {
    open_registered_users(s, at);
  } else if (item == "ban-list") {
    open_ban_list(s, at);
  } else if (item == "edit-server") {
    // The dialog opener is a callback that may be unset; the row then does nothing beyond the
    // notify below.
    if (s.calls.open_server_dialog) s.calls.open_server_dialog(s, at, w, cx);
  } else if (item == "move-earlier" || item == "move-later") {
    rail::move_server_by(s, key, item == "move-earlier" ? -1 : 1, w, false, w.now(), cx);
  } else if (item == "disconnect") {
    // Tried last, so the fixed ids above take precedence; an id that matches nothing runs no
    // action but still reaches the notify.
    disconnect_item(s, at, cx);
  } else if (const std::optional<std::string_view> action = context_action_of(item)) {
    run_server_context_action(s, at, std::string(*action), std::nullopt, std::nullopt, cx);
  }
  cx.notify();
}

}  // namespace marvek::desktop::menus
