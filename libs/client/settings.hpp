#pragma once

// The settings as the client runtime shares them between its tasks, and the per-user playback
// choices read from them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "client/names.hpp"
#include "session/settings/record.hpp"

namespace marvek::client::settings {

// One settings snapshot behind a reader-writer lock.
struct SharedSettings {
  mutable std::shared_mutex lock;
  session::settings::ClientSettings value;
};

// A user as the playback choices address it: a text key (saved in the settings) or a number
// (this run's choices only). A text "5" and the number 5 are different users.
using UserAudioKey = std::variant<std::string, std::uint64_t>;

// The choices for numeric keys, held by the desktop for the run and never saved.
struct SessionAudioChoices {
  std::map<std::uint64_t, float> volumes;
  std::set<std::uint64_t> local_mutes;
  friend bool operator==(const SessionAudioChoices&, const SessionAudioChoices&) = default;
};

// (muted for me, playback volume) of the user with this key: the volume (1.0 without one) and
// the local-mute set, looked up independently (a muted user keeps its volume).
std::pair<bool, float> user_volume(const UserAudioKey& key,
                                   const session::settings::ClientSettings& settings,
                                   const SessionAudioChoices& session);

// "Mute for me" of a numeric key: removes the number from the set, or inserts it.
void update_map_entry(std::set<std::uint64_t>& local_mutes, std::uint64_t number);

// The playback volume the settings hold for the server; 1.0 without one.
float server_volume(const session::settings::ClientSettings& settings, std::string_view server_id);

using names::NicknameMap;

// The nickname stored for the certificate hash, if both exist.
std::optional<std::string> nickname_for(const NicknameMap& nicknames,
                                        const std::optional<std::string>& certificate_hash);

// Stores the cleaned nickname, or removes the hash's nickname when the cleaned text is empty.
// False only when a non-empty nickname is refused (a bad key, or the map is full).
bool set_or_clear_nickname(NicknameMap& nicknames, std::string_view certificate_hash,
                           std::string_view text);

}  // namespace marvek::client::settings
