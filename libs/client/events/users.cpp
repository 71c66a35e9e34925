/*
 * Applies channel, user, permission, access list and name events to the model, and asks the server
 * for what they leave out: avatars, the own comment and the names of user ids. The sets
 * texture_requests and user_name_queries remember what was asked, so that repeated events do not
 * repeat a request. In user_state the order matters: it compares the event with the stored record,
 * then replaces that record, then runs the steps that need the new one in place. A change to the
 * bookmark queues a SavedServersChanged notice.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "client/chat/sending.hpp"
#include "client/client/helpers.hpp"
#include "client/conversation/conversation.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"
#include "client/names.hpp"
#include "session/connection/model_state.hpp"

namespace marvek::client::client {

namespace {

using Notice = ConnectionNotice::Kind;

// True for exactly 40 hexadecimal digits of either case; an absent or empty hash fails. The
// unsigned char parameter is needed because isxdigit is undefined for negative values.
bool is_description_hash(const std::optional<std::string>& hash) {
  return hash && hash->size() == 40 &&
         std::ranges::all_of(*hash, [](unsigned char ch) { return std::isxdigit(ch) != 0; });
}

// Strings of different length are unequal, but two empty ones are equal, so callers that compare
// hashes must rule out empty ones first.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void signal(const Client& c, const ServerEntry& entry, std::uint8_t cue) {
  if (c.handle) c.handle->send_server_signal(entry.id, cue);
}

// Asks for one user's avatar or comment under that user's authority, as the model sees it now.
void request_blob(Client& c, const ServerEntry& entry, const UserRecord& user, bool comment) {
  if (!c.handle) return;
  // The session goes out paired with the stamp of the record passed in, so the caller must pass
  // the current record.
  const auto m = capture_send_metadata(entry, {{user.session, user.stamp}}, {});
  native::PluginMetadata metadata;
  metadata.generation = m.generation;
  metadata.own_session = m.own_session;
  metadata.own_authority = m.own_authority;
  metadata.receivers = {{user.session, user.stamp}};
  // One of the two lists is filled, with this single session. The result of the send is dropped,
  // so a failure is not reported to the caller.
  native::client_command::RequestBlobs blobs;
  (comment ? blobs.comment_sessions : blobs.avatar_sessions) = {user.session};
  (void)c.handle->send_with_metadata(entry.id, metadata, std::move(blobs));
}

void request_texture(Client& c, const ServerEntry& entry, const UserRecord& user) {
  request_blob(c, entry, user, false);
}

// Asks for the own comment when the server sent only its hash (it does so for long ones): the
// comment editor starts from it, and a save from an empty field would replace it unseen.
void request_own_comment(Client& c, ServerEntry& entry, const UserRecord& own) {
  // The handle is tested before the insert below, so that a call without one does not mark the
  // hash as asked.
  if (own.comment || !is_description_hash(own.comment_hash) || !c.handle) return;
  // Once per connection and hash (the set outlives connections; the users do not).
  if (entry.texture_requests
          .insert(fmt::format("comment:{}:{}", entry.generation, *own.comment_hash))
          .second) {
    request_blob(c, entry, own, true);
  }
}

// Re-checks the user conversations that are about this user, so that each is bound to the
// user now present (and a pending key or a stale recipient-gone status is settled) the same
// way a send would.
void recheck_conversations(const Client& c, ServerEntry& entry, const UserRecord& user) {
  // A user without a certificate: the key their conversation is filed under.
  const std::string key =
      user.hash ? fmt::format("direct:{}", *user.hash) : conversation::filed_direct_key(user);
  for (std::size_t i = 0; i < entry.conversations.size(); ++i) {
    const auto& conv = entry.conversations[i];
    bool same = false;
    // A session number counts only together with its stamp. Failing that, the certificate hash
    // decides, which still matches when the user is back under another session. Empty hashes are
    // ruled out because two of them would compare equal.
    if (conv.peer) {
      same = (conv.peer->stamp == user.stamp && conv.peer->session == user.session) ||
             (conv.peer->hash && user.hash && !conv.peer->hash->empty() && !user.hash->empty() &&
              same_ignoring_case(*conv.peer->hash, *user.hash));
    }
    // Reached when the peer is unset or did not match: a user with hash ab12 also takes the
    // conversation keyed direct:ab12. Unlike the hash test above, this one is case sensitive.
    if (!same) same = !key.empty() && conv.key == key;
    // Bound to the user again, the conversation goes by the name they have now: the server may
    // have renamed them.
    if (same && chat::direct_peer_available(entry, i)) {
      conversation::retitle_direct(entry.conversations[i], c.nicknames);
    }
  }
}

}  // namespace

// Asks for the avatars of users in the own channel whose hash is known but whose picture is
// neither present nor delivered. It does nothing until the own user is stored with a non-zero
// stamp, which is why user_state calls it after storing the record.
void request_channel_avatars(Client& client, std::size_t row) {
  auto& entry = client.servers[row];
  const auto* own = rules::own_user(entry);
  if (own == nullptr || own->stamp == 0) return;
  const auto channel = own->channel;
  for (const auto& [session, user] : entry.users) {
    if (user.channel != channel || user.avatar || !user.avatar_hash ||
        entry.delivered_textures.contains(*user.avatar_hash)) {
      continue;
    }
    // The insert succeeds once per hash, so two users with the same avatar cause one request.
    if (entry.texture_requests.insert(*user.avatar_hash).second) {
      request_texture(client, entry, user);
    }
  }
}

// Collects the user ids in an access list report that have no known name and no pending query, and
// asks for them in one command.
void query_user_names(Client& client, std::size_t row, const session::connection::AclReport& acl) {
  auto& entry = client.servers[row];
  if (entry.user_name_budget == 0) return;
  // With a budget of 3, at most three ids go out even if the batch size allows more.
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.user_name_budget, kNameQueryBatch));
  std::set<std::uint32_t> ids;
  std::size_t looked = 0;
  // Returns false only to stop the whole walk; a skipped id still returns true. Ids already known
  // count towards looked as well, which bounds the work on a large report where nothing is left to
  // ask.
  const auto consider = [&](std::uint32_t id) {
    if (looked >= kNameQueryLooked || ids.size() >= limit) return false;
    ++looked;
    if (!entry.user_names.contains(id) && !entry.user_name_queries.contains(id)) ids.insert(id);
    return true;
  };
  // all_of stops at the first false, and the && chain below then skips the remaining lists. An
  // empty list yields true and lets the walk go on.
  const auto walk = [&](const std::vector<std::uint32_t>& list) {
    return std::ranges::all_of(list, consider);
  };
  bool more = true;
  for (const auto& group : acl.groups) {
    more = walk(group.add) && walk(group.remove) && walk(group.inherited_members);
    if (!more) break;
  }
  for (const auto& rule : acl.entries) {
    if (!more) break;
    if (rule.user_id) more = consider(*rule.user_id);
  }
  if (ids.empty()) return;
  // Charged before the send and not given back if it fails: a budget of 10 with 4 ids becomes 6.
  // It cannot wrap below zero, since ids never outgrows the limit taken from the budget.
  entry.user_name_budget -= ids.size();
  if (!client.handle) return;
  std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
  session::connection::SessionCommand command{
      session::connection::command::LookupUserIds{std::move(sorted)}};
  // Ids become pending only once the command is accepted; otherwise a later report can ask for
  // them again.
  if (native::send_server_command(*client.handle->runtime(), entry.id, std::move(command))) {
    entry.user_name_queries.insert(ids.begin(), ids.end());
  }
}

namespace rules {

void channel_state(Client& c, std::size_t row, ev::ChannelUpdated&& e) {
  auto& entry = c.servers[row];
  auto& ch = e.channel;
  auto& cache = c.channel_cache[entry.id];
  // What was cached under an earlier connection must not count for this one, so a new generation
  // starts with an empty cache.
  if (cache.generation != entry.generation) {
    cache.channels.clear();
    cache.generation = entry.generation;
  }
  // One hash and version is asked for once.
  if (is_description_hash(ch.description_hash)) {
    auto& stored = cache.channels[ch.id];
    // An equal hash and version leave the stored entry as it stands; a change in either replaces
    // it and sets its last field back to false.
    if (stored.hash != ch.description_hash || stored.version != ch.stamp) {
      stored = {ch.description_hash, ch.stamp, false};
    }
  } else {
    cache.channels.erase(ch.id);
  }
  entry.channel_ids.insert(ch.id);
  if (upsert_cached_channel(entry.bookmark, {ch.id, ch.parent, ch.name, ch.position})) {
    queue_notice(c, Notice::SavedServersChanged, entry.id);
  }
  // Set for a new conversation or a changed description, so that a repeated event with the same
  // text does not render again.
  bool render = false;
  auto* conv = channel_conversation(entry, ch.id);
  if (conv == nullptr) {
    entry.conversations.push_back(
        conversation::new_channel(ch.id, ch.parent, ch.name, ch.position));
    // The pointer is taken after push_back, which may move the records.
    conv = &entry.conversations.back();
    render = true;
  }
  conv->description_version = ch.stamp;
  conv->title = ch.name;
  conv->parent = ch.parent;
  conv->position = ch.position;
  conv->subtitle = "Channel chat \u00b7 select Join voice to move here";
  conv->linked_channels = ch.links;
  conv->max_users = ch.max_users;
  conv->channel_flag = ch.temporary;
  if (conv->description != ch.description) {
    conv->description = ch.description;
    render = true;
  }
  if (render && !conv->description.empty() && c.calls.render_description) {
    c.calls.render_description(c, entry.id, entry.generation, ch.id, conv->description);
  }
  c.servers[row].channel_tree_dirty = true;
}

// Updates the far side of each link: if channel 5 reports 7 as linked and 9 as unlinked, 5 is
// added to the set of 7 and removed from that of 9. The set of channel 5 itself is filled by
// channel_state.
void channel_links(ServerEntry& entry, const ev::ChannelLinksChanged& e) {
  // One pass over the conversations for the whole change, however many channels it touches.
  const std::set<std::uint32_t> linked(e.linked.begin(), e.linked.end());
  const std::set<std::uint32_t> unlinked(e.unlinked.begin(), e.unlinked.end());
  for (ConversationRecord& conv : entry.conversations) {
    if (conv.target.kind != ConversationTarget::Kind::Channel) continue;
    if (linked.contains(conv.target.id)) conv.linked_channels.insert(e.channel);
    if (unlinked.contains(conv.target.id)) conv.linked_channels.erase(e.channel);
  }
  entry.channel_tree_dirty = true;
}

void channel_removed(Client& c, std::size_t row, const ev::ChannelRemoved& e) {
  auto& entry = c.servers[row];
  if (auto it = c.channel_cache.find(entry.id); it != c.channel_cache.end()) {
    it->second.channels.erase(e.channel);
  }
  entry.expanded.erase(e.channel);
  // The mask stays for a new channel that takes the id again: the server sends it only when it
  // differs from the last one it sent this session for that id. The model keeps no more masks
  // than the connection does.
  if (entry.channel_permissions.size() > session::connection::kMaxPermissionMasks) {
    entry.channel_permissions.erase(e.channel);
  }
  entry.permission_requests.erase(e.channel);
  if (std::erase_if(entry.bookmark.cached_channels,
                    [&](const auto& ch) { return ch.id == e.channel; }) > 0) {
    queue_notice(c, Notice::SavedServersChanged, entry.id);
  }
  // The kind test matters because target.id of a user conversation can be a session number:
  // without it, removing channel 7 could also delete the chat with session 7.
  std::erase_if(entry.conversations, [&](const ConversationRecord& conv) {
    return conv.target.kind == ConversationTarget::Kind::Channel && conv.target.id == e.channel;
  });
  // The list is not left empty: a default conversation takes the place of the last one removed.
  if (entry.conversations.empty()) entry.conversations.push_back(conversation::new_default());
}

void user_state(Client& c, std::size_t row, ev::UserUpdated&& e) {
  auto& entry = c.servers[row];
  UserRecord user = std::move(e.user);
  // Being deafened implies being muted, so the stored record can be tested for muted alone.
  user.muted = user.muted || user.deafened;
  user.self_muted = user.self_muted || user.self_deafened;
  const auto session = user.session;
  const auto channel = user.channel;
  // The own channel as it was before this event, since the record is replaced further down.
  const auto mine = own_channel(entry);
  const bool is_own = entry.own_session == session;

  if (user.avatar_hash && !entry.delivered_textures.contains(*user.avatar_hash)) {
    if (!user.avatar) {
      const auto* own = own_user(entry);
      if (own != nullptr && own->stamp != 0 && mine && channel == *mine &&
          entry.texture_requests.insert(*user.avatar_hash).second) {
        request_texture(c, entry, user);
      }
    } else {
      // The prefix keeps this key apart from the plain hash used for requests; otherwise having
      // asked for the avatar would block its decoding.
      auto key = fmt::format("decode:{}", *user.avatar_hash);
      if (entry.texture_requests.insert(key).second && c.calls.decode_texture) {
        c.calls.decode_texture(c, entry.id, entry.generation, key, *user.avatar);
      }
    }
  }

  const auto known = entry.users.find(session);
  // With the own user in channel 4, someone going from 4 to 6 gives the left cue, from 6 to 4 the
  // joined cue, and an update within 4 none. Users listed before the connection is complete give
  // no cue.
  if (entry.connection == ServerEntry::Connection::Connected && !is_own && mine) {
    if (known == entry.users.end()) {
      if (channel == *mine) signal(c, entry, kCueUserJoined);
    } else if (known->second.channel == *mine && channel != *mine) {
      signal(c, entry, kCueUserLeft);
    } else if (known->second.channel != *mine && channel == *mine) {
      signal(c, entry, kCueUserJoined);
    }
  }

  bool avatars = false;
  if (is_own) {
    // Channel 0 is saved as no last channel, so a move from 5 to 0 clears the bookmark's value,
    // while last_location still receives 0.
    const auto last = channel == 0 ? std::nullopt : std::optional{channel};
    if (entry.bookmark.last_channel != last) {
      entry.bookmark.last_channel = last;
      queue_notice(c, Notice::SavedServersChanged, entry.id);
    }
    c.last_location = {entry.id, channel};
    // Also after a move: those already in the new channel are not sent again, so their avatars
    // would stay unasked.
    avatars =
        known == entry.users.end() || known->second.stamp == 0 || known->second.channel != channel;
  }
  // Overwrites the record that known points to, so the comparisons with the old state must come
  // before this. The calls below rely on the new record being stored.
  auto& stored = c.servers[row].users.insert_or_assign(session, std::move(user)).first->second;
  if (avatars) request_channel_avatars(c, row);
  if (is_own) request_own_comment(c, c.servers[row], stored);
  recheck_conversations(c, c.servers[row], stored);
}

void user_removed(Client& c, std::size_t row, const ev::UserRemoved& e) {
  auto& entry = c.servers[row];
  const auto mine = own_channel(entry);
  const auto known = entry.users.find(e.session);
  // Decided before the erase below, because the user's last channel is known only from the stored
  // record.
  if (entry.connection == ServerEntry::Connection::Connected && entry.own_session != e.session &&
      known != entry.users.end() && mine && known->second.channel == *mine) {
    signal(c, entry, kCueUserLeft);
  }
  // Conversations with the user are kept and only marked. The peer's session takes precedence over
  // target.id, which serves when no peer is set.
  for (auto& conv : entry.conversations) {
    if (conv.target.kind != ConversationTarget::Kind::User) continue;
    if ((conv.peer ? conv.peer->session : conv.target.id) == e.session) conv.peer_left = true;
  }
  entry.users.erase(e.session);
  entry.user_statistics.erase(e.session);
  entry.marked_sessions.erase(e.session);
  entry.legacy_codec_users.erase(e.session);
}

void permissions(ServerEntry& entry, const ev::PermissionsChanged& e) {
  if (e.flush) {
    entry.channel_permissions.clear();
    entry.permission_requests.clear();
  }
  // An event for all channels carries no mask to store, so only its flush has an effect. For a
  // single channel, the arriving mask also settles the pending request.
  if (e.channel == ev::PermissionsChanged::kAllChannels) return;
  entry.permission_requests.erase(e.channel);
  entry.channel_permissions[e.channel] = e.permissions;
}

void acl(Client& c, std::size_t row, ev::AclReceived&& e) {
  // Must come before the move, which gives away the contents of e.acl.
  query_user_names(c, row, e.acl);
  c.servers[row].acl = std::move(e.acl);
}

void acl_reply(Client& c, std::size_t row, ev::AclResult&& e) {
  // The report is copied, not moved, because the whole result is stored as the reply afterwards. A
  // result of another kind leaves the stored acl unchanged.
  if (const auto* report = std::get_if<session::connection::AclReport>(&e.result)) {
    query_user_names(c, row, *report);
    c.servers[row].acl = *report;
  }
  c.servers[row].acl_reply = std::move(e);
}

void user_names(ServerEntry& entry, ev::UserNames&& e) {
  std::ranges::sort(e.pairs, {}, &std::pair<std::uint32_t, std::string>::first);
  auto& names = entry.user_names;
  for (auto& [id, name] : e.pairs) {
    // A known id is renamed in place, so it never pushes out another name, even when the table is
    // full.
    if (auto it = names.find(id); it != names.end()) {
      it->second = std::move(name);
      continue;
    }
    // Makes room by dropping the first entry in the container's order, so that adding a name does
    // not take the table past kMaxUserNames.
    if (names.size() >= kMaxUserNames) names.erase(names.begin());
    names.emplace(id, std::move(name));
  }
}

void legacy_codec(Client& c, std::size_t row, const ev::LegacyCodecUser& e, std::int64_t time_ms) {
  auto& entry = c.servers[row];
  // Recorded first, so the session stays marked even if its user or channel conversation is
  // unknown and the function returns without a notice. user_removed clears the mark.
  entry.legacy_codec_users.insert(e.session);
  const auto user = entry.users.find(e.session);
  if (user == entry.users.end()) return;
  auto* conv = channel_conversation(entry, user->second.channel);
  if (conv == nullptr) return;
  conversation::push_notice(
      *conv,
      fmt::format("{} uses a legacy voice codec (CELT/Speex) that Marvek cannot play.",
                  shown_name(c, user->second)),
      time_ms, true);
}

}  // namespace rules
}  // namespace marvek::client::client
