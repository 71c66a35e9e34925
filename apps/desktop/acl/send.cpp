/*
 * Hands the permissions editor's commands to the client runtime after checking that the editor may
 * still act. send_query runs the checks, builds the action scope from the server entry as it is
 * now, and turns each failure into text for its caller. enqueue_query adds a log entry and takes
 * the same path.
 */
#include "acl/send.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "client/events/rules.hpp"
#include "client/native/delivery.hpp"
#include "client/native/scope/action_scope.hpp"
#include "log/logging.hpp"
#include "session/connection/scope_rules.hpp"

namespace marvek::acl_editor {
namespace {

namespace rules = client::client::rules;

// The editor's authority: the own user and the channels the command names, with the stamps the
// model holds for them.
client::native::ActionScope editor_scope(const client::client::ServerEntry& entry,
                                         const session::connection::SessionCommand& command) {
  client::native::ActionScope scope;
  // Without an own user the actor fields keep their defaults. The dereference below relies on
  // own_user finding a record only when own_session is set.
  if (const client::client::UserRecord* own = rules::own_user(entry)) {
    scope.actor_session = *entry.own_session;
    scope.actor_authority = own->stamp;
  }
  if (const auto names = session::connection::command_names(command)) {
    for (const std::uint32_t channel : names->channels) {
      // A named channel without a record is left out of the allowed channels.
      if (const auto* record = rules::channel_conversation(entry, channel)) {
        scope.allowed_channels.emplace_back(channel, record->description_version);
      }
    }
  }
  return scope;
}

}  // namespace

Result<void, std::string> send_query(state::Desktop& desktop, std::uint64_t generation,
                                     session::connection::SessionCommand command) {
  const auto* permissions =
      desktop.dialog ? std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind)
                     : nullptr;
  // Passing this test also proves that desktop.dialog is set, which reading the origin below
  // depends on.
  if (permissions == nullptr || !permissions->editor ||
      permissions->editor->generation != generation) {
    return fail(std::string(kEditorClosed));
  }
  // A detached editor stays so, also once a connection of the same name is back.
  const state::ActionOrigin origin = desktop.dialog->origin;
  const std::optional<std::size_t> row = state::origin_is_current(desktop, origin);
  if (permissions->editor->detached || !row) return fail(std::string(kOriginChanged));
  if (!desktop.client_handle || !desktop.client_handle->runtime()) {
    return fail(client::native::DeliveryError::not_connected().message());
  }
  client::native::ClientRuntime& runtime = *desktop.client_handle->runtime();
  // The guard has to be a named local that lives past the send below, so that the command is
  // handed over inside the scope.
  const client::native::InnerScopeGuard scope(runtime, origin.server_id, origin.generation,
                                              editor_scope(desktop.client.servers[*row], command));
  auto sent = client::native::send_server_command(runtime, origin.server_id, std::move(command));
  if (!sent) return fail(sent.error().message());
  // Success means only that the command was handed over; the server's answer arrives later as a
  // client event.
  return {};
}

Result<void, std::string> enqueue_query(state::Desktop& desktop, std::uint64_t generation,
                                        std::uint32_t channel, std::uint64_t query) {
  // Logged before the checks in send_query, so an attempt that is turned down leaves a trace too.
  desktop::log::debug(kLogTarget, "enqueue ACL draft query",
                      {{"token", std::to_string(generation)},
                       {"channel", std::to_string(channel)},
                       {"request", std::to_string(query)}});
  return send_query(desktop, generation,
                    session::connection::command::QueryAclTracked{query, channel});
}

}  // namespace marvek::acl_editor
