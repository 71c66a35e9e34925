/*
 * Loads and saves the user's preferences as two JSON files in the profile's config folder: the
 * settings record, and the voice bitrate alone. Loading checks the user's object and combines it
 * with the managed values; saving needs that loaded result again, since it tells which paths are
 * managed and what the user had there. The last known state of the bitrate file sits in the
 * profile behind a mutex, and a save consults it to decide whether that file is written. The
 * nickname rules stand apart and work on a map the caller owns.
 */
#include "session/config/settings_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "session/config/files.hpp"
#include "session/settings/normalize.hpp"

namespace marvek::session::config {

namespace {

// The value that a managed path reaches inside an object, if any.
const json::Value* find_path(const json::Value& object, const KeyPath& path) {
  // nullptr means the path leads nowhere, as "audio", "noise_suppression" does in {"audio": 1}; a
  // JSON null that is found still gives a pointer. The pointer reaches into `object`.
  const json::Value* at = &object;
  for (const std::string& key : path) {
    if (!at->is_object()) return nullptr;
    const auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

// A settings.json of an older layout may still carry the bitrate as a plain number.
std::optional<std::uint32_t> older_bitrate(const json::Value& user_settings) {
  if (!user_settings.is_object()) return std::nullopt;
  const auto found = user_settings.find("voice_bitrate");
  if (found == user_settings.end() || !found->is_number_integer()) return std::nullopt;
  // Compared as 64-bit unsigned, so a number above the signed range cannot turn negative;
  // 4,294,967,296 gives nothing rather than wrapping to 0.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value <= 0xFFFF'FFFFu) return static_cast<std::uint32_t>(value);
    return std::nullopt;
  }
  const auto value = found->get<std::int64_t>();
  if (value < 0 || value > 0xFFFF'FFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// settings.json counts a repeated key once, at its first place with its last value, as the parsed
// object holds it; the record check then walks only those, and still names where a problem lies.
void drop_earlier_occurrences(json::Located& at) {
  std::erase_if(at.entries,
                [](const json::Located::Entry& entry) { return entry.shadowed != nullptr; });
  std::sort(at.entries.begin(), at.entries.end(),
            [](const json::Located::Entry& a, const json::Located::Entry& b) {
              return a.index < b.index;
            });
  for (json::Located::Entry& entry : at.entries) drop_earlier_occurrences(entry.value);
  for (json::Located& element : at.elements) drop_earlier_occurrences(element);
}

Result<std::string, IoError> voice_quality_text(std::uint32_t bitrate) {
  auto text = voice_quality_json(bitrate);
  if (!text) return fail(IoError(IoErrorKind::InvalidData, text.error().message()));
  if (text->size() > kVoiceQualityFileLimit) {
    return fail(IoError(IoErrorKind::Other, "voice-quality.json exceeds its size limit"));
  }
  return std::move(*text);
}

}  // namespace

IoError json_io_error(const JsonError& error) {
  // The kind hangs on the opening words of the reader's text, so rewording "EOF while" there would
  // turn UnexpectedEnd into InvalidData.
  const IoErrorKind kind =
      error.text().starts_with("EOF while") ? IoErrorKind::UnexpectedEnd : IoErrorKind::InvalidData;
  return IoError(kind, error.message());
}

Result<json::Value, IoError> parse_json_object(ByteView bytes) {
  // JSON's own white space is exactly what may follow the object.
  auto value = json::parse(as_text(bytes));
  if (!value) return fail(json_io_error(value.error()));
  if (!value->is_object()) {
    return fail(IoError(IoErrorKind::InvalidData,
                        fmt::format("invalid type: {}, expected a map", json::describe(*value))));
  }
  return std::move(*value);
}

Result<VoiceQualityFile, IoError> parse_voice_quality(ByteView bytes) {
  auto read = json::from_text<VoiceQualityFile>(as_text(bytes));
  if (!read) return fail(json_io_error(read.error()));
  return *read;
}

std::uint32_t clamp_voice_bitrate(std::uint64_t bitrate) {
  // Clamped while still 64 bits wide, so 4,294,967,296 becomes 256,000; narrowed first it would be
  // 0 and end as 64,000.
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(bitrate, kMinVoiceBitrate, kMaxVoiceBitrate));
}

Result<LoadedSettings, IoError> load_settings(const layout::Profile& profile,
                                              const json::Value& managed_settings) {
  json::Value user = json::Value::object();
  auto bytes = read_limited(profile.config / kSettingsFile, kSettingsFileLimit);
  if (bytes) {
    // Read with positions, so that a refusal says where; only the check counts, the state
    // builder reads the object again.
    auto document = json::parse_document(as_text(*bytes));
    if (!document) return fail(json_io_error(document.error()));
    if (!document->value.is_object()) {
      return fail(IoError(IoErrorKind::InvalidData, fmt::format("invalid type: {}, expected a map",
                                                                json::describe(document->value))));
    }
    // Has to come before the record check, which then sees only false in {"force_tcp": 1,
    // "force_tcp": false} and accepts the file.
    drop_earlier_occurrences(document->located);
    if (auto read = json::from_document<settings::ClientSettings>(*document); !read) {
      return fail(json_io_error(read.error()));
    }
    user = std::move(document->value);
  } else if (bytes.error().kind() != IoErrorKind::NotFound) {
    return fail(std::move(bytes).error());
  }
  return load_effective_settings(managed_settings, user);
}

Result<void, IoError> save_settings(const layout::Profile& profile,
                                    const settings::ClientSettings& settings,
                                    const LoadedSettings& loaded) {
  json::Value out = settings::client_settings_to_value(settings);
  // `out` starts from the effective values, so each managed path goes back to what the user had: a
  // managed true over the user's false is written as false, and a path the user never set is left
  // out.
  for (const KeyPath& path : loaded.managed.paths) {
    const json::Value* own = find_path(loaded.managed.user_value, path);
    set_json_path(out, path, own ? std::optional<json::Value>(*own) : std::nullopt);
  }
  // Erased after the loop, which can put back a voice_bitrate from an older settings.json when
  // that key is managed.
  if (out.is_object()) out.erase("voice_bitrate");
  // Printing and the size check come before the first write, so a refusal here leaves both files
  // as they were.
  auto printed = json::print(out);
  if (!printed) return fail(IoError(IoErrorKind::InvalidData, printed.error().message()));
  if (printed->size() > kSettingsFileLimit) {
    return fail(IoError(IoErrorKind::Other, "settings exceed 1 MiB"));
  }

  // Copies the state and lets go of the lock at the end of the statement. Holding it on would
  // deadlock below, where the state is locked again to update it.
  const layout::VoiceQualityState state = *voice_quality_state(profile);
  if (is_managed_key(loaded.managed, "voice_bitrate")) {
    // Carry a bitrate of an older settings.json over into its own file, never replacing one.
    if (state.kind == layout::VoiceQualityState::Kind::Absent) {
      if (auto older = older_bitrate(loaded.managed.user_value)) {
        const std::string text = MARVEK_TRY(voice_quality_text(clamp_voice_bitrate(*older)));
        MARVEK_TRY_VOID(write_new(profile.config / kVoiceQualityFile, as_bytes(text)));
        const auto reread = read_voice_quality(profile.config);
        *voice_quality_state(profile) = voice_quality_from(reread);
      }
    }
  } else {
    using Kind = layout::VoiceQualityState::Kind;
    // Without a file, the default of 128,000 writes nothing while 80,000 creates one; with a file
    // at 96,000, a change to 128,000 is written. An Unreadable state counts as unchanged, so that
    // file is left alone.
    const bool changed =
        (state.kind == Kind::Absent && settings.voice_bitrate != kDefaultVoiceBitrate) ||
        (state.kind == Kind::Present && settings.voice_bitrate != state.bitrate);
    if (changed) MARVEK_TRY_VOID(save_voice_quality(profile, settings.voice_bitrate));
  }
  // Goes last because this text has no bitrate: if storing an older one in its own file fails, the
  // old settings.json still holds it.
  return save_config_file(profile, kSettingsFile, as_bytes(*printed));
}

Result<std::optional<std::uint32_t>, IoError> read_voice_quality(
    const std::filesystem::path& config_dir) {
  return read_voice_quality_file(config_dir / kVoiceQualityFile);
}

Result<std::optional<std::uint32_t>, IoError> read_voice_quality_file(
    const std::filesystem::path& path) {
  auto bytes = read_limited(path, kVoiceQualityFileLimit);
  if (!bytes) {
    if (bytes.error().kind() == IoErrorKind::NotFound) return std::optional<std::uint32_t>();
    return fail(std::move(bytes).error());
  }
  const VoiceQualityFile file = MARVEK_TRY(parse_voice_quality(*bytes));
  // Looked at after the strict parse, so a record of another version with extra fields is refused
  // for those fields, as InvalidData, and not for its version.
  if (file.version != 1) {
    return fail(IoError(IoErrorKind::Other, fmt::format("version {} is not known", file.version)));
  }
  return std::optional<std::uint32_t>(file.voice_bitrate);
}

Result<void, IoError> save_voice_quality(const layout::Profile& profile, std::uint32_t bitrate) {
  const std::string text = MARVEK_TRY(voice_quality_text(bitrate));
  // A failed write returns here, before the state could claim a bitrate that was not stored.
  MARVEK_TRY_VOID(save_config_file(profile, kVoiceQualityFile, as_bytes(text)));
  *voice_quality_state(profile) = {layout::VoiceQualityState::Kind::Present, bitrate};
  return {};
}

VoiceQualityAccess voice_quality_state(const layout::Profile& profile) {
  // Needs profile.voice_quality to be set. A thread that keeps the returned value must drop it
  // before calling save_settings or save_voice_quality, which lock the same mutex.
  return VoiceQualityAccess(*profile.voice_quality);
}

layout::VoiceQualityState voice_quality_from(
    const Result<std::optional<std::uint32_t>, IoError>& read) {
  using Kind = layout::VoiceQualityState::Kind;
  if (!read) return {Kind::Unreadable, 0};
  if (!*read) return {Kind::Absent, 0};
  return {Kind::Present, **read};
}

std::string sanitize_nickname(std::string_view text) { return clean_name(text); }

bool set_nickname(std::map<std::string, std::string>& nicknames, std::string_view key,
                  std::string_view text) {
  std::string cleaned = sanitize_nickname(text);
  if (key.empty() || key.size() > kMaxNicknameKeyBytes || cleaned.empty()) return false;
  const auto found = nicknames.find(std::string(key));
  // A known key is replaced before the count is looked at, so a full map still takes changes to
  // its entries.
  if (found != nicknames.end()) {
    found->second = std::move(cleaned);
    return true;
  }
  if (nicknames.size() >= kMaxNicknames) return false;
  nicknames.emplace(std::string(key), std::move(cleaned));
  return true;
}

}  // namespace marvek::session::config
