/*
 * Reads, replaces, creates, moves and removes files with direct system calls. Both writers enter
 * the gate, put the bytes in a uniquely named temporary file in the target's folder, flush it, and
 * only then give it the target's name: by rename to replace, by hard link to create. The functions
 * that skip unchanged content compare without holding the gate and call write_atomic when a write
 * is due. Tree removal works relative to open folder descriptors, so links are unlinked and not
 * entered.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/random.hpp"

namespace marvek::files {

namespace {

Result<void, IoError> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return {};
}

// Writes the bytes to a fresh exclusive temporary file beside `path` and flushes it. The caller
// publishes it and removes the temporary name.
Result<void, IoError> write_temporary(const std::filesystem::path& temporary, ByteView bytes) {
  // O_EXCL makes the open fail when the name exists, even as a dangling link, so nothing already
  // there is written through.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  Result<void, IoError> status = write_all(fd.get(), bytes);
  // The flush has to come before the caller's rename or link; otherwise a crash could leave the
  // target name on incomplete data.
  if (status) status = sync(fd.get());
  // A failed open has already returned, so the unlink below only removes a file that this call
  // created.
  if (!status) {
    fd.reset();
    ::unlink(temporary.c_str());
  }
  return status;
}

Result<std::filesystem::path, IoError> fresh_temporary(const std::filesystem::path& path) {
  auto token = random_uuid();
  if (!token) return fail(std::move(token).error());
  return temporary_path(path, *token);
}

// Removes everything inside the open folder `dir`, then nothing else.
Result<void, IoError> clear_folder(int dir) {
  // closedir also closes the descriptor given to fdopendir, while `dir` belongs to the caller and
  // is still needed for unlinkat below.
  const int listing_fd = ::dup(dir);
  if (listing_fd < 0) return fail(IoError::last_os_error());
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    // fdopendir takes the descriptor only on success, so it is closed by hand here. The error is
    // captured first because close may change errno.
    const IoError error = IoError::last_os_error();
    ::close(listing_fd);
    return fail(error);
  }
  // The names are gathered before anything is deleted, so the folder does not change while readdir
  // walks it.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; errno tells them apart only if it was
    // cleared before the call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(IoError::last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Closed before the recursion, so each level of nesting keeps one descriptor open and not two.
  listing.reset();
  Result<void, IoError> first;
  for (const std::string& name : names) {
    // Trying unlink first needs no separate type check. For a folder it fails with EISDIR on Linux
    // or EPERM under POSIX, and only those two lead on to the recursion.
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (first) first = fail(IoError::last_os_error());
      continue;
    }
    // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
    UniqueFd inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Result<void, IoError> status;
    if (!inner) {
      status = fail(IoError::last_os_error());
    } else {
      status = clear_folder(inner.get());
      inner.reset();
      // If clearing failed, this removal usually fails too with a mere "not empty", so the earlier
      // error is kept as the cause.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && status) {
        status = fail(IoError::last_os_error());
      }
    }
    if (!status && first) first = std::move(status);
  }
  return first;
}

}  // namespace

// System calls stop at the first NUL of c_str(), so such a path would silently name a different,
// shorter one.
Result<void, IoError> check_name(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  return {};
}

Result<std::string, IoError> random_uuid() { return random_uuid_v4().map(uuid_text); }

// The buffer may grow to one byte beyond the limit, which tells a file of exactly `limit` bytes
// from a longer one. A limit of SIZE_MAX is used as it is, because adding one would wrap to 0.
Result<Bytes, IoError> read_limited(const std::filesystem::path& path, std::size_t limit) {
  MARVEK_TRY_VOID(check_name(path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(IoError::last_os_error());
  struct stat st {};
  // Checks the open descriptor and not the path, so the type is that of the very file being read.
  if (::fstat(fd.get(), &st) != 0) return fail(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(IoError(IoErrorKind::Other, "it is not a regular file"));
  // The size is only a hint for the first allocation; the reads themselves decide.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::size_t hint = 4096;
  // The extra byte lets the end be seen without growing the buffer. With size 10 and limit 20 the
  // buffer has 11 bytes: one read can take 10, and the next returns 0. Files that report size 0,
  // as in /proc, start from 4096.
  if (st.st_size > 0) hint = static_cast<std::size_t>(st.st_size) + 1;
  Bytes bytes(std::min(hint, cap));
  std::size_t got = 0;
  for (;;) {
    // A read into an empty span returns 0 and would pass for the end of the file, so there must be
    // room before each read.
    if (got == bytes.size()) {
      if (bytes.size() == cap) break;
      bytes.resize(std::min(cap, std::max<std::size_t>(bytes.size() * 2, 4096)));
    }
    auto n = read_some(fd.get(), std::span<std::uint8_t>(bytes.data() + got, bytes.size() - got));
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > limit) return fail(IoError(IoErrorKind::Other, "configuration exceeds its size limit"));
  bytes.resize(got);
  return bytes;
}

SaveGate& SaveGate::process() {
  static SaveGate gate;
  return gate;
}

// The lock travels inside the result, so the gate stays held for as long as the caller keeps it.
// The mutex is not recursive: a thread holding the gate must not call a writer or close() on the
// same gate.
Result<std::unique_lock<std::mutex>, IoError> SaveGate::enter() {
  std::unique_lock lock(mutex_);
  if (!open_)
    return fail(IoError(IoErrorKind::Other, "Marvek is quitting and saves no more files"));
  return lock;
}

void SaveGate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

// Only the last path component changes, which keeps the temporary file in the target's folder;
// rename and link cannot cross file systems.
std::filesystem::path temporary_path(const std::filesystem::path& path, std::string_view token) {
  std::filesystem::path temporary = path;
  temporary.replace_extension(std::string(token) + ".tmp");
  return temporary;
}

Result<void, IoError> write_atomic(const std::filesystem::path& path, ByteView bytes,
                                   SaveGate& gate) {
  // Lives until the function returns, so close() waits for the rename and the folder flush as
  // well.
  auto held = gate.enter();
  if (!held) return fail(std::move(held).error());
  MARVEK_TRY_VOID(check_name(path));
  auto temporary = fresh_temporary(path);
  if (!temporary) return fail(std::move(temporary).error());
  MARVEK_TRY_VOID(write_temporary(*temporary, bytes));
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    // Captured before the unlink, which may overwrite errno.
    const IoError error = IoError::last_os_error();
    ::unlink(temporary->c_str());
    return fail(error);
  }
  // The file is in place; a folder that cannot be flushed does not undo that, so its error is
  // not reported as a failed save.
  (void)sync_parent(path);
  return {};
}

Result<void, IoError> write_new(const std::filesystem::path& path, ByteView bytes, SaveGate& gate) {
  auto held = gate.enter();
  if (!held) return fail(std::move(held).error());
  MARVEK_TRY_VOID(check_name(path));
  auto temporary = fresh_temporary(path);
  if (!temporary) return fail(std::move(temporary).error());
  MARVEK_TRY_VOID(write_temporary(*temporary, bytes));
  // A hard link never replaces an existing name, so the target appears whole or not at all.
  Result<void, IoError> status;
  // After a successful link the file has two names, and the unlink below drops the temporary one.
  if (::link(temporary->c_str(), path.c_str()) != 0) {
    if (errno != EEXIST) status = fail(IoError::last_os_error());
  } else {
    (void)sync_parent(path);
  }
  ::unlink(temporary->c_str());
  return status;
}

bool holds_bytes(const std::filesystem::path& path, ByteView bytes) {
  // The new content's size serves as the limit: a longer file fails the read early and counts as
  // different without being loaded whole.
  auto current = read_limited(path, bytes.size());
  return current && std::equal(current->begin(), current->end(), bytes.begin(), bytes.end());
}

Result<void, IoError> write_if_changed(const std::filesystem::path& path, ByteView bytes,
                                       SaveGate& gate) {
  // Unchanged content succeeds without asking the gate, even when it is closed.
  if (holds_bytes(path, bytes)) return {};
  return write_atomic(path, bytes, gate);
}

Result<void, IoError> save_data_file(const std::filesystem::path& directory,
                                     std::string_view file_name, ByteView bytes, SaveGate& gate) {
  const std::filesystem::path path = directory / file_name;
  // Reads here and not through holds_bytes, because a missing file must be told from a different
  // or unreadable one.
  auto current = read_limited(path, bytes.size());
  if (current) {
    if (std::equal(current->begin(), current->end(), bytes.begin(), bytes.end())) return {};
  } else if (current.error().kind() == IoErrorKind::NotFound && as_text(bytes) == "{}") {
    return {};
  }
  MARVEK_TRY_VOID(ensure_private_dir(directory));
  return write_atomic(path, bytes, gate);
}

namespace {

// mkdir -p with mode 0700 (before the umask) for every folder it creates.
Result<void, IoError> make_dirs(const std::filesystem::path& folder) {
  // Climbs only when a parent is missing. For a/b/c with just a present, c fails with ENOENT, b is
  // created by the recursion, and c is tried again.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return fail(IoError::last_os_error());
  const std::filesystem::path parent = folder.parent_path();
  // Ends the recursion: a relative path runs out of parents, and the root is its own parent.
  if (parent.empty() || parent == folder) return fail(IoError::from_errno(ENOENT));
  MARVEK_TRY_VOID(make_dirs(parent));
  // EEXIST is accepted again, since another process may have created the folder in between.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(IoError::last_os_error());
}

}  // namespace

Result<void, IoError> ensure_private_dir(const std::filesystem::path& folder) {
  MARVEK_TRY_VOID(check_name(folder));
  MARVEK_TRY_VOID(make_dirs(folder));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(IoError::last_os_error());
  // mkdir reports EEXIST for an ordinary file too; this stops the chmod below from changing that
  // file's mode.
  if (!S_ISDIR(st.st_mode)) return fail(IoError::from_errno(ENOTDIR));
  if (::chmod(folder.c_str(), 0700) != 0) return fail(IoError::last_os_error());
  return {};
}

Result<void, IoError> sync_dir(const std::filesystem::path& folder) {
  MARVEK_TRY_VOID(check_name(folder));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(IoError::last_os_error());
  return sync(fd.get());
}

Result<void, IoError> sync_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent, and opening an empty path would fail with ENOENT.
  if (parent.empty()) return {};
  return sync_dir(parent);
}

Result<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  MARVEK_TRY_VOID(check_name(from));
  MARVEK_TRY_VOID(check_name(to));
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  // EINVAL and ENOSYS mean the flag or the call is not supported. EINVAL also reports moving a
  // folder into itself, which the plain rename below then reports again.
  if (errno != EINVAL && errno != ENOSYS) return fail(IoError::last_os_error());
  struct stat st {};
  // lstat does not follow links, so a dangling link also counts as an existing destination.
  if (::lstat(to.c_str(), &st) == 0) return fail(IoError::from_errno(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
  MARVEK_TRY_VOID(check_name(path));
  // Removes a link itself, whatever it points to, so only a real folder needs the steps below.
  if (::unlink(path.c_str()) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return fail(IoError::last_os_error());
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(IoError::last_os_error());
  Result<void, IoError> status = clear_folder(dir.get());
  dir.reset();
  if (::rmdir(path.c_str()) != 0 && status) status = fail(IoError::last_os_error());
  return status;
}

}  // namespace marvek::files
