#include "state/dialogs.hpp"

#include "client/client/update.hpp"
#include "state/desktop.hpp"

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

void revalidate_dialog_origin(Desktop& desktop) {
  if (!desktop.dialog || origin_is_current(desktop, desktop.dialog->origin)) return;
  if (auto* permissions = std::get_if<dialog::ChannelPermissions>(&desktop.dialog->kind)) {
    // The editor stays readable; its time-outs have nothing left to wait for.
    if (permissions->editor) {
      permissions->editor->detached = true;
      permissions->editor->query_timeout = {};
      permissions->editor->lookup_timeout = {};
    }
    return;
  }
  desktop.dialog.reset();
}

std::uint64_t next_query_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace marvek::desktop::state
