#pragma once

// ACL queries and account lookups. A Mumble server answers these without a request id, so the
// connection keeps them apart: one ACL query per channel and at most 128, none while an account
// lookup runs; a lookup runs alone behind a barrier Ping, and plain id/name queries wait for it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

inline constexpr std::size_t kMaxAclRequests = 128;
inline constexpr std::string_view kLookupRefused =
    "The original channel is unavailable or an earlier administration lookup is unresolved. "
    "Wait for its response or reconnect.";

// Sends an ACL query for the channel, or reports why not: a Notice for a plain query, a failed
// AclResult with the query id for a tracked one.
boost::asio::awaitable<Result<void, ConnectionError>> query_acl(ConnectionState& state,
                                                                AclRequestEntry::Kind kind,
                                                                std::uint64_t query,
                                                                std::uint32_t channel);

// Writes QueryUsers now, or defers it while an account lookup runs (at most 16; more are lost).
void query_users_or_defer(ConnectionState& state, DeferredQueryUsers request);

// The top bit marks a barrier Ping's timestamp, which no wall-clock reading reaches.
inline constexpr std::uint64_t kBarrierBit = 1ULL << 63;

// The barrier Ping of an account lookup or a held own message: the regular ping with the barrier
// as its timestamp.
proto::Ping barrier_ping(const ConnectionState& state, std::uint64_t timestamp);

std::vector<proto::ChanGroup> acl_groups_to_send(const std::vector<AclGroup>& groups);
std::vector<proto::ChanAcl> acl_rules_to_send(const std::vector<AclEntry>& rules);
std::vector<std::string> lookup_names(const std::vector<std::string>& names);

// QueryAcl, QueryAclTracked, SaveAcl, LookupUserIds, LookupUserNames and LookupAccount; other
// commands are left alone.
boost::asio::awaitable<Result<void, ConnectionError>> handle_acl_request(ConnectionState& state,
                                                                         SessionCommand& command);

}  // namespace marvek::session::connection
