/*
 * Renders a DeliveryError as text in two ways: message gives the sentence for the user, debug
 * gives the name of the kind. Both switch over the kind and use the stored text only for Scope,
 * whose wording comes from the scope check. The two switches must be kept in step with the Kind
 * enumeration, and neither has a default branch.
 */
#include "client/native/delivery_error.hpp"

#include "session/connection/voice_intents.hpp"

namespace marvek::client::native {

// Builds a fresh string on each call. The delivery tests compare many of these sentences
// literally, so a change of wording has to be made in both places.
std::string DeliveryError::message() const {
  switch (kind_) {
    case Kind::ServerLimit:
      // The limit is written into the sentence as a literal; changing the actual limit elsewhere
      // does not update it.
      return "Disconnect a server before opening another connection (limit: 8).";
    case Kind::UnscopedVoiceSelection:
      return "Use an explicit generation-bound voice selection.";
    case Kind::UnscopedPluginData:
      return "Plugin data needs its receivers' authority (Client::send_plugin_data).";
    case Kind::NotConnected:
      return "Server is not connected.";
    case Kind::Busy:
      // One sentence covers two causes, a full channel and an ended connection, because a failed
      // try_send in delivery.cpp is reported as this one kind.
      return "Connection is busy or has ended; reconnect to try again.";
    case Kind::OlderActionConnection:
      // Also what a scoped send gives for a server that has no registry entry at all, not just for
      // one that has reconnected.
      return "This action belongs to an older connection.";
    case Kind::MissingAuthority:
      return "Missing action authority.";
    case Kind::NoIntentRevision:
      return "Voice selection requires a current local intent revision.";
    case Kind::OlderVoiceTarget:
      return "Voice target belongs to an older connection.";
    case Kind::NotAVoiceSelection:
      return "Expected an explicit voice selection.";
    case Kind::WhisperNeedsAuthority:
      return "Whisper requires original target authority.";
    case Kind::VoiceConnectionChanged:
      return "Voice connection changed.";
    case Kind::OlderVoiceAction:
      return "Voice action belongs to an older connection.";
    case Kind::VoiceBusy:
      // Differs from Busy because the user has something to redo: after this refusal voice stays
      // suspended until a target is selected again.
      return "Connection is busy; voice is suspended. Select a target again.";
    case Kind::RevisionsExhausted:
      // The wording is shared with the voice intent code through its constant, so the two cannot
      // drift apart; it is converted to an owned string here.
      return std::string(session::connection::kRevisionsExhausted);
    case Kind::HistoryEnded:
      return "The history request belongs to an ended connection attempt.";
    case Kind::HistoryBusy:
      return "History is busy; try again shortly.";
    case Kind::InvalidMetadata:
      return "Invalid metadata authority.";
    case Kind::IncompleteMetadata:
      return "Incomplete metadata authority.";
    case Kind::MetadataDisagrees:
      return "Metadata and callback authority disagree.";
    case Kind::MissingCallback:
      return "Missing callback authority.";
    case Kind::PreviewDestinationChanged:
      return "The preview destination changed; send the message again.";
    case Kind::MissingPreviewAuthority:
      return "Missing preview send authority.";
    case Kind::OlderPreviewAction:
      return "The preview action belongs to an older connection.";
    case Kind::Scope:
      // Passed on word for word, so whoever calls DeliveryError::scope is responsible for a
      // sentence fit for the user.
      return text_;
  }
  // Reached only if kind_ holds a value outside the enumerators. Without a default branch above, a
  // compiler that warns about unhandled enumerators can point out a newly added kind.
  return {};
}

// Meant for logs and diagnostics rather than for the user: Busy gives "DeliveryError::Busy", and a
// Scope error with the text "x" gives "DeliveryError::Scope(x)".
std::string DeliveryError::debug() const {
  // Stays empty when no case matches, which leaves just the "DeliveryError::" prefix.
  const char* name = "";
  switch (kind_) {
    case Kind::ServerLimit:
      name = "ServerLimit";
      break;
    case Kind::UnscopedVoiceSelection:
      name = "UnscopedVoiceSelection";
      break;
    case Kind::UnscopedPluginData:
      name = "UnscopedPluginData";
      break;
    case Kind::NotConnected:
      name = "NotConnected";
      break;
    case Kind::Busy:
      name = "Busy";
      break;
    case Kind::OlderActionConnection:
      name = "OlderActionConnection";
      break;
    case Kind::MissingAuthority:
      name = "MissingAuthority";
      break;
    case Kind::NoIntentRevision:
      name = "NoIntentRevision";
      break;
    case Kind::OlderVoiceTarget:
      name = "OlderVoiceTarget";
      break;
    case Kind::NotAVoiceSelection:
      name = "NotAVoiceSelection";
      break;
    case Kind::WhisperNeedsAuthority:
      name = "WhisperNeedsAuthority";
      break;
    case Kind::VoiceConnectionChanged:
      name = "VoiceConnectionChanged";
      break;
    case Kind::OlderVoiceAction:
      name = "OlderVoiceAction";
      break;
    case Kind::VoiceBusy:
      name = "VoiceBusy";
      break;
    case Kind::RevisionsExhausted:
      name = "RevisionsExhausted";
      break;
    case Kind::HistoryEnded:
      name = "HistoryEnded";
      break;
    case Kind::HistoryBusy:
      name = "HistoryBusy";
      break;
    case Kind::InvalidMetadata:
      name = "InvalidMetadata";
      break;
    case Kind::IncompleteMetadata:
      name = "IncompleteMetadata";
      break;
    case Kind::MetadataDisagrees:
      name = "MetadataDisagrees";
      break;
    case Kind::MissingCallback:
      name = "MissingCallback";
      break;
    case Kind::PreviewDestinationChanged:
      name = "PreviewDestinationChanged";
      break;
    case Kind::MissingPreviewAuthority:
      name = "MissingPreviewAuthority";
      break;
    case Kind::OlderPreviewAction:
      name = "OlderPreviewAction";
      break;
    case Kind::Scope:
      // Returns at once instead of setting name, since this is the one kind whose text must appear
      // as well.
      return "DeliveryError::Scope(" + text_ + ")";
  }
  return std::string("DeliveryError::") + name;
}

}  // namespace marvek::client::native
