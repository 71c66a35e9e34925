/*
 * Moves a profile's files from their earlier places to the current ones and then works out where
 * each item really lies. migrate_files looks without a lock for something to do, takes the
 * start-up lock, clears leftovers and moves the history first, because a history that cannot leave
 * the data folder may keep everything else where it is. The steps report through ProfileNotices
 * instead of stopping the start. resolve_layout reads the disk again afterwards, so the returned
 * layout follows what is there and not what the moves reported.
 */
#include "session/profile/migrate.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/files.hpp"

namespace marvek::session::layout {

namespace fs = std::filesystem;

namespace {

// Also used as a prefix: the names of the two companion files begin with it.
constexpr std::string_view kHistoryFile = "history.sqlite3";

// lstat looks at a link itself, so even a dangling link counts as present. Any lstat error reads
// as absent.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Calling an empty std::function would throw, so it is tested first.
bool holds_metadata(const MigrationOptions& options, const Profile& profile) {
  return options.server_metadata.holds_metadata && options.server_metadata.holds_metadata(profile);
}

// Deletes what interrupted copies left behind; nothing here is the user's data.
void remove_moving_leftovers(const fs::path& folder) {
  auto entries = typed_dir_entries(folder);
  // A folder that does not exist yet has nothing to clear.
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    if (!is_moving_leftover(entry.name)) continue;
    const fs::path path = folder / entry.name;
    DirEntry::Type type = entry.type;
    // Some file systems give no type with a directory entry, so it is looked up by path. An entry
    // whose type still cannot be found is left for a later start.
    if (type == DirEntry::Type::Unknown) {
      auto found = entry_type(path);
      if (!found) continue;
      type = *found;
    }
    // A link has to take the unlink branch, which removes the link alone; deleting a tree through
    // it would reach files outside the profile.
    if (type == DirEntry::Type::Folder) {
      (void)files::remove_tree(path);
    } else {
      ::unlink(path.c_str());
    }
  }
}

// Moves the database with its two companion files into the history folder. The companions go
// first, so that the database never lies beside the wrong journal.
void move_history(const fs::path& data, const fs::path& history, ProfileNotices& notices) {
  // The database already in the history folder wins. Nothing may move then, or the earlier journal
  // would land beside a database it does not belong to.
  if (exists_no_follow(history / kHistoryFile)) {
    notices.warnings.push_back(
        fmt::format("There is a history in {} and an earlier one in {}. Marvek uses the first and "
                    "leaves the earlier one alone.",
                    display_path(history), display_path(data)));
    return;
  }
  if (auto made = ensure_private_dir(history); !made) {
    notices.warnings.push_back(fmt::format("The history stays in {}: {} could not be created ({}).",
                                           display_path(data), display_path(history),
                                           made.error().message()));
    return;
  }
  // With the database last, a return halfway leaves it in the data folder, where
  // choose_history_dir and the next start still find it.
  for (const std::string& name : {std::string(kHistoryFile) + "-wal",
                                  std::string(kHistoryFile) + "-shm", std::string(kHistoryFile)}) {
    const fs::path source = data / name;
    const fs::path destination = history / name;
    // An error or a conflict ends the loop. Other outcomes, such as Absent for a companion file
    // that does not exist, let it go on.
    auto moved = move_file(source, destination);
    if (!moved) {
      notices.warnings.push_back(fmt::format("The history stays in {}: {} could not be moved ({}).",
                                             display_path(data), display_path(source),
                                             moved.error().message()));
      return;
    }
    if (moved->kind == MoveOutcome::Kind::Conflict) {
      notices.warnings.push_back(fmt::format("The history stays in {}: {} differs from {}.",
                                             display_path(data), display_path(destination),
                                             display_path(source)));
      return;
    }
  }
  notices.info.push_back(
      fmt::format("The history moved from {} to {}.", display_path(data), display_path(history)));
}

// Takes a second lock, in the new identity folder, while migrate_files still holds the one in the
// configuration folder. Code that needs both must take them in this order, or two instances could
// each wait for the other until the deadline.
void move_identity(const fs::path& config, const fs::path& identity,
                   const std::vector<fs::path>& backups, const LockWait& wait,
                   ProfileNotices& notices) {
  // The lambda gives MARVEK_TRY_VOID something to return from, so a folder failure and a lock
  // failure arrive as one result. The handle lives in prepared to the end of the function, which
  // keeps the backups under the lock too.
  auto prepared = [&]() -> Result<UniqueFd, IoError> {
    MARVEK_TRY_VOID(ensure_private_dir(identity));
    return try_lock_profile(identity / "identity.lock", wait);
  }();
  if (!prepared) {
    notices.warnings.push_back(
        fmt::format("The identity stays in {}: {} could not be prepared ({}).",
                    display_path(config), display_path(identity), prepared.error().message()));
    return;
  }
  const fs::path source = config / "identity.json";
  const fs::path destination = identity / "identity.json";
  // The outcome is only reported here; resolve_layout later checks on disk whether identity.json
  // arrived. The source may be absent when only backups were found.
  report_move(move_file(source, destination), "The identity (certificate and private key)", source,
              destination, notices);
  // Each backup is moved and reported separately, so one failure does not hold back the rest.
  for (const fs::path& backup : backups) {
    const fs::path target = identity / backup.filename();
    report_move(move_file(backup, target), "An earlier identity", backup, target, notices);
  }
}

void move_single_file(std::string_view label, const fs::path& source, const fs::path& destination,
                      ProfileNotices& notices) {
  // Returning before the folder is made avoids creating an empty destination for a file the
  // profile never had.
  if (!exists_no_follow(source)) return;
  Result<MoveOutcome, IoError> result = [&]() -> Result<MoveOutcome, IoError> {
    // A bare file name has an empty parent path, which cannot be created.
    if (const fs::path parent = destination.parent_path(); !parent.empty()) {
      MARVEK_TRY_VOID(ensure_private_dir(parent));
    }
    return move_file(source, destination);
  }();
  report_move(result, label, source, destination, notices);
}

}  // namespace

