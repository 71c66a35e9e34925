#pragma once

// Whole-file reads under a byte limit and atomic replacement, the primitives through which every
// profile file is read and written.

#include <filesystem>
#include <mutex>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::files {

// Reads the whole file, never more than `limit` + 1 bytes. A file longer than the limit fails
// with kind Other and "configuration exceeds its size limit" (exactly the limit is accepted); the
// errors of opening and reading are the system's, so a missing file gives NotFound.
Result<Bytes, IoError> read_limited(const std::filesystem::path& path, std::size_t limit);

// Serialises all writes of the process and stops them once the program has begun to quit.
class SaveGate {
 public:
  // The gate that every writer of the process shares.
  static SaveGate& process();

  // The held gate, or kind Other "Marvek is quitting and saves no more files" once closed.
  Result<std::unique_lock<std::mutex>, IoError> enter();
  // Lets a write in progress finish; no write starts afterwards. The gate never reopens.
  void close();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Replaces the file with exactly these bytes: writes them to a new file beside it (created
// exclusively, mode 0600), flushes that to disk and renames it over the target, so that a reader
// sees the old or the new file and never a part. On failure the target is untouched and the
// temporary file removed.
Result<void, IoError> write_atomic(const std::filesystem::path& path, ByteView bytes,
                                   SaveGate& gate = SaveGate::process());

// The temporary file that write_atomic uses for `path`: its extension replaced by `token` and
// ".tmp" ("settings.json" becomes "settings.<token>.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path, std::string_view token);

}  // namespace marvek::files
