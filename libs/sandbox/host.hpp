#pragma once

// What the launcher asks of the machine while it builds a command: environment variables, file
// status, canonical paths and the running program's own path. The real machine answers through
// system_host(); tests give the launcher a machine of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::sandbox {

enum class FileType : std::uint8_t { Regular, Directory, CharDevice, Symlink, Other };

struct FileStatus {
  FileType type = FileType::Other;
  std::uint64_t links = 0;
  // The device number of a device file.
  unsigned major = 0;
  unsigned minor = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::optional<std::string> env(const char* name) const = 0;
  // Nothing when the status cannot be read. `follow` follows a final symbolic link.
  virtual std::optional<FileStatus> status(const std::string& path, bool follow) const = 0;
  // Every symbolic link resolved; the path must exist.
  virtual Result<std::string, IoError> canonical(const std::string& path) const = 0;
  // The path of the running program's own executable.
  virtual Result<std::string, IoError> executable() const = 0;
};

// The real machine: getenv, stat/lstat, realpath and /proc/self/exe.
const Host& system_host();

// The machine's answers, with overrides a caller sets: used by tests that build commands against
// real files but with an environment or a program folder of their own.
class OverlayHost : public Host {
 public:
  explicit OverlayHost(const Host& base = system_host()) : base_(base) {}

  // Environment variables not set here come from the base; `unset_env` hides one.
  void set_env(std::string name, std::string value);
  void unset_env(std::string name);
  // The executable is reported as `dir` joined with "program".
  void set_program_dir(std::string dir) { program_dir_ = std::move(dir); }

  std::optional<std::string> env(const char* name) const override;
  std::optional<FileStatus> status(const std::string& path, bool follow) const override {
    return base_.status(path, follow);
  }
  Result<std::string, IoError> canonical(const std::string& path) const override {
    return base_.canonical(path);
  }
  Result<std::string, IoError> executable() const override;

 private:
  const Host& base_;
  std::optional<std::string> program_dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

}  // namespace marvek::sandbox
