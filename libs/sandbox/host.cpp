/*
 * Answers questions about the machine through system calls, with a layer that can replace some of
 * the answers. The system-backed host keeps no state, and each call asks the system afresh. The
 * overlay looks at its own variables and program folder first and falls back to its base host for
 * whatever was not overridden.
 */
#include "sandbox/host.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace marvek::sandbox {

namespace {

// A NUL would end the string early at c_str(), so the system call would act on a shorter,
// different path.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

IoError nul_error() { return IoError(IoErrorKind::InvalidInput, "path contains a NUL byte"); }

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  // Symlink comes up only for lstat results, since stat reports the link's target.
  if (S_ISCHR(mode)) return FileType::CharDevice;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

class SystemHost final : public Host {
 public:
  std::optional<std::string> env(const char* name) const override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<FileStatus> status(const std::string& path, bool follow) const override {
    if (has_nul(path)) return std::nullopt;
    struct stat st {};
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    FileStatus status;
    status.type = type_of(st.st_mode);
    status.links = st.st_nlink;
    status.major = major(st.st_rdev);
    status.minor = minor(st.st_rdev);
    return status;
  }

  Result<std::string, IoError> canonical(const std::string& path) const override {
    if (has_nul(path)) return fail(nul_error());
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return fail(IoError::last_os_error());
    return std::string(resolved.get());
  }

  Result<std::string, IoError> executable() const override {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(IoError::last_os_error());
    // readlink cuts a long path silently, so a completely filled buffer may hold only part of it.
    if (static_cast<std::size_t>(n) == buffer.size()) {
      return fail(IoError(IoErrorKind::Other, "executable path is too long"));
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
};

}  // namespace

const Host& system_host() {
  static const SystemHost host;
  return host;
}

void OverlayHost::set_env(std::string name, std::string value) {
  // Drops an earlier entry for the name and appends an empty one, so back() is the entry to fill.
  unset_env(name);
  env_.back().second = std::move(value);
}

void OverlayHost::unset_env(std::string name) {
  std::erase_if(env_, [&](const auto& entry) { return entry.first == name; });
  env_.emplace_back(std::move(name), std::nullopt);
}

std::optional<std::string> OverlayHost::env(const char* name) const {
  for (const auto& [key, value] : env_) {
    // An unset name is stored with nullopt, which is returned here and so hides the base's value.
    if (key == name) return value;
  }
  return base_.env(name);
}

Result<std::string, IoError> OverlayHost::executable() const {
  if (program_dir_) return *program_dir_ + "/program";
  return base_.executable();
}

}  // namespace marvek::sandbox
