/*
 * Stamps a voice selection with a fresh revision and hands it to the connection it was made for.
 * The stamping runs under the registry lock, authorization runs with that lock released, and the
 * command then leaves by one of two ways: through send_scoped_command when a scope is in force, or
 * straight into the entry's queue, which is open only to a select of target 0.
 */
#include "client/voice_intent.hpp"

#include <mutex>

#include "session/connection/voice_intents.hpp"

namespace marvek::client::native {

namespace connection = session::connection;

std::optional<connection::CommandNames> command_scope(const SessionCommand& command) {
  // A command that already carries an authority cannot be checked against another one.
  if (std::holds_alternative<connection::command::Scoped>(command.value)) return std::nullopt;
  return connection::command_names(command);
}

Result<void, DeliveryError> send_voice_intent(ClientRuntime& rt, std::string_view server_id,
                                              std::uint64_t generation, SessionCommand command) {
  {
    std::lock_guard lock(rt.registry.mutex);
    const auto found = rt.registry.entries.find(server_id);
    if (found == rt.registry.entries.end() || found->second.generation != generation) {
      return fail(DeliveryError::older_voice_target());
    }
    auto* submit = std::get_if<connection::command::SubmitVoiceTarget>(&command.value);
    const auto* select = std::get_if<connection::command::SelectVoiceTarget>(&command.value);
    if (submit == nullptr && select == nullptr) return fail(DeliveryError::not_a_voice_selection());
    // Drawn after the generation and kind checks, so a stale or unrelated command uses up no
    // revision.
    const auto revision = connection::next_intent_revision(*found->second.voice_intent);
    if (!revision) return fail(DeliveryError::revisions_exhausted());
    if (submit != nullptr) {
      submit->revision = *revision;
    } else {
      // target_id is read into the new value before the assignment replaces the alternative that
      // `select` points into; `select` must not be used afterwards.
      command = connection::command::SelectVoiceTargetRevision{*revision, select->target_id};
    }
  }

  Authorization outcome = authorize_command(rt, server_id, command);
  if (auto* error = std::get_if<DeliveryError>(&outcome)) return fail(std::move(*error));
  if (auto* scoped = std::get_if<ScopedCommand>(&outcome)) {
    if (scoped->generation != generation) return fail(DeliveryError::older_voice_action());
    return send_scoped_command(rt, server_id, generation, std::move(scoped->command));
  }

  const auto* stamped = std::get_if<connection::command::SelectVoiceTargetRevision>(&command.value);
  // A SubmitVoiceTarget never becomes a SelectVoiceTargetRevision, so without a scope it ends
  // here, as does a select of target 4.
  if (stamped == nullptr || stamped->target_id != 0) {
    return fail(DeliveryError::whisper_needs_authority());
  }
  // A connect or disconnect may have run on another thread since the revision was drawn.
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  if (found == rt.registry.entries.end() || found->second.generation != generation) {
    return fail(DeliveryError::voice_connection_changed());
  }
  if (!found->second.commands.try_send(std::move(command))) {
    return fail(DeliveryError::voice_busy());
  }
  return {};
}

}  // namespace marvek::client::native
