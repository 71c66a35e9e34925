#pragma once

// The client runtime's side of a server's voice intent: which ids a command names (for action
// scopes), and the one entry through which the desktop selects a voice target, drawing on the
// server's intent cell the revision that the connection later checks.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "client/native/delivery.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/scope_rules.hpp"

namespace marvek::client::native {

// The user sessions and channel ids the command names; nothing past 128 ids in all or 32
// voice-target entries.
std::optional<session::connection::CommandNames> command_scope(const SessionCommand& command);

// Accepts SubmitVoiceTarget and SelectVoiceTarget for the server's connection of `generation`
// only, draws the next revision on the entry's cell, binds the command to it (a select becomes
// SelectVoiceTargetRevision) and queues it, inside the action scope when one is in force. A
// revision once drawn stays used even when a later step refuses the command.
Result<void, DeliveryError> send_voice_intent(ClientRuntime& rt, std::string_view server_id,
                                              std::uint64_t generation, SessionCommand command);

}  // namespace marvek::client::native
