/*
 * Routes one session command through a few gates and then along a chain of handlers. The
 * plugin-data switch takes effect at once, a connection that is not yet synced refuses everything
 * else except plugin data, and an encrypted server refuses plain text. What passes is offered to
 * the channel, ACL and text handlers in turn, and a few remaining command types are matched at the
 * end. A failed step stops the chain and its error goes back to the caller.
 */
#include "session/connection/requests.hpp"

#include "session/connection/acl_queries.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/channel_requests.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/extension_requests.hpp"
#include "session/connection/outgoing_text.hpp"

namespace marvek::session::connection {

namespace {

constexpr std::string_view kStillConnecting = "Still connecting; try again in a moment.";
constexpr std::string_view kPlaintextDisabled =
    "Plaintext chat and attachments are disabled on an encrypted server; send text through MLS.";

bool is_text_command(const SessionCommand& command) {
  return std::holds_alternative<command::SendTextMessage>(command.value) ||
         std::holds_alternative<command::SendRichMessage>(command.value) ||
         std::holds_alternative<command::SendPreviewMessage>(command.value);
}

// Before dispatch: a command that cannot run now gets its one report.
boost::asio::awaitable<Result<void, ConnectionError>> refuse(ConnectionState& state,
                                                             const SessionCommand& command,
                                                             std::string_view text) {
  // A command with a client id gets its report under that id, so the sender can match the two;
  // `text` is not used in that case.
  if (const auto local_id = request_client_id(command)) {
    return preview::report_unsent(state, *local_id);
  }
  return emit_event(state.events, event::Notice{std::string(text)});
}

}  // namespace

boost::asio::awaitable<Result<void, ConnectionError>> handle_user_request(
    ConnectionState& state, SessionCommand&& incoming) {
  // The parameter is only a reference. Moving the command into the coroutine's own frame keeps the
  // pointers taken into it below valid across each suspension.
  SessionCommand command = std::move(incoming);
  if (const auto* c = std::get_if<command::SetPluginDataEnabled>(&command.value)) {
    handle_set_plugin_data_enabled(state, c->enabled);
    co_return Result<void, ConnectionError>{};
  }
  if (!state.synced) {
    if (const auto* c = std::get_if<command::SendPluginData>(&command.value)) {
      handle_send_plugin_data(state, *c, *state.plugin_dropped, state.request_now());
      co_return Result<void, ConnectionError>{};
    }
    co_return co_await refuse(state, command, kStillConnecting);
  }
  if (is_text_command(command) && has_e2ee_capability(state.capabilities)) {
    co_return co_await refuse(state, command, kPlaintextDisabled);
  }
  // Success does not say that a handler recognised the command, so the next one is still asked;
  // only an error ends the chain.
  if (auto sent = co_await handle_channel_request(state, command); !sent) co_return sent;
  if (auto sent = co_await handle_acl_request(state, command); !sent) co_return sent;
  if (auto sent = co_await handle_text_request(state, command); !sent) co_return sent;
  // The pointer is not const because the request is moved out; `command` must not be read for it
  // after this.
  if (auto* c = std::get_if<command::ExtensionRequest>(&command.value)) {
    co_return co_await handle_extension_request(state, std::move(c->request));
  }
  if (const auto* c = std::get_if<command::MarkChannelRead>(&command.value)) {
    handle_mark_channel_read(state, *c);
  } else if (const auto* set_relay_only = std::get_if<command::SetRelayOnly>(&command.value)) {
    co_return co_await handle_set_relay_only(state, set_relay_only->enabled);
  } else if (const auto* send_plugin_data = std::get_if<command::SendPluginData>(&command.value)) {
    handle_send_plugin_data(state, *send_plugin_data, *state.plugin_dropped, state.request_now());
  }
  // Scoped and the loop's own commands (voice selection and frames, identity and end-to-end
  // requests) do nothing here.
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
