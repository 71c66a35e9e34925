#include "state/dialogs.hpp"

#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "state/desktop.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::state {

std::optional<std::size_t> origin_is_current(const Desktop& desktop, const ActionOrigin& origin) {
  const auto row =
      client::client::find_server_row(desktop.client.servers, origin.server_id, origin.generation);
  if (!row) return std::nullopt;
  const auto& entry = desktop.client.servers[*row];
  if (entry.connection == client::client::ServerEntry::Connection::Disconnected) {
    return std::nullopt;
  }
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
  if (const auto* info = std::get_if<dialog::UserInfo>(&dialog.kind)) {
    if (!entry.users.contains(info->session)) return std::nullopt;
  } else if (const auto* edit = std::get_if<dialog::ChannelEdit>(&dialog.kind)) {
    if (!entry.channel_ids.contains(edit->channel)) return std::nullopt;
  }
  return row;
}

void revalidate_dialog_origin(Desktop& desktop) {
  if (!desktop.dialog || std::holds_alternative<dialog::IdentityAlarm>(desktop.dialog->kind)) {
    return;
  }
  const auto row = dialog_row(desktop, *desktop.dialog);
  if (auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind)) {
    if (row) {
      permissions->server_index = *row;
    } else if (permissions->editor) {
      // The editor stays readable; its time-outs have nothing left to wait for.
      permissions->editor->detached = true;
      permissions->editor->query_timeout = {};
      permissions->editor->lookup_timeout = {};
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
