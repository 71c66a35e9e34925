/*
 * Checks plugin data, blob requests and preview messages against the targets the caller recorded,
 * then queues them. Both send functions validate their input, build a SessionCommand and let
 * authorize_command turn it into an error, an unscoped command or one wrapped in a scope. An
 * unscoped command is offered to the recorded generation. A wrapped one must match that
 * generation, and with metadata also the sender and the receivers. Plugin and preview stamps are
 * written before authorization, so the wrapped command already holds them.
 */
#include "client/native/authority/bound_send.hpp"

#include <algorithm>
#include <type_traits>

#include "client/voice_intent.hpp"

namespace marvek::client::native {

namespace {

namespace connection = session::connection;
namespace cmd = connection::command;
using Stamps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// Nullopt means the id is not listed, which is different from a listed authority of 0.
std::optional<std::uint64_t> authority_of(const std::vector<ReceiverAuthority>& list,
                                          std::uint32_t id) {
  const auto found = std::ranges::find(list, id, &ReceiverAuthority::session);
  if (found == list.end()) return std::nullopt;
  return found->authority;
}

// The receivers' authority the converted command needs, taken from the metadata; none when the
// metadata lacks any of them. Plugin data carries it to the server in its receiver list.
bool bind_to_metadata(SessionCommand& command, const PluginMetadata& metadata) {
  const auto names = command_scope(command);
  if (!names) return false;
  // All named targets are looked up before anything is written, so a refusal leaves the command's
  // stamps as they were.
  for (const std::uint32_t session : names->sessions) {
    if (!authority_of(metadata.receivers, session)) return false;
  }
  for (const std::uint32_t channel : names->channels) {
    if (!authority_of(metadata.channel_receivers, channel)) return false;
  }
  if (auto* plugin = std::get_if<cmd::SendPluginData>(&command.value)) {
    for (auto& [session, stamp] : plugin->receivers) {
      // A receiver {3, 0} with metadata {3, 30} becomes {3, 30}. The dereference relies on the
      // session loop above having refused ids the metadata lacks.
      stamp = *authority_of(metadata.receivers, session);
    }
    plugin->request = metadata.request_id;
  }
  return true;
}

// Compares length and then pair by pair in order, so {3, 30}, {5, 50} does not match {5, 50}, {3,
// 30}. The metadata has to list receivers in the order of the granted snapshot.
bool same_receivers(const std::vector<ReceiverAuthority>& metadata, const Stamps& granted) {
  return std::ranges::equal(metadata, granted, [](const ReceiverAuthority& r, const auto& g) {
    return r.session == g.first && r.authority == g.second;
  });
}

// An unscoped blob request goes plainly to the connection the metadata was made for.
Result<void, DeliveryError> offer_to_generation(ClientRuntime& rt, std::string_view server_id,
                                                std::uint64_t generation, SessionCommand command) {
  // The lock spans the lookup, the generation check and the queueing, so the entry that was
  // checked is the one that gets the command.
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  if (found == rt.registry.entries.end() || found->second.generation != generation) {
    return fail(DeliveryError::older_action_connection());
  }
  if (!found->second.commands.try_send(std::move(command))) return fail(DeliveryError::busy());
  return {};
}

// A user needs a non-zero authority here, but a channel does not: channel 2 with authority 0
// passes, and send_with_preview refuses it later if no scope applies. The conversation must name
// the same target, so text written to user 5 is not sent to user 4.
bool destination_consistent(const PreviewDestination& d) {
  using Kind = PreviewDestination::Kind;
  if (d.kind == Kind::User) {
    return d.user && d.authority != 0 && d.conversation.kind == WrittenIn::Kind::User &&
           d.conversation.id == *d.user;
  }
  return d.kind == Kind::Channel && d.channel && !d.user &&
         d.conversation.kind == WrittenIn::Kind::Channel && d.conversation.id == *d.channel;
}

// Expects a set attachment and a destination that passed destination_consistent, since it
// dereferences both unchecked. It moves the card body out of the request, so a request can be
// converted just once.
std::optional<SessionCommand> preview_command(PreviewSendRequest& request) {
  if (request.local_id == 0 || request.attachment->body.empty()) return std::nullopt;
  const PreviewDestination& d = request.destination;
  cmd::SendPreviewMessage message;
  message.body = std::move(request.attachment->body);
  message.limits = request.attachment->limits;
  message.local_id = request.local_id;
  // Admission takes the message's own scope for the sender the user saw: its own session and
  // the authority stamp that session had.
  message.scope.own_session = request.own_session;
  message.scope.own_stamp = request.own_stamp;
  using Target = connection::ScopeSnapshot::TargetKind;
  if (d.kind == PreviewDestination::Kind::User) {
    // Set for a user only; a channel message leaves recipient_stamp empty.
    message.recipient_stamp = d.authority;
    message.target = connection::UserTarget{*d.user};
    message.scope.users = {{*d.user, d.authority}};
    message.scope.target = {Target::User, *d.user, d.authority};
  } else {
    message.target = connection::ChannelTarget{*d.channel};
    message.scope.channels = {{*d.channel, d.authority}};
    message.scope.target = {Target::Channel, *d.channel, d.authority};
  }
  SessionCommand command = std::move(message);
  if (!command_scope(command)) return std::nullopt;
  return command;
}

}  // namespace

Result<void, DeliveryError> send_with_metadata(ClientRuntime& rt, std::string_view server_id,
                                               const PluginMetadata& metadata,
                                               ClientCommand command) {
  const bool bound_form = std::holds_alternative<client_command::PluginData>(command) ||
                          std::holds_alternative<client_command::RequestBlobs>(command);
  // The two lists share one limit: 128 users plus 1 channel make 129 and are refused.
  if (!bound_form ||
      metadata.receivers.size() + metadata.channel_receivers.size() > kMaxMetadataReceivers) {
    return fail(DeliveryError::invalid_metadata());
  }
  SessionCommand session_command = to_session_command(std::move(command));
  if (!bind_to_metadata(session_command, metadata)) {
    return fail(DeliveryError::incomplete_metadata());
  }

  Authorization outcome = authorize_command(rt, server_id, session_command);
  if (auto* error = std::get_if<DeliveryError>(&outcome)) return fail(std::move(*error));
  if (std::holds_alternative<Unscoped>(outcome)) {
    if (std::holds_alternative<cmd::SendPluginData>(session_command.value)) {
      return send_scoped_command(rt, server_id, metadata.generation, std::move(session_command));
    }
    return offer_to_generation(rt, server_id, metadata.generation, std::move(session_command));
  }
  auto& scoped = std::get<ScopedCommand>(outcome);
  if (!scoped.callback) return fail(DeliveryError::missing_callback());
  // Refers into scoped.command, so the comparison has to finish before that command is moved into
  // the final send.
  const auto& granted = std::get<cmd::Scoped>(scoped.command.value).snapshot;
  const bool agrees = scoped.generation == metadata.generation &&
                      scoped.callback->own_session == metadata.own_session &&
                      scoped.callback->own_authority == metadata.own_authority &&
                      same_receivers(metadata.receivers, granted.users) &&
                      same_receivers(metadata.channel_receivers, granted.channels);
  if (!agrees) return fail(DeliveryError::metadata_disagrees());
  return send_scoped_command(rt, server_id, scoped.generation, std::move(scoped.command));
}

Result<void, DeliveryError> send_with_preview(ClientRuntime& rt, PreviewSendRequest request) {
  if (request.text.empty() || request.text.size() > kMaxPreviewText || !request.attachment ||
      !destination_consistent(request.destination)) {
    return fail(DeliveryError::preview_destination_changed());
  }
  auto command = preview_command(request);
  if (!command) return fail(DeliveryError::preview_destination_changed());

  Authorization outcome = authorize_command(rt, request.server_id, *command);
  if (auto* error = std::get_if<DeliveryError>(&outcome)) return fail(std::move(*error));
  // The destination's authority can be 0 here only for a channel, because destination_consistent
  // has already refused a user with 0.
  if (std::holds_alternative<Unscoped>(outcome)) {
    // Without a known sender the connection would drop the message unseen.
    if (request.destination.authority == 0 || request.own_stamp == 0) {
      return fail(DeliveryError::missing_preview_authority());
    }
    return send_scoped_command(rt, request.server_id, request.generation, std::move(*command));
  }
  auto& scoped = std::get<ScopedCommand>(outcome);
  if (scoped.generation != request.generation) {
    return fail(DeliveryError::older_preview_action());
  }
  // The connection sends a preview only under the very authority it is wrapped in.
  auto& wrapper = std::get<cmd::Scoped>(scoped.command.value);
  // Replaces the whole scope that preview_command filled in, sender and target included;
  // recipient_stamp keeps the authority from the request.
  std::get<cmd::SendPreviewMessage>(wrapper.inner->value).scope = wrapper.snapshot;
  return send_scoped_command(rt, request.server_id, scoped.generation, std::move(scoped.command));
}

}  // namespace marvek::client::native
