/*
 * Reads playback choices and nicknames from containers the caller passes in, and edits the mute
 * set and nickname map in place. A text key goes to the saved settings and a number to this run's
 * choices, with one shared lookup for both. No lock is taken here, so a caller that shares these
 * objects between tasks holds it around the call.
 */
#include "client/settings.hpp"

#include "session/config/settings_file.hpp"

namespace marvek::client::settings {

namespace {

template <class Map, class Set, class Key>
std::pair<bool, float> lookup(const Map& volumes, const Set& mutes, const Key& key) {
  const auto volume = volumes.find(key);
  return {mutes.contains(key), volume == volumes.end() ? 1.0f : volume->second};
}

}  // namespace

std::pair<bool, float> user_volume(const UserAudioKey& key,
                                   const session::settings::ClientSettings& settings,
                                   const SessionAudioChoices& session) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return lookup(settings.user_volumes, settings.local_mutes, *text);
  }
  return lookup(session.volumes, session.local_mutes, std::get<std::uint64_t>(key));
}

void update_map_entry(std::set<std::uint64_t>& local_mutes, std::uint64_t number) {
  // erase reports how many it removed: 0 means the number was absent and gets inserted, so two
  // calls restore the set.
  if (local_mutes.erase(number) == 0) local_mutes.insert(number);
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
  // Cleaning comes first, since text such as three spaces ends up empty and must clear the entry
  // rather than be stored.
  const std::string cleaned = session::config::sanitize_nickname(text);
  if (!cleaned.empty()) return session::config::set_nickname(nicknames, certificate_hash, cleaned);
  nicknames.erase(std::string(certificate_hash));
  return true;
}

}  // namespace marvek::client::settings
