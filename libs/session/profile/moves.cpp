/*
 * Moves a file or folder by the cheapest way that works: a hard link plus unlink for a file, a
 * rename that refuses to replace, or a copy when the source is a link or the rename reports
 * another device. A copy is built under a temporary name beside the destination and then
 * published, so a half-written one does not show under the final name. If the destination is
 * taken, the settle functions compare both sides and drop the source only when the content is
 * equal. On the link and copy paths the source goes last, once the destination is in place.
 */
#include "session/profile/moves.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "base/fd.hpp"

namespace marvek::session::layout {

namespace fs = std::filesystem;

namespace {

using Kind = MoveOutcome::Kind;

// check_name runs first because c_str() ends at an embedded NUL, and the call would then look at a
// shorter path. With follow false a link is reported as a link, which the move functions need to
// tell it from its target.
Result<struct stat, IoError> status_of(const fs::path& path, bool follow) {
  MARVEK_TRY_VOID(files::check_name(path));
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(IoError::last_os_error());
  return st;
}

// A dangling link counts as present, since lstat looks at the link itself. An lstat failure of
// whatever kind reads as absent, so callers still depend on a later step that refuses to replace.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

// Has to run before the link is removed. An unreadable link gives nothing, which costs the outcome
// its link_target but does not fail the move.
std::optional<fs::path> link_target_of(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  if (error) return std::nullopt;
  return target;
}

// Best effort: the rename has already happened, so a failed flush is neither undone nor reported.
void sync_parents(const fs::path& destination, const fs::path& source) {
  (void)sync_parent(destination);
  (void)sync_parent(source);
}

// Opens a file for comparing or copying. O_NONBLOCK keeps a FIFO from stalling the open; only
// regular files are accepted.
Result<UniqueFd, IoError> open_regular(const fs::path& path, struct stat& st) {
  MARVEK_TRY_VOID(files::check_name(path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(IoError::last_os_error());
  // The type is checked on the open descriptor, so it holds for the very file that will be read,
  // even if the path was replaced after an earlier look.
  if (::fstat(fd.get(), &st) != 0) return fail(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(IoError(IoErrorKind::Other, "it is not a regular file"));
  return fd;
}

// Fills the whole buffer or fails. One read may return fewer bytes than asked for, so the loop
// carries on behind the part already filled; an end of file before the buffer is full is an error,
// not a short result.
Result<void, IoError> read_exact(int fd, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = read_some(fd, buffer.subspan(got));
    if (!n) return fail(std::move(n).error());
    if (*n == 0) return fail(IoError(IoErrorKind::UnexpectedEnd, "failed to fill whole buffer"));
    got += *n;
  }
  return {};
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A bare name such as "dst" has an empty parent, which stat cannot look up, so it becomes the
// current folder.
fs::path parent_or_here(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Whether the two paths reach one file or folder through a link, so that removing the source as a
// copy would take the destination with it. Two hard links are two entries, and a source that is
// itself a link only loses the link.
bool one_entry(const fs::path& source, const fs::path& destination) {
  struct stat s {
  }, d{}, ls{}, ld{};
  // stat follows links, so the paths are compared by what they finally reach. If either reaches
  // nothing, there is no shared entry to protect.
  if (::stat(source.c_str(), &s) != 0 || ::stat(destination.c_str(), &d) != 0) return false;
  if (!same_file(s, d)) return false;
  if (::lstat(source.c_str(), &ls) != 0 || S_ISLNK(ls.st_mode)) return false;
  // Folders have no second hard links to tell apart, so reaching one folder by both paths is
  // enough.
  if (S_ISDIR(s.st_mode)) return true;
  if (::lstat(destination.c_str(), &ld) != 0 || S_ISLNK(ld.st_mode)) return true;
  struct stat ps {
  }, pd{};
  // Both names are now plain entries for one inode. With the same parent and the same file name
  // they are a single entry, reached through a linked folder perhaps; "a/x" and "a/y" are two hard
  // links, and removing one leaves the other.
  return ::stat(parent_or_here(source).c_str(), &ps) == 0 &&
         ::stat(parent_or_here(destination).c_str(), &pd) == 0 && same_file(ps, pd) &&
         source.filename() == destination.filename();
}

Result<MoveOutcome, IoError> settle_file_conflict(const fs::path& source,
                                                  const fs::path& destination) {
  // Must come before the comparison: a file compared with itself is equal, and the removal below
  // would then delete the only copy.
  if (one_entry(source, destination)) return MoveOutcome{Kind::Absent, std::nullopt};
  auto same = same_contents(source, destination);
  if (!same) return fail(std::move(same).error());
  if (!*same) return MoveOutcome{Kind::Conflict, std::nullopt};
  MARVEK_TRY_VOID(remove_file(source));
  return MoveOutcome{Kind::AlreadyThere, std::nullopt};
}

// The folder counterpart of settle_file_conflict, with the same order: rule out one shared folder,
// compare, and only then remove. A comparison that fails returns its error before either side is
// touched.
Result<MoveOutcome, IoError> settle_folder_conflict(const fs::path& source,
                                                    const fs::path& destination) {
  if (one_entry(source, destination)) return MoveOutcome{Kind::Absent, std::nullopt};
  auto same = same_tree(source, destination);
  if (!same) return fail(std::move(same).error());
  if (!*same) return MoveOutcome{Kind::Conflict, std::nullopt};
  auto st = status_of(source, false);
  if (!st) return fail(std::move(st).error());
  // same_tree looks through a link at the source, but only the link is unlinked here, so the
  // folder it points to keeps its content.
  if (S_ISLNK(st->st_mode)) {
    MARVEK_TRY_VOID(remove_file(source));
  } else {
    MARVEK_TRY_VOID(files::remove_tree(source));
  }
  return MoveOutcome{Kind::AlreadyThere, std::nullopt};
}

Result<MoveOutcome, IoError> copy_file_into_place(const fs::path& source,
                                                  const fs::path& destination, bool is_link) {
  auto temporary = moving_temp_path(destination);
  if (!temporary) return fail(std::move(temporary).error());
  // The temporary name is unlinked whatever happens. After a publish by hard link it is a spare
  // second name, after a rename it is already gone, and after a failure it may hold a partial
  // copy.
  Result<void, IoError> status = copy_file_synced(source, *temporary);
  if (status) status = publish_copy(*temporary, destination);
  ::unlink(temporary->c_str());
  if (!status) {
    // Something took the destination while the copy was being made, so the source, still
    // untouched, is compared with the newcomer.
    if (status.error().kind() == IoErrorKind::AlreadyExists) {
      return settle_file_conflict(source, destination);
    }
    return fail(std::move(status).error());
  }
  std::optional<fs::path> target = is_link ? link_target_of(source) : std::nullopt;
  // The new name must be on disk before the old one goes, or a power cut between the two could
  // keep neither.
  (void)sync_parent(destination);
  // If the source cannot be removed, the new name is withdrawn, so a failed move leaves the file
  // where it was instead of in two places.
  if (auto removed = remove_file(source); !removed) {
    ::unlink(destination.c_str());
    return fail(std::move(removed).error());
  }
  (void)sync_parent(source);
  return MoveOutcome{Kind::Copied, std::move(target)};
}

Result<MoveOutcome, IoError> copy_dir_into_place(const fs::path& source,
                                                 const fs::path& destination, bool is_link) {
  auto temporary = moving_temp_path(destination);
  if (!temporary) return fail(std::move(temporary).error());
  Result<void, IoError> status = copy_tree(source, *temporary);
  // The rename puts the whole tree in place in one step, and it stays on one file system because
  // the temporary folder sits beside the destination.
  if (status) status = files::rename_no_replace(*temporary, destination);
  if (!status) {
    (void)files::remove_tree(*temporary);
    // Checked after a failed copy as well as a failed rename: a destination that has been filled
    // meanwhile is settled by comparison, while an empty or missing one reports the original
    // error.
    if (has_entries(destination)) return settle_folder_conflict(source, destination);
    return fail(std::move(status).error());
  }
  (void)sync_parent(destination);
  if (is_link) {
    // Read before the unlink on the next line, after which the target can no longer be found out.
    std::optional<fs::path> target = link_target_of(source);
    MARVEK_TRY_VOID(remove_file(source));
    return MoveOutcome{Kind::Copied, std::move(target)};
  }
  (void)files::remove_tree(source);
  (void)sync_parent(source);
  return MoveOutcome{Kind::Copied, std::nullopt};
}

// Copies with the kernel's in-file-system copy where it applies, else with plain reads and
// writes.
Result<void, IoError> copy_bytes(int from, int to) {
  bool in_kernel = true;
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    if (in_kernel) {
      // Null offsets make the kernel advance both descriptors' own positions. Each call asks for
      // up to 1 GiB and may copy less; the loop repeats until a call returns 0 at the end of the
      // file.
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These errors mean the call does not apply to this pair of files. Since the file positions
      // already count what was copied, the plain loop picks up from there without repeating or
      // skipping bytes.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM) {
        in_kernel = false;
        continue;
      }
      return fail(IoError::last_os_error());
    }
    auto n = read_some(from, buffer);
    if (!n) return fail(std::move(n).error());
    if (*n == 0) return {};
    std::size_t written = 0;
    // A write may take only part of the buffer: if 8192 bytes were read and 5000 written, the next
    // round writes the remaining 3192.
    while (written < *n) {
      const ssize_t w = ::write(to, buffer.data() + written, *n - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(IoError::last_os_error());
      }
      if (w == 0) return fail(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
      written += static_cast<std::size_t>(w);
    }
  }
}

DirEntry::Type type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Type::File;
  if (S_ISDIR(mode)) return DirEntry::Type::Folder;
  if (S_ISLNK(mode)) return DirEntry::Type::Link;
  return DirEntry::Type::Other;
}

// A listing may leave an entry's type unknown; only then is the entry itself looked up.
Result<DirEntry::Type, IoError> known_type(const fs::path& folder, const DirEntry& entry) {
  if (entry.type != DirEntry::Type::Unknown) return entry.type;
  return entry_type(folder / entry.name);
}

}  // namespace

Result<MoveOutcome, IoError> move_file(const fs::path& source, const fs::path& destination) {
  if (same_path(source, destination)) return MoveOutcome{Kind::Absent, std::nullopt};
  auto st = status_of(source, false);
  if (!st) {
    // A missing source is a normal outcome, so a move that has already been done can be asked for
    // again without an error.
    if (st.error().kind() == IoErrorKind::NotFound) return MoveOutcome{Kind::Absent, std::nullopt};
    return fail(std::move(st).error());
  }
  MARVEK_TRY_VOID(files::check_name(destination));
  // An early look that spares needless work. The link, rename and publish steps below refuse an
  // existing name themselves, which covers an entry that appears after this line.
  if (exists_no_follow(destination)) return settle_file_conflict(source, destination);
  const bool is_link = S_ISLNK(st->st_mode);
  if (!S_ISREG(st->st_mode) && !is_link) {
    return fail(IoError(IoErrorKind::Other, "it is not a regular file"));
  }
  // Linking or renaming would carry over the link rather than the bytes behind it, so a link goes
  // straight to copying.
  if (is_link) return copy_file_into_place(source, destination, true);

  // link() fails if the name exists, so it doubles as the test for a free destination. The file
  // keeps its inode and mode, and for a moment has both names, so no step leaves it without one.
  if (::link(source.c_str(), destination.c_str()) == 0) {
    (void)sync_parent(destination);
    if (auto removed = remove_file(source); !removed) {
      ::unlink(destination.c_str());
      return fail(std::move(removed).error());
    }
    (void)sync_parent(source);
    return MoveOutcome{Kind::Moved, std::nullopt};
  }
  // Reads the errno of link() above, so no other call may come between them.
  if (errno == EEXIST) return settle_file_conflict(source, destination);
  // No hard links here (or across devices): a rename that still never replaces anything.
  auto renamed = files::rename_no_replace(source, destination);
  if (renamed) {
    sync_parents(destination, source);
    return MoveOutcome{Kind::Moved, std::nullopt};
  }
  switch (renamed.error().kind()) {
    case IoErrorKind::CrossesDevices:
      return copy_file_into_place(source, destination, false);
    case IoErrorKind::AlreadyExists:
      return settle_file_conflict(source, destination);
    default:
      return fail(std::move(renamed).error());
  }
}

Result<MoveOutcome, IoError> move_dir(const fs::path& source, const fs::path& destination) {
  if (same_path(source, destination)) return MoveOutcome{Kind::Absent, std::nullopt};
  auto st = status_of(source, false);
  if (!st) {
    if (st.error().kind() == IoErrorKind::NotFound) return MoveOutcome{Kind::Absent, std::nullopt};
    return fail(std::move(st).error());
  }
  const bool is_link = S_ISLNK(st->st_mode);
  if (!S_ISDIR(st->st_mode) && !is_link) {
    return fail(IoError(IoErrorKind::Other, "it is not a folder"));
  }
  MARVEK_TRY_VOID(files::check_name(destination));
  // The no-replace rename refuses even an empty folder, so that one is removed first. rmdir itself
  // fails on a file, on a link, or on a folder that has gained an entry since has_entries looked,
  // so nothing with content is lost.
  if (exists_no_follow(destination)) {
    if (has_entries(destination)) return settle_folder_conflict(source, destination);
    if (::rmdir(destination.c_str()) != 0) return fail(IoError::last_os_error());
  }
  // Done only after the source has been checked, so a missing or wrong source creates no parent
  // folder.
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    MARVEK_TRY_VOID(ensure_private_dir(parent));
  }
  if (is_link) return copy_dir_into_place(source, destination, true);

  auto renamed = files::rename_no_replace(source, destination);
  if (renamed) {
    sync_parents(destination, source);
    // A renamed folder keeps its old mode, unlike a copied one, which copy_tree creates as 0700.
    MARVEK_TRY_VOID(ensure_private_dir(destination));
    return MoveOutcome{Kind::Moved, std::nullopt};
  }
  switch (renamed.error().kind()) {
    case IoErrorKind::CrossesDevices:
      return copy_dir_into_place(source, destination, false);
    case IoErrorKind::AlreadyExists:
      // Something appeared at the destination after it was found absent.
      if (has_entries(destination)) return settle_folder_conflict(source, destination);
      // An empty folder that turned up late is not removed a second time; the rename's error is
      // returned.
      [[fallthrough]];
    default:
      return fail(std::move(renamed).error());
  }
}

Result<void, IoError> move_into_place(const fs::path& source, const fs::path& destination,
                                      bool is_folder, ProfileNotices& notices) {
  // Follows links, so a dangling link at the source counts as nothing to move and is left in
  // place. Returning here also keeps the parent folder from being created for nothing.
  if (auto st = status_of(source, true); !st) {
    if (st.error().kind() == IoErrorKind::NotFound) return {};
    return fail(std::move(st).error());
  }
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    MARVEK_TRY_VOID(ensure_private_dir(parent));
  }
  auto outcome = is_folder ? move_dir(source, destination) : move_file(source, destination);
  if (!outcome) return fail(std::move(outcome).error());
  switch (outcome->kind) {
    case Kind::Conflict:
      return fail(IoError(IoErrorKind::Other,
                          fmt::format("Rename conflict: {} differs from {}. Both were retained; "
                                      "resolve this before starting Marvek.",
                                      display_path(source), display_path(destination))));
    case Kind::Moved:
    case Kind::Copied:
      notices.info.push_back(
          fmt::format("Moved {} to {}.", display_path(source), display_path(destination)));
      return {};
    case Kind::Absent:
    case Kind::AlreadyThere:
      return {};
  }
  return {};
}

Result<bool, IoError> same_contents(const fs::path& a, const fs::path& b) {
  // Whatever is not a regular file is never the same as anything, so both sides stay.
  for (const fs::path* path : {&a, &b}) {
    auto st = status_of(*path, true);
    if (!st) return fail(std::move(st).error());
    if (!S_ISREG(st->st_mode)) return false;
  }
  struct stat sa {
  }, sb{};
  auto first = open_regular(a, sa);
  if (!first) return fail(std::move(first).error());
  auto second = open_regular(b, sb);
  if (!second) return fail(std::move(second).error());
  // Different sizes settle the matter without reading. Equal sizes prove nothing yet, and either
  // file may still change, so the loop below does not rely on them.
  if (sa.st_size != sb.st_size) return false;
  std::vector<std::uint8_t> left(65536), right(65536);
  for (;;) {
    auto n = read_some(first->get(), left);
    if (!n) return fail(std::move(n).error());
    // The first file has ended. One more byte is asked of the second, so a file that has grown
    // since the size check does not pass as equal.
    if (*n == 0) {
      std::uint8_t extra = 0;
      auto more = read_some(second->get(), std::span<std::uint8_t>(&extra, 1));
      if (!more) return fail(std::move(more).error());
      return *more == 0;
    }
    // Asks the second file for exactly as many bytes as the first gave, which keeps both blocks
    // aligned after a short read.
    MARVEK_TRY_VOID(read_exact(second->get(), std::span<std::uint8_t>(right.data(), *n)));
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(*n), right.begin())) {
      return false;
    }
  }
}

