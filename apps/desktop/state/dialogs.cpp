/*
 * Ties an open dialog to the server, connection, user or channel it was opened on, and decides
 * later whether it may still act there. capture_origin takes a snapshot of ids and stamps from the
 * model, and origin_is_current compares that snapshot with the live model. dialog_row picks the
 * check that suits the dialog's kind, and revalidate_dialog_origin acts on the answer by
 * refreshing the cached row, closing the dialog or detaching the permissions editor. Rows are
 * plain indexes into the server list, so they are looked up afresh and hold only until that list
 * changes.
 */
#include "state/dialogs.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/events/rules.hpp"
#include "state/desktop.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::state {

namespace {

using client::client::ServerEntry;
namespace rules = client::client::rules;

// A channel's stamp is the description version of its conversation, so a new version makes an
// origin aimed at that channel stale although its id is the same.
std::optional<std::uint64_t> channel_stamp(const ServerEntry& entry, std::uint32_t channel) {
  const client::client::ConversationRecord* record = rules::channel_conversation(entry, channel);
  if (record == nullptr) return std::nullopt;
  return record->description_version;
}

std::optional<std::uint64_t> user_stamp(const ServerEntry& entry, std::uint32_t session) {
  const auto user = entry.users.find(session);
  if (user == entry.users.end()) return std::nullopt;
  return user->second.stamp;
}

// True only if the id was captured, is still live and has kept its stamp. With {7, 3} captured, a
// live stamp of 4 fails, and so does a missing one.
bool listed(const std::vector<ActionOrigin::Stamped>& list, std::uint32_t id,
            std::optional<std::uint64_t> live) {
  const auto found = std::ranges::find(list, id, &ActionOrigin::Stamped::first);
  return found != list.end() && live && found->second == *live;
}

// Editing the saved host, port, username or certificate breaks the match even under the same id,
// while the bookmark's name is not compared.
bool same_key(const ServerEntry& entry, const ActionOrigin& origin) {
  const core::servers::ServerBookmark& saved = entry.bookmark;
  return entry.id == origin.server_id && saved.host == origin.host && saved.port == origin.port &&
         saved.username == origin.username && saved.certificate_sha256 == origin.fingerprint;
}

}  // namespace

ActionOrigin capture_origin(const ServerEntry& entry, OriginTarget target) {
  ActionOrigin origin;
  origin.server_id = entry.id;
  origin.generation = entry.generation;
  origin.host = entry.bookmark.host;
  origin.username = entry.bookmark.username;
  origin.port = entry.bookmark.port;
  origin.fingerprint = entry.bookmark.certificate_sha256;
  origin.target = target;

  // Sets, so that a user or channel reached in two ways is stamped once, for example when the
  // target is the own user. Channel 0 is put in whatever the target is.
  std::set<std::uint32_t> users;
  std::set<std::uint32_t> channels{0};
  // The dereference below relies on own_user finding a record only when own_session is set.
  // Without an own user, the origin keeps its default session and stamp.
  if (const client::client::UserRecord* own = rules::own_user(entry)) {
    origin.own_session = *entry.own_session;
    origin.own_stamp = own->stamp;
    channels.insert(own->channel);
  }
  users.insert(origin.own_session);
  using Kind = OriginTarget::Kind;
  if (target.kind == Kind::User) {
    users.insert(target.id);
    if (const auto user = entry.users.find(target.id); user != entry.users.end()) {
      channels.insert(user->second.channel);
      origin.target_stamp = user->second.stamp;
    }
  } else if (target.kind == Kind::Channel) {
    channels.insert(target.id);
    if (const auto* record = rules::channel_conversation(entry, target.id)) {
      origin.target_stamp = record->description_version;
      std::size_t linked = 0;
      for (const std::uint32_t channel : record->linked_channels) {
        // The count is compared before the insert, so a limit of 2 with three links takes two and
        // stops at the third. A link already in the set still counts.
        if (linked++ == kMaxOriginLinkedChannels) break;
        channels.insert(channel);
      }
    }
  }

  if (target.kind != Kind::Other) {
    for (const client::client::ConversationRecord& record : entry.conversations) {
      // The limit counts only matching conversations, taken in the model's order, and any further
      // ones are left out.
      if (origin.conversations.size() == kMaxOriginConversations) break;
      if (!record.server_conversation_id) continue;
      const bool about_user =
          target.kind == Kind::User && record.peer && record.peer->session == target.id;
      const bool about_channel =
          target.kind == Kind::Channel &&
          record.target.kind == client::client::ConversationTarget::Kind::Channel &&
          record.target.id == target.id;
      if (about_user || about_channel)
        origin.conversations.push_back(*record.server_conversation_id);
    }
  }
  // Ids with no live record are dropped here. A target that was already gone at capture is
  // therefore not listed, and its origin never passes the full check.
  for (const std::uint32_t session : users) {
    if (const auto stamp = user_stamp(entry, session)) origin.users.emplace_back(session, *stamp);
  }
  for (const std::uint32_t channel : channels) {
    if (const auto stamp = channel_stamp(entry, channel)) {
      origin.channels.emplace_back(channel, *stamp);
    }
  }
  return origin;
}

