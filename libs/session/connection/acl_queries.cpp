/*
 * Starts administration queries whose replies carry no request id, and turns ACL edits into
 * messages. handle_acl_request is the entry point and picks the helper for the command. What is
 * outstanding lives in ConnectionState: acl_requests by channel, pending_lookup for the one
 * account lookup, and lookup_queue for the queries it holds back. An ACL query or account lookup
 * is recorded before its message is sent, so that the reply handlers can match the answer and
 * clear the record.
 */
#include "session/connection/acl_queries.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/stamp_counter.hpp"
#include "session/connection/tick.hpp"
#include "session/proto/send.hpp"

namespace marvek::session::connection {

namespace {

constexpr std::size_t kMaxLookupIds = 1'024;
constexpr std::size_t kMaxLookupNames = 128;

// The refusal text of query_acl, or none when the query may go.
std::optional<std::string_view> acl_refusal(const ConnectionState& state, std::uint32_t channel) {
  // The order of the checks decides which text the user sees when several apply; a running lookup
  // comes first.
  if (state.pending_lookup) {
    return "A registered-account lookup is unresolved. Wait for its reply or reconnect before "
           "querying ACLs.";
  }
  if (state.acl_requests.contains(channel)) {
    return "An earlier ACL query for this channel is still unresolved. Wait for its reply or "
           "reconnect before reloading.";
  }
  // Entries leave the map when their reply arrives, so unanswered queries keep counting toward
  // this limit.
  if (state.acl_requests.size() >= kMaxAclRequests) {
    return "Too many unresolved ACL queries. Reconnect before opening another editor.";
  }
  if (!state.channels.contains(channel)) return "The original channel no longer exists.";
  return std::nullopt;
}

boost::asio::awaitable<Result<void, ConnectionError>> refuse_lookup(ConnectionState& state,
                                                                    std::uint64_t query) {
  return emit_event(state.events, event::AccountLookupResult{std::string(kLookupRefused), query});
}

// Starts the lookup with a barrier Ping only; handle_ping sends the name once the server echoes
// the barrier. Replies come in order, so those to earlier QueryUsers have arrived by then and the
// next one belongs to this lookup. refused starts true, so each early return is a refusal.
void lookup_account(ConnectionState& state, const command::LookupAccount& c, bool& refused) {
  refused = true;
  if (state.pending_lookup || !state.acl_requests.empty()) return;
  if (!state.synced || !state.own_session) return;
  const auto own = state.users.find(*state.own_session);
  const auto channel = state.channels.find(c.channel);
  if (own == state.users.end() || channel == state.channels.end()) return;
  const std::string_view trimmed = unicode::trim_white_space(c.name);
  // The length limit applies to the name as given, outer white space included, while the trimmed
  // form is what gets looked up.
  if (trimmed.empty() || c.name.size() > kMaxNameBytes) return;
  refused = false;
  PendingLookup lookup;
  lookup.name = std::string(trimmed);
  lookup.query = c.query;
  lookup.channel = c.channel;
  // The stamps let lookup_context_valid notice that the channel or the own user was replaced under
  // the same id before the answer came.
  lookup.channel_stamp = channel->second.stamp;
  lookup.own_session = *state.own_session;
  lookup.own_stamp = own->second.stamp;
  lookup.barrier = next_stamp() | kBarrierBit;
  // Copied out because lookup is moved from on the next line.
  const std::uint64_t barrier = lookup.barrier;
  state.pending_lookup = std::move(lookup);
  proto::send_ping(state, barrier_ping(state, barrier));
}

}  // namespace

boost::asio::awaitable<Result<void, ConnectionError>> query_acl(ConnectionState& state,
                                                                AclRequestEntry::Kind kind,
                                                                std::uint64_t query,
                                                                std::uint32_t channel) {
  if (const auto refusal = acl_refusal(state, channel)) {
    if (kind == AclRequestEntry::Kind::Tracked) {
      event::AclResult result{std::string(*refusal), query};
      co_return co_await emit_event(state.events, std::move(result));
    }
    event::Notice notice{std::string(*refusal)};
    co_return co_await emit_event(state.events, std::move(notice));
  }
  // at() finds the channel, since acl_refusal has just checked it and nothing suspends in between.
  // The stamp is compared when the reply comes; a plain query stores id 0.
  state.acl_requests[channel] = {state.channels.at(channel).stamp, kind,
                                 kind == AclRequestEntry::Kind::Tracked ? query : 0};
  proto::Acl message;
  message.channel_id = channel;
  message.query = true;
  proto::send_acl(state, message, state.request_now());
  co_return Result<void, ConnectionError>{};
}

void query_users_or_defer(ConnectionState& state, DeferredQueryUsers request) {
  if (!state.pending_lookup) {
    proto::send_query_users(state,
                            proto::QueryUsers{std::move(request.ids), std::move(request.names)});
    return;
  }
  if (state.lookup_queue.size() < kMaxDeferredQueryUsers) {
    state.lookup_queue.push_back(std::move(request));
  }
}

proto::Ping barrier_ping(const ConnectionState& state, std::uint64_t timestamp) {
  // The server takes a Ping's statistics as the client's current ones.
  return tick_ping(state, timestamp);
}

// Each group sent is marked as the channel's own, even one that came from a parent and was changed
// here. An inherited group with only a member removed is sent; the same group without changes is
// skipped.
std::vector<proto::ChanGroup> acl_groups_to_send(const std::vector<AclGroup>& groups) {
  std::vector<proto::ChanGroup> out;
  for (const auto& group : groups) {
    // An untouched inherited default is the server's own; sending it would pin it here.
    if (group.inherited && group.inherit && group.inheritable && group.added.empty() &&
        group.removed.empty()) {
      continue;
    }
    proto::ChanGroup g;
    g.name = group.name;
    g.inherited = false;
    g.inherit = group.inherit;
    g.inheritable = group.inheritable;
    g.add = group.added;
    g.remove = group.removed;
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<proto::ChanAcl> acl_rules_to_send(const std::vector<AclEntry>& rules) {
  std::vector<proto::ChanAcl> out;
  for (const auto& rule : rules) {
    if (rule.inherited) continue;
    proto::ChanAcl a;
    a.apply_here = rule.apply_here;
    a.apply_subs = rule.apply_subs;
    a.inherited = false;
    a.user_id = rule.user_id;
    a.group = rule.group;
    a.grant = rule.grant;
    a.deny = rule.deny;
    out.push_back(std::move(a));
  }
  return out;
}

// Names that are empty or too long are dropped without a report and do not use up the limit: with
// 10 empty names before 200 good ones, the first 128 good ones are kept. Order and duplicates
// stay.
std::vector<std::string> lookup_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (kept.size() >= kMaxLookupNames) break;
    if (!name.empty() && name.size() <= kMaxNameBytes) kept.push_back(name);
  }
  return kept;
}

boost::asio::awaitable<Result<void, ConnectionError>> handle_acl_request(ConnectionState& state,
                                                                         SessionCommand& command) {
  auto& value = command.value;
  if (const auto* c = std::get_if<command::QueryAcl>(&value)) {
    co_return co_await query_acl(state, AclRequestEntry::Kind::Plain, 0, c->channel);
  }
  if (const auto* c = std::get_if<command::QueryAclTracked>(&value)) {
    co_return co_await query_acl(state, AclRequestEntry::Kind::Tracked, c->query, c->channel);
  }
  if (const auto* c = std::get_if<command::SaveAcl>(&value)) {
    proto::Acl message;
    message.channel_id = c->channel;
    message.inherit_acls = c->inherit_acls;
    message.groups = acl_groups_to_send(c->groups);
    message.acls = acl_rules_to_send(c->rules);
    // False makes the message a change to store; true would ask for the ACL instead.
    message.query = false;
    proto::send_acl(state, message, state.request_now());
  } else if (const auto* lookup_user_ids = std::get_if<command::LookupUserIds>(&value)) {
    // Ids past the limit are left out silently: of 1,500 ids the first 1,024 are asked for.
    const std::size_t n = std::min(lookup_user_ids->user_ids.size(), kMaxLookupIds);
    DeferredQueryUsers request;
    request.ids.assign(lookup_user_ids->user_ids.begin(),
                       lookup_user_ids->user_ids.begin() + static_cast<std::ptrdiff_t>(n));
    query_users_or_defer(state, std::move(request));
  } else if (const auto* lookup_user_names = std::get_if<command::LookupUserNames>(&value)) {
    DeferredQueryUsers request;
    request.names = lookup_names(lookup_user_names->names);
    query_users_or_defer(state, std::move(request));
  } else if (const auto* lookup_account_command = std::get_if<command::LookupAccount>(&value)) {
    bool refused = false;
    lookup_account(state, *lookup_account_command, refused);
    if (refused) co_return co_await refuse_lookup(state, lookup_account_command->query);
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
