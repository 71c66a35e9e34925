#include "client/voice_intent.hpp"

#include "session/connection/voice_intents.hpp"

namespace marvek::client::native {

namespace connection = session::connection;

std::optional<connection::CommandNames> command_scope(const SessionCommand& command) {
  return connection::command_names(command);
}

std::string VoiceIntentError::message() const {
  switch (kind_) {
    case Kind::NotASelection:
      return "Expected an explicit voice selection.";
    case Kind::OlderConnection:
      return "Voice target belongs to an older connection.";
    case Kind::Exhausted:
      return std::string(connection::kRevisionsExhausted);
    case Kind::Busy:
      return "Connection is busy; voice is suspended. Select a target again.";
  }
  return {};
}

std::string VoiceIntentError::debug() const {
  switch (kind_) {
    case Kind::NotASelection:
      return "VoiceIntentError::NotASelection";
    case Kind::OlderConnection:
      return "VoiceIntentError::OlderConnection";
    case Kind::Exhausted:
      return "VoiceIntentError::Exhausted";
    case Kind::Busy:
      return "VoiceIntentError::Busy";
  }
  return {};
}

Result<void, VoiceIntentError> send_voice_intent(VoiceIntentRoute& route, SessionCommand command) {
  auto* submit = std::get_if<connection::command::SubmitVoiceTarget>(&command.value);
  const auto* select = std::get_if<connection::command::SelectVoiceTarget>(&command.value);
  if (submit == nullptr && select == nullptr) return fail(VoiceIntentError::not_a_selection());
  if (!route.current_connection) return fail(VoiceIntentError::older_connection());
  const auto revision = connection::next_intent_revision(route.cell);
  if (!revision) return fail(VoiceIntentError::exhausted());
  if (submit != nullptr) {
    submit->revision = *revision;
  } else {
    command = connection::command::SelectVoiceTargetRevision{*revision, select->target_id};
  }
  if (route.scope) command = connection::scoped(*route.scope, std::move(command));
  if (!route.try_queue(std::move(command))) return fail(VoiceIntentError::busy());
  return {};
}

}  // namespace marvek::client::native
