/*
 * Decides whether a command may act on the connection and returns it unwrapped, or nothing.
 * admit_command settles which snapshot applies, lets voice_steps change the voice state, and only
 * then compares the snapshot with the present users, channels and permissions. A refusal is
 * therefore not always free of effects: transmission may stay suspended and a registered target
 * may be gone. Admitted registrations are kept in registered_targets, where later scoped selects
 * look them up.
 */
#include "session/connection/admission.hpp"

#include <algorithm>

#include "session/connection/scope_rules.hpp"
#include "session/connection/voice_intents.hpp"

namespace marvek::session::connection {

namespace {

// The embedded snapshot of a preview message must be the scope's own; a target without kind
// carries no meaningful id or stamp.
bool same_snapshot(const ScopeSnapshot& a, const ScopeSnapshot& b) {
  // The lists are compared in order, so the same users listed in another order count as a
  // different snapshot.
  if (a.users != b.users || a.channels != b.channels || a.conversations != b.conversations ||
      a.identity_keys != b.identity_keys || a.own_session != b.own_session ||
      a.own_stamp != b.own_stamp || a.target.kind != b.target.kind) {
    return false;
  }
  if (a.target.kind == ScopeSnapshot::TargetKind::None) return true;
  return a.target.id == b.target.id && a.target.stamp == b.target.stamp;
}

// A snapshot of the connection as it is now, over what an unscoped registration names.
std::optional<ScopeSnapshot> snapshot_from_state(const ConnectionState& state,
                                                 const CommandNames& names) {
  if (!state.synced || !state.own_session) return std::nullopt;
  const auto own = state.users.find(*state.own_session);
  if (own == state.users.end()) return std::nullopt;
  ScopeSnapshot snapshot;
  snapshot.own_session = *state.own_session;
  snapshot.own_stamp = own->second.stamp;
  for (const std::uint32_t session : names.sessions) {
    const auto it = state.users.find(session);
    // One unknown user refuses the whole registration, so a target is never stored with part of
    // its members missing.
    if (it == state.users.end()) return std::nullopt;
    snapshot.users.emplace_back(session, it->second.stamp);
  }
  for (const std::uint32_t channel : names.channels) {
    const auto it = state.channels.find(channel);
    if (it == state.channels.end()) return std::nullopt;
    snapshot.channels.emplace_back(channel, it->second.stamp);
  }
  return snapshot;
}

// What a stored registration keeps of the admitted scope: the named users and channels and the
// own user, nothing else.
ScopeSnapshot registration_entry(const ScopeSnapshot& snapshot, const CommandNames& names) {
  // A scope may list more than the command touches. If it lists users 7 and 8 and the command
  // names 7, only 7 is kept, so a later select need not cover 8.
  ScopeSnapshot entry;
  entry.own_session = snapshot.own_session;
  entry.own_stamp = snapshot.own_stamp;
  for (const auto& user : snapshot.users) {
    if (names.sessions.contains(user.first)) entry.users.push_back(user);
  }
  for (const auto& channel : snapshot.channels) {
    if (names.channels.contains(channel.first)) entry.channels.push_back(channel);
  }
  return entry;
}

// Compares ids only and passes when the command names nothing. Whether the stamps still hold is
// for scope_is_current.
bool within_snapshot(const CommandNames& names, const ScopeSnapshot& snapshot) {
  for (const std::uint32_t session : names.sessions) {
    if (std::ranges::none_of(snapshot.users, [&](const auto& u) { return u.first == session; })) {
      return false;
    }
  }
  for (const std::uint32_t channel : names.channels) {
    if (std::ranges::none_of(snapshot.channels,
                             [&](const auto& c) { return c.first == channel; })) {
      return false;
    }
  }
  return true;
}

// Reads the word that other threads also draw revisions on, so the result may be out of date at
// once. Compare it for equality with a revision already held.
std::uint64_t cell_revision(const ConnectionState& state) {
  return word_revision(state.voice.cell->word.load());
}

// The voice steps, which take effect even when the scope checks later refuse the command.
// False refuses.
bool voice_steps(ConnectionState& state, SessionCommand& command) {
  auto& voice = state.voice;
  if (auto* submit = std::get_if<command::SubmitVoiceTarget>(&command.value)) {
    // Zero means the sender drew no revision. Drawing one here makes the check below pass unless
    // another thread draws in between.
    if (submit->revision == 0) {
      const auto drawn = next_intent_revision(*voice.cell);
      if (!drawn) return false;
      submit->revision = *drawn;
    }
    // If the submit holds revision 5 and a later select has drawn 6, the submit is refused before
    // it changes the fields below, and the newer intent wins.
    if (cell_revision(state) != submit->revision) return false;
    voice.transmit_target = kTransmitSuspended;
    voice.intent_revision = submit->revision;
    // Dropped before the scope checks, so a submit refused later leaves no old entry for a select
    // to find. Step 6 stores the new one.
    voice.registered_targets.erase(submit->target_id);
    return true;
  }
  if (auto* reg = std::get_if<command::RegisterVoiceTarget>(&command.value)) {
    voice.registered_targets.erase(reg->target_id);
    // Changing the target in use must stop transmission until a new select. With target 3 active,
    // registering 3 suspends it, while registering 5 leaves it running.
    if (voice.transmit_target == reg->target_id) {
      const auto drawn = next_intent_revision(*voice.cell);
      if (!drawn) return false;
      voice.intent_revision = *drawn;
      voice.transmit_target = kTransmitSuspended;
    }
    return true;
  }
  if (auto* select = std::get_if<command::SelectVoiceTarget>(&command.value)) {
    const auto drawn = next_intent_revision(*voice.cell);
    if (!drawn) return false;
    // The new command is built before the assignment destroys the one that select points into. The
    // rewritten command then goes through the next block like any other select.
    command = command::SelectVoiceTargetRevision{*drawn, select->target_id};
  }
  if (auto* select = std::get_if<command::SelectVoiceTargetRevision>(&command.value)) {
    if (cell_revision(state) != select->revision) return false;
    // Admission only suspends. The target takes effect when the returned command is carried out.
    voice.transmit_target = kTransmitSuspended;
    voice.intent_revision = select->revision;
  }
  return true;
}

bool is_registration(const SessionCommand& command) {
  return std::holds_alternative<command::RegisterVoiceTarget>(command.value) ||
         std::holds_alternative<command::SubmitVoiceTarget>(command.value);
}

// Call only after is_registration: for other commands std::get throws.
std::uint32_t registration_id(const SessionCommand& command) {
  if (const auto* reg = std::get_if<command::RegisterVoiceTarget>(&command.value)) {
    return reg->target_id;
  }
  return std::get<command::SubmitVoiceTarget>(command.value).target_id;
}

}  // namespace

std::optional<SessionCommand> admit_command(ConnectionState& state, SessionCommand&& incoming) {
  // 1. Unwrap.
  std::optional<ScopeSnapshot> snapshot;
  std::optional<SessionCommand> unwrapped;
  if (auto* scoped = std::get_if<command::Scoped>(&incoming.value)) {
    if (!scoped->inner) return std::nullopt;
    snapshot = std::move(scoped->snapshot);
    unwrapped.emplace(std::move(*scoped->inner));
  } else {
    if (const auto* preview = std::get_if<command::SendPreviewMessage>(&incoming.value)) {
      // A bare preview message is treated as scoped by its own snapshot and so gets the checks of
      // step 6. The snapshot is copied because step 2 still compares the one inside the message.
      snapshot = preview->scope;
    }
    unwrapped.emplace(std::move(incoming));
  }
  // A reference into unwrapped, so what voice_steps rewrites is what gets returned.
  SessionCommand& command = *unwrapped;

  // 2. Nested scopes, and a preview message that does not carry its scope's own snapshot.
  if (std::holds_alternative<command::Scoped>(command.value)) return std::nullopt;
  if (const auto* preview = std::get_if<command::SendPreviewMessage>(&command.value)) {
    // Either branch above has set snapshot for a preview message. A bare one is compared with its
    // own copy, so only a scoped one can differ here.
    if (preview->local_id == 0 || !same_snapshot(*snapshot, preview->scope)) return std::nullopt;
  }

  // 3. Voice commands inside a scope must carry their own revision; an unscoped registration is
  // bound to the connection's present view.
  if (snapshot) {
    if (std::holds_alternative<command::RegisterVoiceTarget>(command.value) ||
        std::holds_alternative<command::SelectVoiceTarget>(command.value)) {
      return std::nullopt;
    }
    if (const auto* submit = std::get_if<command::SubmitVoiceTarget>(&command.value);
        submit && submit->revision == 0) {
      return std::nullopt;
    }
  } else if (is_registration(command)) {
    const auto names = command_names(command);
    if (!names) return std::nullopt;
    // Taken before step 4, so a registration that names an unknown user is refused without
    // touching the voice state.
    snapshot = snapshot_from_state(state, *names);
    if (!snapshot) return std::nullopt;
  }

  // 4. Revision checks and suspension.
  if (!voice_steps(state, command)) return std::nullopt;

  // 5. Nothing more to check without a scope.
  if (!snapshot) return std::move(command);

  // 6. The scope must still describe the present server and cover what the command touches.
  const auto names = command_names(command);
  if (!names) return std::nullopt;
  if (!scope_is_current(state, *snapshot)) return std::nullopt;
  if (!within_snapshot(*names, *snapshot)) return std::nullopt;
  if (!scope_covers_references(state, command, *snapshot)) return std::nullopt;
  if (!permitted_by_cache(state, command)) return std::nullopt;
  if (const auto* select = std::get_if<command::SelectVoiceTargetRevision>(&command.value);
      select && select->target_id != 0) {
    const auto it = state.voice.registered_targets.find(select->target_id);
    // The stored entry must lie inside this scope too. A target made of a user and a channel is
    // refused when the scope lists only the user.
    if (it == state.voice.registered_targets.end() || target_outside_scope(*snapshot, it->second)) {
      return std::nullopt;
    }
  }
  if (is_registration(command)) {
    const std::uint32_t id = registration_id(command);
    // The range is checked after voice_steps, so an id such as 31 is refused only once any earlier
    // entry for it has been erased.
    if (id < 1 || id > kMaxVoiceTargetId) return std::nullopt;
    state.voice.registered_targets[id] = registration_entry(*snapshot, *names);
  }
  // Without the move, returning through the reference would copy the command.
  return std::move(command);
}

}  // namespace marvek::session::connection
