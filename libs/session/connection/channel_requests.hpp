#pragma once

// The plain Mumble requests: moving oneself, channels and their links, listening, the own
// comment, avatar, registration and tokens, actions on other users, permission, blob and
// statistics queries, context actions, the registered-user and ban lists and voice targets.
// Each is checked against the connection's view of the server and becomes at most one control
// message; the checks only filter, and the server stays the judge of permissions.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::proto {
// The channel's type given at creation: the rules as field 7200 appended to the encoded
// ChannelState.
void append_channel_acl_extension(const std::vector<connection::AclEntry>& rules,
                                  Bytes& channel_state);
}  // namespace marvek::session::proto

namespace marvek::session::connection {

bool is_valid_channel_name(std::string_view name);
std::vector<std::uint32_t> retain_known_channels_up_to(const std::vector<std::uint32_t>& ids,
                                                       const ChannelMap& channels,
                                                       std::size_t limit);
std::vector<std::uint32_t> retain_known_channels(const std::vector<std::uint32_t>& ids,
                                                 const ChannelMap& channels);
std::vector<std::uint32_t> retain_known_sessions(const std::vector<std::uint32_t>& sessions,
                                                 const UserMap& users);
std::vector<std::string> access_tokens(const std::vector<std::string>& tokens);
std::vector<proto::User> registered_user_edits(const std::vector<RegisteredUserEdit>& edits);
std::vector<proto::BanEntry> ban_entries(const std::vector<BanEntry>& bans);
std::vector<proto::Target> voice_target_entries(const std::vector<VoiceTargetEntry>& entries);
std::vector<AclEntry> initial_acl_rules(const std::vector<AclEntry>& rules);

// Carries out one of the commands above; the others are left alone. Fails only when an event
// cannot be delivered.
boost::asio::awaitable<Result<void, ConnectionError>> handle_channel_request(
    ConnectionState& state, SessionCommand& command);

}  // namespace marvek::session::connection
