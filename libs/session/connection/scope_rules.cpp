/*
 * Decides whether a command may still run under the scope it was issued with. A snapshot pairs ids
 * with stamps, and an id counts only while the live state holds it under the same stamp, so an id
 * that was given to someone else does not pass. Separate functions tell which ids a command names,
 * whether the snapshot is current, whether it covers the conversations, accounts and keys referred
 * to, and whether the cached permissions allow the action. They read the connection state and
 * never change it. A channel without a cached entry counts as allowed.
 */
#include "session/connection/scope_rules.hpp"

#include <algorithm>
#include <type_traits>

namespace marvek::session::connection {

namespace {

// Joins several lambdas into one visitor. A lambda for the exact type wins over the `const auto&`
// one, so a newly added command type compiles without a word and takes the catch-all's answer in
// each visit below.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Adds the single channel or user that a message goes to; a target of another kind adds nothing.
void name_target(CommandNames& names, const MessageTarget& target) {
  if (const auto* c = std::get_if<ChannelTarget>(&target)) names.channels.insert(c->channel);
  if (const auto* u = std::get_if<UserTarget>(&target)) names.sessions.insert(u->session);
}

// Adds the voice-target entries' names; false past the entry limit.
bool name_voice_entries(CommandNames& names, const std::vector<VoiceTargetEntry>& entries) {
  // Bounds only the number of entries. The sessions inside them are bounded later, by the total
  // check at the end of command_names().
  if (entries.size() > kMaxVoiceTargetEntries) return false;
  for (const auto& entry : entries) {
    names.sessions.insert(entry.sessions.begin(), entry.sessions.end());
    if (entry.channel) names.channels.insert(*entry.channel);
  }
  return true;
}

// Id and stamp must both match: if the snapshot lists session 5 with stamp 9, session 5 with stamp
// 10 is not listed.
bool listed_user(const ScopeSnapshot& snapshot, std::uint32_t session, std::uint64_t stamp) {
  return std::ranges::find(snapshot.users, std::pair{session, stamp}) != snapshot.users.end();
}

bool listed_channel(const ScopeSnapshot& snapshot, std::uint32_t channel, std::uint64_t stamp) {
  return std::ranges::find(snapshot.channels, std::pair{channel, stamp}) != snapshot.channels.end();
}

// True while the session still belongs to the user that the stamp was taken from. Stamp 0 is
// refused before the search, so an unset stamp cannot match an entry whose stamp is also 0.
bool user_current(const UserMap& users, std::uint32_t session, std::uint64_t stamp) {
  if (stamp == 0) return false;
  const auto it = users.find(session);
  return it != users.end() && it->second.stamp == stamp;
}

bool channel_current(const ChannelMap& channels, std::uint32_t channel, std::uint64_t stamp) {
  if (stamp == 0) return false;
  const auto it = channels.find(channel);
  return it != channels.end() && it->second.stamp == stamp;
}

bool key_listed(const ScopeSnapshot& snapshot, const identity::Key16& key) {
  return std::ranges::find(snapshot.identity_keys, key) != snapshot.identity_keys.end();
}

// An absent id is covered by nothing, so a request that leaves its conversation out is refused.
bool covers_conversation_id(const ScopeSnapshot& snapshot, const ConnectionState& state,
                            const std::optional<identity::Key16>& id) {
  return id && scope_covers_conversation(snapshot, state, ByteView(id->data(), id->size()));
}

// A channel without cached permissions is allowed, like everywhere else; else only with Write.
bool write_allowed(const std::map<std::uint32_t, std::uint32_t>& cache, std::uint32_t channel) {
  const auto it = cache.find(channel);
  return it == cache.end() || (it->second & permission::kWrite) != 0;
}

// An ACL action on a channel: no cached entry, Write there, or (without Write there) no entry or
// Write at the root.
bool acl_allowed(const std::map<std::uint32_t, std::uint32_t>& cache, std::uint32_t channel) {
  const auto it = cache.find(channel);
  if (it == cache.end() || (it->second & permission::kWrite) != 0) return true;
  // Reached only when the channel has an entry without Write. With a root entry that also lacks
  // Write the answer is no; with no root entry, or one with Write, it is yes.
  const auto root = cache.find(0);
  return root == cache.end() || (root->second & permission::kWrite) != 0;
}

}  // namespace

// Collects the sessions and channels that a command mentions. An empty optional means that there
// are too many, which differs from an empty set of names: that is the result for a command that
// mentions none.
std::optional<CommandNames> command_names(const SessionCommand& command) {
  CommandNames names;
  // A lambda cannot return from the enclosing function, so the visitors report an exceeded limit
  // through this flag.
  bool within = true;
  std::visit(Overloaded{
                 [&](const command::JoinChannel& c) { names.channels.insert(c.channel); },
                 [&](const command::CreateChannel& c) { names.channels.insert(c.parent); },
                 [&](const command::EditChannel& c) {
                   names.channels.insert(c.channel);
                   if (c.new_parent) names.channels.insert(*c.new_parent);
                 },
                 [&](const command::RemoveChannel& c) { names.channels.insert(c.channel); },
                 [&](const command::LinkChannels& c) {
                   // The lists are counted before anything is inserted, so an oversized command
                   // costs no copying. Duplicates count here, and the 1 is for the channel that is
                   // being linked.
                   if (c.add.size() + c.remove.size() + 1 > kMaxNamedIds) {
                     within = false;
                     return;
                   }
                   names.channels.insert(c.channel);
                   names.channels.insert(c.add.begin(), c.add.end());
                   names.channels.insert(c.remove.begin(), c.remove.end());
                 },
                 [&](const command::ListenToChannel& c) { names.channels.insert(c.channel); },
                 [&](const command::SendTextMessage& c) { name_target(names, c.target); },
                 [&](const command::SendRichMessage& c) { name_target(names, c.target); },
                 [&](const command::SendPreviewMessage& c) { name_target(names, c.target); },
                 [&](const command::UserAction& c) {
                   names.sessions.insert(c.session);
                   if (const auto* move = std::get_if<user_action::Move>(&c.kind)) {
                     names.channels.insert(move->channel);
                   }
                 },
                 [&](const command::QueryPermissions& c) { names.channels.insert(c.channel); },
                 [&](const command::RequestBlobs& c) {
                   // The three lists share one limit: none of them has to be too long by itself
                   // for the command to be refused.
                   if (c.avatar_sessions.size() + c.comment_sessions.size() +
                           c.description_channels.size() >
                       kMaxNamedIds) {
                     within = false;
                     return;
                   }
                   names.sessions.insert(c.avatar_sessions.begin(), c.avatar_sessions.end());
                   names.sessions.insert(c.comment_sessions.begin(), c.comment_sessions.end());
                   names.channels.insert(c.description_channels.begin(),
                                         c.description_channels.end());
                 },
                 [&](const command::RequestUserStats& c) { names.sessions.insert(c.session); },
                 [&](const command::RegisterVoiceTarget& c) {
                   within = name_voice_entries(names, c.targets);
                 },
                 [&](const command::SubmitVoiceTarget& c) {
                   within = name_voice_entries(names, c.targets);
                 },
                 [&](const command::RunContextAction& c) {
                   if (c.session) names.sessions.insert(*c.session);
                   if (c.channel) names.channels.insert(*c.channel);
                 },
                 [&](const command::QueryAcl& c) { names.channels.insert(c.channel); },
                 [&](const command::QueryAclTracked& c) { names.channels.insert(c.channel); },
                 [&](const command::SaveAcl& c) { names.channels.insert(c.channel); },
                 [&](const command::LookupAccount& c) { names.channels.insert(c.channel); },
                 [&](const command::MarkChannelRead& c) { names.channels.insert(c.channel); },
                 [&](const command::ExtensionRequest& c) {
                   // Only these three requests carry a channel or session to name. Requests that
                   // point at a conversation are judged in scope_covers_references() instead.
                   if (const auto* r = std::get_if<proto::SetRetention>(&c.request)) {
                     names.channels.insert(r->channel);
                   } else if (const auto* s = std::get_if<proto::CreateShareLink>(&c.request)) {
                     names.channels.insert(s->channel);
                   } else if (const auto* t = std::get_if<proto::SetTyping>(&c.request)) {
                     names.sessions.insert(t->session);
                   }
                 },
                 [&](const command::SendPluginData& c) {
                   if (c.receivers.size() > kMaxNamedIds) {
                     within = false;
                     return;
                   }
                   // Only the session half of each receiver is a name; the second half is not
                   // looked at here.
                   for (const auto& receiver : c.receivers) names.sessions.insert(receiver.first);
                 },
                 [](const auto&) {},
             },
             command.value);
  // The limit holds for both sets together, which also catches voice targets that have few entries
  // but many sessions in them.
  if (!within || names.sessions.size() + names.channels.size() > kMaxNamedIds) {
    return std::nullopt;
  }
  return names;
}

// Tells whether a text may go to a target. The target must exist, and then either Write or
// TextMessage on the channel concerned is enough.
bool can_write_to(const ConnectionState& state, const MessageTarget& target) {
  std::uint32_t channel = 0;
  if (const auto* c = std::get_if<ChannelTarget>(&target)) {
    if (!state.channels.contains(c->channel)) return false;
    channel = c->channel;
  } else if (const auto* u = std::get_if<UserTarget>(&target)) {
    const auto it = state.users.find(u->session);
    if (it == state.users.end()) return false;
    // A message to a user is judged by the channel that user is in now, so the answer can change
    // when they move.
    channel = it->second.channel;
  } else {
    return false;
  }
  const auto it = state.permissions.find(channel);
  if (it == state.permissions.end()) return true;
  return (it->second & (permission::kWrite | permission::kTextMessage)) != 0;
}

// Write stands in for each other permission. For an Enter mask, an entry holding only Write
// passes, an entry of 0 fails, and a missing entry passes.
bool channel_allows(const std::map<std::uint32_t, std::uint32_t>& cache, std::uint32_t channel,
                    std::uint32_t mask) {
  const auto it = cache.find(channel);
  if (it == cache.end()) return true;
  return (it->second & (mask | permission::kWrite)) != 0;
}

// True only if everything in the snapshot still holds. One user or channel that left, or came back
// under a new stamp, makes the whole scope stale. The size cap comes first, so an oversized
// snapshot is refused before its lists are walked.
bool scope_is_current(const ConnectionState& state, const ScopeSnapshot& snapshot) {
  if (snapshot.entries() > ScopeSnapshot::kMaxEntries) return false;
  // The own session is optional, so its presence must be tested before it is read.
  if (!state.synced || !state.own_session || *state.own_session != snapshot.own_session) {
    return false;
  }
  if (!user_current(state.users, snapshot.own_session, snapshot.own_stamp)) return false;
  using Kind = ScopeSnapshot::TargetKind;
  // Only user and channel targets are checked against the live state; for another kind there is
  // nothing here that can go stale.
  if (snapshot.target.kind == Kind::User &&
      !user_current(state.users, snapshot.target.id, snapshot.target.stamp)) {
    return false;
  }
  if (snapshot.target.kind == Kind::Channel &&
      !channel_current(state.channels, snapshot.target.id, snapshot.target.stamp)) {
    return false;
  }
  for (const auto& [session, stamp] : snapshot.users) {
    if (!user_current(state.users, session, stamp)) return false;
  }
  for (const auto& [channel, stamp] : snapshot.channels) {
    if (!channel_current(state.channels, channel, stamp)) return false;
  }
  return true;
}

// An account is covered if at least one user in the scope is still present under the same stamp
// and is registered as that account. Account 0 is never covered, so it cannot match a user whose
// registered id happens to be 0.
bool scope_covers_account(const ScopeSnapshot& snapshot, const UserMap& users,
                          std::uint32_t account) {
  if (account == 0) return false;
  const auto registered_as = [&](std::uint32_t session, std::uint64_t stamp) {
    const auto it = users.find(session);
    return it != users.end() && stamp != 0 && it->second.stamp == stamp &&
           it->second.registered_id == account;
  };
  for (const auto& [session, stamp] : snapshot.users) {
    if (registered_as(session, stamp)) return true;
  }
  // The target is kept apart from the user list, so it is asked separately; a scope aimed at one
  // user covers that user's account even with an empty list.
  return snapshot.target.kind == ScopeSnapshot::TargetKind::User &&
         registered_as(snapshot.target.id, snapshot.target.stamp);
}

// Being listed in the snapshot is not enough. The conversation must also belong to a channel that
// the scope holds under its present stamp, or be a known direct conversation.
bool scope_covers_conversation(const ScopeSnapshot& snapshot, const ConnectionState& state,
                               ByteView conversation) {
  // The length is tested before the copy, because the copy writes as many bytes as it is given
  // into an array of fixed size.
  if (conversation.size() != 16) return false;
  ConversationId id{};
  std::copy(conversation.begin(), conversation.end(), id.begin());
  if (std::ranges::find(snapshot.conversations, id) == snapshot.conversations.end()) return false;
  // The map runs from channel to conversation, so finding the channel takes a walk. The first
  // channel bound to this id settles the answer, and the line after the loop is not reached.
  for (const auto& [channel, bound] : state.channel_conversations) {
    if (bound != id) continue;
    const auto it = state.channels.find(channel);
    // A binding can outlive its channel in this map; the conversation then counts as not covered.
    if (it == state.channels.end()) return false;
    const std::uint64_t stamp = it->second.stamp;
    if (listed_channel(snapshot, channel, stamp)) return true;
    return snapshot.target.kind == ScopeSnapshot::TargetKind::Channel &&
           snapshot.target.id == channel && snapshot.target.stamp == stamp;
  }
  // Reached only when no channel is bound to the id, which leaves a direct conversation as the one
  // way to be covered.
  return state.direct_conversations.contains(id);
}

// Checks the references that command_names() cannot express as sessions or channels:
// conversations, accounts and identity keys. Extension, identity and end-to-end requests are
// refused unless a case accepts them, while commands of other types pass because they hold no such
// reference.
bool scope_covers_references(const ConnectionState& state, const SessionCommand& command,
                             const ScopeSnapshot& snapshot) {
  const auto covers = [&](const Bytes& id) {
    return scope_covers_conversation(snapshot, state, ByteView(id.data(), id.size()));
  };
  if (const auto* ext = std::get_if<command::ExtensionRequest>(&command.value)) {
    // A share link passes here because its channel is already among the ids from command_names().
    // A request type without a line of its own is refused.
    return std::visit(Overloaded{
                          [&](const proto::EditMessage& r) { return covers(r.conversation); },
                          [&](const proto::DeleteMessage& r) { return covers(r.conversation); },
                          [&](const proto::FetchHistory& r) { return covers(r.conversation); },
                          [&](const proto::MarkRead& r) { return covers(r.conversation); },
                          [&](const proto::OpenDirect& r) {
                            return scope_covers_account(snapshot, state.users, r.peer);
                          },
                          [](const proto::CreateShareLink&) { return true; },
                          [](const auto&) { return false; },
                      },
                      ext->request);
  }
  if (const auto* id = std::get_if<command::IdentityRequest>(&command.value)) {
    const auto& r = id->request;
    switch (r.kind) {
      // These kinds stand or fall by the identity key: it must be given and must be listed in the
      // snapshot.
      case 2:
      case 3:
      case 4:
        return r.identity_key && key_listed(snapshot, *r.identity_key);
      case 1:
        // At least one of account and key is needed, and each one given must be covered. A covered
        // account with an unlisted key is refused, and so is a request with neither.
        if (!r.account && !r.identity_key) return false;
        if (r.account && !scope_covers_account(snapshot, state.users, *r.account)) return false;
        return !r.identity_key || key_listed(snapshot, *r.identity_key);
      default:
        return false;
    }
  }
  if (const auto* e2e = std::get_if<command::EndToEndRequest>(&command.value)) {
    const auto& r = e2e->request;
    switch (r.kind) {
      case 2:
      case 3:
      case 4:
      case 5:
        // The conversation must be present and covered; a missing one is refused by the helper.
        return covers_conversation_id(snapshot, state, r.conversation);
      case 0:
        return r.account && scope_covers_account(snapshot, state.users, *r.account);
      default:
        return false;
    }
  }
  return true;
}

// Mind the sense: true means that `entry` reaches beyond `snapshot`. Both are snapshots, so stamps
// are compared with each other and not with the live state. An entry made under another own
// session or stamp is outside at once, whatever its lists hold.
bool target_outside_scope(const ScopeSnapshot& snapshot, const ScopeSnapshot& entry) {
  if (entry.own_session != snapshot.own_session || entry.own_stamp != snapshot.own_stamp) {
    return true;
  }
  for (const auto& [session, stamp] : entry.users) {
    if (!listed_user(snapshot, session, stamp)) return true;
  }
  for (const auto& [channel, stamp] : entry.channels) {
    if (!listed_channel(snapshot, channel, stamp)) return true;
  }
  return false;
}

// Predicts from cached permissions whether the server would let the command through. Missing
// entries count as allowed, so true means only that nothing known speaks against it. Command types
// without a line below pass.
bool permitted_by_cache(const ConnectionState& state, const SessionCommand& command) {
  const auto& cache = state.permissions;
  const auto allows = [&](std::uint32_t channel, std::uint32_t mask) {
    return channel_allows(cache, channel, mask);
  };
  // Empty for a session that is no longer known; the callers below treat that as a refusal, since
  // there is no channel to ask about.
  const auto user_channel = [&](std::uint32_t session) -> std::optional<std::uint32_t> {
    const auto it = state.users.find(session);
    if (it == state.users.end()) return std::nullopt;
    return it->second.channel;
  };
  // Whisper is needed in the present channel of each listed session and in each listed channel.
  // One failure refuses the whole target, and an empty list passes.
  const auto voice_entries = [&](const std::vector<VoiceTargetEntry>& entries) {
    for (const auto& entry : entries) {
      for (const std::uint32_t session : entry.sessions) {
        const auto channel = user_channel(session);
        if (!channel || !allows(*channel, permission::kWhisper)) return false;
      }
      if (entry.channel && !allows(*entry.channel, permission::kWhisper)) return false;
    }
    return true;
  };
  using namespace permission;
  return std::visit(
      Overloaded{
          [&](const command::JoinChannel& c) { return allows(c.channel, kEnter); },
          [&](const command::CreateChannel& c) {
            // The permission is asked on the parent, as the new channel does not exist yet, and
            // temporary channels have one of their own.
            return allows(c.parent, c.temporary ? kMakeTempChannel : kMakeChannel);
          },
          [&](const command::EditChannel& c) { return write_allowed(cache, c.channel); },
          [&](const command::RemoveChannel& c) { return write_allowed(cache, c.channel); },
          [&](const command::LinkChannels& c) {
            if (!allows(c.channel, kLinkChannel)) return false;
            // A link has two ends, so the permission is needed on each other channel too, for
            // links taken away as well as for new ones.
            for (const auto id : c.add) {
              if (!allows(id, kLinkChannel)) return false;
            }
            for (const auto id : c.remove) {
              if (!allows(id, kLinkChannel)) return false;
            }
            return true;
          },
          [&](const command::ListenToChannel& c) { return allows(c.channel, kListen); },
          [&](const command::SendPreviewMessage& c) { return can_write_to(state, c.target); },
          [&](const command::RegisterSelf&) { return allows(0, kSelfRegister); },
          [&](const command::UserAction& c) {
            // Kicks, bans, registrations and resets are asked on channel 0, the root, wherever the
            // user is; moves and the remaining kinds depend on the user's own channel.
            return std::visit(
                Overloaded{
                    [&](const user_action::Kick&) { return allows(0, kKick); },
                    [&](const user_action::Ban&) { return allows(0, kBan); },
                    [&](const user_action::Move& m) {
                      // A move needs the permission at both ends. Moving a user from channel 3 to
                      // channel 8 asks for it on 8 first and then on 3.
                      if (!allows(m.channel, kMove)) return false;
                      const auto channel = user_channel(c.session);
                      return channel && allows(*channel, kMove);
                    },
                    [&](const user_action::Register&) { return allows(0, kRegister); },
                    [&](const user_action::ResetComment&) { return allows(0, kResetUserContent); },
                    [&](const user_action::ResetAvatar&) { return allows(0, kResetUserContent); },
                    [&](const auto&) {  // Mute, Deafen, PrioritySpeaker
                      const auto channel = user_channel(c.session);
                      return channel && allows(*channel, kMuteDeafen);
                    },
                },
                c.kind);
          },
          [&](const command::RegisterVoiceTarget& c) { return voice_entries(c.targets); },
          [&](const command::SubmitVoiceTarget& c) { return voice_entries(c.targets); },
          [&](const command::RunContextAction& c) {
            // An action that the server did not register is refused. Otherwise the most specific
            // argument decides: with both a session and a channel given, only the `user` flag is
            // asked, and with neither, the `server` flag.
            const auto it = state.context_actions.find(c.action);
            if (it == state.context_actions.end()) return false;
            if (c.session) return it->second.user;
            if (c.channel) return it->second.channel;
            return it->second.server;
          },
          [&](const command::QueryRegisteredUsers&) { return allows(0, kRegister); },
          [&](const command::UpdateRegisteredUsers&) { return allows(0, kRegister); },
          [&](const command::QueryBanList&) { return allows(0, kBan); },
          [&](const command::UpdateBanList&) { return allows(0, kBan); },
          [&](const command::QueryAcl& c) { return acl_allowed(cache, c.channel); },
          [&](const command::QueryAclTracked& c) { return acl_allowed(cache, c.channel); },
          [&](const command::SaveAcl& c) { return acl_allowed(cache, c.channel); },
          [&](const command::LookupAccount& c) { return acl_allowed(cache, c.channel); },
          [](const auto&) { return true; },
      },
      command.value);
}

// Finds the text for a scoped account lookup that was refused; other commands give an empty
// optional. It does not decide whether the lookup may run: for a lookup, every path ends in a
// text. The checks go from the connection down to the channel, so the broadest change is the one
// reported.
std::optional<std::string> explain_scope_refusal(const ConnectionState& state,
                                                 const command::Scoped& scoped) {
  if (!scoped.inner) return std::nullopt;
  const auto* lookup = std::get_if<command::LookupAccount>(&scoped.inner->value);
  if (!lookup) return std::nullopt;
  const ScopeSnapshot& snapshot = scoped.snapshot;
  // An empty own session is unequal to any number, so this comparison also covers a connection
  // that has none.
  if (!state.synced || state.own_session != snapshot.own_session) {
    return "The original connection's user session changed.";
  }
  if (!user_current(state.users, snapshot.own_session, snapshot.own_stamp)) {
    return "The original connection's user presence changed.";
  }
  // The lookup's channel must be listed and still carry the listed stamp. A channel that was never
  // listed and one that was replaced get the same text.
  const bool covered =
      std::any_of(snapshot.channels.begin(), snapshot.channels.end(), [&](const auto& entry) {
        return entry.first == lookup->channel &&
               channel_current(state.channels, entry.first, entry.second);
      });
  if (!covered) return "The original channel was replaced or was not covered by this action.";
  // If the permissions would still allow the lookup, the refusal came from something else, so the
  // text speaks of changed authority and not of a lost permission.
  if (permitted_by_cache(state, *scoped.inner)) {
    return "The original action authority changed. Reopen permissions on the intended channel.";
  }
  return "You no longer have permission to edit this channel.";
}

}  // namespace marvek::session::connection
