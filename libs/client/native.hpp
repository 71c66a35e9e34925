#pragma once

// Lookups the desktop makes through the client runtime.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/settings.hpp"
#include "core/servers.hpp"

namespace marvek::client::native {

using ConversationId = std::array<std::uint8_t, 16>;

// (server key, conversation storage key) under which the local history keeps a server
// conversation; none without a certificate digest.
std::optional<std::pair<std::string, std::string>> storage_keys(
    const core::servers::ServerBookmark& bookmark, const std::optional<std::string>& certificate,
    const ConversationId& conversation_id, const std::map<ConversationId, std::string>& keys);

// (muted for me, volume) of a user, read under the settings' read lock; (false, 1.0) for a user
// without a key.
std::pair<bool, float> user_volume_locked(const std::optional<std::string>& key,
                                          std::string_view server,
                                          const settings::SharedSettings& shared);

}  // namespace marvek::client::native
