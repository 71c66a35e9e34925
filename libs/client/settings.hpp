#pragma once

// The settings as the client runtime shares them between its tasks, and the per-user playback
// choices read from them.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "client/names.hpp"
#include "session/settings/record.hpp"

namespace marvek::client::settings {

// One settings snapshot behind a reader-writer lock.
struct SharedSettings {
  mutable std::shared_mutex lock;
  session::settings::ClientSettings value;
};

// (muted for me, playback volume) of the user with this key: the saved per-user volume (1.0
// without one) and the local-mute set.
std::pair<bool, float> user_volume(std::string_view key, std::string_view server,
                                   const session::settings::ClientSettings& settings);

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
