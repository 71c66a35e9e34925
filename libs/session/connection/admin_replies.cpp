// Administration replies: ACL, ban and user lists, account lookups, context actions and the
// control connection's ping.

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/unicode.hpp"
#include "session/connection/acl.hpp"
#include "session/connection/acl_queries.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/proto/control.hpp"
#include "session/proto/send.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {
namespace {

using proto::kMaxAclEntries;
using proto::kMaxAclGroups;
inline constexpr std::size_t kMaxAclName = 256;
inline constexpr std::size_t kMaxGroupMembers = 8'192;
inline constexpr std::size_t kMaxUserNamePairs = proto::kMaxQueriedNames;
// In a QueryUsers reply this id counts as no account: lookup_result reports not found and
// handle_query_users skips the pair.
inline constexpr std::uint32_t kNoAccount = 0xFFFF'FFFF;

inline constexpr std::string_view kChannelGone =
    "The original channel no longer exists. Reopen its editor.";
inline constexpr std::string_view kAclTooLarge =
    "This ACL exceeds the safe editor limits. It was not loaded or made editable.";
inline constexpr std::string_view kLookupChanged =
    "The original connection or channel changed during account lookup.";
inline constexpr std::string_view kLookupInvalid =
    "The server returned an invalid registered-account lookup response.";
inline constexpr std::string_view kLookupNotFound =
    "No registered account with that name was found.";

// Judges the whole message before acl_report cuts anything. The member limit covers the three
// lists of a group together: 8,000 added and 200 removed make 8,200, over 8,192, so the result is
// false.
bool within_editor_limits(const proto::Acl& acl) {
  if (acl.groups.size() > kMaxAclGroups || acl.acls.size() > kMaxAclEntries) return false;
  for (const proto::ChanGroup& group : acl.groups) {
    if (group.name.size() > kMaxAclName) return false;
    // Summed one by one so that no count can wrap.
    std::size_t members = group.add.size();
    if (members > kMaxGroupMembers) return false;
    members += group.remove.size();
    if (members > kMaxGroupMembers) return false;
    members += group.inherited_members.size();
    if (members > kMaxGroupMembers) return false;
  }
  for (const proto::ChanAcl& entry : acl.acls) {
    if (entry.group && entry.group->size() > kMaxAclName) return false;
  }
  return true;
}

// Moves the groups and rules out of acl, so nothing may read them there afterwards. Lists and
// names past the limits are shortened; the tracked path in handle_acl checks within_editor_limits
// first and so reports an ACL whole.
AclReport acl_report(const ConnectionState& state, proto::Acl& acl) {
  AclReport report;
  report.channel = acl.channel_id;
  report.held_permissions = held_permissions(state.server_version);
  report.inherit_acls = acl.inherit_acls.value_or(false);
  const std::size_t groups = std::min(acl.groups.size(), kMaxAclGroups);
  report.groups.reserve(groups);
  for (std::size_t i = 0; i < groups; ++i) {
    proto::ChanGroup g = std::move(acl.groups[i]);
    g.name = truncate_utf8(g.name, kMaxAclName);
    if (!g.inherited) g.inherited = true;
    if (!g.inherit) g.inherit = true;
    if (!g.inheritable) g.inheritable = true;
    report.groups.push_back(std::move(g));
  }
  const std::size_t entries = std::min(acl.acls.size(), kMaxAclEntries);
  report.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    proto::ChanAcl e = std::move(acl.acls[i]);
    if (e.group) e.group = truncate_utf8(*e.group, kMaxAclName);
    if (!e.apply_here) e.apply_here = true;
    if (!e.apply_subs) e.apply_subs = true;
    if (!e.inherited) e.inherited = true;
    report.entries.push_back(std::move(e));
  }
  return report;
}

// True only while the id still belongs to the record the stamp was taken from: an id that is gone,
// or whose record has another stamp, fails.
bool channel_with_stamp(const ConnectionState& state, std::uint32_t id, std::uint64_t stamp) {
  auto found = state.channels.find(id);
  return found != state.channels.end() && found->second.stamp == stamp;
}

// Tells whether the situation at the start of the lookup still holds. It is asked before the name
// is sent and again when the answer is in, because the state can change in between.
bool lookup_context_valid(const ConnectionState& state, const PendingLookup& lookup) {
  if (!state.synced || state.own_session != lookup.own_session) return false;
  auto own = state.users.find(lookup.own_session);
  if (own == state.users.end() || own->second.stamp != lookup.own_stamp) return false;
  if (!channel_with_stamp(state, lookup.channel, lookup.channel_stamp)) return false;
  // Permissions not cached count as allowed. If the channel's mask lacks bit 0x1, the root channel
  // decides: a channel mask of 0xE passes with a root mask of 0x1 and fails with a root mask of
  // 0xE.
  auto cached = state.permissions.find(lookup.channel);
  if (cached == state.permissions.end() || (cached->second & 0x1) != 0) return true;
  auto root = state.permissions.find(0);
  return root == state.permissions.end() || (root->second & 0x1) != 0;
}

