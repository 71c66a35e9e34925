#pragma once

// The client runtime's side of a server's voice intent: which ids a command names (for action
// scopes), and the one entry through which the desktop selects a voice target, drawing the
// revision that the connection later checks.

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/request_state.hpp"
#include "session/connection/scope_rules.hpp"

namespace marvek::client::native {

using session::connection::SessionCommand;

// The user sessions and channel ids the command names; nothing past 128 ids in all or 32
// voice-target entries.
std::optional<session::connection::CommandNames> command_scope(const SessionCommand& command);

class VoiceIntentError {
 public:
  enum class Kind : std::uint8_t { NotASelection, OlderConnection, Exhausted, Busy };
  static VoiceIntentError not_a_selection() { return VoiceIntentError(Kind::NotASelection); }
  static VoiceIntentError older_connection() { return VoiceIntentError(Kind::OlderConnection); }
  static VoiceIntentError exhausted() { return VoiceIntentError(Kind::Exhausted); }
  static VoiceIntentError busy() { return VoiceIntentError(Kind::Busy); }
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const VoiceIntentError&, const VoiceIntentError&) = default;

 private:
  explicit VoiceIntentError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// What the runtime's entry for one server lends the voice-intent call.
struct VoiceIntentRoute {
  session::connection::VoiceIntentCell& cell;
  // Whether the caller's connection handle is still the server's current connection.
  bool current_connection = false;
  // Offers the command to the connection without waiting; false when its channel is full.
  std::function<bool(SessionCommand&&)> try_queue;
  // The action scope in force, if any; the command then travels inside it.
  std::optional<session::connection::ScopeSnapshot> scope;
};

// Accepts SubmitVoiceTarget and SelectVoiceTarget only, draws the next revision on the cell,
// binds the command to it (a select becomes SelectVoiceTargetRevision) and queues it.
Result<void, VoiceIntentError> send_voice_intent(VoiceIntentRoute& route, SessionCommand command);

}  // namespace marvek::client::native
