#include "client/settings.hpp"

#include "session/config/settings_file.hpp"

namespace marvek::client::settings {

// The saved choices are keyed by the user alone; `server` is where the model's per-server
// session choices will be looked up.
std::pair<bool, float> user_volume(std::string_view key, std::string_view /*server*/,
                                   const session::settings::ClientSettings& settings) {
  const std::string k(key);
  const auto volume = settings.user_volumes.find(k);
  return {settings.local_mutes.contains(k),
          volume == settings.user_volumes.end() ? 1.0f : volume->second};
}

float server_volume(const session::settings::ClientSettings& settings, std::string_view server_id) {
  const auto it = settings.server_volumes.find(std::string(server_id));
  return it == settings.server_volumes.end() ? 1.0f : it->second;
}

std::optional<std::string> nickname_for(const NicknameMap& nicknames,
                                        const std::optional<std::string>& certificate_hash) {
  if (!certificate_hash) return std::nullopt;
  const auto it = nicknames.find(*certificate_hash);
  if (it == nicknames.end()) return std::nullopt;
  return it->second;
}

bool set_or_clear_nickname(NicknameMap& nicknames, std::string_view certificate_hash,
                           std::string_view text) {
  const std::string cleaned = session::config::sanitize_nickname(text);
  if (!cleaned.empty()) return session::config::set_nickname(nicknames, certificate_hash, cleaned);
  nicknames.erase(std::string(certificate_hash));
  return true;
}

}  // namespace marvek::client::settings