std::variant<event::AccountMatch, std::string> lookup_result(const std::string& name,
                                                             const proto::QueryUsers& answer) {
  // One name was asked for, so more than one pair, or lists of unequal length, make the reply
  // invalid. An empty reply is well formed and ends as not found.
  if (answer.ids.size() != answer.names.size() || answer.ids.size() > 1) {
    return std::string(kLookupInvalid);
  }
  // Letter case is ignored and the server's spelling is returned: a lookup of bob answered with
  // Bob and id 7 gives Bob and 7.
  if (answer.ids.size() == 1 && answer.ids[0] != kNoAccount &&
      answer.names[0].size() <= kMaxNameBytes &&
      unicode::to_lower(answer.names[0]) == unicode::to_lower(name)) {
    return event::AccountMatch{answer.names[0], answer.ids[0]};
  }
  return std::string(kLookupNotFound);
}

// The lookup has ended: the deferred requests start the way every request does (with no lookup
// running, each is written at once).
void start_next_lookup(ConnectionState& state) {
  // The queue is emptied before the loop, and pending_lookup must already be reset; otherwise
  // query_users_or_defer would put the requests back in the queue.
  std::deque<QueryUsersRequest> deferred = std::exchange(state.lookup_queue, {});
  for (QueryUsersRequest& request : deferred) query_users_or_defer(state, std::move(request));
}

template <class T>
Result<T, ConnectionError> decode(ByteView body) {
  return proto::decode_control<T>(body);
}

}  // namespace

// Matches the reply to the query recorded for its channel. A message without a record is passed on
// as AclReceived, like the answer to a plain query; a tracked query gets an AclResult with its id,
// holding either the report or a text.
HandlerResult handle_acl(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::Acl>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::Acl& acl = *decoded;
  std::optional<AclRequestEntry> request;
  if (auto found = state.acl_requests.find(acl.channel_id); found != state.acl_requests.end()) {
    request = found->second;
    // Erased on the first reply, whatever comes of it, so that the channel can be queried again.
    state.acl_requests.erase(found);
  }
  // Taken before acl_report moves the lists out of acl.
  const bool within = within_editor_limits(acl);
  const std::uint32_t channel = acl.channel_id;
  if (!request) {
    event::AclReceived received{acl_report(state, acl)};
    co_return co_await emit(state, received);
  }
  const bool same = channel_with_stamp(state, channel, request->channel_stamp);
  if (request->kind == AclRequestEntry::Kind::Plain) {
    // The channel changed since the query, and a plain query has no id to answer, so the reply is
    // dropped.
    if (!same) co_return Result<void, ConnectionError>{};
    event::AclReceived received{acl_report(state, acl)};
    co_return co_await emit(state, received);
  }
  event::AclResult result;
  result.query = request->query;
  if (!same) {
    result.result = std::string(kChannelGone);
  } else if (within) {
    result.result = acl_report(state, acl);
  } else {
    result.result = std::string(kAclTooLarge);
  }
  co_return co_await emit(state, result);
}

HandlerResult handle_ban_list(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::BanList>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  std::vector<proto::BanEntry>& bans = decoded->bans;
  if (bans.size() > proto::kMaxListedBans) bans.resize(proto::kMaxListedBans);
  const auto cut = [](std::optional<std::string>& text, std::size_t max) {
    if (text) text = truncate_utf8(*text, max);
  };
  for (proto::BanEntry& ban : bans) {
    cut(ban.name, kMaxNameBytes);
    cut(ban.hash, kMaxHashBytes);
    cut(ban.reason, kMaxReasonBytes);
    cut(ban.start, 64);
  }
  event::BanList list{std::move(bans)};
  co_return co_await emit(state, list);
}

HandlerResult handle_user_list(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::UserList>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  std::vector<proto::User>& users = decoded->users;
  if (users.size() > proto::kMaxListedUsers) users.resize(proto::kMaxListedUsers);
  for (proto::User& user : users) {
    if (user.name) user.name = truncate_utf8(*user.name, kMaxNameBytes);
    if (user.last_seen) user.last_seen = truncate_utf8(*user.last_seen, 64);
  }
  event::RegisteredUsers list{std::move(users)};
  co_return co_await emit(state, list);
}

