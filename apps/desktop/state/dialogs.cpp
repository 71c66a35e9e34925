#include "state/dialogs.hpp"

#include <string_view>

#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/events/rules.hpp"
#include "state/desktop.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::state {

std::optional<std::size_t> origin_is_current(const Desktop& desktop, const ActionOrigin& origin) {
  const auto row =
      client::client::find_server_row(desktop.client.servers, origin.server_id, origin.generation);
  if (!row) return std::nullopt;
  // A lost connection that reconnects keeps its generation but not its session: an origin is
  // current only while the entry is connected, so whatever it holds is detached or closed on
  // the way.
  const auto& entry = desktop.client.servers[*row];
  if (entry.connection != client::client::ServerEntry::Connection::Connected) return std::nullopt;
  return row;
}

std::optional<std::uint64_t> pending_query(const AclEditor& editor) {
  if (editor.model.pending_mode == core::admin::AclRequestMode::None) return std::nullopt;
  return editor.model.pending_request;
}

std::optional<CurrentEditor> current_editor(Desktop& desktop) {
  if (!desktop.dialog) return std::nullopt;
  auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return std::nullopt;
  const auto row = origin_is_current(desktop, desktop.dialog->origin);
  if (!row) return std::nullopt;
  return CurrentEditor{permissions->editor.get(), *row, permissions->channel};
}

std::optional<std::size_t> find_server_by_key(const Desktop& desktop, const ActionOrigin& origin) {
  return client::client::server_index(desktop.client, origin.server_id);
}

std::optional<std::size_t> dialog_row(const Desktop& desktop, const Dialog& dialog) {
  const auto& servers = desktop.client.servers;
  if (const auto* alarm = std::get_if<dialog::IdentityAlarm>(&dialog.kind)) {
    if (alarm->server_index >= servers.size()) return std::nullopt;
    return alarm->server_index;
  }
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
  if (!desktop.dialog || std::holds_alternative<dialog::IdentityAlarm>(desktop.dialog->kind)) {
    return;
  }
  const auto row = dialog_row(desktop, *desktop.dialog);
  if (auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind)) {
    if (row) {
      permissions->server_index = *row;
    } else if (permissions->editor) {
      // The editor stays open and readable, detached once.
      detach_editor(*permissions->editor);
    }
    return;
  }
  if (!row) {
    desktop.dialog.reset();
    return;
  }
  // The server list may have moved: the cached row follows the check.
  std::visit(
      [&](auto& kind) {
        if constexpr (requires { kind.server_index; }) kind.server_index = *row;
      },
      desktop.dialog->kind);
}

std::uint64_t next_query_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace marvek::desktop::state
