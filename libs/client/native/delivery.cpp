/*
 * Turns a client-side command into a session command, decides whether the current action scope
 * lets it go, and offers it to the command channel of the server's registry entry.
 * send_client_command converts and passes on to send_server_command, which either sends plainly or
 * hands the scope's wrapped command to send_scoped_command. Mute and deaf changes leave this path
 * early and are written to the entry's voice state instead. The registry mutex guards the lookups
 * and the sends, and is not yet held while the scope check runs. A refusal comes back as a
 * DeliveryError, without waiting for room in a channel.
 */
#include "client/native/delivery.hpp"

#include <type_traits>

#include "client/native/scope/action_scope.hpp"

namespace marvek::client::native {

namespace {

namespace cmd = session::connection::command;
namespace proto = session::proto;

// Copies the fixed-size key into the variable-length Bytes that the extension requests carry; the
// result is 16 bytes long, zeros included.
Bytes key_bytes(const std::array<std::uint8_t, 16>& key) { return Bytes(key.begin(), key.end()); }

// Looks at the outermost alternative only, so a selection wrapped in cmd::Scoped gives false here;
// lacks_intent_revision examines those. The revision-stamped form counts as well, which keeps it
// off the plain path too.
bool is_voice_selection(const SessionCommand& command) {
  return std::holds_alternative<cmd::RegisterVoiceTarget>(command.value) ||
         std::holds_alternative<cmd::SubmitVoiceTarget>(command.value) ||
         std::holds_alternative<cmd::SelectVoiceTarget>(command.value) ||
         std::holds_alternative<cmd::SelectVoiceTargetRevision>(command.value);
}

// Used with opposite effect on the two paths: send_server_command refuses these commands when
// unscoped, while allowed_on_scoped_path lets them through without a cmd::Scoped wrapper.
bool is_plugin_data(const SessionCommand& command) {
  return std::holds_alternative<cmd::SendPluginData>(command.value) ||
         std::holds_alternative<cmd::SetPluginDataEnabled>(command.value);
}

// The forms that carry an authority of their own besides the scope-wrapped command.
bool allowed_on_scoped_path(const SessionCommand& command) {
  // A bare command such as JoinChannel gives false and ends as missing_authority in
  // scoped_entry_locked, even when its generation matches.
  return std::holds_alternative<cmd::Scoped>(command.value) ||
         std::holds_alternative<cmd::SendPreviewMessage>(command.value) || is_plugin_data(command);
}

// A voice selection that does not name the local intent it was drawn for.
bool lacks_intent_revision(const SessionCommand& command) {
  // Only a wrapped command is examined. An unwrapped one, or a wrapper with an empty inner
  // pointer, gives false, meaning that this check has no objection; the null test also guards the
  // dereference below.
  const auto* scoped = std::get_if<cmd::Scoped>(&command.value);
  if (scoped == nullptr || !scoped->inner) return false;
  const auto& inner = scoped->inner->value;
  // These two forms are refused by type alone. SelectVoiceTargetRevision is not listed, so a
  // stamped selection falls through to the last line and passes.
  if (std::holds_alternative<cmd::RegisterVoiceTarget>(inner)) return true;
  if (std::holds_alternative<cmd::SelectVoiceTarget>(inner)) return true;
  // SubmitVoiceTarget is judged by its value: revision 0 counts as not stamped and is refused,
  // revision 1 or higher passes.
  const auto* submit = std::get_if<cmd::SubmitVoiceTarget>(&inner);
  return submit != nullptr && submit->revision == 0;
}

}  // namespace

// Takes the command by value and visits it as an rvalue, so strings, byte buffers and vectors can
// be moved out rather than copied. The branch is chosen at compile time for each alternative of
// the variant.
SessionCommand to_session_command(ClientCommand command) {
  return std::visit(
      [](auto&& c) -> SessionCommand {
        using C = std::decay_t<decltype(c)>;
        namespace cc = client_command;
        if constexpr (std::is_same_v<C, cc::JoinChannel>) {
          return cmd::JoinChannel{c.channel};
        } else if constexpr (std::is_same_v<C, cc::MoveUser>) {
          // The argument order differs from the client struct: the channel goes into the Move
          // action and the session comes last. MoveUser{4, 2} becomes an action on session 4 that
          // moves it to channel 2.
          return cmd::UserAction{std::nullopt, session::connection::user_action::Move{c.channel},
                                 c.session};
        } else if constexpr (std::is_same_v<C, cc::SendText>) {
          return cmd::SendTextMessage{std::nullopt, std::move(c.text), c.target};
        } else if constexpr (std::is_same_v<C, cc::Conversation>) {
          return cmd::EndToEndRequest{session::identity::EndToEndRequest{
              c.kind, c.account, c.conversation, std::move(c.payload)}};
        } else if constexpr (std::is_same_v<C, cc::EndToEndMessage>) {
          // Shares the request type of Conversation but fixes the kind to kEndToEndMessageKind and
          // leaves the account empty. The text's bytes become the payload unchanged, so "hi" is
          // the two bytes 'h' and 'i'.
          return cmd::EndToEndRequest{
              session::identity::EndToEndRequest{kEndToEndMessageKind, std::nullopt, c.conversation,
                                                 Bytes(c.text.begin(), c.text.end())}};
        } else if constexpr (std::is_same_v<C, cc::SetAccessTokens>) {
          return cmd::SetAccessTokens{std::move(c.tokens)};
        } else if constexpr (std::is_same_v<C, cc::SetSelfMuteDeaf>) {
          return cmd::SetSelfMuteDeaf{c.mute, c.deaf};
        } else if constexpr (std::is_same_v<C, cc::QueryPermissions>) {
          return cmd::QueryPermissions{c.channel};
        } else if constexpr (std::is_same_v<C, cc::RequestBlobs>) {
          return cmd::RequestBlobs{std::move(c.avatar_sessions), std::move(c.comment_sessions),
                                   std::move(c.description_channels)};
        } else if constexpr (std::is_same_v<C, cc::ListenToChannel>) {
          return cmd::ListenToChannel{c.channel, c.listen};
        } else if constexpr (std::is_same_v<C, cc::RequestUserStats>) {
          return cmd::RequestUserStats{c.session};
        } else if constexpr (std::is_same_v<C, cc::MarkChannelRead>) {
          return cmd::MarkChannelRead{c.message_id, c.channel};
        } else if constexpr (std::is_same_v<C, cc::MarkConversationRead>) {
          // The key comes first and the message id second here, whereas MarkChannelRead above
          // passes the message id before the channel.
          return cmd::ExtensionRequest{proto::MarkRead{key_bytes(c.conversation), c.message_id}};
        } else if constexpr (std::is_same_v<C, cc::TypingNotice>) {
          return cmd::ExtensionRequest{proto::SetTyping{key_bytes(c.conversation), 0}};
        } else if constexpr (std::is_same_v<C, cc::OpenDirect>) {
          return cmd::ExtensionRequest{proto::OpenDirect{c.request_id, c.registered_user}};
        } else if constexpr (std::is_same_v<C, cc::SetComment>) {
          return cmd::SetComment{std::move(c.text)};
        } else if constexpr (std::is_same_v<C, cc::RequestShareToken>) {
          return cmd::ExtensionRequest{proto::CreateShareLink{c.request_id, c.channel, 0, {}}};
        } else if constexpr (std::is_same_v<C, cc::RedeemShareToken>) {
          // The request id goes first although RedeemShareToken declares its token first;
          // positional initialisation makes this order matter.
          return cmd::ExtensionRequest{proto::OpenShareLink{c.request_id, key_bytes(c.token)}};
        } else {
          // Closes the chain at compile time: a new alternative in ClientCommand without its own
          // branch would land here and stop the build instead of being sent as plugin data.
          static_assert(std::is_same_v<C, cc::PluginData>);
          return cmd::SendPluginData{std::move(c.receivers), std::move(c.data_id),
                                     std::move(c.data), 0};
        }
      },
      std::move(command));
}

// An installed hook replaces check_action_scopes entirely; the two are not combined. The outcome
// is an error, a ScopedCommand, or an unscoped pass, and send_server_command handles them in that
// order.
Authorization authorize_command(const ClientRuntime& rt, std::string_view server_id,
                                const SessionCommand& command) {
  if (rt.hooks.authorize) return rt.hooks.authorize(rt, server_id, command);
  return check_action_scopes(rt, server_id, command);
}

Result<void, DeliveryError> send_server_command(ClientRuntime& rt, std::string_view server_id,
                                                SessionCommand command) {
  if (const auto* mute = std::get_if<cmd::SetSelfMuteDeaf>(&command.value)) {
    // A local write that names no target, so no action scope holds it back: joining a channel of
    // one server inside its scope mutes the others, whose microphones must stop. Never queued:
    // the driver follows the slot, and a repeat still counts as a change.
    std::lock_guard lock(rt.registry.mutex);
    const auto found = rt.registry.entries.find(server_id);
    if (found == rt.registry.entries.end()) return fail(DeliveryError::not_connected());
    found->second.voice_state.update([&](VoiceState& state) {
      // Deafening implies muting: mute=false with deaf=true stores self_mute=true and
      // self_deaf=true. Undeafening does not keep that implied mute, since both fields are
      // overwritten from the command: false and false clears both.
      state.self_mute = mute->mute || mute->deaf;
      state.self_deaf = mute->deaf;
      // Returning true reports a change even if both fields already held these values, so a
      // repeated command still wakes whoever follows the slot.
      return true;
    });
    return {};
  }
  // Runs before the registry mutex is taken, so the server may reconnect between this check and
  // the send. A scoped outcome carries the generation it was granted for, and send_scoped_command
  // compares that under the lock.
  Authorization outcome = authorize_command(rt, server_id, command);
  if (auto* error = std::get_if<DeliveryError>(&outcome)) return fail(std::move(*error));
  if (auto* scoped = std::get_if<ScopedCommand>(&outcome)) {
    // The scope's own command is sent from here on, and the caller's original is dropped.
    return send_scoped_command(rt, server_id, scoped->generation, std::move(scoped->command));
  }
  // These refusals come after authorisation, so a scope error is reported first and a scoped
  // selection never gets here. They come before the lookup, so an unknown server gives this error
  // rather than not_connected.
  if (is_voice_selection(command)) return fail(DeliveryError::unscoped_voice_selection());
  if (is_plugin_data(command)) return fail(DeliveryError::unscoped_plugin_data());

  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  if (found == rt.registry.entries.end()) return fail(DeliveryError::not_connected());
  // Does not wait: a command that the channel does not take is reported as busy and is not kept
  // for a retry.
  if (!found->second.commands.try_send(std::move(command))) return fail(DeliveryError::busy());
  return {};
}

Result<void, DeliveryError> send_client_command(ClientRuntime& rt, std::string_view server_id,
                                                ClientCommand command) {
  return send_server_command(rt, server_id, to_session_command(std::move(command)));
}

// The caller must hold the registry mutex and keep it for as long as it uses the returned pointer,
// which points into the registry's own entry. The connection is checked first, so an outdated
// scope is reported ahead of a wrong command form.
Result<ServerRegistryEntry*, DeliveryError> scoped_entry_locked(ServerRegistry& registry,
                                                                std::string_view server_id,
                                                                std::uint64_t generation,
                                                                const SessionCommand& command) {
  const auto found = registry.entries.find(server_id);
  // A missing server and a reconnected one give the same error: in both cases the connection that
  // the scope was granted for is gone.
  if (found == registry.entries.end() || found->second.generation != generation) {
    return fail(DeliveryError::older_action_connection());
  }
  if (!allowed_on_scoped_path(command)) return fail(DeliveryError::missing_authority());
  if (lacks_intent_revision(command)) return fail(DeliveryError::no_intent_revision());
  return &found->second;
}

Result<void, DeliveryError> send_scoped_command(ClientRuntime& rt, std::string_view server_id,
                                                std::uint64_t generation, SessionCommand command) {
  // One lock covers both the generation check and the send. Releasing it in between would let a
  // reconnect put the command on a connection that its scope was not granted for.
  std::lock_guard lock(rt.registry.mutex);
  ServerRegistryEntry* entry =
      MARVEK_TRY(scoped_entry_locked(rt.registry, server_id, generation, command));
  if (!entry->commands.try_send(std::move(command))) return fail(DeliveryError::busy());
  return {};
}

}  // namespace marvek::client::native