// Tells three kinds of echo apart by timestamp: the barrier of a waiting lookup, the barrier of
// held messages, and an ordinary ping, which yields a round-trip time.
HandlerResult handle_ping(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::Ping>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  const std::optional<std::uint64_t> timestamp = decoded->timestamp;
  if (state.pending_lookup && !state.pending_lookup->sent && timestamp &&
      *timestamp == state.pending_lookup->barrier) {
    if (lookup_context_valid(state, *state.pending_lookup)) {
      // From here on the next QueryUsers reply is taken as the answer to this lookup, and a
      // repeated echo of the barrier no longer matches.
      state.pending_lookup->sent = true;
      proto::QueryUsers query;
      query.names.push_back(state.pending_lookup->name);
      proto::send_query_users(state, query);
      co_return Result<void, ConnectionError>{};
    }
    // Copied before the reset destroys the lookup.
    const std::uint64_t query = state.pending_lookup->query;
    state.pending_lookup.reset();
    event::AccountLookupResult result{std::string(kLookupChanged), query};
    MARVEK_EMIT(state, result);
    start_next_lookup(state);
    co_return Result<void, ConnectionError>{};
  }
  if (timestamp) {
    // A true result means the timestamp released held messages; it was no clock reading, so no
    // sample is taken.
    auto released = co_await release_held_messages(state, *timestamp);
    if (!released) co_return fail(std::move(released).error());
    if (*released) co_return Result<void, ConnectionError>{};
    const std::int64_t now = clock::unix_ms(state.wall_now());
    // Unsigned subtraction would wrap if the timestamp lay ahead of the clock. The test also keeps
    // out late barrier echoes, whose top bit puts them above any clock reading. With now at 1,050
    // and a timestamp of 1,000 the sample is 50 ms.
    if (now >= 0 && static_cast<std::uint64_t>(now) >= *timestamp) {
      add_tcp_ping_sample(state.tcp_ping,
                          static_cast<float>(static_cast<std::uint64_t>(now) - *timestamp));
    }
  }
  co_return Result<void, ConnectionError>{};
}

// Once a lookup's name is sent, other queries are deferred, so the next reply is taken as its
// answer. The same pairs then also go out as UserNames.
HandlerResult handle_query_users(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::QueryUsers>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::QueryUsers& answer = *decoded;
  if (state.pending_lookup && state.pending_lookup->sent) {
    const PendingLookup lookup = std::move(*state.pending_lookup);
    state.pending_lookup.reset();
    event::AccountLookupResult result;
    result.query = lookup.query;
    if (lookup_context_valid(state, lookup)) {
      result.result = lookup_result(lookup.name, answer);
    } else {
      result.result = std::string(kLookupChanged);
    }
    MARVEK_EMIT(state, result);
    start_next_lookup(state);
  }
  event::UserNames names;
  const std::size_t pairs = std::min(answer.ids.size(), answer.names.size());
  // The limit counts pairs kept, so skipped ids do not use it up. Where the lists differ in
  // length, the surplus is ignored.
  for (std::size_t i = 0; i < pairs && names.pairs.size() < kMaxUserNamePairs; ++i) {
    if (answer.ids[i] == kNoAccount) continue;
    names.pairs.emplace_back(answer.ids[i], truncate_utf8(answer.names[i], kMaxNameBytes));
  }
  co_return co_await emit(state, names);
}

HandlerResult handle_context_action_modify(ConnectionState& state, ByteView body) {
  auto decoded = decode<proto::ContextActionModify>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::ContextActionModify& message = *decoded;
  // The action name is the map key, so an overlong one is dropped; cutting it could make two
  // actions share a key.
  if (message.action.size() > kMaxActionTextBytes) co_return Result<void, ConnectionError>{};
  if (message.operation.value_or(0) == 1) {
    state.context_actions.erase(message.action);
  } else if (state.context_actions.size() < kMaxContextActions) {
    const std::uint32_t context = message.context.value_or(0);
    ContextActionRecord record;
    record.action = message.action;
    record.text = truncate_utf8(message.text ? *message.text : message.action, kMaxActionTextBytes);
    // A context of 0x5, for example, sets server and user but not channel.
    record.server = (context & 0x1) != 0;
    record.channel = (context & 0x2) != 0;
    record.user = (context & 0x4) != 0;
    state.context_actions[message.action] = std::move(record);
  }
  event::ContextActions actions;
  // The event carries the complete list as it now stands, not the single change.
  actions.actions.reserve(state.context_actions.size());
  for (const auto& [name, record] : state.context_actions) actions.actions.push_back(record);
  co_return co_await emit(state, actions);
}

}  // namespace marvek::session::connection
