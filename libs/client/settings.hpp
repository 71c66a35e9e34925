#pragma once

// The settings as the client runtime shares them between its tasks, and the per-user playback
// choices read from them.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace marvek::client::settings
