#pragma once

// A server's one-line status text, timed status texts that vanish by themselves, the connection
// summary beside them, and the lookups every part of the client model shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client/model.hpp"

namespace marvek::client::client {

inline constexpr std::uint64_t kTimedStatusMs = 10'000;
// The status of a server whose microphone stopped, which muted the user there; unmuting answers it.
inline constexpr std::string_view kMicrophoneStopped = "Microphone stopped.";

// Each setter raises the entry's revision and removes any timed status.
std::size_t set_server_status(ServerEntry& entry, std::string_view text);
void clear_server_status(ServerEntry& entry);
// Shown until the first tick at or after now + 10,000 ms (saturating).
std::string set_timed_server_status(ServerEntry& entry, std::string_view text, std::uint64_t now);

// Unanswered history-recovery requests time out here (the chat model's history requests).
bool expire_recovery_requests(Client& client, std::uint64_t now);

// The periodic tick: moves the clock, clears timed statuses that are due and drops a pending
// send left unanswered too long. True when any of that or history recovery changed.
bool expire_timed_state(Client& client, std::uint64_t now);

// "Disconnected", "Connecting…", or "Connected" with the transport and its ping when known.
std::string connection_status_text(const ServerEntry& entry);

std::optional<std::size_t> server_index(const Client& client, std::string_view server_id);
// (server position, conversation position) of the open conversation.
std::optional<std::pair<std::size_t, std::size_t>> open_conversation_position(const Client& client);
bool has_capability(const ServerEntry& entry, std::string_view token);
// Plain voice: the server does not speak end-to-end only.
bool voice_supported(const ServerEntry& entry);
// Adds the text as a system line to every conversation of that server.
void notice_all_conversations(Client& client, std::string_view server_id, std::string_view text,
                              std::int64_t time_ms);

}  // namespace marvek::client::client
