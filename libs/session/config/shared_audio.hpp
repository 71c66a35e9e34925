#pragma once

// How loud each call participant's shared application audio plays, and whether it is muted,
// remembered across calls in "shared-audio.json" of the state folder. Read best-effort; every
// store reads, changes and rewrites the whole file.

#include <boost/describe.hpp>
#include <map>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::config {

inline constexpr std::string_view kSharedAudioFile = "shared-audio.json";
inline constexpr std::size_t kSharedAudioLimit = 8'388'608;
inline constexpr std::size_t kMaxSharedAudioEntries = 4096;
inline constexpr std::size_t kMaxParticipantKeyBytes = 128;

struct SharedAudio {
  float volume = 1.0f;  // playback gain, 0..1 after reading
  bool muted = false;
  friend bool operator==(const SharedAudio&, const SharedAudio&) = default;
};
BOOST_DESCRIBE_STRUCT(SharedAudio, (), (volume, muted))
constexpr auto json_record_options(const SharedAudio*) {
  return json::record<SharedAudio>().all_required();
}

// By participant key, in byte order.
using SharedAudioMap = std::map<std::string, SharedAudio>;

// The map in a file's text, with the reading limits applied: keys over 128 bytes and volumes
// that are not finite dropped, volumes clamped to 0..1, at most 4,096 entries (the largest keys
// kept). Empty when the text does not read.
SharedAudioMap shared_audio_from_text(std::string_view text);

// The written form: indented, keys in byte order, each volume in the shortest text that reads
// back as the same 32-bit float. A volume that is not finite cannot be written.
Result<std::string, JsonError> shared_audio_text(const SharedAudioMap& map);

// Never fails: whatever cannot be read is an empty map.
SharedAudioMap load_shared_audio(const layout::Profile& profile);

// Stores one participant's setting: a new key in a full map first removes the smallest key. The
// volume (which must be finite) is stored unchanged; reading clamps it.
Result<void, IoError> save_shared_audio(const layout::Profile& profile, std::string_view key,
                                        bool muted, float volume);

}  // namespace marvek::session::config
