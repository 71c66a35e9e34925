/*
 * Does the desktop's blocking file work: reading an attachment up to a limit, writing staged files
 * and clearing out old ones, and moving a received file to its chosen place. Failures come back as
 * values, as text from the first two and as an IoError from the move. Staging makes the folder,
 * writes the file and then prunes, so pruning is reached only after a successful write. The move
 * tries a rename first and copies only when that fails for a reason other than an existing
 * destination.
 */
#include "jobs/file_jobs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"

namespace marvek::desktop {

namespace services {

// A file of 8388608 bytes passes, one of 8388609 is read in full and refused by the size check at
// the end, and a longer one is already refused by the reader.
Result<Bytes, std::string> read_limited_file(std::filesystem::path path) {
  // One byte past the limit is read so that a longer file is told apart from a full one.
  auto read = files::read_limited(path, kAttachmentReadLimit + 1);
  // The kind `Other` alone is too broad, so the message is compared as well. It must stay equal to
  // the reader's text, or an oversized file would be reported as unreadable.
  if (!read) {
    // Longer than limit + 1: read_limited refuses it the same way.
    if (read.error().kind() == IoErrorKind::Other &&
        read.error().message() == "configuration exceeds its size limit") {
      return fail(std::string("it is larger than 8 MB"));
    }
    return fail(fmt::format("cannot read it: {}", read.error().message()));
  }
  if (read->size() > kAttachmentReadLimit) return fail(std::string("it is larger than 8 MB"));
  return std::move(*read);
}

}  // namespace services

namespace attachments {
namespace {

std::string write_error(const std::filesystem::path& path, const IoError& error) {
  return fmt::format("cannot write {}: {}", path.string(), error.message());
}

Result<void, IoError> write_file(const std::filesystem::path& path, ByteView bytes) {
  // O_NOFOLLOW makes the open fail if the last component is a link, and O_TRUNC keeps the tail of
  // longer earlier contents from remaining.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  return write_all(fd.get(), bytes);
}

// Removes the folder's old staged files through a descriptor of the folder itself, so a folder
// swapped for a link mid-way cannot redirect the removal. Every failure is ignored.
void prune(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  if (folder.filename() != kStagingFolder) return;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  // closedir closes the descriptor its stream was given. The listing therefore gets a duplicate,
  // and `dir` stays open for fstatat and for the removals after the stream is closed.
  UniqueFd listing(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing) return;
  DIR* stream = ::fdopendir(listing.get());
  if (stream == nullptr) return;
  (void)listing.release();  // the stream owns it now
  // 90000 s is 25 h, and the comparison below is strict: a file exactly at the cutoff second
  // stays, one a second older goes.
  const std::int64_t cutoff = clock::unix_seconds(now - kStagedFileAge);
  // Names are copied out and removed after the listing ends, so these removals do not change the
  // folder under readdir and no name points into its buffer.
  std::vector<std::string> old;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (!is_staged_name(name)) continue;
    struct stat st {};
    // Looks at the entry itself: a link is seen as a link and fails the regular-file check,
    // whatever its target is.
    if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec < cutoff) old.emplace_back(name);
  }
  ::closedir(stream);
  for (const std::string& name : old) (void)::unlinkat(dir.get(), name.c_str(), 0);
}

}  // namespace

bool is_staged_name(std::string_view name) {
  const std::size_t dash = name.find('-');
  // Empty sides are rejected here because `all_of` accepts an empty range: "12-" and "-1" stop at
  // this line, while "1-2-3" fails below since "2-3" holds a dash.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

Result<void, std::string> write_staged_file(std::filesystem::path path, Bytes bytes,
                                            std::chrono::system_clock::time_point now) {
  // A bare name such as "100-2" has an empty parent and is refused, so it never lands in the
  // working directory.
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return fail(std::string("no staging folder"));
  if (auto made = files::ensure_private_dir(folder); !made) {
    return fail(write_error(path, made.error()));
  }
  if (auto written = write_file(path, bytes); !written) {
    return fail(write_error(path, written.error()));
  }
  prune(folder, now);
  return {};
}

Result<void, std::string> write_staged_file(std::filesystem::path path, Bytes bytes) {
  return write_staged_file(std::move(path), std::move(bytes), clock::wall_now());
}

}  // namespace attachments

namespace transfer {
namespace {

Result<void, IoError> copy_into(int source, int destination) {
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = read_some(source, chunk);
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    MARVEK_TRY_VOID(write_all(destination, ByteView(chunk, *n)));
  }
  // Flushed before success is reported, because the caller removes the source next; otherwise a
  // crash could lose the only complete copy.
  if (::fsync(destination) != 0) return fail(IoError::last_os_error());
  return {};
}

}  // namespace

Result<void, IoError> move_into_place(std::filesystem::path source,
                                      std::filesystem::path destination) {
  auto renamed = files::rename_no_replace(source, destination);
  if (renamed) return {};
  // Only an existing destination is final here. Other rename failures fall through to the copy,
  // which reports its own error if it cannot go on either.
  if (renamed.error().kind() == IoErrorKind::AlreadyExists) return renamed;

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(IoError::last_os_error());
  // O_EXCL keeps the no-replace rule on the copy path: if a file has appeared since the rename was
  // tried, the open fails and leaves it untouched.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return fail(IoError::last_os_error());
  if (auto copied = copy_into(in.get(), out.get()); !copied) {
    out.reset();
    (void)::unlink(destination.c_str());  // ours: created exclusively above
    return copied;
  }
  out.reset();
  (void)::unlink(source.c_str());
  return {};
}

}  // namespace transfer

}  // namespace marvek::desktop
