#pragma once

// Action scopes: a user action registers the connection and the targets it was shown for, and
// while it is live every command the same thread sends to that runtime must stay inside it. The
// registry of live scopes is per thread, so scopes of one thread never affect another.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/native/runtime.hpp"
#include "session/connection/commands.hpp"

namespace marvek::client::native {

using MessageKey = std::array<std::uint8_t, 16>;

struct ActionScope {
  std::string server_id;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> allowed_users;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> allowed_channels;
  std::vector<MessageKey> allowed_messages;
  std::vector<session::connection::ConversationId> allowed_conversations;
  std::optional<CallbackAuthority> callback;
  // The acting user and its authority, carried into every authorization.
  std::uint32_t actor_session = 0;
  std::uint64_t actor_authority = 0;
  std::uint64_t id = 0;
  const ClientRuntime* runtime = nullptr;
  std::uint64_t generation = 0;
};

inline constexpr std::size_t kMaxLiveScopes = 32;
inline constexpr std::size_t kMaxScopeList = 128;

inline constexpr std::string_view kTooManyNestedActions = "Too many nested actions.";
inline constexpr std::string_view kActionDoesNotAuthorize =
    "This action does not authorize that request.";
inline constexpr std::string_view kActionDoesNotCover =
    "This action does not cover the requested targets.";

// The id of the registered scope, or none when 32 are live on this thread (release it with none).
std::optional<std::uint64_t> register_action_scope(const ClientRuntime& rt,
                                                   std::string_view server_id,
                                                   std::uint64_t generation, ActionScope scope);
// With an id, ends every live scope of that id; with none, settles one refused registration.
void release_action_scopes(std::optional<std::uint64_t> id);

// Whether a scope of `rt` is live on this thread, so that a command sent now is bound by it.
bool action_scope_live(const ClientRuntime& rt);

// A deep copy; a Scoped command owns its inner command.
SessionCommand clone_command(const SessionCommand& command);

// The part of a scope's authority one command uses, as the connection checks it.
std::optional<session::connection::ScopeSnapshot> scope_covers(const ActionScope& scope,
                                                               const SessionCommand& command);

// The thread's action-scope check for one command to one server of `rt`.
Authorization check_action_scopes(const ClientRuntime& rt, std::string_view server_id,
                                  const SessionCommand& command);

// Registers on construction and releases on destruction, pairing the two as callers must.
class ActionScopeGuard {
 public:
  ActionScopeGuard(const ClientRuntime& rt, std::string_view server_id, std::uint64_t generation,
                   ActionScope scope)
      : id_(register_action_scope(rt, server_id, generation, std::move(scope))) {}
  ActionScopeGuard(const ActionScopeGuard&) = delete;
  ActionScopeGuard& operator=(const ActionScopeGuard&) = delete;
  ~ActionScopeGuard() { release_action_scopes(id_); }
  const std::optional<std::uint64_t>& id() const noexcept { return id_; }

 private:
  std::optional<std::uint64_t> id_;
};

// The scope of a step that also runs on its own: registered only when no scope of the runtime is
// live, so that inside a user action the action's own authority governs what the step sends.
class InnerScopeGuard {
 public:
  InnerScopeGuard(const ClientRuntime& rt, std::string_view server_id, std::uint64_t generation,
                  ActionScope scope) {
    if (!action_scope_live(rt)) guard_.emplace(rt, server_id, generation, std::move(scope));
  }

 private:
  std::optional<ActionScopeGuard> guard_;
};

}  // namespace marvek::client::native