Result<bool, IoError> same_tree(const fs::path& a, const fs::path& b) {
  auto left = sorted_dir_entries(a);
  if (!left) return fail(std::move(left).error());
  auto right = sorted_dir_entries(b);
  if (!right) return fail(std::move(right).error());
  // Both lists are sorted, so plain equality compares the sets of names, and the loop can look up
  // each name on both sides.
  if (*left != *right) return false;
  for (const std::string& name : *left) {
    auto sa = status_of(a / name, true);
    if (!sa) return fail(std::move(sa).error());
    auto sb = status_of(b / name, true);
    if (!sb) return fail(std::move(sb).error());
    const bool folder = S_ISDIR(sa->st_mode);
    if (folder != S_ISDIR(sb->st_mode)) return false;
    auto same = folder ? same_tree(a / name, b / name) : same_contents(a / name, b / name);
    if (!same) return fail(std::move(same).error());
    if (!*same) return false;
  }
  return true;
}

Result<void, IoError> copy_file_synced(const fs::path& source, const fs::path& new_path) {
  struct stat st {};
  auto from = open_regular(source, st);
  if (!from) return fail(std::move(from).error());
  MARVEK_TRY_VOID(files::check_name(new_path));
  // O_EXCL refuses a name that exists, even a dangling link, so the copy cannot write into
  // somebody else's file.
  UniqueFd to(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!to) return fail(IoError::last_os_error());
  MARVEK_TRY_VOID(copy_bytes(from->get(), to.get()));
  // The flush comes before success is reported, because callers remove the source on the strength
  // of it.
  while (::fsync(to.get()) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return {};
}

// Stops at the first failure and leaves the partial folder behind; copy_dir_into_place then
// removes it. Links inside the tree are refused, not followed.
Result<void, IoError> copy_tree(const fs::path& source, const fs::path& new_folder) {
  MARVEK_TRY_VOID(files::check_name(new_folder));
  if (::mkdir(new_folder.c_str(), 0700) != 0) return fail(IoError::last_os_error());
  auto entries = typed_dir_entries(source);
  if (!entries) return fail(std::move(entries).error());
  for (const DirEntry& entry : *entries) {
    auto type = known_type(source, entry);
    if (!type) return fail(std::move(type).error());
    const fs::path from = source / entry.name;
    const fs::path to = new_folder / entry.name;
    switch (*type) {
      case DirEntry::Type::File:
        MARVEK_TRY_VOID(copy_file_synced(from, to));
        break;
      case DirEntry::Type::Folder:
        MARVEK_TRY_VOID(copy_tree(from, to));
        break;
      default:
        return fail(IoError(IoErrorKind::Other,
                            fmt::format("{} is neither a file nor a folder", display_path(from))));
    }
  }
  (void)sync_dir(new_folder);
  return {};
}

Result<fs::path, IoError> moving_temp_path(const fs::path& destination) {
  auto token = files::random_uuid();
  if (!token) return fail(std::move(token).error());
  // For a destination "new/dst" this gives "new/.dst.<uuid>.moving". Staying in the same folder
  // lets a link or rename publish the copy, and the fresh token keeps two moves from sharing a
  // name.
  const std::string name = fmt::format(".{}.{}.moving", destination.filename().native(), *token);
  return destination.parent_path() / name;
}

Result<void, IoError> publish_copy(const fs::path& temporary, const fs::path& destination) {
  MARVEK_TRY_VOID(files::check_name(temporary));
  MARVEK_TRY_VOID(files::check_name(destination));
  if (::link(temporary.c_str(), destination.c_str()) == 0) return {};
  if (errno == EEXIST) return fail(IoError::last_os_error());
  // Some other link() error may hide the fact that the destination exists. Reporting EEXIST here
  // lets the caller settle a conflict instead of failing.
  if (exists_no_follow(destination)) return fail(IoError::from_errno(EEXIST));
  return files::rename_no_replace(temporary, destination);
}

bool has_entries(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. A
    // listing that breaks off counts as not empty, so move_dir compares the folder instead of
    // trying to remove it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno != 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
}

Result<DirEntry::Type, IoError> entry_type(const fs::path& path) {
  auto st = status_of(path, false);
  if (!st) return fail(std::move(st).error());
  return type_of_mode(st->st_mode);
}

}  // namespace marvek::session::layout
