/*
 * Keeps a volume and a muted flag per participant key in one JSON file of the profile's state
 * folder. Reading is forgiving and ends in a bounded map with volumes from 0 to 1; a save reads
 * that map, changes one entry and writes the whole file again.
 */
#include "session/config/shared_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/files.hpp"

namespace marvek::session::config {

namespace {

// The shortest decimal text of the float, read as a double, so that the printer writes those
// digits and not the float's full double expansion. Read without the C locale, whose decimal
// comma would stop strtod at the point.
json::Value float_value(float volume) {
  // For 0.1f the text is "0.1"; a direct conversion to double would print as 0.10000000149011612.
  const std::string shortest = fmt::format("{}", volume);
  double value = 0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), value);
  return json::Value(value);
}

}  // namespace

SharedAudioMap shared_audio_from_text(std::string_view text) {
  auto read = json::from_text<SharedAudioMap>(text);
  // A refused text gives an empty map, not the entries that came before the problem.
  if (!read) return {};
  SharedAudioMap map = std::move(*read);
  // Non-finite volumes go before the clamp, which would let NaN through and turn infinity into 1.
  std::erase_if(map, [](const auto& entry) {
    return entry.first.size() > kMaxParticipantKeyBytes || !std::isfinite(entry.second.volume);
  });
  for (auto& [key, audio] : map) audio.volume = std::clamp(audio.volume, 0.0f, 1.0f);
  while (map.size() > kMaxSharedAudioEntries) map.erase(map.begin());
  return map;
}

Result<std::string, JsonError> shared_audio_text(const SharedAudioMap& map) {
  json::Value out = json::Value::object();
  auto& object = out.get_ref<json::Object&>();
  object.reserve(map.size());
  for (const auto& [key, audio] : map) {
    json::Value record = json::Value::object();
    auto& members = record.get_ref<json::Object&>();
    json::append(members, "volume", float_value(audio.volume));
    json::append(members, "muted", json::Value(audio.muted));
    json::append(object, key, std::move(record));
  }
  return json::print(out);
}

SharedAudioMap load_shared_audio(const layout::Profile& profile) {
  auto bytes =
      files::read_limited(layout::join(profile.dirs.state, kSharedAudioFile), kSharedAudioLimit);
  if (!bytes) return {};
  return shared_audio_from_text(as_text(*bytes));
}

Result<void, IoError> save_shared_audio(const layout::Profile& profile, std::string_view key,
                                        bool muted, float volume) {
  SharedAudioMap map = load_shared_audio(profile);
  std::string owned(key);
  // Only a new key needs room, and one erase is enough because loading already cut the map to the
  // limit. The entry dropped is the first in the map's order.
  if (!map.contains(owned) && map.size() >= kMaxSharedAudioEntries) map.erase(map.begin());
  map.insert_or_assign(std::move(owned), SharedAudio{volume, muted});
  auto text = shared_audio_text(map);
  if (!text) return fail(IoError(IoErrorKind::InvalidData, text.error().message()));
  return files::save_data_file(profile.dirs.state, kSharedAudioFile, as_bytes(*text));
}

}  // namespace marvek::session::config
