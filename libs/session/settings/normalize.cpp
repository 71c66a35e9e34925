/*
 * Takes each settings record by value, repairs it field by field and returns it. In the client
 * record the nested audio and appearance records go through their own functions first; the volume,
 * mute and name maps, the shortcuts, the endpoints and the witness list follow. Two orders matter
 * there: unusable map entries go before a map is cut, so that they don't push out good ones, and
 * the old push-to-talk field moves into the shortcuts before those are checked for length.
 */
#include "session/settings/normalize.hpp"

#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "core/rendezvous.hpp"

namespace marvek::session::settings {

namespace {

// The limits are inclusive. String limits count bytes, except that kMaxCleanName counts
// characters; the limits on overrides, volumes, mutes, names and witnesses count entries.
constexpr std::size_t kMaxDeviceName = 512;
constexpr std::size_t kMaxDeviceOverrides = 64;
constexpr std::size_t kMaxFontName = 256;
constexpr std::size_t kMaxPersonKey = 128;
constexpr std::size_t kMaxUserVolumes = 4096;
constexpr std::size_t kMaxServerVolumes = 256;
constexpr std::size_t kMaxLocalMutes = 4096;
constexpr std::size_t kMaxNames = 1024;
constexpr std::size_t kMaxBinding = 64;
constexpr std::size_t kMaxCallHost = 255;
constexpr std::size_t kMaxWitnesses = 16;
constexpr std::size_t kMaxWitnessKey = 4096;
constexpr std::size_t kMaxCleanName = 64;

// Infinity takes the fallback as NaN does, not the nearer bound: an infinite zoom becomes 1.0, not
// 3.0. Without the test a NaN would pass through the clamp, since comparisons with it are false.
float finite_or(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

// The smallest keys go first.
template <class Container>
void cut(Container& container, std::size_t limit) {
  while (container.size() > limit) container.erase(container.begin());
}

void normalize_volumes(std::map<std::string, float>& volumes) {
  std::erase_if(volumes, [](const auto& entry) {
    return entry.first.size() > kMaxPersonKey || !std::isfinite(entry.second);
  });
  for (auto& [key, volume] : volumes) volume = std::clamp(volume, 0.0f, 4.0f);
}

void normalize_names(std::map<std::string, std::string>& names) {
  // A name that cleaning would change loses its entry instead of being rewritten. An empty name is
  // unchanged by cleaning and stays.
  std::erase_if(names, [](const auto& entry) {
    return entry.first.size() > kMaxPersonKey || clean_name(entry.second) != entry.second;
  });
  cut(names, kMaxNames);
}

}  // namespace

std::string clean_name(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < kMaxCleanName;) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (d.valid && !unicode::is_control(d.scalar)) {
      kept.append(text.substr(i, d.size));
      // Counts kept characters, not bytes: 64 two-byte letters fill 128 bytes. Dropped ones use up
      // no place.
      ++count;
    }
    i += d.size;
  }
  // Trimming comes after the limit, so a leading space uses up a place: one space and 64 letters
  // give 63 letters.
  return std::string(unicode::trim_white_space(kept));
}

AudioSettings normalize_settings(AudioSettings audio) {
  audio.vad_sensitivity = finite_or(audio.vad_sensitivity, 0.5f, 0.0f, 1.0f);
  audio.ptt_release_ms = std::min<std::uint32_t>(audio.ptt_release_ms, 2000);
  for (auto* device : {&audio.input_device, &audio.output_device}) {
    if (*device && ((*device)->empty() || (*device)->size() > kMaxDeviceName)) device->reset();
  }
  // Cut first, then drop bad keys: the map may end with fewer entries than it could hold.
  cut(audio.device_overrides, kMaxDeviceOverrides);
  std::erase_if(audio.device_overrides, [](const auto& entry) {
    return entry.first.empty() || entry.first.size() > kMaxDeviceName;
  });
  return audio;
}

AppearanceSettings normalize_appearance(AppearanceSettings appearance) {
  for (auto* font : {&appearance.ui_font, &appearance.mono_font}) {
    // Trimmed only for the test; a name that passes keeps its outer spaces.
    if (*font && ((*font)->size() > kMaxFontName || unicode::trim_white_space(**font).empty()))
      font->reset();
  }
  appearance.text_size = finite_or(appearance.text_size, 15.0f, 12.0f, 24.0f);
  appearance.zoom = finite_or(appearance.zoom, 1.0f, 0.5f, 3.0f);
  return appearance;
}

bool devices_equal(const AudioSettings& a, const AudioSettings& b) {
  return a.input_device == b.input_device && a.output_device == b.output_device &&
         a.echo_cancellation == b.echo_cancellation && a.device_overrides == b.device_overrides;
}

ClientSettings normalize_settings(ClientSettings s) {
  s.audio = normalize_settings(std::move(s.audio));
  s.voice_bitrate = std::clamp<std::uint32_t>(s.voice_bitrate, 64'000, 256'000);
  s.appearance = normalize_appearance(std::move(s.appearance));

  normalize_volumes(s.user_volumes);
  std::erase_if(s.local_mutes, [](const std::string& key) { return key.size() > kMaxPersonKey; });
  normalize_volumes(s.server_volumes);
  cut(s.server_volumes, kMaxServerVolumes);
  cut(s.user_volumes, kMaxUserVolumes);
  cut(s.local_mutes, kMaxLocalMutes);

  normalize_names(s.friends);
  normalize_names(s.nicknames);

  // The old field is emptied in every case, but its key is used only where push-to-talk has no
  // entry or the entry "none".
  if (std::optional<std::string> key = std::exchange(s.push_to_talk_key, std::nullopt)) {
    auto it = s.shortcuts.find(ShortcutAction::PushToTalk);
    if (it == s.shortcuts.end()) {
      s.shortcuts.emplace(ShortcutAction::PushToTalk, std::move(*key));
    } else if (it->second == kNoBinding) {
      it->second = std::move(*key);
    }
  }

  s.sound_volume = finite_or(s.sound_volume, 0.7f, 0.0f, 1.0f);
  std::erase_if(s.shortcuts, [](const auto& entry) {
    return entry.second.empty() || entry.second.size() > kMaxBinding;
  });
  s.sidebar_width = finite_or(s.sidebar_width, 248.0f, 200.0f, 560.0f);

  if (!core::transfer::is_valid_rendezvous_url(s.wormhole_rendezvous)) {
    s.wormhole_rendezvous = kDefaultRendezvous;
  }
  if (s.wormhole_relay.size() < 6 || s.wormhole_relay.size() > 256 ||
      !s.wormhole_relay.starts_with("tcp://")) {
    s.wormhole_relay = kDefaultRelay;
  }
  if (s.call_host.size() > kMaxCallHost) s.call_host.clear();

  auto& kt = s.key_transparency;
  // A list over the limit isn't shortened: one enabled entry holding a message takes its place.
  if (kt.witnesses.size() > kMaxWitnesses) {
    kt.witnesses = {WitnessSetting{"invalid: too many configured witnesses", true}};
  }
  for (auto& witness : kt.witnesses) {
    if (witness.key.size() > kMaxWitnessKey) {
      witness.key = "invalid: verifier key exceeds the size limit";
    }
  }
  kt.max_age_hours = std::clamp<std::uint32_t>(kt.max_age_hours, 1, 168);
  return s;
}

}  // namespace marvek::session::settings
