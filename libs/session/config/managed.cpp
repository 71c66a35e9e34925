/*
 * Applies managed settings by a round trip through JSON: the live record is written to a value,
 * the overlay is merged in, and the result is read back and normalised. Loading also records the
 * path of each overlay value that is no object. Those paths decide whether the merge runs at all
 * and which keys count as managed, so they must be collected before the effective settings are
 * computed.
 */
#include "session/config/managed.hpp"

namespace marvek::session::config {

namespace {

// One prefix is shared by the whole recursion, so each push needs its pop. An empty object adds no
// path: {"a": {"b": 1, "c": {}}} gives only a.b.
void collect_paths(const json::Value& object, KeyPath& prefix, std::vector<KeyPath>& out) {
  for (const auto& [key, value] : object.get_ref<const json::Object&>()) {
    prefix.push_back(key);
    if (value.is_object()) {
      collect_paths(value, prefix, out);
    } else {
      out.push_back(prefix);
    }
    prefix.pop_back();
  }
}

}  // namespace

settings::ClientSettings default_settings() { return settings::ClientSettings{}; }

void overlay_managed(json::Value& written, const json::Value& overlay) {
  json::merge(written, overlay);
}

settings::ClientSettings effective_settings(const ManagedSettings& managed,
                                            const settings::ClientSettings& current) {
  if (managed.paths.empty()) return current;
  json::Value written = settings::client_settings_to_value(current);
  if (!written.is_object()) return current;
  // Set before the merge, so the current bitrate goes through the round trip but a managed one
  // still replaces it.
  written["voice_bitrate"] = current.voice_bitrate;
  overlay_managed(written, managed.overlay);
  auto read = settings::client_settings_from_value(written);
  if (!read) return current;
  return settings::normalize_settings(std::move(*read));
}

bool is_managed_key(const ManagedSettings& managed, std::string_view dotted_key) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const std::size_t dot = dotted_key.find('.', start);
    // On the last segment dot is npos, and the oversized count makes substr take the rest.
    segments.push_back(dotted_key.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const KeyPath& path : managed.paths) {
    // Only the shorter length is compared: the path audio.transmit matches "audio" and
    // "audio.transmit.more", but not "audio.vad_sensitivity".
    const std::size_t shared = std::min(path.size(), segments.size());
    if (std::equal(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(shared),
                   segments.begin())) {
      return true;
    }
  }
  return false;
}

LoadedSettings load_effective_settings(const json::Value& overlay, const json::Value& user_value) {
  auto read = settings::client_settings_from_value(user_value);
  settings::ClientSettings own =
      settings::normalize_settings(read ? std::move(*read) : default_settings());
  LoadedSettings loaded;
  loaded.managed.overlay = overlay;
  loaded.managed.user_value = user_value;
  if (overlay.is_object()) {
    KeyPath prefix;
    collect_paths(overlay, prefix, loaded.managed.paths);
  }
  loaded.settings = effective_settings(loaded.managed, own);
  return loaded;
}

Result<json::Value, IoError> check_managed_settings(json::Value managed) {
  if (managed.is_object()) managed.erase("link_previews");
  auto read = settings::client_settings_from_value(managed);
  if (!read) return fail(IoError(IoErrorKind::InvalidData, "settings: " + read.error().message()));
  return managed;
}

}  // namespace marvek::session::config
