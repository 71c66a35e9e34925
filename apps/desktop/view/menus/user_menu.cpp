/*
 * One builder makes the rows of a user's menu, each a menu item paired with the function it runs.
 * Drawing takes the items and drops the functions; running builds the rows again from the state of
 * that moment, looks up the id and calls its function. A row that is no longer offered is
 * therefore not found and does nothing. An action's `scope` flag decides how much must still hold:
 * the same connection and user record, or merely a server with the saved key.
 */
#include "view/menus/user_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "actions/channel_actions.hpp"
#include "actions/menu_actions.hpp"
#include "actions/user_actions.hpp"
#include "client/chat/checks.hpp"
#include "client/names.hpp"
#include "client/settings.hpp"
#include "core/acl.hpp"
#include "handlers/dialog_openers.hpp"
#include "preferences/setters.hpp"
#include "state/apply_events.hpp"
#include "state/dialog_origin.hpp"
#include "view/menus/context_actions.hpp"

namespace marvek::desktop::menus {
namespace {

namespace permission = core::admin::permission;
using client::client::ServerEntry;
using Cx = ui::Context<state::Desktop>;

// A row with what it runs (none for notes, sliders and separators). The runner receives the
// server row the menu layer's check found.
using Run = std::function<void(state::Desktop&, std::size_t, ui::Window&, Cx&)>;
struct Row {
  MenuItem item;
  Run run;
};

// `full_check` becomes the row's `scope`. With true the row is removed once the user's record is
// gone or replaced, and it runs only on the row `user_target_row` returns; with false the server
// is looked up by its key alone.
item::Action action(std::string id, std::string label, std::string_view icon, bool full_check) {
  item::Action a;
  a.id = std::move(id);
  a.label = std::move(label);
  a.icon = icon;
  a.scope = full_check;
  return a;
}

// The index holds only until the server list changes, so it is looked up anew for each use. It
// says nothing about the connection.
std::optional<std::size_t> server_index(const state::Desktop& d, std::string_view key) {
  const auto& servers = d.client.servers;
  const auto it = std::ranges::find(servers, key, &ServerEntry::id);
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

// A session number can pass to another user, so the stamps have to agree too: a snapshot of
// session 2 with stamp 102 doesn't match a live record of session 2 with stamp 999. The connection
// isn't compared here; callers that depend on it check the origin as well.
bool same_user(const UserMap& users, std::uint32_t session, const UserRecord& snapshot) {
  const UserRecord* live = find_user(users, session);
  return live != nullptr && live->stamp == snapshot.stamp;
}

// "Volume" of the user's own playback level and "Mute for me" / "Unmute for me": saved under the
// certificate hash, or kept for this run under the connection's key of the user. That key names
// a session of a connection, which passes to whoever gets the number next: a user without a
// certificate keeps these rows only while the menu's connection still holds the record it was
// opened on.
void user_mute_entries(std::vector<Row>& rows, const state::Desktop& d, const ServerEntry& e,
                       const UserMenuTarget& t, const UserRecord& user) {
  client::settings::UserAudioKey key;
  VolumeTarget target;
  if (user.hash) {
    key = *user.hash;
    target = volume::User{*user.hash};
  } else {
    // Leaves before anything is added, so the volume and the mute row are always offered or
    // withheld together.
    if (e.generation != t.origin.generation || !same_user(e.users, t.session, *t.snapshot)) return;
    const std::uint64_t number = state::session_user_key(e, t.session);
    key = number;
    target = volume::Presence{number};
  }
  const auto [muted, level] = client::settings::user_volume(
      key, d.settings, client::settings::SessionAudioChoices{d.session_volumes, d.session_mutes});
  rows.push_back({item::Volume{target, level}, {}});
  // The id holds the session and the state shown, as in "local-mute:2:false". Once the user is
  // muted the rebuilt row is "local-mute:2:true", so a click on the older row finds nothing
  // instead of undoing the mute.
  rows.push_back(
      {action(fmt::format("local-mute:{}:{}", user.session, muted),
              muted ? "Unmute for me" : "Mute for me", muted ? "volume" : "mic-off", false),
       [key](state::Desktop& s, std::size_t, ui::Window&, Cx& cx) {
         // The key is either a certificate hash or a session number; the visit hands it on in its
         // own type.
         std::visit([&](const auto& k) { ::marvek::settings::toggle_local_mute(s, k, cx); }, key);
         cx.notify();
       }});
}

// "Add friend" / "Remove friend" and "Set nickname…" of a user with a certificate hash.
void user_friend_entries(std::vector<Row>& rows, const state::Desktop& d, const std::string& name,
                         const std::string& hash) {
  // Looked up with `find`, as the settings are const here; a user without a stored nickname gives
  // an empty string to the nickname action.
  const auto stored = d.settings.nicknames.find(hash);
  std::string nickname = stored != d.settings.nicknames.end() ? stored->second : std::string();
  // Adding and removing have different ids, so a row drawn before the friend list changed isn't
  // found afterwards and can't do the opposite of its label.
  if (d.settings.friends.contains(hash)) {
    rows.push_back({action("remove-friend", "Remove friend", "heart", false),
                    [hash](state::Desktop& s, std::size_t, ui::Window&, Cx& cx) {
                      ::marvek::settings::remove_friend(s, hash, cx);
                      cx.notify();
                    }});
  } else {
    rows.push_back({action("add-friend", "Add friend", "heart", false),
                    [hash, name](state::Desktop& s, std::size_t, ui::Window&, Cx& cx) {
                      ::marvek::settings::add_friend(s, hash, name, cx);
                      cx.notify();
                    }});
  }
  rows.push_back({action("set-nickname", "Set nickname\u2026", "pencil", false),
                  [hash, name, nickname](state::Desktop& s, std::size_t, ui::Window& w, Cx& cx) {
                    set_nickname(s, hash, name, nickname, w, cx);
                  }});
}

// Adds the rows as if the user were still there, and takes out those that act on the connection at
// the end. Permissions come from the live server entry; the user's name, channel and flags come
// from the live record or, once that is gone, the snapshot.
std::vector<Row> user_rows(const state::Desktop& d, const UserMenuTarget& t) {
  std::vector<Row> rows;
  if (!t.snapshot) return rows;
  const std::optional<std::size_t> at = server_index(d, t.server_key);
  if (!at) return rows;
  const ServerEntry& e = d.client.servers[*at];
  // May refer to the server's map or to the snapshot. The runners below copy what they need from
  // it, because the actions they call can change the map.
  const UserRecord& user = current_user_record(e.users, t.session, *t.snapshot);
  const std::uint32_t s = t.session;
  // The own session counts once the user map holds it.
  const bool own_known = e.own_session && e.users.contains(*e.own_session);
  const bool self = own_known && *e.own_session == s;
  // The 0 is only a filler while the own user isn't known; "Move to my channel" tests `own_known`
  // before using it.
  const std::uint32_t own_channel = own_known ? e.users.at(*e.own_session).channel : 0;
  const bool registered = user.registered_id.has_value();
  const std::string name = client::names::nickname_or_name(user, d.settings.nicknames);
  const std::uint32_t channel = user.channel;
  // A permission not yet known counts as refused here, which hides the row.
  const auto granted = [&](std::uint32_t c, std::uint32_t bits) {
    return client::chat::has_channel_permission(e, c, bits);
  };
  // A permission not yet known counts as granted here; only self-registering and whispering are
  // offered on that basis.
  const auto granted_or_unknown = [&](std::uint32_t c, std::uint32_t bits) {
    return client::chat::has_channel_permission_or_unknown(e, c, bits);
  };
  const auto add = [&](item::Action a, Run run) { rows.push_back({std::move(a), std::move(run)}); };

  add(action("profile", "Profile and connection", "info", true),
      [s](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
        open_user_info(dd, i, s, cx.app());
        cx.notify();
      });
  if (self) {
    add(action("edit-comment", "Edit comment\u2026", "pencil", true),
        [s](state::Desktop& dd, std::size_t i, ui::Window& w, Cx& cx) {
          edit_comment(dd, i, s, w, cx);
        });
    if (!registered && granted_or_unknown(0, permission::kRegisterSelf)) {
      add(action("register-self", "Register this name", "certificate", true),
          [](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) { register_self(dd, i, cx); });
    }
  } else {
    add(action("send-message", "Send direct message", "message", true),
        [s](state::Desktop& dd, std::size_t i, ui::Window& w, Cx& cx) {
          send_direct_message(dd, i, s, w, cx);
        });
    user_mute_entries(rows, d, e, t, user);
    if (user.hash) {
      // The friend rows receive the user's own name, not the nickname used in the labels and
      // titles: "ann" even where the menu says "Annie".
      user_friend_entries(rows, d, user.name, *user.hash);
    } else {
      rows.push_back({item::Note{"No certificate: cannot be a friend or have a nickname"}, {}});
    }
    if (granted_or_unknown(channel, permission::kWhisper)) {
      add(action("whisper", "Whisper to " + name, "whisper", true),
          [s, label = "Whispering to " + name](state::Desktop& dd, std::size_t i, ui::Window&,
                                               Cx& cx) { whisper_to_user(dd, i, s, label, cx); });
    }
    if (own_known && client::chat::can_move_user(e, s, own_channel)) {
      add(action("move-to-my-channel", "Move to my channel", "volume", true),
          [s, to = own_channel](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
            move_to_my_channel(dd, i, s, to, cx);
          });
    }
    if (granted(channel, permission::kMove)) {
      add(action("move-to-channel", "Move to channel\u2026", "volume", true),
          [s](state::Desktop& dd, std::size_t i, ui::Window& w, Cx& cx) {
            move_to_channel(dd, i, s, w, cx);
          });
    }
  }
  // Checked in the user's channel, unlike the root permissions that follow. At most one separator
  // is added: the toggles bring theirs, otherwise any of the four root permissions does. With
  // kicking granted in the root and nothing in channel 5, a user there gets the separator and then
  // "kick".
  if (granted(channel, permission::kMuteDeafen)) {
    rows.push_back({item::Separator{}, {}});
    // Each toggle's id names the state it shows, so a row drawn before a change runs nothing.
    const bool muted = user.muted;
    add(action(muted ? "server-unmute" : "server-mute", muted ? "Server unmute" : "Server mute",
               "mic-off", true),
        [s, muted](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          toggle_server_mute(dd, i, s, muted, cx);
        });
    const bool deafened = user.deafened;
    add(action(deafened ? "server-undeafen" : "server-deafen",
               deafened ? "Server undeafen" : "Server deafen", "headphones-off", true),
        [s, deafened](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          toggle_server_deafen(dd, i, s, deafened, cx);
        });
    const bool priority = user.priority_speaker;
    add(action(priority ? "remove-priority-speaker" : "make-priority-speaker",
               priority ? "Remove priority speaker" : "Make priority speaker", "star", true),
        [s, priority](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          toggle_priority_speaker(dd, i, s, priority, cx);
        });
  } else if (granted(0, permission::kKick) || granted(0, permission::kBan) ||
             granted(0, permission::kRegisterUser) || granted(0, permission::kResetUserContent)) {
    rows.push_back({item::Separator{}, {}});
  }
  if (!self && !registered && granted(0, permission::kRegisterUser)) {
    add(action("register-user", "Register " + name, "certificate", true),
        [s](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          register_user(dd, i, s, cx);
        });
  }
  // The resets are offered for the own user too, while registering another user, kicking and
  // banning exclude it.
  if (granted(0, permission::kResetUserContent)) {
    add(action("reset-comment", "Reset comment", "pencil", true),
        [s](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          reset_comment(dd, i, s, cx);
        });
    add(action("reset-avatar", "Reset avatar", "user", true),
        [s](state::Desktop& dd, std::size_t i, ui::Window&, Cx& cx) {
          reset_avatar(dd, i, s, cx);
        });
  }
  if (!self && granted(0, permission::kKick)) {
    item::Action kick = action("kick", "Kick\u2026", "hang-up", true);
    kick.destructive = true;
    // The label is "Kick…" without a name; the name goes into the title handed to `kick_user`, as
    // in "Kick Annie". Banning works the same way.
    add(std::move(kick),
        [s, title = "Kick " + name](state::Desktop& dd, std::size_t i, ui::Window& w, Cx& cx) {
          kick_user(dd, i, title, s, w, cx);
        });
  }
  if (!self && granted(0, permission::kBan)) {
    item::Action ban = action("ban", "Ban\u2026", "shield", true);
    ban.destructive = true;
    add(std::move(ban), [s, title = "Ban " + name](state::Desktop& dd, std::size_t i, ui::Window& w,
                                                   Cx& cx) { ban_user(dd, i, title, s, w, cx); });
  }
  // Items without a context action's name in their id, such as the separator, are added with an
  // empty runner and can't be run.
  for (MenuItem& row : context_action_items(e, ContextActionPlace::User)) {
    Run run;
    if (const auto* a = std::get_if<item::Action>(&row)) {
      if (const std::optional<std::string_view> name_of = context_action_of(a->id)) {
        // The name is copied into a string, because a `string_view` owns nothing and the row it
        // was read from is moved away just below.
        run = [s, what = std::string(*name_of)](state::Desktop& dd, std::size_t i, ui::Window&,
                                                Cx& cx) {
          run_server_context_action(dd, i, what, s, std::nullopt, cx);
        };
      }
    }
    rows.push_back({std::move(row), std::move(run)});
  }
  // Another user on the same session, or none: nothing here acts on the server any more.
  if (!same_user(e.users, s, *t.snapshot)) {
    // Only actions have the flag, so volume rows, notes and separators pass through this step
    // whatever became of the user.
    std::erase_if(rows, [](const Row& row) {
      const auto* a = std::get_if<item::Action>(&row.item);
      return a != nullptr && a->scope;
    });
  }
  return rows;
}

}  // namespace

// The pointer leads into the map and is valid until that record is erased; null when nobody has
// the session.
const UserRecord* find_user(const UserMap& users, std::uint32_t session) {
  const auto it = users.find(session);
  return it != users.end() ? &it->second : nullptr;
}

// Returns one of its two arguments by reference, so the snapshot has to outlive the result just as
// the map does.
const UserRecord& current_user_record(const UserMap& users, std::uint32_t session,
                                      const UserRecord& snapshot) {
  const UserRecord* live = find_user(users, session);
  return live != nullptr && live->stamp == snapshot.stamp ? *live : snapshot;
}

std::optional<std::size_t> user_target_row(const state::Desktop& d, const UserMenuTarget& t) {
  // Has to come first, as the snapshot is dereferenced below.
  if (!t.snapshot) return std::nullopt;
  // The connection is checked before the user: a matching session and stamp count only on the
  // connection the menu was opened on.
  const std::optional<std::size_t> row = state::origin_is_current(d, t.origin);
  if (!row || !same_user(d.client.servers[*row].users, t.session, *t.snapshot)) return std::nullopt;
  return row;
}

std::vector<MenuItem> user_menu_items(const state::Desktop& d, const UserMenuTarget& t) {
  std::vector<MenuItem> items;
  for (Row& row : user_rows(d, t)) items.push_back(std::move(row.item));
  return items;
}

void run_user_menu_item(state::Desktop& d, const UserMenuTarget& t, std::string_view id,
                        ui::Window& w, Cx& cx) {
  std::vector<Row> rows = user_rows(d, t);
  const auto found = std::ranges::find_if(rows, [&](const Row& row) {
    const auto* a = std::get_if<item::Action>(&row.item);
    return a != nullptr && a->id == id;
  });
  // Covers an id that is no longer offered as well as a row that has nothing to run.
  if (found == rows.end() || !found->run) return;
  // Stands for no server row until one of the branches below sets a real one. The runners of the
  // mute, friend and nickname rows ignore the index.
  std::size_t index = std::numeric_limits<std::size_t>::max();
  if (std::get<item::Action>(found->item).scope) {
    // The rebuilt rows compare only the user's record, so the connection is checked here, right
    // before the action.
    const std::optional<std::size_t> row = user_target_row(d, t);
    if (!row) return;
    index = *row;
  } else if (const std::optional<std::size_t> row = server_index(d, t.server_key)) {
    index = *row;
  }
  // The rows are gone once the action changes the Desktop; its runner is kept.
  const Run run = std::move(found->run);
  run(d, index, w, cx);
}

}  // namespace marvek::desktop::menus
