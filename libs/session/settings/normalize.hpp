#pragma once

// Normalisation turns any record the settings reader accepts into one the rest of the program
// can use without further checks: out-of-range values are clamped or replaced by their defaults,
// bad entries removed and maps cut to their limits (the smallest keys go first). It never fails.
// The session and client libraries, and the media task, all call these.

#include <string>
#include <string_view>

#include "session/settings/record.hpp"

namespace marvek::session::settings {

ClientSettings normalize_settings(ClientSettings settings);
AudioSettings normalize_settings(AudioSettings audio);
AppearanceSettings normalize_appearance(AppearanceSettings appearance);

// Whether two audio records choose the same devices: input and output device, echo mode and the
// per-microphone echo modes. The other audio values take no part.
bool devices_equal(const AudioSettings& a, const AudioSettings& b);

// The display-name cleaner: drops control characters (below U+0020 and U+007F to U+009F) and
// bytes that are not UTF-8, keeps at most 64 characters, then trims Unicode white space at both
// ends.
std::string clean_name(std::string_view text);

}  // namespace marvek::session::settings
