/*
 * Builds the configuration for a start in layers: managed settings and bitrate form an overlay,
 * the user's settings are read beneath it, then the user's voice quality and saved servers are
 * added. load_managed and load_servers return errors, and load_configuration turns each into a
 * warning and a fallback, so a start always gets a result. Managed files are read from the system
 * folder first and the user's configuration folder second, with later values replacing earlier
 * ones.
 */
#include "session/config/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/message_text.hpp"
#include "session/config/caches.hpp"
#include "session/config/files.hpp"
#include "session/config/servers.hpp"
#include "session/config/settings_file.hpp"

namespace marvek::session::config {

namespace {

IoError other(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

// Replacing in place keeps the list's order: a server that the user-level file redefines stays
// where the system file put it.
void put_bookmark(std::vector<ServerBookmark>& list, ServerBookmark bookmark) {
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const ServerBookmark& b) { return b.id == bookmark.id; });
  if (found != list.end()) {
    *found = std::move(bookmark);
  } else {
    list.push_back(std::move(bookmark));
  }
}

// The folders that may hold managed-voice-quality.json, in the order they are read.
std::vector<std::filesystem::path> managed_voice_quality_dirs(const layout::Profile& profile) {
  std::vector<std::filesystem::path> dirs;
  // The system folder is known only through its managed.json path, so without that path no system
  // bitrate is looked for either.
  if (profile.system_config_file) dirs.push_back(profile.system_config_file->parent_path());
  dirs.push_back(profile.config);
  return dirs;
}

}  // namespace

Result<ManagedConfiguration, IoError> parse_managed(std::string_view text) {
  auto file = json::from_text<ManagedFile>(text);
  if (!file) return fail(json_io_error(file.error()));
  ManagedConfiguration out;
  out.settings = MARVEK_TRY(check_managed_settings(std::move(file->settings.value)));
  // Counted before any bookmark is built: 100 entries pass, 101 refuse the whole file.
  if (file->servers.size() > kMaxManagedServers) return fail(other("more than 100 servers"));
  // The ids met so far in this file, by which a repeated id is refused. It starts empty for each
  // file, so a user-level file may redefine a system server.
  std::set<std::string> seen;
  out.bookmarks = MARVEK_TRY(managed_bookmarks(file->servers, seen));
  return out;
}

Result<ManagedConfiguration, IoError> load_managed(const layout::Profile& profile) {
  std::vector<std::filesystem::path> candidates;
  if (profile.system_config_file) candidates.push_back(*profile.system_config_file);
  candidates.push_back(profile.config / kManagedFile);

  ManagedConfiguration merged;
  for (const std::filesystem::path& path : candidates) {
    auto bytes = read_limited(path, kManagedFileLimit);
    if (!bytes) {
      // A managed file is optional, so only its absence is skipped. Any other read error ends the
      // load, and the files already merged are dropped with it.
      if (bytes.error().kind() == IoErrorKind::NotFound) continue;
      return fail(error_with_path(path, std::move(bytes).error()));
    }
    auto file = parse_managed(as_text(*bytes));
    if (!file) return fail(error_with_path(path, std::move(file).error()));
    // Merged key by key, so a system value that the user-level file does not mention stays in
    // force.
    merge_json(merged.settings, file->settings);
    for (ServerBookmark& bookmark : file->bookmarks) {
      put_bookmark(merged.bookmarks, std::move(bookmark));
    }
  }
  // Counted after merging, so an id in both files counts once: 60 and 60 different ids make 120
  // and are refused, while the same 100 ids in both files pass.
  if (merged.bookmarks.size() > kMaxManagedServers) {
    return fail(other("more than 100 managed servers"));
  }
  return merged;
}

Result<std::vector<ServerBookmark>, IoError> load_servers(
    const layout::Profile& profile, const std::optional<std::vector<ServerBookmark>>& managed) {
  std::vector<ServerBookmark> bookmarks = MARVEK_TRY(read_servers(profile));
  // With no caches given, this only empties the trees that are too large.
  apply_caches(bookmarks,
               profile.caches_in_servers_file ? ServerCaches{} : load_caches(profile.dirs));
  // No value and an empty list differ. Without a value the saved managed bookmarks stay as they
  // are; an empty list removes them all.
  if (managed) bookmarks = apply_managed_servers(std::move(bookmarks), *managed);
  return bookmarks;
}