// The full check: the same saved server, connected under the same generation and own session, with
// the target's stamp unchanged. A target of kind Other needs nothing beyond the connection and the
// own user.
std::optional<std::size_t> origin_is_current(const Desktop& desktop, const ActionOrigin& origin) {
  const std::optional<std::size_t> row = find_server_by_key(desktop, origin);
  if (!row) return std::nullopt;
  const ServerEntry& entry = desktop.client.servers[*row];
  if (entry.connection != ServerEntry::Connection::Connected ||
      entry.generation != origin.generation) {
    return std::nullopt;
  }
  // The connection comes back under the same generation after a loss, but with another own
  // session: what was shown before belongs to the lost one. (The connection draws no stamp 0,
  // and refuses a scope that carries one.)
  if (!entry.own_session || *entry.own_session != origin.own_session ||
      user_stamp(entry, origin.own_session) != origin.own_stamp) {
    return std::nullopt;
  }
  if (origin.target.kind == OriginTarget::Kind::User &&
      !listed(origin.users, origin.target.id, user_stamp(entry, origin.target.id))) {
    return std::nullopt;
  }
  if (origin.target.kind == OriginTarget::Kind::Channel &&
      !listed(origin.channels, origin.target.id, channel_stamp(entry, origin.target.id))) {
    return std::nullopt;
  }
  return row;
}

// The request number means something only while a mode is pending, so callers get it from here and
// not from the model.
std::optional<std::uint64_t> pending_query(const AclEditor& editor) {
  if (editor.model.pending_mode == core::admin::AclRequestMode::None) return std::nullopt;
  return editor.model.pending_request;
}

// The returned pointer is borrowed from the open dialog and dies with it, so call this again for
// each use and do not keep the result.
std::optional<CurrentEditor> current_editor(Desktop& desktop) {
  if (!desktop.dialog) return std::nullopt;
  auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return std::nullopt;
  const auto row = origin_is_current(desktop, desktop.dialog->origin);
  if (!row) return std::nullopt;
  return CurrentEditor{permissions->editor.get(), *row, permissions->channel};
}

