/*
 * Defines the value that a refused send carries: a kind to branch on, plus a text used by the
 * Scope kind alone. Instances are made through the named factories, because the constructor is
 * private, which keeps kind and text consistent. Callers read the kind, or ask for a user sentence
 * or a diagnostic name.
 */
#pragma once

// Why the runtime refused to hand something to a server, as the sentence the user sees.

#include <cstdint>
#include <string>

namespace marvek::client::native {

// A plain copyable value with no link to the server or command it came from; a caller that needs
// those must keep them itself.
class DeliveryError {
 public:
  // A new kind needs a case in both message and debug as well as a factory below; without the
  // cases it would yield an empty sentence and a bare prefix.
  enum class Kind : std::uint8_t {
    ServerLimit,
    UnscopedVoiceSelection,
    UnscopedPluginData,
    NotConnected,
    Busy,
    OlderActionConnection,
    MissingAuthority,
    NoIntentRevision,
    OlderVoiceTarget,
    NotAVoiceSelection,
    WhisperNeedsAuthority,
    VoiceConnectionChanged,
    OlderVoiceAction,
    VoiceBusy,
    RevisionsExhausted,
    HistoryEnded,
    HistoryBusy,
    InvalidMetadata,
    IncompleteMetadata,
    MetadataDisagrees,
    MissingCallback,
    PreviewDestinationChanged,
    MissingPreviewAuthority,
    OlderPreviewAction,
    // The action-scope check's own sentence.
    Scope,
  };
  // The factories without parameters leave the text empty, so two errors made by the same one
  // compare equal.
  static DeliveryError server_limit() { return DeliveryError(Kind::ServerLimit); }
  static DeliveryError unscoped_voice_selection() {
    return DeliveryError(Kind::UnscopedVoiceSelection);
  }
  static DeliveryError unscoped_plugin_data() { return DeliveryError(Kind::UnscopedPluginData); }
  static DeliveryError not_connected() { return DeliveryError(Kind::NotConnected); }
  static DeliveryError busy() { return DeliveryError(Kind::Busy); }
  // Several kinds speak of an older connection. This one is for scoped commands, while
  // older_voice_target, older_voice_action and older_preview_action keep their own sentences.
  static DeliveryError older_action_connection() {
    return DeliveryError(Kind::OlderActionConnection);
  }
  static DeliveryError missing_authority() { return DeliveryError(Kind::MissingAuthority); }
  static DeliveryError no_intent_revision() { return DeliveryError(Kind::NoIntentRevision); }
  static DeliveryError older_voice_target() { return DeliveryError(Kind::OlderVoiceTarget); }
  static DeliveryError not_a_voice_selection() { return DeliveryError(Kind::NotAVoiceSelection); }
  static DeliveryError whisper_needs_authority() {
    return DeliveryError(Kind::WhisperNeedsAuthority);
  }
  static DeliveryError voice_connection_changed() {
    return DeliveryError(Kind::VoiceConnectionChanged);
  }
  static DeliveryError older_voice_action() { return DeliveryError(Kind::OlderVoiceAction); }
  static DeliveryError voice_busy() { return DeliveryError(Kind::VoiceBusy); }
  static DeliveryError revisions_exhausted() { return DeliveryError(Kind::RevisionsExhausted); }
  static DeliveryError history_ended() { return DeliveryError(Kind::HistoryEnded); }
  static DeliveryError history_busy() { return DeliveryError(Kind::HistoryBusy); }
  static DeliveryError invalid_metadata() { return DeliveryError(Kind::InvalidMetadata); }
  static DeliveryError incomplete_metadata() { return DeliveryError(Kind::IncompleteMetadata); }
  static DeliveryError metadata_disagrees() { return DeliveryError(Kind::MetadataDisagrees); }
  static DeliveryError missing_callback() { return DeliveryError(Kind::MissingCallback); }
  static DeliveryError preview_destination_changed() {
    return DeliveryError(Kind::PreviewDestinationChanged);
  }
  static DeliveryError missing_preview_authority() {
    return DeliveryError(Kind::MissingPreviewAuthority);
  }
  static DeliveryError older_preview_action() { return DeliveryError(Kind::OlderPreviewAction); }
  // The only factory that takes text. It takes the string by value and moves it in, so a caller
  // can hand over a temporary without a copy.
  static DeliveryError scope(std::string text) {
    return DeliveryError(Kind::Scope, std::move(text));
  }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;
  // Compares the text as well as the kind: two Scope errors with different sentences are unequal
  // although their kind() is the same. Test kind() when just the category matters.
  friend bool operator==(const DeliveryError&, const DeliveryError&) = default;

 private:
  // Explicit and private, so a bare Kind never turns into an error by conversion, and text cannot
  // be attached to a kind that would ignore it.
  explicit DeliveryError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // Scope only
};

}  // namespace marvek::client::native