std::vector<ServerBookmark> apply_managed_servers(std::vector<ServerBookmark> bookmarks,
                                                  std::span<const ServerBookmark> managed) {
  const auto is_managed_id = [&](const std::string& id) {
    return std::any_of(managed.begin(), managed.end(),
                       [&](const ServerBookmark& m) { return m.id == id; });
  };
  // Runs before the loop, so an entry that is no longer managed is gone while the user's own
  // bookmarks stay.
  std::erase_if(bookmarks,
                [&](const ServerBookmark& b) { return b.managed && !is_managed_id(b.id); });
  for (const ServerBookmark& entry : managed) {
    auto found = std::find_if(bookmarks.begin(), bookmarks.end(),
                              [&](const ServerBookmark& b) { return b.id == entry.id; });
    if (found == bookmarks.end()) {
      bookmarks.push_back(entry);
      continue;
    }
    ServerBookmark copy = entry;
    // What was learned belongs to the address. Under another host or port, the old channels, icon
    // and certificate would describe a different server.
    if (found->host == entry.host && found->port == entry.port) {
      copy.cached_channels = std::move(found->cached_channels);
      copy.icon = std::move(found->icon);
      copy.icon_checked_ms = found->icon_checked_ms;
      copy.last_channel = found->last_channel;
      // A certificate set by the administrator wins; the learned one only fills a gap.
      if (!copy.certificate_sha256) copy.certificate_sha256 = std::move(found->certificate_sha256);
    }
    *found = std::move(copy);
  }
  return bookmarks;
}

LoadedConfiguration load_configuration(const layout::Profile& profile) {
  LoadedConfiguration out;
  out.warnings = profile.notices->warnings;

  std::optional<ManagedConfiguration> managed;
  if (auto loaded = load_managed(profile)) {
    managed = std::move(*loaded);
  } else {
    out.warnings.push_back(
        fmt::format("The system configuration is invalid, so Marvek ignored it: {}.",
                    loaded.error().message()));
  }
  // An ignored managed configuration gives an empty overlay, so the user's settings apply alone.
  json::Value overlay = managed ? managed->settings : json::Value::object();

  // Read even when managed.json was ignored: the bitrate is a file of its own.
  // Apart rather than an optional: GCC 12 takes the optional's value for uninitialised.
  bool has_managed_bitrate = false;
  std::uint32_t managed_bitrate = 0;
  for (const std::filesystem::path& dir : managed_voice_quality_dirs(profile)) {
    const std::filesystem::path path = dir / kManagedVoiceQualityFile;
    auto read = read_voice_quality_file(path);
    if (!read) {
      // Also drops a valid bitrate from an earlier folder, and the break leaves later folders
      // unread: one invalid file makes the bitrate the user's own.
      has_managed_bitrate = false;
      out.warnings.push_back(fmt::format(
          "The system configuration's {} is invalid, so the voice bitrate is yours to choose: {}.",
          kManagedVoiceQualityFile, error_with_path(path, std::move(read).error()).message()));
      break;
    }
    // An empty result sets nothing, so a value from the earlier folder stands.
    if (*read) {
      has_managed_bitrate = true;
      managed_bitrate = **read;
    }
  }
  if (has_managed_bitrate) overlay["voice_bitrate"] = managed_bitrate;

  if (auto loaded = load_settings(profile, overlay)) {
    out.settings = std::move(*loaded);
  } else {
    out.warnings.push_back(
        set_aside_unreadable(profile, kSettingsFile, loaded.error().message(), "default settings"));
    // The user's part is empty here, which leaves the defaults with the managed values still laid
    // over them.
    out.settings = load_effective_settings(overlay, json::Value::object());
  }

  auto voice = read_voice_quality(profile.config);
  *voice_quality_state(profile) = voice_quality_from(voice);
  // Unlike settings.json, an unreadable voice-quality file is not renamed; only the warning tells
  // of it.
  if (!voice) {
    out.warnings.push_back(fmt::format(
        "{} could not be read ({}); the voice bitrate stays at {} until you choose one. No other "
        "setting is affected.",
        kVoiceQualityFile, voice.error().message(),
        core::message_text::format_kbps(out.settings.settings.voice_bitrate)));
  } else if (*voice && !is_managed_key(out.settings.managed, "voice_bitrate")) {
    // Clamped instead of refused: a stored 10 becomes 64,000. A managed bitrate is never replaced
    // here.
    out.settings.settings.voice_bitrate = clamp_voice_bitrate(**voice);
  }

  // Stays without a value when the managed files were ignored, so a mistake in them does not
  // remove managed bookmarks saved earlier.
  const std::optional<std::vector<ServerBookmark>> managed_bookmarks =
      managed ? std::optional(managed->bookmarks) : std::nullopt;
  if (auto bookmarks = load_servers(profile, managed_bookmarks)) {
    out.bookmarks = std::move(*bookmarks);
  } else {
    out.warnings.push_back(set_aside_unreadable(profile, kServersFile, bookmarks.error().message(),
                                                "no saved servers"));
    // Only the user's servers are lost to the unreadable file; the managed ones are applied to an
    // empty list.
    out.bookmarks =
        apply_managed_servers({}, managed_bookmarks.value_or(std::vector<ServerBookmark>{}));
  }
  return out;
}

}  // namespace marvek::session::config
