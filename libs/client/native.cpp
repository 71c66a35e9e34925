/*
 * Builds the pair of keys for a conversation's stored history from a bookmark and certificate, and
 * reads a user's mute and volume from the shared settings.
 */
#include "client/native.hpp"

#include <mutex>

#include "client/client.hpp"
#include "core/ids.hpp"

namespace marvek::client::native {

std::optional<std::pair<std::string, std::string>> storage_keys(
    const core::servers::ServerBookmark& bookmark, const std::optional<std::string>& certificate,
    const ConversationId& conversation_id, const std::map<ConversationId, std::string>& keys) {
  if (!certificate) return std::nullopt;
  // A conversation listed in keys uses its listed key; otherwise conversation_key derives one from
  // the id.
  const auto stored = keys.find(conversation_id);
  return std::pair{
      core::ids::server_key(bookmark, *certificate),
      stored != keys.end() ? stored->second : client::conversation_key(conversation_id)};
}

std::pair<bool, float> user_volume_locked(const std::optional<std::string>& key,
                                          std::string_view /*server*/,
                                          const settings::SharedSettings& shared) {
  if (!key) return {false, 1.0f};
  // Held until the result is built, because user_volume reads shared.value.
  std::shared_lock lock(shared.lock);
  static const settings::SessionAudioChoices kNoSessionChoices;
  return settings::user_volume(settings::UserAudioKey{*key}, shared.value, kNoSessionChoices);
}

}  // namespace marvek::client::native
