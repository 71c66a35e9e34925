#pragma once

// The user's own preferences on disk: "settings.json" (the settings record without the voice
// bitrate) and "voice-quality.json" (the voice bitrate alone), the in-memory state of the latter,
// and the rules for nicknames.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "session/config/managed.hpp"
#include "session/config/server_records.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::config {

inline constexpr std::size_t kSettingsFileLimit = 1'048'576;
inline constexpr std::size_t kVoiceQualityFileLimit = 4'096;
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kVoiceQualityFile = "voice-quality.json";
inline constexpr std::uint32_t kDefaultVoiceBitrate = 128'000;
inline constexpr std::uint32_t kMinVoiceBitrate = 64'000;
inline constexpr std::uint32_t kMaxVoiceBitrate = 256'000;
inline constexpr std::size_t kMaxNicknames = 1'024;
inline constexpr std::size_t kMaxNicknameKeyBytes = 128;

// A JSON reader's refusal as an I/O error: kind UnexpectedEnd when the text ended too early,
// else InvalidData, with the reader's message.
IoError json_io_error(const JsonError& error);

// One JSON object followed by nothing but spaces, tabs, line feeds and carriage returns.
Result<json::Value, IoError> parse_json_object(ByteView bytes);

// The voice-quality record: both fields required, nothing else.
Result<VoiceQualityFile, IoError> parse_voice_quality(ByteView bytes);

// The bitrate clamped to 64,000..256,000.
std::uint32_t clamp_voice_bitrate(std::uint64_t bitrate);

// Reads the configuration folder's settings.json and builds the settings state with the managed
// overlay laid over it. A missing file gives the defaults; an unreadable one, or one that is not
// a settings record, is an error (InvalidData or UnexpectedEnd for the reader's refusals). A key
// repeated in the file keeps the place of its first occurrence and the value of its last.
Result<LoadedSettings, IoError> load_settings(const layout::Profile& profile,
                                              const json::Value& managed_settings);

// Writes the settings without any managed value (the user's own value stays where the overlay
// fixes one) and without the voice bitrate, then keeps voice-quality.json in step with the
// bitrate. A text over 1 MiB fails with "settings exceed 1 MiB" and writes nothing.
Result<void, IoError> save_settings(const layout::Profile& profile,
                                    const settings::ClientSettings& settings,
                                    const LoadedSettings& loaded);

// The folder's voice-quality.json: its bitrate, nothing when there is no file, or the error
// (kind Other "version {} is not known" for a version other than 1).
Result<std::optional<std::uint32_t>, IoError> read_voice_quality(
    const std::filesystem::path& config_dir);

// The same for one voice-quality file at `path`.
Result<std::optional<std::uint32_t>, IoError> read_voice_quality_file(
    const std::filesystem::path& path);

// Writes voice-quality.json with this bitrate and records it as present.
Result<void, IoError> save_voice_quality(const layout::Profile& profile, std::uint32_t bitrate);

// The voice-quality state with its lock held for as long as the value lives.
class VoiceQualityAccess {
 public:
  explicit VoiceQualityAccess(layout::VoiceQualityCache& cache)
      : lock_(cache.mutex), state_(&cache.state) {}
  layout::VoiceQualityState& operator*() const { return *state_; }
  layout::VoiceQualityState* operator->() const { return state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  layout::VoiceQualityState* state_;
};
VoiceQualityAccess voice_quality_state(const layout::Profile& profile);

// The state that a read of voice-quality.json leaves.
layout::VoiceQualityState voice_quality_from(
    const Result<std::optional<std::uint32_t>, IoError>& read);

// Control characters dropped, at most 64 characters kept, Unicode white space trimmed at both
// ends.
std::string sanitize_nickname(std::string_view text);

// Stores the cleaned nickname under the key; false (nothing changed) for a key that is empty or
// longer than 128 bytes, an empty cleaned text, or a new key when 1,024 are stored.
bool set_nickname(std::map<std::string, std::string>& nicknames, std::string_view key,
                  std::string_view text);

}  // namespace marvek::session::config
