#include "client/settings.hpp"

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

}  // namespace marvek::client::settings