std::optional<std::size_t> find_server_by_key(const Desktop& desktop, const ActionOrigin& origin) {
  const auto& servers = desktop.client.servers;
  const auto found = std::ranges::find_if(
      servers, [&](const ServerEntry& entry) { return same_key(entry, origin); });
  if (found == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(found - servers.begin());
}

std::optional<std::size_t> dialog_row(const Desktop& desktop, const Dialog& dialog) {
  const auto& servers = desktop.client.servers;
  // Handled before any origin check, because the alarm acts on its stored row and needs only that
  // the row still exists.
  if (const auto* alarm = std::get_if<dialog::IdentityAlarm>(&dialog.kind)) {
    if (alarm->server_index >= servers.size()) return std::nullopt;
    return alarm->server_index;
  }
  // Needs no live connection, so the information stays available for a server that is
  // disconnected.
  if (std::holds_alternative<dialog::ServerInfo>(dialog.kind)) {
    return find_server_by_key(desktop, dialog.origin);
  }
  const auto row = origin_is_current(desktop, dialog.origin);
  if (!row || *row >= servers.size()) return std::nullopt;
  const client::client::ServerEntry& entry = servers[*row];
  // The channel is looked up in the model's channel conversations, which a removal drops.
  const auto channel_gone = [&](std::uint32_t channel) {
    return client::client::rules::channel_conversation(entry, channel) == nullptr;
  };
  if (const auto* info = std::get_if<dialog::UserInfo>(&dialog.kind)) {
    if (!entry.users.contains(info->session)) return std::nullopt;
  } else if (const auto* edit = std::get_if<dialog::ChannelEdit>(&dialog.kind)) {
    if (channel_gone(edit->channel)) return std::nullopt;
  } else if (const auto* permissions = std::get_if<dialog::ChannelPermissions>(&dialog.kind)) {
    if (channel_gone(permissions->channel)) return std::nullopt;
  }
  return row;
}

namespace {

constexpr std::string_view kDetachedStatus =
    "The original connection or channel changed. Your draft is retained below for inspection, "
    "and cannot be saved to a replacement connection. Close it explicitly, then reopen "
    "permissions on the intended channel.";

// Detaches the editor once: its draft stays, read-only; an editor already detached is left as
// it is.
void detach_editor(AclEditor& editor) {
  // Revalidation comes here again for as long as the origin is stale, so the work is done only on
  // the first pass.
  if (editor.detached) return;
  editor.detached = true;
  // Its inputs follow the flag on the next drawing (acl_editor::sync_input_states).
  if (const std::optional<std::uint64_t> query = pending_query(editor)) {
    core::admin::abandon_pending_load(editor.model, *query);
  }
  editor.busy = false;
  editor.saving = false;
  // Nothing is left to wait for: neither reply time-out, nor the account lookup and what the
  // earlier lookups resolved.
  editor.query_timeout = {};
  editor.lookup_timeout = {};
  editor.pending_lookup.reset();
  editor.pending_lookup_text.clear();
  editor.ui.lookup_slot.reset();
  editor.ui.resolutions = {};
  editor.model.status = std::string(kDetachedStatus);
  editor.model.status_is_error = true;
}

}  // namespace

void revalidate_dialog_origin(Desktop& desktop) {
  // The identity alarm is left open and untouched here, whatever has become of its server.
  if (!desktop.dialog || std::holds_alternative<dialog::IdentityAlarm>(desktop.dialog->kind)) {
    return;
  }
  const auto row = dialog_row(desktop, *desktop.dialog);
  // Permissions never close from here, since the editor may hold an unsaved draft. This branch
  // returns early, so it also has to refresh its own cached row.
  if (auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind)) {
    if (row) {
      permissions->server_index = *row;
    } else if (permissions->editor) {
      // The editor stays open and readable, detached once.
      detach_editor(*permissions->editor);
    }
    return;
  }
  // Closing destroys the dialog, so this must return before the visit below dereferences it.
  if (!row) {
    desktop.dialog.reset();
    return;
  }
  // The server list may have moved: the cached row follows the check.
  std::visit(
      [&](auto& kind) {
        // Kinds without a server_index compile to an empty branch, so a new kind needs a change
        // here only if it caches its row under another name.
        if constexpr (requires { kind.server_index; }) kind.server_index = *row;
      },
      desktop.dialog->kind);
}

std::uint64_t next_query_number() {
  static std::atomic<std::uint64_t> counter{0};
  // fetch_add returns the old value, so the first number is 1 and 0 is not handed out unless the
  // counter wraps. Relaxed order is enough because the numbers only have to differ, and no other
  // data is published through them.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace marvek::desktop::state
