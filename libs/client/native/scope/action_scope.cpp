/*
 * Keeps the live action scopes of each thread and decides whether a command may be sent under
 * them. Registering adds a scope to the thread's list and releasing removes it; in between,
 * `check_action_scopes` either refuses a command, reports that no scope applies, or returns a copy
 * wrapped with the part of the scope's authority it uses. A registration refused because the list
 * is full is counted, and that count blocks the thread's commands until each refusal has been
 * released as well. The state is thread local and needs no lock, so a scope must be released on
 * the thread that registered it.
 */
#include "client/native/scope/action_scope.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "client/voice_intent.hpp"

namespace marvek::client::native {

namespace {

namespace connection = session::connection;
namespace cmd = connection::command;

// For broken invariants that no caller could handle: prints the text and aborts the process.
[[noreturn]] void fatal(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// One thread's state. `live` is in registration order, `overflow` counts refused registrations not
// yet settled, and `last_id` only grows, so an id is not reused after its scope ends.
struct ScopeRegistry {
  std::vector<ActionScope> live;
  std::uint64_t overflow = 0;
  std::uint64_t last_id = 0;
  bool borrowed = false;
};

// Lends the thread's registry for one call; a use from inside that call is a bug in the caller.
class Borrow {
 public:
  // The flag is tested before it is set, so a nested Borrow on the same thread aborts instead of
  // changing `live` while an outer call is iterating over it.
  Borrow() : registry_(registry()) {
    if (registry_.borrowed) fatal("action scope registry used re-entrantly");
    registry_.borrowed = true;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() { registry_.borrowed = false; }
  ScopeRegistry* operator->() const noexcept { return &registry_; }

 private:
  static ScopeRegistry& registry() {
    thread_local ScopeRegistry instance;
    return instance;
  }
  ScopeRegistry& registry_;
};

// Compares everything that decides what a scope permits. The id is left out because it differs
// between any two registrations, and the runtime because the caller has matched it already. Lists
// are compared in order: users {5, 6} and {6, 5} count as different.
bool same_authority(const ActionScope& a, const ActionScope& b) {
  return a.server_id == b.server_id && a.allowed_users == b.allowed_users &&
         a.allowed_channels == b.allowed_channels && a.allowed_messages == b.allowed_messages &&
         a.allowed_conversations == b.allowed_conversations && a.callback == b.callback &&
         a.actor_session == b.actor_session && a.actor_authority == b.actor_authority &&
         a.generation == b.generation;
}

// The conversations a command names; a conversation that is not 16 bytes can never be allowed
// and is kept as none.
using NamedConversation = std::optional<connection::ConversationId>;

NamedConversation as_conversation(const Bytes& bytes) {
  if (bytes.size() != 16) return std::nullopt;
  connection::ConversationId id{};
  std::ranges::copy(bytes, id.begin());
  return id;
}

// Lists the conversations of end-to-end and extension requests; other commands give an empty list.
// A malformed id stays in the list as none, so that `scope_covers` refuses the command instead of
// overlooking it.
std::vector<NamedConversation> named_conversations(const SessionCommand& command) {
  std::vector<NamedConversation> named;
  if (const auto* e2e = std::get_if<cmd::EndToEndRequest>(&command.value)) {
    if (e2e->request.conversation) named.emplace_back(*e2e->request.conversation);
  } else if (const auto* ext = std::get_if<cmd::ExtensionRequest>(&command.value)) {
    std::visit(
        [&](const auto& request) {
          // Chosen at compile time for each request type: one `conversation`, a list of
          // `conversations`, or neither, which adds nothing.
          if constexpr (requires { request.conversation; }) {
            named.push_back(as_conversation(request.conversation));
          } else if constexpr (requires { request.conversations; }) {
            for (const auto& c : request.conversations) named.push_back(as_conversation(c));
          }
        },
        ext->request);
  }
  return named;
}

// Picks the allowed pairs for the named ids. With allowed {(5, 70), (6, 80)}, naming {6} keeps (6,
// 80), while naming {6, 7} clears `complete` and returns nothing. `complete` is never set back to
// true, so one flag can serve several calls.
template <class Id>
std::vector<std::pair<Id, std::uint64_t>> restricted(
    const std::vector<std::pair<Id, std::uint64_t>>& allowed, const std::set<Id>& named,
    bool& complete) {
  std::vector<std::pair<Id, std::uint64_t>> kept;
  for (const Id id : named) {
    const auto found = std::ranges::find(allowed, id, &std::pair<Id, std::uint64_t>::first);
    if (found == allowed.end()) {
      complete = false;
      return {};
    }
    kept.push_back(*found);
  }
  return kept;
}

}  // namespace

SessionCommand clone_command(const SessionCommand& command) {
  return std::visit(
      [](const auto& c) -> SessionCommand {
        using C = std::decay_t<decltype(c)>;
        // A Scoped command holds its inner command by unique pointer and cannot simply be copied,
        // so the inner one is cloned recursively; a null inner stays null.
        if constexpr (std::is_same_v<C, cmd::Scoped>) {
          return cmd::Scoped{
              c.snapshot,
              c.inner ? std::make_unique<SessionCommand>(clone_command(*c.inner)) : nullptr};
        } else {
          return c;
        }
      },
      command.value);
}

std::optional<std::uint64_t> register_action_scope(const ClientRuntime& rt,
                                                   std::string_view server_id,
                                                   std::uint64_t generation, ActionScope scope) {
  Borrow registry;
  if (registry->live.size() >= kMaxLiveScopes) {
    // Stops at the maximum, since wrapping round to 0 would lift the block that refused
    // registrations place on sending.
    if (registry->overflow != std::numeric_limits<std::uint64_t>::max()) ++registry->overflow;
    return std::nullopt;
  }
  if (registry->last_id == std::numeric_limits<std::uint64_t>::max()) {
    fatal("action scope IDs exhausted");
  }
  // Ids start at 1. The id, server, runtime and generation are overwritten here, whatever the
  // caller put in the scope.
  scope.id = ++registry->last_id;
  scope.server_id = std::string(server_id);
  scope.runtime = &rt;
  scope.generation = generation;
  registry->live.push_back(std::move(scope));
  return registry->last_id;
}

void release_action_scopes(std::optional<std::uint64_t> id) {
  Borrow registry;
  if (id) {
    std::erase_if(registry->live, [&](const ActionScope& s) { return s.id == *id; });
  } else if (registry->overflow > 0) {
    // The check above keeps a surplus release from wrapping the unsigned count below zero.
    --registry->overflow;
  }
}

// Looks at registered scopes only; a refused registration does not make this true.
bool action_scope_live(const ClientRuntime& rt) {
  Borrow registry;
  return std::ranges::any_of(registry->live,
                             [&](const ActionScope& s) { return s.runtime == &rt; });
}

std::optional<connection::ScopeSnapshot> scope_covers(const ActionScope& scope,
                                                      const SessionCommand& command) {
  // A list of 128 entries is accepted. With 129 the whole scope covers nothing, rather than being
  // cut short.
  if (scope.allowed_users.size() > kMaxScopeList || scope.allowed_channels.size() > kMaxScopeList ||
      scope.allowed_messages.size() > kMaxScopeList ||
      scope.allowed_conversations.size() > kMaxScopeList) {
    return std::nullopt;
  }
  const auto names = command_scope(command);
  // A command whose targets cannot be named is refused, not taken as having none.
  if (!names) return std::nullopt;

  connection::ScopeSnapshot snapshot;
  bool complete = true;
  snapshot.users = restricted(scope.allowed_users, names->sessions, complete);
  snapshot.channels = restricted(scope.allowed_channels, names->channels, complete);
  if (!complete) return std::nullopt;
  for (const auto& conversation : named_conversations(command)) {
    if (!conversation || std::ranges::find(scope.allowed_conversations, *conversation) ==
                             scope.allowed_conversations.end()) {
      return std::nullopt;
    }
    // A conversation named twice goes into the snapshot once.
    if (std::ranges::find(snapshot.conversations, *conversation) == snapshot.conversations.end()) {
      snapshot.conversations.push_back(*conversation);
    }
  }
  // The connection checks the acting user on every scoped command; a selection of a stored
  // whisper target acts for the callback's user instead.
  snapshot.own_session = scope.actor_session;
  snapshot.own_stamp = scope.actor_authority;
  const auto* reference = std::get_if<cmd::SelectVoiceTargetRevision>(&command.value);
  // Target 0, or a scope without a callback, keeps the acting user set just above.
  if (reference != nullptr && reference->target_id != 0 && scope.callback) {
    snapshot.own_session = scope.callback->own_session;
    snapshot.own_stamp = scope.callback->own_authority;
  }
  return snapshot;
}

Authorization check_action_scopes(const ClientRuntime& rt, std::string_view server_id,
                                  const SessionCommand& command) {
  Borrow registry;
  // Comes before the runtime is looked at, so one unsettled refusal blocks this thread's commands
  // to every runtime. The refused scope's limits are unknown, and sending under the others alone
  // could exceed them.
  if (registry->overflow > 0) return DeliveryError::scope(std::string(kTooManyNestedActions));
  const auto mine = [&](const ActionScope& s) { return s.runtime == &rt; };
  const auto first = std::ranges::find_if(registry->live, mine);
  if (first == registry->live.end()) return Unscoped{};
  if (first->server_id != server_id) {
    return DeliveryError::scope(std::string(kActionDoesNotAuthorize));
  }
  // Nested scopes of this runtime must all carry the same authority; that is why checking the
  // command against the first one is enough. Scopes of other runtimes are skipped.
  for (auto later = std::next(first); later != registry->live.end(); ++later) {
    if (mine(*later) && !same_authority(*first, *later)) {
      return DeliveryError::scope(std::string(kActionDoesNotAuthorize));
    }
  }
  // The registry is still borrowed here, so nothing called from this point on may register,
  // release or check a scope.
  auto snapshot = scope_covers(*first, command);
  if (!snapshot) return DeliveryError::scope(std::string(kActionDoesNotCover));
  // The command is cloned because the caller keeps the original, which is only lent here as const.
  return ScopedCommand{first->generation,
                       connection::scoped(std::move(*snapshot), clone_command(command)),
                       first->callback};
}

}  // namespace marvek::client::native
