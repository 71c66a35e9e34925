/*
 * Carries out two user actions: opening a channel's permissions editor, and creating a channel
 * whose editor is to open once it appears. Opening checks the row, connection and channel before
 * it touches the dialog, then prepares the view's record and starts the load. Creating records
 * what the later opening needs before it sends the command, because a refused send overwrites the
 * status line that the record keeps.
 */
#include "acl/open.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/operations.hpp"
#include "base/clock.hpp"
#include "base/unicode.hpp"
#include "client/client/status.hpp"
#include "client/events/rules.hpp"
#include "client/native/delivery.hpp"
#include "view/dialog/dialog_view.hpp"

namespace marvek::acl_editor {
namespace {

using client::client::ServerEntry;
using session::connection::SessionCommand;
namespace command = session::connection::command;

// Compared as a whole string with each capability the server lists.
constexpr std::string_view kHiddenChannels = "hidden-channels/1";

// Sends to the server of `row`; a refusal becomes that server's status line.
void send_or_report(state::Desktop& d, std::size_t row, SessionCommand command) {
  // `row` is not checked here; it must be a valid index into the servers.
  ServerEntry& entry = d.client.servers[row];
  auto sent = d.client_handle && d.client_handle->runtime()
                  ? client::native::send_server_command(*d.client_handle->runtime(), entry.id,
                                                        std::move(command))
                  : Result<void, client::native::DeliveryError>(
                        fail(client::native::DeliveryError::not_connected()));
  if (!sent) client::client::set_server_status(entry, sent.error().message());
}

// Parent and exact title must both match, so the same name under another parent does not count.
bool has_channel_named(const ServerEntry& entry, std::uint32_t parent, std::string_view name) {
  return std::ranges::any_of(entry.conversations, [&](const auto& c) {
    return c.target.kind == client::client::ConversationTarget::Kind::Channel &&
           c.parent == parent && c.title == name;
  });
}

}  // namespace

void open_editor(state::Desktop& d, std::size_t row, std::uint32_t channel, ui::Window&,
                 ui::Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  const ServerEntry& entry = d.client.servers[row];
  state::ActionOrigin origin = state::capture_origin(entry, state::OriginTarget::channel(channel));
  // The channel must still be in the server's tree: a removed one keeps its id among those the
  // model has seen, but not its conversation.
  if (!state::origin_is_current(d, origin) ||
      client::client::rules::channel_conversation(entry, channel) == nullptr) {
    return;
  }

  auto editor = std::make_unique<state::AclEditor>();
  // A fresh number ties the view record, the fields and the load to this opening, not to an
  // earlier one of the same channel.
  editor->generation = state::next_query_number();
  editor->model.channel_id = channel;
  // Copied now, since moving `editor` into the dialog below leaves the pointer null.
  const std::uint64_t generation = editor->generation;
  // Whatever was open goes; the new editor is the dialog from here on.
  d.dialog = state::Dialog{std::move(origin),
                           state::dialog::ChannelPermissions{channel, std::move(editor), row}};
  // The view's record of the new editor: the channel's label of now, which the retained view
  // keeps showing once the channel is gone, and the editor's text fields and picker queries.
  EditorView& view = view_for(*editor_record(cx.app()), generation);
  view.channel_label = desktop::dialogs::channel_label(entry, channel);
  prepare_fields(view, generation, cx.app(), cx.weak_entity());
  // The load is given only the generation, so the editor must already sit in the dialog.
  start_load(d, generation, LoadMode::Load, cx);

  const ServerEntry& now = d.client.servers[row];
  // Without an entry for channel 0 the own rights are unknown and nothing is asked. A fetched list
  // that is empty still counts as known.
  const auto root = now.channel_permissions.find(0);
  if (!now.registered_users && root != now.channel_permissions.end() &&
      (root->second & kRegisterPermission) != 0) {
    send_or_report(d, row, command::QueryRegisteredUsers{});
  }
  cx.notify();
}

void create_channel(state::Desktop& d, const state::ActionOrigin& origin, std::uint32_t parent,
                    bool temporary, core::admin::AccessMode mode, std::string_view name,
                    std::string_view password, ui::Context<state::Desktop>& cx) {
  // A blank name returns before anything changes, so an earlier pending open survives it.
  const std::string_view trimmed = unicode::trim_white_space(name);
  if (trimmed.empty()) return;
  const auto server = std::ranges::find(d.client.servers, origin.server_id, &ServerEntry::id);
  const bool typed = mode != core::admin::AccessMode::Open;

  // Stays empty for an open channel, for a server without the capability, or when new_channel_acl
  // gives no ACL. `rules_sent` below is read from that.
  std::vector<session::connection::AclEntry> rules;
  if (server != d.client.servers.end() && typed &&
      std::ranges::find(server->capabilities, kHiddenChannels) != server->capabilities.end()) {
    if (auto acl = core::admin::new_channel_acl(mode, password)) {
      for (const core::admin::AclRule& rule : acl->acls) {
        // Positional initialisation: the order must match that of AclEntry.
        rules.push_back({rule.group, rule.user_id, rule.grant, rule.deny, rule.apply_here,
                         rule.apply_subs, rule.inherited});
      }
    }
  }

  // An earlier wait ends here even when this creation sets up none of its own.
  d.pending_channel_open.reset();
  const std::optional<std::size_t> row = state::origin_is_current(d, origin);
  // A channel already there with this parent and name could not be told from the new one by them,
  // so no wait is set up.
  if (row && typed && !has_channel_named(d.client.servers[*row], parent, trimmed)) {
    state::PendingChannelOpen pending;
    pending.origin = origin;
    pending.name = std::string(trimmed);
    pending.password = std::string(password);
    // The status line before the send, kept so that a later change can be noticed.
    pending.status = d.client.servers[*row].status;
    // Uses the injected clock when there is one, which lets tests fix the deadline.
    pending.deadline =
        (d.calls.now ? d.calls.now() : clock::steady_now()) + state::kPendingChannelOpenLimit;
    pending.parent = parent;
    pending.mode = mode;
    // Must be read before `rules` is moved into the command.
    pending.rules_sent = !rules.empty();
    d.pending_channel_open = std::move(pending);
  }

  if (server == d.client.servers.end()) return;
  // A refusal here changes the status line but leaves the pending open in place.
  send_or_report(d, static_cast<std::size_t>(server - d.client.servers.begin()),
                 command::CreateChannel{std::string(trimmed), std::move(rules), parent, temporary});
  cx.notify();
}

}  // namespace marvek::acl_editor