// Prefix and suffix have 9 characters each and may share a dot: in the 17 characters of
// identity.json.bak, the dot at index 8 belongs to both. Requiring 18 characters would miss that
// name.
bool is_identity_backup(std::string_view name) {
  return name.size() >= 9 && name.starts_with("identity.") && name.ends_with(".json.bak");
}

// The leading dot may be the one of the suffix, so ".moving" itself matches, while "x.moving" does
// not.
bool is_moving_leftover(std::string_view name) {
  return name.size() >= 7 && name.starts_with(".") && name.ends_with(".moving");
}

std::vector<fs::path> identity_backups(const fs::path& folder) {
  std::vector<fs::path> out;
  // unique_ptr does not call its deleter on null, so a failed opendir never reaches closedir.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  std::vector<std::string> names;
  // An entry that cannot be read ends the listing, and what was read so far still counts.
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_identity_backup(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // readdir gives no fixed order; sorting makes the order of moves and notices repeatable. It goes
  // by bytes, so identity.10.json.bak comes before identity.2.json.bak.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(folder / name);
  return out;
}

// Outcomes that leave the user nothing to do become info or, for Absent and AlreadyThere, no
// notice at all, so a start that finds nothing to move stays silent. The others become warnings.
void report_move(const Result<MoveOutcome, IoError>& result, std::string_view label,
                 const fs::path& source, const fs::path& destination, ProfileNotices& notices) {
  const std::string from = display_path(source);
  const std::string to = display_path(destination);
  if (!result) {
    notices.warnings.push_back(
        fmt::format("{} could not be moved from {} to {} ({}). Marvek tries again on the next "
                    "start.",
                    label, from, to, result.error().message()));
    return;
  }
  switch (result->kind) {
    case MoveOutcome::Kind::Moved:
      notices.info.push_back(fmt::format("{} moved from {} to {}.", label, from, to));
      return;
    case MoveOutcome::Kind::Copied:
      // Removing a link leaves the file it pointed to, which for the identity includes a private
      // key. That is why this copy is a warning naming the remaining file, while a plain copy is
      // only info.
      if (result->link_target) {
        const std::string target = display_path(*result->link_target);
        notices.warnings.push_back(fmt::format(
            "{} was a link at {} to {}. Marvek copied it to {} and removed the link; the original "
            "is still at {}, so remove it if it should not be there (a dotfiles repository, for "
            "example).",
            label, from, target, to, target));
      } else {
        notices.info.push_back(
            fmt::format("{} was copied from {} to {}, and the old copy removed.", label, from, to));
      }
      return;
    case MoveOutcome::Kind::Conflict:
      notices.warnings.push_back(
          fmt::format("{} is in {}, and an older copy that differs from it is in {}. Marvek uses "
                      "the first and leaves the other alone.",
                      label, to, from));
      return;
    case MoveOutcome::Kind::Absent:
    case MoveOutcome::Kind::AlreadyThere:
      return;
  }
}

// Returns the data folder itself in one case: history.sqlite3 lies there, history/ has none, and
// nothing else is beside it. With history.sqlite3 and an empty history folder the result is the
// data folder; add unrelated.txt and it is data/history, with a warning.
fs::path choose_history_dir(const fs::path& data_folder, ProfileNotices& notices) {
  const fs::path history = data_folder / "history";
  if (!exists_no_follow(data_folder / kHistoryFile)) return history;
  if (exists_no_follow(history / kHistoryFile)) return history;
  // Stays false when the folder cannot be listed, so unknown contents count as more than the
  // history.
  bool only_history = false;
  if (auto entries = typed_dir_entries(data_folder)) {
    // The storage worker is given the history folder, so the data folder can serve as one only
    // while it holds nothing the worker should not have.
    only_history = std::all_of(entries->begin(), entries->end(), [](const DirEntry& entry) {
      // The marker is written before the migration runs: it is ours, not more data.
      return entry.name == "history" || entry.name.starts_with(kHistoryFile) ||
             entry.name == kNamespaceMarker;
    });
  }
  if (only_history) return data_folder;
  notices.warnings.push_back(fmt::format(
      "The history in {} could not be moved, and the folder now holds more than the history, so "
      "the storage worker may not have it. Marvek keeps a new history in {} and leaves the "
      "earlier one where it is; quit every other Marvek and start it again to move it.",
      display_path(data_folder), display_path(history)));
  return history;
}

// Changes no file, so it can also run when the lock was not obtained. It starts from the current
// layout and points an item back at the configuration folder only where the earlier file exists
// and the new place has none.
DataLayout resolve_layout(const ProfileDirs& dirs, ProfileNotices& notices) {
  const fs::path history = choose_history_dir(dirs.data, notices);
  // The database still occupies the data folder, so every other item stays with the configuration
  // folder. A file put beside the database would end the case in which choose_history_dir returns
  // the data folder.
  if (same_path(history, dirs.data)) {
    return DataLayout{dirs.data,
                      dirs.config,
                      dirs.config / "marvuke-identity",
                      dirs.config,
                      dirs.config / "update-state.json",
                      true};
  }
  DataLayout layout = current_layout(dirs);
  layout.history_dir = history;
  if (exists_no_follow(dirs.config / "identity.json") &&
      !exists_no_follow(layout.identity_dir / "identity.json")) {
    layout.identity_dir = dirs.config;
  }
  // An empty keys folder does not count as a new place; otherwise it would hide the earlier keys.
  if (exists_no_follow(dirs.config / "marvuke-identity") && !has_entries(layout.keys_dir)) {
    layout.keys_dir = dirs.config / "marvuke-identity";
  }
  if (exists_no_follow(dirs.config / "marvek-policy.json") &&
      !exists_no_follow(dirs.data / "marvek-policy.json")) {
    layout.policy_dir = dirs.config;
  }
  if (exists_no_follow(dirs.config / "update-state.json") &&
      !exists_no_follow(layout.update_state_file)) {
    layout.update_state_file = dirs.config / "update-state.json";
  }
  return layout;
}

// The paths come from dirs; profile is only passed on to the server_metadata callbacks.
Migration migrate_files(const ProfileDirs& dirs, const Profile& profile,
                        const MigrationOptions& options) {
  Migration out;
  ProfileNotices& notices = out.notices;
  const fs::path& config = dirs.config;
  const fs::path& data = dirs.data;
  const fs::path history = data / "history";
  const fs::path lock_file = config / "identity.lock";

  // Looked up without the lock, so a start with nothing to do neither waits nor creates the lock
  // file. An identity.lock in the configuration folder is enough to go on, and since it is never
  // deleted, later starts take the locked path too. The same_path tests skip files that are
  // already in place because two folders coincide.
  const bool anything =
      (exists_no_follow(data / kHistoryFile) && !same_path(history, data)) ||
      exists_no_follow(config / "identity.json") || exists_no_follow(lock_file) ||
      !identity_backups(config).empty() || exists_no_follow(config / "marvuke-identity") ||
      (!same_path(config, data) && exists_no_follow(config / "marvek-policy.json")) ||
      (!same_path(config, dirs.state) && exists_no_follow(config / "update-state.json")) ||
      holds_metadata(options, profile);
  if (!anything) {
    out.layout = current_layout(dirs);
    return out;
  }

  // The handle has to stay in scope until the function returns; closing it would release the lock
  // while files are still moving.
  auto lock = try_lock_profile(lock_file, options.lock_wait);
  if (!lock) {
    notices.warnings.push_back(
        fmt::format("Marvek could not take {} to move its files to their new places ({}). It uses "
                    "them where they are and tries again on the next start.",
                    display_path(lock_file), lock.error().message()));
    out.layout = resolve_layout(dirs, notices);
    // Only ever raises the flag, because resolve_layout already sets it when the whole earlier
    // layout is kept.
    if (holds_metadata(options, profile)) out.layout.metadata_in_servers_file = true;
    return out;
  }

  // This needs the lock: without it, a .moving entry could be a copy another instance is still
  // writing. History and identity are named separately because each call lists one folder and does
  // not descend to look for leftovers.
  for (const fs::path& folder : {data, history, data / "identity", dirs.state}) {
    remove_moving_leftovers(folder);
  }

  if (!same_path(history, data) && exists_no_follow(data / kHistoryFile)) {
    move_history(data, history, notices);
  }

  // Asks again after the attempt, since getting the data folder back means the database is still
  // there. The notices are discarded because resolve_layout calls choose_history_dir once more and
  // would repeat the warning.
  ProfileNotices dropped;
  if (same_path(choose_history_dir(data, dropped), data)) {
    notices.warnings.push_back(
        fmt::format("Marvek could not move the history out of {}, so everything else stays where "
                    "it was until it can.",
                    display_path(data)));
    out.layout = resolve_layout(dirs, notices);
    return out;
  }

  // Listed anew under the lock, because another instance may have moved these files while this one
  // waited.
  const std::vector<fs::path> backups = identity_backups(config);
  if (exists_no_follow(config / "identity.json") || !backups.empty()) {
    move_identity(config, data / "identity", backups, options.lock_wait, notices);
  }

  {
    // Called without a check for the source; when there are no earlier keys, no notice is added.
    const fs::path source = config / "marvuke-identity";
    const fs::path destination = data / "keys";
    report_move(move_dir(source, destination), "The end-to-end keys", source, destination, notices);
  }
  // This file goes directly into the data folder, which is possible only because the check above
  // ruled out that folder as the history folder.
  move_single_file("The servers' security records", config / "marvek-policy.json",
                   data / "marvek-policy.json", notices);
  move_single_file("The update check's state", config / "update-state.json",
                   dirs.state / "update-state.json", notices);

  out.layout = resolve_layout(dirs, notices);

  if (holds_metadata(options, profile)) {
    // A missing move callback counts as not moved, so the layout keeps saying that servers.json
    // carries the data.
    const bool moved =
        options.server_metadata.move && options.server_metadata.move(profile, notices);
    out.layout.metadata_in_servers_file = !moved;
  } else {
    out.layout.metadata_in_servers_file = false;
  }
  // The lock file stays: deleting it would let a waiting instance hold a lock on an unlinked file
  // while a third one locks a new file of the same name.
  return out;
}

}  // namespace marvek::session::layout
