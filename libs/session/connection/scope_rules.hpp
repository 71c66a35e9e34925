#pragma once

// The rules that decide whether an action prepared under an earlier view of the server still
// holds: which users and channels a command names, whether a scope's stamps are still current,
// whether it covers the conversations, keys and accounts a command reaches, and what the cached
// channel permissions already forbid. The cache is only a hint: anything it does not know is
// allowed and the server decides.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "session/connection/commands.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

namespace permission {
inline constexpr std::uint32_t kWrite = 0x1;
inline constexpr std::uint32_t kEnter = 0x4;
inline constexpr std::uint32_t kMuteDeafen = 0x10;
inline constexpr std::uint32_t kMove = 0x20;
inline constexpr std::uint32_t kMakeChannel = 0x40;
inline constexpr std::uint32_t kLinkChannel = 0x80;
inline constexpr std::uint32_t kWhisper = 0x100;
inline constexpr std::uint32_t kTextMessage = 0x200;
inline constexpr std::uint32_t kMakeTempChannel = 0x400;
inline constexpr std::uint32_t kListen = 0x800;
inline constexpr std::uint32_t kKick = 0x10000;
inline constexpr std::uint32_t kBan = 0x20000;
inline constexpr std::uint32_t kRegister = 0x40000;
inline constexpr std::uint32_t kSelfRegister = 0x80000;
inline constexpr std::uint32_t kResetUserContent = 0x100000;
}  // namespace permission

// The user sessions and channel ids a command names.
struct CommandNames {
  std::set<std::uint32_t> sessions;
  std::set<std::uint32_t> channels;
  friend bool operator==(const CommandNames&, const CommandNames&) = default;
};
inline constexpr std::size_t kMaxNamedIds = 128;
inline constexpr std::size_t kMaxVoiceTargetEntries = 32;

// Nothing when the command names more than 128 ids in all, or a voice-target registration has
// more than 32 entries.
std::optional<CommandNames> command_names(const SessionCommand& command);

// Whether a text may go to the channel or to the user's current channel: false for an unknown
// channel or user and for a direct conversation; true without cached permissions; else whether
// the cached bits hold Write or TextMessage.
bool can_write_to(const ConnectionState& state, const MessageTarget& target);

// A channel without cached permissions is allowed; else any bit of `mask`, or Write.
bool channel_allows(const std::map<std::uint32_t, std::uint32_t>& cache, std::uint32_t channel,
                    std::uint32_t mask);

bool scope_is_current(const ConnectionState& state, const ScopeSnapshot& snapshot);
bool scope_covers_account(const ScopeSnapshot& snapshot, const UserMap& users,
                          std::uint32_t account);
bool scope_covers_conversation(const ScopeSnapshot& snapshot, const ConnectionState& state,
                               ByteView conversation);
bool scope_covers_references(const ConnectionState& state, const SessionCommand& command,
                             const ScopeSnapshot& snapshot);
// Whether a stored voice-target registration reaches beyond the snapshot.
bool target_outside_scope(const ScopeSnapshot& snapshot, const ScopeSnapshot& entry);
bool permitted_by_cache(const ConnectionState& state, const SessionCommand& command);

// Why admission refused a scoped command that is answered by a report of its own (an account
// lookup): the first of session, presence, channel and permission that changed since the scope
// was taken. Nothing for other commands.
std::optional<std::string> explain_scope_refusal(const ConnectionState& state,
                                                 const command::Scoped& scoped);

}  // namespace marvek::session::connection
