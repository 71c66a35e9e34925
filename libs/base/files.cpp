#include "base/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/fd.hpp"

namespace marvek::files {

namespace {

Result<void, IoError> check_name(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  return {};
}

// A random version-4 UUID in its lower-case hyphenated form.
Result<std::string, IoError> random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
  }
  return text;
}

Result<void, IoError> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return {};
}

}  // namespace

Result<Bytes, IoError> read_limited(const std::filesystem::path& path, std::size_t limit) {
  MARVEK_TRY_VOID(check_name(path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(IoError::last_os_error());
  // The size is only a hint for the first allocation; the reads themselves decide.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  struct stat st {};
  std::size_t hint = 4096;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    hint = static_cast<std::size_t>(st.st_size) + 1;
  }
  Bytes bytes(std::min(hint, cap));
  std::size_t got = 0;
  for (;;) {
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

std::filesystem::path temporary_path(const std::filesystem::path& path, std::string_view token) {
  std::filesystem::path temporary = path;
  temporary.replace_extension(std::string(token) + ".tmp");
  return temporary;
}

Result<void, IoError> write_atomic(const std::filesystem::path& path, ByteView bytes,
                                   SaveGate& gate) {
  auto held = gate.enter();
  if (!held) return fail(std::move(held).error());
  MARVEK_TRY_VOID(check_name(path));
  auto token = random_uuid();
  if (!token) return fail(std::move(token).error());
  const std::filesystem::path temporary = temporary_path(path, *token);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  Result<void, IoError> status = write_all(fd.get(), bytes);
  if (status) status = sync(fd.get());
  if (status && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = fail(IoError::last_os_error());
  }
  fd.reset();
  if (!status) ::unlink(temporary.c_str());
  return status;
}

}  // namespace marvek::files
