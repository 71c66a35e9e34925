/*
 * Opens a profile once at start: open_profile settles the base folders, takes the start-up locks,
 * brings in what the earlier product name left behind and hands over to migrate_files. The order
 * matters: the layout is checked before a folder is made, keys are archived before the folders are
 * merged, and markers are written after the moves have succeeded, so a failed start tries them
 * again. One ProfileNotices object passes through the steps by reference and ends up in the
 * profile.
 */
#include "session/profile/open.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "base/files.hpp"

namespace marvek::session::layout {

namespace fs = std::filesystem;

namespace {

// The system's text alone ("Permission denied") does not say which of the profile's folders or
// files failed, and a misset XDG variable is the usual cause: the error names the path.
IoError at_path(const fs::path& path, const IoError& error) {
  return IoError(error.kind(), fmt::format("{}: {}", display_path(path), error.message()));
}

// Reads the metadata (links followed): true when the entry exists, false when it does not,
// another error as it is.
Result<bool, IoError> entry_exists(const fs::path& path) {
  MARVEK_TRY_VOID(files::check_name(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOENT alone means absent. A path that runs through a plain file gives ENOTDIR and is
  // reported, so a misset base folder is not taken for one with nothing to move.
  if (errno == ENOENT) return false;
  return fail(at_path(path, IoError::last_os_error()));
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void, IoError> create_marker(const fs::path& path) {
  MARVEK_TRY_VOID(files::check_name(path));
  // O_EXCL makes an existing marker an error (EEXIST) instead of a success, so a caller must have
  // found it absent first.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(IoError::last_os_error());
  // A signal may interrupt fsync, so EINTR retries; other errors fail the start rather than leave
  // it unknown whether the marker reached the disk.
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return {};
}

Result<void, IoError> private_dir(const fs::path& folder) {
  if (auto made = ensure_private_dir(folder); !made) return fail(at_path(folder, made.error()));
  return {};
}

Result<void, IoError> marker_at(const fs::path& path) {
  if (auto made = create_marker(path); !made) return fail(at_path(path, made.error()));
  return {};
}

Result<UniqueFd, IoError> lock_at(const fs::path& file, LockWait wait) {
  auto lock = try_lock_profile(file, wait);
  if (!lock) return fail(at_path(file, lock.error()));
  return lock;
}

void append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::optional<fs::path> find_system_config(const Environment& environment) {
  std::string value = environment.variable("XDG_CONFIG_DIRS").value_or("");
  if (value.empty()) value = "/etc/xdg";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    // For the last entry colon is npos, and substr cuts the oversized count at the end of the
    // string. "relative::/c" gives "relative", "" and "/c", of which just "/c" passes the
    // absolute-path test below.
    const std::string entry = value.substr(start, colon - start);
    if (!entry.empty() && entry[0] == '/') {
      for (std::string_view folder : {kProductFolder, kOlderProductFolder}) {
        const fs::path candidate = join(join(entry, folder), "managed.json");
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) return candidate;
      }
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<void, IoError> archive_legacy_keys(const fs::path& source, const fs::path& archive,
                                          ProfileNotices& notices) {
  auto present = entry_exists(source);
  if (!present) return fail(std::move(present).error());
  if (!*present) return {};
  MARVEK_TRY_VOID(move_into_place(source, archive, true, notices));
  notices.warnings.push_back(fmt::format(
      "The experimental Marvuke end-to-end identity was archived at {}. Marvek uses a new crypto "
      "namespace and creates a new end-to-end identity; the Mumble certificate and local chat "
      "history are preserved.",
      display_path(archive)));
  return {};
}

// Recurses with the same base_folders list, so a base folder is recognised at whatever depth it
// sits. It stops at the first error; entries already moved stay in `current`, and the next start
// goes on with what is left in `older`.
Result<void, IoError> merge_legacy_dir(const fs::path& older, const fs::path& current,
                                       std::span<const fs::path> base_folders,
                                       ProfileNotices& notices) {
  auto present = entry_exists(older);
  if (!present) return fail(std::move(present).error());
  if (!*present || same_path(older, current)) return {};
  MARVEK_TRY_VOID(private_dir(current));
  auto entries = typed_dir_entries(older);
  if (!entries) return fail(std::move(entries).error());
  for (const DirEntry& entry : *entries) {
    const fs::path path = older / entry.name;
    // A base folder nested inside another is never moved into it.
    if (std::any_of(base_folders.begin(), base_folders.end(),
                    [&](const fs::path& base) { return same_path(path, base); })) {
      continue;
    }
    // Lock files stay because open_profile holds locks on them through these paths. If one were
    // moved, another process could lock a new file at the old path while this one still held the
    // moved file.
    if (entry.name == "identity.lock") continue;
    const std::string target =
        entry.name == "marvuke-policy.json" ? std::string("marvek-policy.json") : entry.name;
    DirEntry::Type type = entry.type;
    if (type == DirEntry::Type::Unknown) {
      auto found = entry_type(path);
      if (!found) return fail(std::move(found).error());
      type = *found;
    }
    if (type == DirEntry::Type::Folder) {
      MARVEK_TRY_VOID(merge_legacy_dir(path, current / entry.name, base_folders, notices));
      // Fails, and keeps the folder, when something in it could not move.
      ::rmdir(path.c_str());
    } else {
      MARVEK_TRY_VOID(move_into_place(path, current / target, false, notices));
    }
  }
  return {};
}

Result<Profile, IoError> open_profile(const std::optional<fs::path>& profile_folder,
                                      const OpenOptions& options) {
  ProfileDirs dirs;
  std::optional<ProfileDirs> older;
  std::optional<fs::path> system_config;
  // An explicit folder leaves `older` and `system_config` empty, so the merge block is skipped and
  // no system-wide file is picked up.
  if (profile_folder) {
    dirs = profile_dir_layout(*profile_folder);
  } else {
    auto current = xdg_dirs(kProductFolder, options.environment);
    if (!current) return fail(std::move(current).error());
    dirs = std::move(*current);
    auto earlier = xdg_dirs(kOlderProductFolder, options.environment);
    if (!earlier) return fail(std::move(earlier).error());
    older = std::move(*earlier);
    system_config = find_system_config(options.environment);
  }

  // The check comes before the first folder is made, so a refused layout leaves no folders behind.
  // The configuration folder is then needed at once, since the lock file lives in it.
  MARVEK_TRY_VOID(check_layout(dirs));
  MARVEK_TRY_VOID(private_dir(dirs.config));

  // Holds the descriptors until the clear below; an early return destroys the vector and so gives
  // the locks up as well.
  std::vector<UniqueFd> locks;
  {
    auto lock = lock_at(dirs.config / "identity.lock", options.lock_wait);
    if (!lock) return fail(std::move(lock).error());
    locks.push_back(std::move(*lock));
  }
  ProfileNotices notices;

  if (older) {
    MARVEK_TRY_VOID(check_layout(*older));
    std::vector<fs::path> lock_files;
    if (is_folder(older->config)) lock_files.push_back(older->config / "identity.lock");
    if (is_folder(older->data / "identity")) {
      lock_files.push_back(older->data / "identity" / "identity.lock");
    }
    if (is_folder(dirs.data / "identity")) {
      lock_files.push_back(dirs.data / "identity" / "identity.lock");
    }
    for (const fs::path& file : lock_files) {
      auto lock = lock_at(file, options.lock_wait);
      if (!lock) return fail(std::move(lock).error());
      locks.push_back(std::move(*lock));
    }
    // Archiving has to precede the merge, which would otherwise carry the earlier "keys" folder
    // into the current data folder as if it held the current identity.
    MARVEK_TRY_VOID(
        archive_legacy_keys(older->data / "keys", dirs.data / "keys.marvuke-v1", notices));
    MARVEK_TRY_VOID(archive_legacy_keys(older->config / "marvuke-identity",
                                        dirs.data / "keys.marvuke-config-v1", notices));
    // With XDG_DATA_HOME=/d and XDG_STATE_HOME=/d/marvuke, the current state folder
    // /d/marvuke/marvek is an entry of the older data folder /d/marvuke; this list makes the merge
    // skip it.
    const std::array<fs::path, 8> bases = {dirs.config,   dirs.data,   dirs.state,   dirs.cache,
                                           older->config, older->data, older->state, older->cache};
    const std::array<std::pair<const fs::path*, const fs::path*>, 4> pairs = {{
        {&older->config, &dirs.config},
        {&older->data, &dirs.data},
        {&older->state, &dirs.state},
        {&older->cache, &dirs.cache},
    }};
    for (const auto& [from, to] : pairs) {
      MARVEK_TRY_VOID(merge_legacy_dir(*from, *to, bases, notices));
    }
  }

  // The keys live in the data folder, so it keeps a marker too: a configuration folder that was
  // reset or moved must not archive the current identity as if it were the earlier one.
  const fs::path marker = dirs.config / kNamespaceMarker;
  const fs::path data_marker = dirs.data / kNamespaceMarker;
  auto marked = entry_exists(marker);
  if (!marked) return fail(std::move(marked).error());
  auto data_marked = entry_exists(data_marker);
  if (!data_marked) return fail(std::move(data_marked).error());
  // Either marker shows that the archive step ran before. After a configuration reset the data
  // marker still stands, the block is skipped and "keys" stays as the current identity.
  if (!*marked && !*data_marked) {
    MARVEK_TRY_VOID(
        archive_legacy_keys(dirs.data / "keys", dirs.data / "keys.marvuke-v1", notices));
    MARVEK_TRY_VOID(archive_legacy_keys(dirs.config / "marvuke-identity",
                                        dirs.data / "keys.marvuke-config-v1", notices));
    MARVEK_TRY_VOID(move_into_place(dirs.data / "marvuke-policy.json",
                                    dirs.data / "marvek-policy.json", false, notices));
    MARVEK_TRY_VOID(move_into_place(dirs.config / "marvuke-policy.json",
                                    dirs.config / "marvek-policy.json", false, notices));
  }
  // Written after the moves: had one failed, the function would have returned without a marker,
  // and the next start would try the archive again.
  if (!*marked) MARVEK_TRY_VOID(marker_at(marker));
  // When both folders are one, the line above has just created this very file, and O_EXCL would
  // fail on a second attempt. data_marked was read before that and still says absent.
  if (!*data_marked && !same_path(dirs.data, dirs.config)) {
    MARVEK_TRY_VOID(private_dir(dirs.data));
    MARVEK_TRY_VOID(marker_at(data_marker));
  }

  // The migration takes the start-up lock again through a new handle, which would wait for this
  // one.
  locks.clear();

  MARVEK_TRY_VOID(check_layout(dirs));
  MARVEK_TRY_VOID(private_dir(dirs.config));
  MARVEK_TRY_VOID(private_dir(dirs.data));

  Profile profile = profile_paths(dirs);
  profile.system_config_file = system_config;

  MigrationOptions migration_options;
  migration_options.lock_wait = options.lock_wait;
  migration_options.server_metadata = options.server_metadata;
  Migration migration = migrate_files(dirs, profile, migration_options);
  profile.set_layout(migration.layout);

  // The path is read after set_layout because the migration decides it: a history that could not
  // move leaves profile.history at dirs.data.
  MARVEK_TRY_VOID(private_dir(profile.history));

  append(notices.info, std::move(migration.notices.info));
  append(notices.warnings, std::move(migration.notices.warnings));
  profile.notices = std::make_shared<const ProfileNotices>(std::move(notices));
  return profile;
}

}  // namespace marvek::session::layout
