#pragma once

// Voice on one server at a time by default: the voice list, each server's own mute and deaf
// choices, the check whether the user may speak on a server at all, and the toggles that move
// voice between servers. A toggle that would take voice from another active server does not
// decide alone: it answers a VoiceSwitch and the desktop asks the user.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::client {

inline constexpr std::string_view kEndToEndVoice =
    "End-to-end voice is not available yet on this server.";
inline constexpr std::string_view kNotConnected = "Not connected.";
inline constexpr std::string_view kCannotSpeak = "You can't speak here.";
inline constexpr std::string_view kNoBandwidth = "No bandwidth for voice here.";

// The voice state a view draws for a server.
enum class VoiceState : std::uint8_t {
  Speaking = 0,  // joined, not muted
  Muted = 1,     // joined, self-muted
  NotJoined = 2,
  Deafened = 3,
  Unavailable = 4,  // disconnected, or end-to-end voice
};

struct VoiceChange {
  std::string server_id;
  bool mute = false;
  bool deaf = false;
  friend bool operator==(const VoiceChange&, const VoiceChange&) = default;
};

// The active voice servers' positions (voice-list order) and the position that asked for voice.
struct VoiceSwitch {
  std::vector<std::size_t> active;
  std::size_t requested = 0;
  friend bool operator==(const VoiceSwitch&, const VoiceSwitch&) = default;
};

// True when voice is refused there, after storing the reason as the entry's status.
bool check_voice_allowed(std::vector<ServerEntry>& servers, std::size_t row);
// The row of the next transmitting voice-list server from the cursor on (which it advances).
std::optional<std::size_t> next_transmitting_voice_server(
    std::size_t& cursor, const std::vector<std::string>& voice_list,
    const std::vector<ServerEntry>& servers);
std::vector<std::size_t> transmitting_voice_rows(const Client& client);

// The exclusive voice rule: the server's id becomes the voice list's only entry; the result
// mutes the other servers that were active.
std::vector<VoiceChange> exclusive_voice(Client& client, std::string_view server_id);

void enable_voice(Client& client, std::size_t row);
// True when the server was not self-muted and now is.
bool self_mute_server(Client& client, std::size_t row);

VoiceState voice_state(const Client& client, std::size_t row);
void join_voice(Client& client, std::size_t row, bool additive);
std::optional<VoiceSwitch> toggle_server_voice(Client& client, std::size_t row, bool deafen);
std::optional<VoiceSwitch> toggle_voice_everywhere(Client& client, bool deafen);
// Stores each change's flags and tells the server's connection; unknown ids are skipped.
void apply_voice_records(Client& client, const std::vector<VoiceChange>& changes);

// Whether the id is an active voice server: listed, connecting or connected, plain voice, and
// neither muted nor deafened.
bool is_active_voice_server(const Client& client, std::string_view server_id);

}  // namespace marvek::client::client
